/*
 * Decides for each workbook where its result goes and whether saving it makes a new file, replaces
 * one, is passed over or is refused. Lookups with system calls stay apart from decisions so they
 * can run ahead; decisions then go in list order through one TargetGuard that addSource and decide
 * both feed.
 */
#include "replace/resultplan.h"

#include <sys/stat.h>
#include <unistd.h>

#include "replace/errorreport.h"
#include "replace/paths.h"

namespace replace {

bool ResultDecision::saves() const {
    return action == ResultAction::Save || action == ResultAction::ReplaceExisting ||
           action == ResultAction::ReplaceOriginal;
}

std::string SameFileText(const std::string& earlier) {
    return "same file as " + earlier;
}

// rules_ is declared first, so the mapper and guard read it after the move; protected files are
// identified once, with empty names skipped.
ResultPlanner::ResultPlanner(ResultRules rules)
    : rules_(std::move(rules)),
      mapper_(rules_.resultsFolder, rules_.keepTree, rules_.base),
      guard_({}, rules_.inPlace) {
    for (const std::string& file : rules_.protectedFiles) {
        if (!file.empty()) protected_.push_back(guard_.identify(file));
    }
}

ResultPlanner::LookedUp ResultPlanner::lookUp(const ResultSource& source) {
    LookedUp row;
    row.source = source;
    row.sourceIds = guard_.identify(source.path);
    // A failure to map or identify the target is kept as the row's problem, which decide turns
    // into a refusal.
    try {
        row.target = mapper_.target(source);
        row.targetIds = guard_.identify(row.target);
        struct stat st {};
        // lstat: a link at the target counts as existing and is not followed when deciding
        // isFolder.
        if (::lstat(row.target.c_str(), &st) == 0) {
            row.exists = true;
            row.isFolder = S_ISDIR(st.st_mode);
        }
    } catch (const std::exception& e) {
        row.problem = e.what();
    }
    return row;
}

void ResultPlanner::listAhead(const std::string& path) {
    guard_.addListedAhead(guard_.identify(path));
}

bool ResultPlanner::addSource(const LookedUp& row, ResultDecision& repeat) {
    std::string earlier;
    if (guard_.addSource(row.sourceIds, &earlier)) return true;
    repeat = {ResultAction::Repeat, {}, SameFileText(earlier)};
    return false;
}

ResultDecision ResultPlanner::decide(const LookedUp& row) {
    ResultDecision d;
    d.target = row.target;
    auto refuse = [&](std::string why) {
        d.action = ResultAction::Refuse;
        d.why = std::move(why);
        return d;
    };
    if (!row.problem.empty()) {
        d.target.clear();
        return refuse(row.problem);
    }
    // A protected file matches on identical file identities beginning with '#', or on identical
    // resolved paths.
    for (const TargetGuard::Identities& kept : protected_) {
        if ((kept.file.starts_with('#') && kept.file == row.targetIds.file) ||
            kept.resolved == row.targetIds.resolved)
            return refuse("Not saved: " + row.target + " is the report file of this run");
    }
    if (row.isFolder) return refuse("Not saved: " + row.target + " is a folder");
    try {
        // Only a target that passed every refusal above is claimed; a throw from the claim becomes
        // the refusal.
        guard_.claim(row.sourceIds, row.targetIds);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    const bool original = row.sourceIds.file.starts_with('#') && row.sourceIds.file == row.targetIds.file;
    // An original whose file no longer exists keeps the Save action.
    if (original && row.exists) {
        d.action = ResultAction::ReplaceOriginal;
    } else if (row.exists && !original) {
        if (rules_.existing == ExistingResults::Skip) {
            d.action = ResultAction::SkipExisting;
            d.why = kResultAlreadyThere;
        } else {
            d.action = ResultAction::ReplaceExisting;
        }
    }
    return d;
}

std::vector<ResultDecision> ResultPlanner::plan(const std::vector<ResultSource>& sources) {
    std::vector<LookedUp> rows;
    rows.reserve(sources.size());
    for (const ResultSource& s : sources) rows.push_back(lookUp(s));
    std::vector<ResultDecision> decisions(rows.size());
    std::vector<bool> added(rows.size());
    // Every source is added before any decision, so a target naming a later workbook is caught; a
    // repeat keeps the decision addSource wrote and is not decided.
    for (std::size_t i = 0; i < rows.size(); ++i) added[i] = addSource(rows[i], decisions[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (added[i]) decisions[i] = decide(rows[i]);
    }
    return decisions;
}

std::vector<std::string> ResultPlanner::makeFolders(const ResultSource& source) const {
    return mapper_.makeFolders(source);
}

void ResultPlanner::removeFolders(const std::vector<std::string>& made) {
    // Reverse order removes the innermost folder first; rmdir's result is not checked, so a folder
    // that is no longer empty stays.
    for (auto f = made.rbegin(); f != made.rend(); ++f) ::rmdir(f->c_str());
}

}  // namespace replace
