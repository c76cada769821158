/*
 * Runs one workbook through the numbered steps of a replacement run: open it in a fresh engine
 * instance, take the workbook, rewrite its comments by the single pair or the sets list, choose
 * the target, optionally grow note boxes, save, close and quit. Each step goes through the Steps
 * object's at(), which reports what the step throws under the run's tag and that step's number and
 * yields whether it completed. Later steps therefore still run after a failure and guard
 * themselves with notOpened. Two NamingReporter wrappers count reports, and their counts together
 * with the workbook's warnings decide whether a clean-only save may happen.
 */
#include "replace/workbookrun.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "replace/paths.h"
#include "spreadsheet/notebox/notelayout.h"

namespace replace {
namespace {

[[noreturn]] void notOpened(const std::string& path) {
    const std::string name = FileNameFromPath(path);
    // The file name serves both as the failure's name and inside its message.
    throw NamedFailure(name, "Object variable not set: " + name + " could not be opened");
}

// A new engine instance with the workbook opened in it.
std::unique_ptr<spreadsheet::Application> OpenExcelWorkbook(const std::string& path,
                                                            spreadsheet::PasswordSource* passwords) {
    auto application = spreadsheet::Application::create();
    // Each workbook gets its own Application, which step 120 relies on when it takes the newest
    // workbook of the collection.
    application->workbooks().open(path, spreadsheet::OpenOptions{passwords});
    return application;
}

// Grows the boxes of the changed notes. Loading the fonts is dear, so each thread keeps its
// layout from workbook to workbook.
std::vector<GrownBox> fitNoteBoxes(spreadsheet::Workbook& workbook) {
    // thread_local: each worker thread builds its layout once and reuses it for later workbooks;
    // no thread sees another's, so no lock is needed.
    thread_local std::unique_ptr<spreadsheet::notebox::NoteLayout> layout;
    if (!layout) layout = std::make_unique<spreadsheet::notebox::NoteLayout>();
    std::vector<GrownBox> boxes;
    for (const spreadsheet::GrownNoteBox& box : workbook.fitNoteBoxes(*layout)) {
        // The engine's row and column become a cell reference; the sizes are in points, before and
        // after growing.
        boxes.push_back({box.sheet, cellReference(box.row, box.column), box.widthBeforePt, box.heightBeforePt,
                         box.widthAfterPt, box.heightAfterPt});
    }
    return boxes;
}

// The file a symbolic link at target leads to; target itself when it is no link.
std::string throughLinks(const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_symlink(target, ec)) return target;
    fs::path resolved = fs::canonical(target, ec);
    // canonical follows the whole chain of links; when that fails, for instance for a dangling
    // link, the link path itself is used.
    return ec ? target : resolved.string();
}

// A notice as the run's reports show it, at the save step it belongs to.
Failure noticeOf(const spreadsheet::Error& notice, const std::string& path, const std::string& tag) {
    FailureText parts = describe(std::make_exception_ptr(notice));
    if (parts.file.empty()) parts.file = FileNameFromPath(path);
    // Notices belong to the save step, 130; when the description names no file, the workbook's own
    // file name is filled in.
    return Failure{tag, 130, parts.text(), parts};
}

}  // namespace

NamingReporter::NamingReporter(ErrorReporter& inner, const std::string& path)
    : inner_(inner), name_(FileNameFromPath(path)) {}

void NamingReporter::showErrorReport(const std::string& tag, int step, const std::string& description) {
    report(tag, step, {"", description});
}

void NamingReporter::report(const std::string& tag, int step, const FailureText& failure) {
    // A copy, so the caller's failure stays as given; every report is counted, including those
    // that come through showErrorReport.
    FailureText named = failure;
    if (named.file.empty()) named.file = name_;
    ++reports_;
    inner_.report(tag, step, named);
}

WorkbookOutcome processWorkbook(Steps& s, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard, RunObserver* observer) {
    // An empty target makes step 128 fall back to the results folder under the workbook's file
    // name.
    return processWorkbook(s, reporter, path, settings, guard, std::string(), observer);
}

WorkbookOutcome processWorkbook(Steps& outer, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard,
                                const std::string& givenTarget, RunObserver* observer) {
    NamingReporter runReporter(reporter, path);
    // The two wrappers forward to the same reporter but count apart: runReporter backs the steps,
    // ownReporter is handed to ReplaceAllCommentsCombo, and both counts are checked for cleanness.
    NamingReporter ownReporter(reporter, path);
    Steps s(runReporter, outer.tag());
    WorkbookOutcome outcome;
    // Changes are counted by the recorder either way; the observer only receives them when it asks
    // for comments.
    ChangeRecorder recorder{observer && observer->wantsComments() ? observer : nullptr};
    std::unique_ptr<spreadsheet::Application> application;
    std::optional<spreadsheet::Workbook> workbook;

    outcome.opened = s.at(118, [&] {
        try {
            application = OpenExcelWorkbook(path, settings.passwords);
        } catch (const spreadsheet::PasswordError&) {
            outcome.passwordProtected = true;
            // When the callback passes the workbook over, the step ends without a throw, so
            // nothing is reported; the check below then turns opened back to false and stops.
            if (settings.passedOver && settings.passedOver(path)) {
                outcome.passedOver = true;
                return;
            }
            throw;
        }
    });
    if (outcome.passedOver) {
        outcome.opened = false;
        return outcome;
    }
    // The command line stops here, while the desktop run goes on so each later step reports the
    // missing workbook.
    if (!outcome.opened && settings.skipStepsAfterFailedOpen) return outcome;

    s.at(120, [&] {
        if (!application) notOpened(path);
        auto& books = application->workbooks();
        // The newest workbook of the fresh instance is the one opened at step 118.
        workbook = books.item(books.count());
        outcome.passwordProtected = workbook->passwordProtected();
    });
    // when() evaluates the choice of tab as a numbered step of its own.
    if (s.when(122, [&] { return settings.tab == RunTab::SinglePair; })) {
        s.at(124, [&] {
            if (!application || !workbook) notOpened(path);
            ReplaceAllComments(*application, *workbook, settings.findText, settings.replaceText,
                               settings.options, &recorder);
        });
    } else if (s.when(126, [&] { return settings.tab == RunTab::Sets; })) {
        s.at(128, [&] {
            if (!settings.sets) throw std::runtime_error("Object variable not set: no sets list");
            // Called also without a workbook: the procedure reports what it cannot do itself.
            ReplaceAllCommentsCombo(application.get(), workbook ? &*workbook : nullptr, *settings.sets,
                                    settings.options, ownReporter, FileNameFromPath(path), &recorder);
        });
    }
    // Counted as they happen, so changes made before a failure count too.
    outcome.commentsChanged = recorder.changed;
    std::string target;
    // A given target takes precedence over the results folder.
    s.at(128, [&] { target = givenTarget.empty() ? TargetPath(settings.resultsFolder, path) : givenTarget; });
    outcome.target = target;
    // Boxes are grown only when a workbook is open and at least one comment changed.
    if (settings.fitBoxes && workbook && outcome.commentsChanged > 0) {
        s.at(130, [&] { outcome.grownBoxes = fitNoteBoxes(*workbook); });
    }
    std::vector<spreadsheet::Error> warnings, notices;
    if (workbook) {
        // Warnings are set apart as notices only with noticesApart; without it, every warning
        // counts against a clean save.
        for (spreadsheet::Error& warning : workbook->warningErrors())
            (settings.noticesApart && warning.notice() ? notices : warnings).push_back(std::move(warning));
    }
    // Notices never make a workbook unclean; any report from either wrapper or any remaining
    // warning does.
    const bool clean = runReporter.reports() == 0 && ownReporter.reports() == 0 && warnings.empty();
    if (settings.saveOnlyWhenClean && !clean) {
        // Nothing is written; the warnings are still reported where the save would report them.
        for (const spreadsheet::Error& warning : warnings) {
            // Throwing inside at() reports each warning at step 130, just as it would be reported
            // after a save.
            s.at(130, [&] { throw warning; });
        }
    } else {
        outcome.saved = s.at(130, [&] {
            if (!workbook) notOpened(path);
            // The target is claimed before the dry-run check, so a preview reports the same
            // clashes; a refusal fails the step and nothing is written.
            guard.claim(path, target);
            if (!settings.dryRun) {
                // When the target is the workbook itself, the save goes to the file a link at the
                // target leads to, so that link stays a link.
                const std::string writeTo = SameFile(path, target) ? throughLinks(target) : target;
                if (settings.beforeSave) settings.beforeSave(writeTo);
                auto save = [&] { workbook->saveAs(writeTo, spreadsheet::xlWorkbookNormal); };
                // The scope spans the save so that its commit tickets are collected; with
                // commitLater they go back to the caller, otherwise each one is waited for here,
                // inside the save step.
                spreadsheet::DurabilityScope durable(settings.durability, settings.commits);
                if (settings.journal) {
                    settings.journal->save(writeTo, save);
                } else {
                    save();
                }
                if (settings.commitLater) {
                    outcome.commits = durable.tickets();
                } else {
                    for (spreadsheet::CommitGroup::Ticket ticket : durable.tickets())
                        settings.commits->wait(ticket);
                }
            }
        });
        // What the rewrites could not keep consistent is reported with the save: the result is
        // written, and the report says what in it needs a look.
        if (outcome.saved) {
            // These warnings are reported only when the save succeeded; they do not change
            // outcome.saved.
            for (const spreadsheet::Error& warning : warnings) {
                s.at(130, [&] { throw warning; });
            }
            for (const spreadsheet::Error& notice : notices)
                outcome.notices.push_back(noticeOf(notice, path, s.tag()));
        }
    }
    s.at(132, [&] {
        if (!workbook) notOpened(path);
        // The workbook is closed before its application quits; each step fails on its own when its
        // object is missing.
        workbook->close();
    });
    s.at(134, [&] {
        if (!application) notOpened(path);
        application->quit();
    });
    // Steps 136 and 138 (yielding) belong to the caller; 140 and 142 drop the references.
    workbook.reset();
    // The workbook handle is dropped before the application it came from.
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
    // The status is derived from whether the workbook was saved, how many comments changed, and
    // whether any failure was recorded.
    record.status = workbookStatus(outcome.saved, outcome.commentsChanged, !failures.empty());
    record.failures = std::move(failures);
    record.notices = outcome.notices;
    record.dryRun = dryRun;
    record.passwordProtected = outcome.passwordProtected;
    record.grownBoxes = outcome.grownBoxes;
    return record;
}

}  // namespace replace
