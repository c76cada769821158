/*
 * Runs the pre-run checks in list order and stops at the first refusal, returning it with the
 * results-folder finding or pattern problem behind it.
 */
#include "replace/prerun.h"

#include "replace/paths.h"
#include "replace/targetguard.h"

namespace replace {

RunRefusal checkFiles(bool hasFiles) {
    return hasFiles ? RunRefusal::None : RunRefusal::NoFiles;
}

RunRefusal checkFindText(bool useSets, const std::string& findText, const FindReplaceSets* sets) {
    // With sets, a null pointer or an empty collection refuses; otherwise any non-empty find text
    // passes, even blanks.
    const bool usable = useSets ? sets && sets->count() >= 1 : !findText.empty();
    return usable ? RunRefusal::None : RunRefusal::NoFindText;
}

const std::vector<PreRunCheck>& preRunChecks() {
    static const std::vector<PreRunCheck> checks = {
        {100,
         [](const RunRequest& r) {
             return RunCheck{checkFiles(r.hasFiles), {}, {}};
         }},
        {102,
         [](const RunRequest& r) {
             RunCheck c;
             c.folder = checkResultsFolder(r.resultsFolder, r.makesResultsFolder, r.mayProbe);
             // A folder that is missing or is a file gets its own refusal; any other unusable
             // finding refuses too, with the folder check kept for the wording.
             if (c.folder.kind == ResultsFolderCheck::Missing ||
                 c.folder.kind == ResultsFolderCheck::NotAFolder)
                 c.refusal = RunRefusal::NoResultsFolder;
             else if (!c.folder.usable())
                 c.refusal = RunRefusal::ResultsFolder;
             return c;
         }},
        {104,
         [](const RunRequest& r) {
             return RunCheck{checkFindText(r.useSets, r.findText, r.sets), {}, {}};
         }},
        {104,
         [](const RunRequest& r) {
             RunCheck c;
             // A sets run with no sets yields no problem here, because the earlier find-text check
             // has already refused it.
             c.problem = r.useSets ? (r.sets ? PatternProblem(*r.sets, r.options) : std::string())
                                   : PatternProblem(r.findText, r.replaceText, r.options);
             if (!c.problem.empty()) c.refusal = RunRefusal::UnusablePattern;
             return c;
         }},
    };
    return checks;
}

RunCheck checkBeforeRun(const RunRequest& request) {
    for (const PreRunCheck& c : preRunChecks()) {
        RunCheck result = c.check(request);
        // A RunCheck is true only when it refuses nothing.
        if (!result) return result;
    }
    return {};
}

bool savesOverOriginal(const std::string& source, const std::string& resultsFolder) {
    return SameFile(source, TargetPath(resultsFolder, source));
}

}  // namespace replace
