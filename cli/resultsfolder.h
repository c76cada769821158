// The results folder, checked and made before a batch starts.
#pragma once

#include <string>

namespace cli {

// Makes folder with its parents when it is missing (not in a dry run) and checks that files can
// be made in it; in a dry run only checks that it could be made. Returns what is wrong, or
// nothing.
std::string prepareResultsFolder(const std::string& folder, bool dryRun);

}  // namespace cli
