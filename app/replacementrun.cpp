#include "app/replacementrun.h"
#include "app/passwordprompt.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/dialogerrorreporter.h"

#include "replace/paths.h"
#include "replace/prerun.h"
#include "replace/resultplan.h"
#include "replace/tags.h"
#include "replace/targetguard.h"
#include "replace/workbookrun.h"

namespace app {

QString excelMayBeOpenText() {
    return QStringLiteral("Excel may be open. It is recommended that you close Excel first.") + "\r" +
           "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary." + "\r\n\r\n" +
           "Would you like to proceed anyway?";
}

QString replaceOriginalsText(int count) {
    return QString::number(count) +
           QStringLiteral(
               " of the listed workbooks are in the results folder; their processed versions will "
               "replace them. Replace the originals?");
}

QString resultsFolderNotWritableText(const QString& folder, const QString& reason) {
    return QStringLiteral("Results cannot be saved in the folder ") + folder + ": " + reason +
           QStringLiteral(".\r\n\r\nNothing was processed. Please select another folder.");
}

QString processingText(int i, int n, const QString& fileName) {
    return QStringLiteral("Processing %1 of %2: ").arg(i).arg(n) + fileName;
}

QString stoppedText(int processed, int total) {
    return QStringLiteral("Stopped. %1 of %2 workbooks were processed; the others were not.")
        .arg(processed)
        .arg(total);
}

QString existingResultsText(int count) {
    return count == 1 ? QStringLiteral("1 file in the results folder will be replaced.")
                      : QStringLiteral("%1 files in the results folder will be replaced.").arg(count);
}

const QStringList& existingResultsButtons() {
    static const QStringList buttons = {QStringLiteral("&Replace"), QStringLiteral("&Skip those"),
                                        QStringLiteral("Cancel")};
    return buttons;
}

QString doneText(int workbooks, int failed, int passedOver) {
    if (failed == 0 && passedOver == 0) return kDone;
    auto count = [](int n, const char* one, const char* many) {
        return QString::number(n) + " " + (n == 1 ? one : many);
    };
    QString what;
    if (failed > 0 && passedOver > 0) {
        what = count(failed, "failed", "failed") + " and " +
               count(passedOver, "was passed over", "were passed over");
    } else if (failed > 0) {
        what = count(failed, "failed", "failed");
    } else {
        what = count(passedOver, "was passed over", "were passed over");
    }
    return QStringLiteral("Done, with problems: of %1 workbooks, %2.").arg(workbooks).arg(what) +
           QStringLiteral(
               "\r\n\r\nThe report lists each workbook with what became of it and why; it opens "
               "when this message is closed.");
}

spreadsheet::MatchOptions RunInputs::matchOptions() const {
    spreadsheet::MatchOptions options;
    options.matchCase = matchCase();
    options.wholeWords = wholeWords();
    options.regex = regex();
    options.anyCase = anyCase();
    return options;
}

bool WarnIfExcelOpen(const RunServices& services) {
    if (!services.isExcelRunning()) return false;
    return services.dialogs->message(services.title, excelMayBeOpenText(), desktop::Buttons::YesNo,
                                     desktop::Icon::None) == desktop::Answer::No;
}

namespace {

// The run's error reports. Each shows the "Application Error" box with a check box that turns
// the boxes off for the rest of the run (the report lists the failures then). After a workbook
// could not be opened, the reports of the steps that fail only for want of it are not shown:
// they go to its record.
class RunBoxes : public replace::ErrorReporter {
  public:
    explicit RunBoxes(desktop::Dialogs& dialogs) : dialogs_(dialogs) {}
    void nextWorkbook() { openFailed_ = false; }
    bool quiet() const { return quiet_; }

    void showErrorReport(const std::string& tag, int step, const std::string& description) override {
        if (!quiet_ && !openFailed_) {
            quiet_ = dialogs_.messageWithCheck(
                desktop::kErrorCaption,
                QString::fromStdString(replace::errorReportText(description, tag, step)),
                desktop::Icon::Warning, kDontShowFurtherErrors);
        }
        if (step == 118 && std::string_view(tag) == replace::tags::kForm1PushButton7) openFailed_ = true;
    }

  private:
    desktop::Dialogs& dialogs_;
    bool quiet_ = false;
    bool openFailed_ = false;
};

// Each failure once, in the order of its first report: the steps after a failed open all say
// the same thing.
std::vector<replace::Failure> once(std::vector<replace::Failure> failures) {
    std::set<std::string> seen;
    std::vector<replace::Failure> out;
    for (replace::Failure& f : failures) {
        if (seen.insert(f.description).second) out.push_back(std::move(f));
    }
    return out;
}

// The records of the run go to the window's observer and are counted for the closing box.
class CountingObserver : public replace::RunObserver {
  public:
    explicit CountingObserver(replace::RunObserver* next) : next_(next) {}
    bool wantsComments() const override { return next_ && next_->wantsComments(); }
    void commentChanged(const replace::CommentChange& change) override {
        if (next_) next_->commentChanged(change);
    }
    void workbookFinished(const replace::WorkbookRecord& record) override {
        tally.workbookFinished(record);
        if (next_) next_->workbookFinished(record);
    }
    replace::RunTally tally;

  private:
    replace::RunObserver* next_;
};

RunResult run(const RunInputs& in, const RunDisplay& display, const RunServices& services, bool dryRun) {
    RunBoxes boxes(*services.dialogs);
    replace::Steps s(boxes, replace::tags::kForm1PushButton7);
    auto show = [&](const QString& text) {
        services.dialogs->message(services.title, text, desktop::Buttons::Ok, desktop::Icon::None);
    };
    CountingObserver records(services.observer);
    // Journals the files the run replaces (and keeps their backups when asked), so it can be undone.
    std::optional<replace::JournalWriter> journal;
    // Results are made durable through the same group as on the command line; the window shows
    // each workbook as done only once its result is committed.
    spreadsheet::CommitGroup commits;
    auto ended = [&](RunEnd end, int processed = 0) {
        return RunResult{end,
                         boxes.quiet(),
                         processed,
                         journal ? journal->path() : std::string(),
                         records.tally.failed,
                         records.tally.passedOver};
    };

    // The checks every run makes, in their order.
    replace::RunRequest request;
    request.hasFiles = in.list->count() != 0;
    request.resultsFolder = in.resultsFolder().toStdString();
    request.useSets = in.tab() == 1;
    request.findText = in.findText().toStdString();
    request.replaceText = in.replaceText().toStdString();
    request.sets = in.sets;
    request.options = in.matchOptions();
    for (const replace::PreRunCheck& check : replace::preRunChecks()) {
        replace::RunCheck result;
        if (!s.when(check.step, [&] {
                result = check.check(request);
                return !result;
            }))
            continue;
        using replace::RunRefusal;
        switch (result.refusal) {
            case RunRefusal::NoFiles:
                show(kNoFilesAdded);  // 158
                return ended(RunEnd::NoFiles);
            case RunRefusal::NoResultsFolder:
                show(kFolderDoesNotExist);  // 156
                return ended(RunEnd::FolderProblem);
            case RunRefusal::ResultsFolder:
                show(resultsFolderNotWritableText(in.resultsFolder(),
                                                  QString::fromStdString(result.folder.reason)));
                return ended(RunEnd::FolderProblem);
            case RunRefusal::NoFindText:
                show(kEnterTextToFind);  // 154
                return ended(RunEnd::NothingToFind);
            case RunRefusal::UnusablePattern:
                show(QString::fromStdString(result.problem));
                return ended(RunEnd::BadPattern);
            case RunRefusal::None:
                break;  // the check itself failed; its report was shown
        }
    }
    // A failure of the warning itself is reported and the run goes on.
    if (s.value<bool>(
            106, [&] { return WarnIfExcelOpen(services); }, false))
        return ended(RunEnd::Declined);

    // Where every result goes, decided before anything is written: rows that list a file again
    // are passed over, results that may not be written are refused, and the results that would
    // replace files are asked about once each kind.
    replace::ResultRules rules;
    rules.resultsFolder = request.resultsFolder;
    rules.keepTree = in.keepTree();
    rules.inPlace = true;  // asked below
    std::vector<replace::ResultSource> sources;
    for (int k = 1; k <= in.list->count(); ++k) {
        const QString row = in.list->text(k);
        sources.push_back(
            {row.toStdString(), rules.keepTree ? in.addedFrom(row).toStdString() : std::string()});
    }
    replace::ResultPlanner planner(rules);
    std::vector<replace::ResultDecision> decisions = planner.plan(sources);
    int originals = 0, existing = 0;
    for (const auto& d : decisions) {
        originals += d.action == replace::ResultAction::ReplaceOriginal;
        existing += d.action == replace::ResultAction::ReplaceExisting;
    }
    if (!dryRun && originals > 0 &&
        services.dialogs->message(services.title, replaceOriginalsText(originals),
                                  desktop::Buttons::YesNoDefaultNo,
                                  desktop::Icon::Warning) != desktop::Answer::Yes) {
        return ended(RunEnd::Declined);
    }
    if (!dryRun && existing > 0) {
        const int answer =
            services.dialogs->choose(services.title, existingResultsText(existing), existingResultsButtons(),
                                     kCancelExisting, kCancelExisting, desktop::Icon::Warning);
        if (answer != kReplaceExisting && answer != kSkipExisting) return ended(RunEnd::Declined);
        if (answer == kSkipExisting) {
            for (auto& d : decisions) {
                if (d.action != replace::ResultAction::ReplaceExisting) continue;
                d.action = replace::ResultAction::SkipExisting;
                d.why = replace::kResultAlreadyThere;
            }
        }
    }

    if (!dryRun) {
        replace::BackupPolicy backups;
        if (in.keepBackups()) backups.style = replace::BackupStyle::Numbered;
        journal.emplace(rules.resultsFolder, backups);
        journal->setCommitGroup(&commits);
    }

    s.at(108, [&] { display.setBusy(true); });
    // Passwords live as long as the run (a preview's as long as the preview), in memory only.
    DialogPasswords passwords(*services.dialogs, services.title);

    int n = 0;
    const bool counted = s.at(110, [&] { n = in.list->count(); });
    // A failed count enters the loop body once, with nothing to process.
    for (int i = 1; i <= n || (!counted && i == 1); ++i) {
        std::string path;
        s.at(112, [&] { path = in.list->text(i).toStdString(); });
        s.at(114, [&] { display.setProgressValue(i * 100.0 / in.list->count()); });
        s.at(116, [&] {
            display.setProgressText(
                processingText(i, n, QString::fromStdString(replace::FileNameFromPath(path))));
        });
        display.showProgress();

        boxes.nextWorkbook();
        const std::size_t row = static_cast<std::size_t>(i - 1);
        const replace::ResultDecision decision =
            row < decisions.size() ? decisions[row] : replace::ResultDecision{};
        if (row >= decisions.size() || decision.passedOver()) {
            replace::WorkbookOutcome none;
            none.target = decision.target;
            replace::WorkbookRecord record = replace::workbookRecord(path, none, {}, dryRun);
            record.reason = decision.why;
            records.workbookFinished(record);
        } else {
            replace::RunSettings settings;
            settings.tab = in.tab() == 1 ? replace::RunTab::Sets : replace::RunTab::SinglePair;
            settings.findText = in.findText().toStdString();
            settings.replaceText = in.replaceText().toStdString();
            settings.sets = in.sets;
            settings.options = [&in] { return in.matchOptions(); };
            settings.resultsFolder = rules.resultsFolder;
            settings.dryRun = dryRun;
            settings.passwords = &passwords;
            settings.passedOver = [&passwords](const std::string& p) { return passwords.skipped(p); };
            settings.fitBoxes = in.fitBoxes();
            // A notice is shown with the workbook's line, which stays saved, and asks for no dialog.
            settings.noticesApart = true;
            // The folders of a kept tree are made when the result is saved, and only then.
            std::vector<std::string> made;
            settings.beforeSave = [&](const std::string&) { made = planner.makeFolders(sources[row]); };
            settings.journal = journal ? &*journal : nullptr;
            settings.durability = spreadsheet::Durability::Group;
            settings.commits = &commits;
            // Each failure is shown as it happens and kept for the workbook's record.
            replace::FailureLog log(&boxes);
            replace::Steps steps(log, replace::tags::kForm1PushButton7);
            replace::WorkbookOutcome outcome;
            outcome.target = decision.target;
            if (decision.action == replace::ResultAction::Refuse) {
                // Refused before the workbook is opened: reported at the save.
                steps.at(130,
                         [&] { throw replace::NamedFailure(replace::FileNameFromPath(path), decision.why); });
            } else {
                // The target was decided above.
                outcome =
                    replace::processWorkbook(steps, log, path, settings, replace::TargetGuard::passingAll(),
                                             decision.target, &records);
                if (!outcome.saved) replace::ResultPlanner::removeFolders(made);
            }
            records.workbookFinished(
                replace::workbookRecord(path, outcome, once(std::move(log.failures)), dryRun));
        }

        s.at(136, [&] { display.yield(); });
        s.at(138, [&] { display.yield(); });
        if (display.stopRequested()) return ended(RunEnd::Closed);
        if (i < n && display.stopPressed()) {
            // The rest is not processed, and the report says so.
            for (int k = i + 1; k <= n; ++k) {
                std::string rest;
                try {
                    rest = in.list->text(k).toStdString();
                } catch (...) {
                }
                records.workbookFinished(replace::workbookRecord(rest, {}, {}, dryRun));
            }
            s.at(152, [&] { display.setBusy(false); });
            s.at(146, [&] { display.setProgressValue(0); });
            s.at(148, [&] { display.setProgressText(kProgressIdleText); });
            show(stoppedText(i, n));
            return ended(RunEnd::Stopped, i);
        }
    }

    s.at(152, [&] { display.setBusy(false); });
    s.at(146, [&] { display.setProgressValue(0); });
    s.at(148, [&] { display.setProgressText(kProgressIdleText); });
    s.at(150,
         [&] { show(doneText(records.tally.workbooks, records.tally.failed, records.tally.passedOver)); });
    return ended(RunEnd::Done);
}

}  // namespace

RunResult PushButton7_Click(const RunInputs& in, const RunDisplay& display, const RunServices& services) {
    return run(in, display, services, false);
}

RunResult Preview_Click(const RunInputs& in, const RunDisplay& display, const RunServices& services) {
    return run(in, display, services, true);
}

}  // namespace app
