#include "replace/workbookrun.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "replace/paths.h"

namespace replace {
namespace {

[[noreturn]] void noObject(const char* what) {
    throw std::runtime_error(std::string("Object variable not set: ") + what);
}

// A new engine instance with the workbook opened in it.
std::unique_ptr<spreadsheet::Application> OpenExcelWorkbook(const std::string& path) {
    auto application = spreadsheet::Application::create();
    application->workbooks().open(path);
    return application;
}

}  // namespace

WorkbookOutcome processWorkbook(Steps& s, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard, RunObserver* observer) {
    return processWorkbook(s, reporter, path, settings, guard, std::string(), observer);
}

WorkbookOutcome processWorkbook(Steps& s, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard,
                                const std::string& givenTarget, RunObserver* observer) {
    WorkbookOutcome outcome;
    ChangeRecorder recorder{observer && observer->wantsComments() ? observer : nullptr};
    std::unique_ptr<spreadsheet::Application> application;
    std::optional<spreadsheet::Workbook> workbook;

    outcome.opened = s.at(118, [&] { application = OpenExcelWorkbook(path); });
    if (!outcome.opened && settings.skipStepsAfterFailedOpen) return outcome;

    s.at(120, [&] {
        if (!application) noObject("the workbook could not be opened");
        auto& books = application->workbooks();
        workbook = books.item(books.count());
    });
    if (s.when(122, [&] { return settings.tab == 0; })) {
        s.at(124, [&] {
            if (!application || !workbook) noObject("the workbook could not be opened");
            ReplaceAllComments(*application, *workbook, settings.findText, settings.replaceText,
                               settings.options, &recorder);
        });
    } else if (s.when(126, [&] { return settings.tab == 1; })) {
        s.at(128, [&] {
            if (!application || !workbook) noObject("the workbook could not be opened");
            if (!settings.sets) noObject("no sets list");
            ReplaceAllCommentsCombo(*application, *workbook, *settings.sets, settings.options, reporter,
                                    &recorder);
        });
    }
    // Counted as they happen, so changes made before a failure count too.
    outcome.commentsChanged = recorder.changed;
    std::string target;
    s.at(128, [&] { target = givenTarget.empty() ? TargetPath(settings.resultsFolder, path) : givenTarget; });
    outcome.target = target;
    outcome.saved = s.at(130, [&] {
        if (!workbook) noObject("the workbook could not be opened");
        guard.claim(path, target);
        if (!settings.dryRun) workbook->saveAs(target, spreadsheet::xlWorkbookNormal);
    });
    s.at(132, [&] {
        if (!workbook) noObject("the workbook could not be opened");
        workbook->close();
    });
    s.at(134, [&] {
        if (!application) noObject("the workbook could not be opened");
        application->quit();
    });
    // Steps 136 and 138 (yielding) belong to the caller; 140 and 142 drop the references.
    workbook.reset();
    application.reset();
    return outcome;
}

WorkbookRecord workbookRecord(const std::string& path, const WorkbookOutcome& outcome,
                              std::vector<Failure> failures, bool dryRun) {
    WorkbookRecord record;
    record.path = path;
    record.target = outcome.target;
    record.commentsChanged = outcome.commentsChanged;
    record.saved = outcome.saved;
    record.status = workbookStatus(outcome.saved, outcome.commentsChanged, !failures.empty());
    record.failures = std::move(failures);
    record.dryRun = dryRun;
    return record;
}

}  // namespace replace
