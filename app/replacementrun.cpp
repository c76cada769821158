#include "app/replacementrun.h"

#include <memory>
#include <string>
#include <vector>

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

void run(const RunInputs& in, const RunDisplay& display, const RunServices& services, bool dryRun) {
    replace::Steps s(*services.reporter, replace::tags::kForm1PushButton7);
    auto show = [&](const QString& text) {
        services.dialogs->message(services.title, text, desktop::Buttons::Ok, desktop::Icon::None);
    };

    using replace::RunRefusal;
    if (s.when(100, [&] { return replace::checkFiles(in.list->count() != 0) != RunRefusal::None; })) {
        show(kNoFilesAdded);  // 158
        return;
    }
    if (s.when(102, [&] {
            return replace::checkResultsFolder(in.resultsFolder().toStdString()) != RunRefusal::None;
        })) {
        show(kFolderDoesNotExist);  // 156
        return;
    }
    if (s.when(104, [&] {
            return replace::checkFindText(in.tab() == 1, in.findText().toStdString(), in.sets) !=
                   RunRefusal::None;
        })) {
        show(kEnterTextToFind);  // 154
        return;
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
            return;
        }
    }
    // A failure of the warning itself is reported and the run goes on.
    if (s.value<bool>(
            106, [&] { return WarnIfExcelOpen(services); }, false))
        return;

    // Made before anything is written: the rows that list a file again, under any name (passed
    // over), and the results that would replace their own originals (asked about once).
    replace::TargetGuard guard({});
    std::vector<bool> repeat;
    int inPlace = 0;
    const std::string folder = in.resultsFolder().toStdString();
    for (int k = 1; k <= in.list->count(); ++k) {
        const std::string source = in.list->text(k).toStdString();
        repeat.push_back(!guard.addSource(source));
        if (!repeat.back() && replace::savesOverOriginal(source, folder)) ++inPlace;
    }
    if (!dryRun && inPlace > 0 &&
        services.dialogs->message(services.title, replaceOriginalsText(inPlace),
                                  desktop::Buttons::YesNoDefaultNo,
                                  desktop::Icon::Warning) != desktop::Answer::Yes) {
        return;
    }

    s.at(108, [&] { display.setBusy(true); });

    int n = 0;
    const bool counted = s.at(110, [&] { n = in.list->count(); });
    // A failed count enters the loop body once, with nothing to process.
    for (int i = 1; i <= n || (!counted && i == 1); ++i) {
        std::string path;
        s.at(112, [&] { path = in.list->text(i).toStdString(); });
        s.at(114, [&] { display.setProgressValue(i * 100.0 / in.list->count()); });
        s.at(116, [&] {
            display.setProgressText(kProcessingPrefix +
                                    QString::fromStdString(replace::FileNameFromPath(path)));
        });
        display.showProgress();

        const std::size_t row = static_cast<std::size_t>(i - 1);
        if (row < repeat.size() && repeat[row]) {
            if (services.observer) {
                services.observer->workbookFinished(replace::workbookRecord(path, {}, {}, dryRun));
            }
        } else {
            replace::RunSettings settings;
            settings.tab = in.tab();
            settings.findText = in.findText().toStdString();
            settings.replaceText = in.replaceText().toStdString();
            settings.sets = in.sets;
            settings.options = [&in] { return in.matchOptions(); };
            settings.resultsFolder = in.resultsFolder().toStdString();
            settings.dryRun = dryRun;
            settings.fitBoxes = in.fitBoxes();
            // Each failure is shown as it happens and kept for the workbook's record.
            replace::FailureLog log(services.reporter);
            replace::Steps steps(log, replace::tags::kForm1PushButton7);
            const replace::WorkbookOutcome outcome =
                replace::processWorkbook(steps, log, path, settings, guard, services.observer);
            if (services.observer) {
                services.observer->workbookFinished(
                    replace::workbookRecord(path, outcome, std::move(log.failures), dryRun));
            }
        }

        s.at(136, [&] { display.yield(); });
        s.at(138, [&] { display.yield(); });
        if (display.stopRequested()) return;
    }

    s.at(152, [&] { display.setBusy(false); });
    s.at(146, [&] { display.setProgressValue(0); });
    s.at(148, [&] { display.setProgressText(kProgressIdleText); });
    s.at(150, [&] { show(kDone); });
}

}  // namespace

void PushButton7_Click(const RunInputs& in, const RunDisplay& display, const RunServices& services) {
    run(in, display, services, false);
}

void Preview_Click(const RunInputs& in, const RunDisplay& display, const RunServices& services) {
    run(in, display, services, true);
}

}  // namespace app
