#include "app/replacementrun.h"
#include "app/passwordprompt.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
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

QString ResultsFolderProblem(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vellumark-write-test-XXXXXX")));
    if (!probe.open()) return probe.errorString();
    return {};
}

std::string KeepTreeTarget(const std::string& resultsFolder, const std::string& source,
                           const std::string& root) {
    namespace fs = std::filesystem;
    if (!root.empty()) {
        const fs::path rel =
            fs::path(source).lexically_normal().lexically_relative(fs::path(root + "/").lexically_normal());
        bool inside = !rel.empty() && rel.is_relative();
        for (const auto& part : rel) inside = inside && part != "..";
        if (inside) return replace::FixPathBackslashes(resultsFolder + "/" + rel.generic_string());
    }
    return replace::TargetPath(resultsFolder, source);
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

std::string absolute(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toStdString();
}

RunResult run(const RunInputs& in, const RunDisplay& display, const RunServices& services, bool dryRun) {
    RunBoxes boxes(*services.dialogs);
    replace::Steps s(boxes, replace::tags::kForm1PushButton7);
    auto show = [&](const QString& text) {
        services.dialogs->message(services.title, text, desktop::Buttons::Ok, desktop::Icon::None);
    };
    // Journals the files the run replaces (and keeps their backups when asked), so it can be undone.
    std::optional<replace::JournalWriter> journal;
    auto ended = [&](RunEnd end, int processed = 0) {
        return RunResult{end, boxes.quiet(), processed, journal ? journal->path() : std::string()};
    };

    using replace::RunRefusal;
    if (s.when(100, [&] { return replace::checkFiles(in.list->count() != 0) != RunRefusal::None; })) {
        show(kNoFilesAdded);  // 158
        return ended(RunEnd::NoFiles);
    }
    if (s.when(102, [&] {
            return replace::checkResultsFolder(in.resultsFolder().toStdString()) != RunRefusal::None;
        })) {
        show(kFolderDoesNotExist);  // 156
        return ended(RunEnd::FolderProblem);
    }
    // A folder that takes no files is found now, not at the first save.
    QString unwritable;
    if (s.when(102, [&] {
            unwritable = ResultsFolderProblem(in.resultsFolder());
            return !unwritable.isEmpty();
        })) {
        if (!unwritable.isEmpty()) {
            show(resultsFolderNotWritableText(in.resultsFolder(), unwritable));
            return ended(RunEnd::FolderProblem);
        }
    }
    if (s.when(104, [&] {
            return replace::checkFindText(in.tab() == 1, in.findText().toStdString(), in.sets) !=
                   RunRefusal::None;
        })) {
        show(kEnterTextToFind);  // 154
        return ended(RunEnd::NothingToFind);
    }
    QString problem;
    if (s.when(104, [&] {
            std::string text;
            const RunRefusal refusal =
                replace::checkPatterns(in.tab() == 1, in.findText().toStdString(),
                                       in.replaceText().toStdString(), in.sets, in.matchOptions(), text);
            problem = QString::fromStdString(text);
            return refusal != RunRefusal::None;
        })) {
        if (!problem.isEmpty()) {
            show(problem);
            return ended(RunEnd::BadPattern);
        }
    }
    // A failure of the warning itself is reported and the run goes on.
    if (s.value<bool>(
            106, [&] { return WarnIfExcelOpen(services); }, false))
        return ended(RunEnd::Declined);

    // Made before anything is written: the rows that list a file again, under any name (passed
    // over), and the results that would replace their own originals (asked about once).
    const bool keepTree = in.keepTree();
    const std::string folder = in.resultsFolder().toStdString();
    auto targetOf = [&](const std::string& source) {
        return keepTree ? KeepTreeTarget(folder, source,
                                         in.addedFrom(QString::fromStdString(source)).toStdString())
                        : replace::TargetPath(folder, source);
    };
    replace::TargetGuard guard({});
    std::vector<bool> repeat;
    int inPlace = 0;
    for (int k = 1; k <= in.list->count(); ++k) {
        const std::string source = in.list->text(k).toStdString();
        repeat.push_back(!guard.addSource(source));
        if (!repeat.back() && replace::SameFile(source, targetOf(source))) ++inPlace;
    }
    if (!dryRun && inPlace > 0 &&
        services.dialogs->message(services.title, replaceOriginalsText(inPlace),
                                  desktop::Buttons::YesNoDefaultNo,
                                  desktop::Icon::Warning) != desktop::Answer::Yes) {
        return ended(RunEnd::Declined);
    }

    if (!dryRun) {
        replace::BackupPolicy backups;
        if (in.keepBackups()) backups.style = replace::BackupStyle::Numbered;
        journal.emplace(folder, backups);
    }

    s.at(108, [&] { display.setBusy(true); });
    // Passwords live as long as the run (a preview's as long as the preview), in memory only.
    DialogPasswords passwords(*services.dialogs, services.title);

    // Which workbook each result of this run came from, so that a clash names both sources.
    std::map<std::string, std::string> writtenBy;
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
        if (row < repeat.size() && repeat[row]) {
            if (services.observer) {
                services.observer->workbookFinished(replace::workbookRecord(path, {}, {}, dryRun));
            }
        } else {
            replace::RunSettings settings;
            settings.tab = in.tab() == 1 ? replace::RunTab::Sets : replace::RunTab::SinglePair;
            settings.findText = in.findText().toStdString();
            settings.replaceText = in.replaceText().toStdString();
            settings.sets = in.sets;
            settings.options = [&in] { return in.matchOptions(); };
            settings.resultsFolder = folder;
            settings.dryRun = dryRun;
            settings.passwords = &passwords;
            settings.passedOver = [&passwords](const std::string& p) { return passwords.skipped(p); };
            settings.fitBoxes = in.fitBoxes();
            settings.journal = journal ? &*journal : nullptr;
            // Each failure is shown as it happens and kept for the workbook's record.
            replace::FailureLog log(&boxes);
            replace::Steps steps(log, replace::tags::kForm1PushButton7);
            replace::WorkbookOutcome outcome;
            std::string target;
            steps.at(128, [&] { target = targetOf(path); });
            const auto earlier = writtenBy.find(absolute(target));
            if (earlier != writtenBy.end()) {
                // The same result name twice: the workbook is not opened, and the box names both.
                outcome.target = target;
                steps.at(130, [&] {
                    throw std::runtime_error("Not saved: " + replace::FileNameFromPath(target) + " (from " +
                                             path +
                                             "): a result of the same name was already written by this "
                                             "run from " +
                                             earlier->second);
                });
            } else {
                if (keepTree && !dryRun) {
                    // The folders a kept tree needs; a failure shows at the save.
                    std::error_code ec;
                    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
                }
                outcome =
                    replace::processWorkbook(steps, log, path, settings, guard, target, services.observer);
                if (outcome.saved) writtenBy.emplace(absolute(outcome.target), path);
            }
            if (services.observer) {
                services.observer->workbookFinished(
                    replace::workbookRecord(path, outcome, once(std::move(log.failures)), dryRun));
            }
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
                if (services.observer) {
                    services.observer->workbookFinished(replace::workbookRecord(rest, {}, {}, dryRun));
                }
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
    s.at(150, [&] { show(kDone); });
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
