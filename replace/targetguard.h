// Keeps a run from destroying its own inputs or outputs: a target may not be a listed source
// other than the workbook being saved, nor a result this run has already written.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace replace {

class TargetGuard {
  public:
    explicit TargetGuard(const std::vector<std::string>& sources);

    // Adds a source after construction, for a batch that reads its list as it goes.
    void addSource(const std::string& source);

    // Throws std::runtime_error with a clear message when source may not be saved as target;
    // otherwise records target as written by this run. Thread-safe.
    void claim(const std::string& source, const std::string& target);

  private:
    // Identities are kept as 128-bit digests, so a batch of any length needs little memory.
    struct Digest {
        std::uint64_t a, b;
        bool operator==(const Digest&) const = default;
    };
    struct DigestHash {
        std::size_t operator()(const Digest& d) const { return d.a ^ (d.b * 0x9E3779B97F4A7C15ull); }
    };
    std::string identity(const std::string& path);
    static Digest digest(const std::string& identity);

    std::mutex mutex_;
    std::unordered_set<Digest, DigestHash> sources_;
    std::unordered_set<Digest, DigestHash> written_;
    std::map<std::string, std::string> folders_;  // folder as written -> resolved
};

}  // namespace replace
