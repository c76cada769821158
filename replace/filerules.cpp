/*
 * Implements the two file rules; both refuse names that begin with "~".
 */
#include "replace/filerules.h"

#include "replace/folderwalk.h"
#include "spreadsheet/engine/workbookformats.h"
#include "spreadsheet/text/encoding.h"

namespace filelist {

bool PatternRule::takes(const std::string& name) const {
    // The pattern rule also requires valid UTF-8 and a match with the listing pattern.
    return !name.starts_with('~') && spreadsheet::text::isValidUtf8(name) && MatchesPattern(pattern_, name);
}

bool PatternRule::entersFolder(const std::string& name) const {
    return !HasBadCharacters(name);
}

bool WorkbookExtensionRule::takes(const std::string& name) const {
    return !name.starts_with('~') && spreadsheet::hasWorkbookExtension(name);
}

}  // namespace filelist
