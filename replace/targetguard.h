// Keeps a run from destroying its own inputs or outputs: a target may not be a listed source
// other than the workbook being saved, nor a result this run has already written.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace replace {

class TargetGuard {
  public:
    explicit TargetGuard(const std::vector<std::string>& sources);
    // A guard that lets every target pass, for callers that claimed their targets already (it
    // spares resolving the paths of each workbook again). It holds nothing; one serves all.
    static TargetGuard& passingAll();

    // Throws std::runtime_error with a clear message when source may not be saved as target;
    // otherwise records target as written by this run. Thread-safe.
    void claim(const std::string& source, const std::string& target);

  private:
    TargetGuard(const std::vector<std::string>& sources, bool enabled);

    std::string identity(const std::string& path);

    bool enabled_ = true;
    std::mutex mutex_;
    std::vector<std::string> sources_;            // identities
    std::set<std::string> written_;               // identities
    std::map<std::string, std::string> folders_;  // folder as written -> resolved
};

}  // namespace replace
