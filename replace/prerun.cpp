#include "replace/prerun.h"

#include "replace/paths.h"
#include "replace/targetguard.h"

namespace replace {

RunRefusal checkFiles(bool hasFiles) {
    return hasFiles ? RunRefusal::None : RunRefusal::NoFiles;
}

RunRefusal checkResultsFolder(const std::string& folder) {
    return FolderExists(folder) ? RunRefusal::None : RunRefusal::NoResultsFolder;
}

RunRefusal checkFindText(bool useSets, const std::string& findText, const FindReplaceSets* sets) {
    const bool usable = useSets ? sets && sets->count() >= 1 : !findText.empty();
    return usable ? RunRefusal::None : RunRefusal::NoFindText;
}

RunRefusal checkPatterns(bool useSets, const std::string& findText, const std::string& replaceText,
                         const FindReplaceSets* sets, const spreadsheet::MatchOptions& options,
                         std::string& problem) {
    problem = useSets ? (sets ? PatternProblem(*sets, options) : std::string())
                      : PatternProblem(findText, replaceText, options);
    return problem.empty() ? RunRefusal::None : RunRefusal::UnusablePattern;
}

bool savesOverOriginal(const std::string& source, const std::string& resultsFolder) {
    return SameFile(source, TargetPath(resultsFolder, source));
}

}  // namespace replace
