// Keeps a run from destroying its own inputs or outputs: a target may not be a listed source
// other than the workbook being saved, nor a result this run has already written, and the
// workbook being saved only when the caller allows it. Files compare by identity (device and
// inode, links followed) as well as by their resolved path, so a link and its target, or two
// hard links, are one file, also after one of them has been rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace replace {

// The identity of a file: device and inode when the path names an existing file (links
// followed), starting with "#"; otherwise its absolute, normalised path.
std::string FileIdentity(const std::string& path);

// True when target names the existing file source: its result would replace the original.
bool SameFile(const std::string& source, const std::string& target);

// The refusal of a result that an earlier workbook of the same name already claimed (earlier:
// that workbook, when known).
std::string ClashText(const std::string& target, const std::string& earlier);

class TargetGuard {
  public:
    // allowInPlace: a workbook may be saved over itself (the results folder is its folder).
    explicit TargetGuard(const std::vector<std::string>& sources, bool allowInPlace = true);
    // A guard that lets every target pass, for callers that claimed their targets already (it
    // spares resolving the paths of each workbook again). It holds nothing; one serves all.
    static TargetGuard& passingAll();

    // Adds a source after construction, for a batch that reads its list as it goes. False when
    // the same file was added before, under this name or another: the run passes it over.
    bool addSource(const std::string& source);

    // Throws NamedFailure with a clear message when source may not be saved as target (it is
    // another listed workbook, the result of an earlier workbook of the same name, or, unless
    // allowed, source itself); otherwise records target as this run's. Thread-safe.
    void claim(const std::string& source, const std::string& target);

    // How the guard knows a path: its FileIdentity and its resolved path. Looking them up takes
    // system calls; a batch does that for several rows at once and then decides in list order
    // with the two calls below, which only compare.
    struct Identities {
        std::string path;      // as given
        std::string file;      // FileIdentity(path)
        std::string resolved;  // absolute, normalised, links of folders and of the file resolved
    };
    Identities identify(const std::string& path);  // thread-safe
    // A file the list names further on, known before its turn (a file named on the command line
    // while the list is still read): no result may replace it. It becomes a source at its turn.
    void addListedAhead(const Identities& source);
    // earlier, when given, receives the name the file was first added under when it is a repeat.
    bool addSource(const Identities& source, std::string* earlier = nullptr);
    void claim(const Identities& source, const Identities& target);

  private:
    // Identities are kept as 128-bit digests, so a batch of any length needs little memory.
    struct Digest {
        std::uint64_t a, b;
        bool operator==(const Digest&) const = default;
    };
    struct DigestHash {
        std::size_t operator()(const Digest& d) const { return d.a ^ (d.b * 0x9E3779B97F4A7C15ull); }
    };
    // The resolved path; isLink tells whether the path names a link, when that is known.
    std::string identity(const std::string& path, std::optional<bool> isLink = std::nullopt);
    static Digest digest(const std::string& identity);
    bool addLocked(const std::string& source);
    bool addIdentities(const std::string& file, const std::string& resolved, const std::string& name,
                       std::string* earlier);
    void claimLocked(const Identities& source, const Identities& target);

    bool enabled_ = true;
    bool allowInPlace_ = true;
    std::mutex mutex_;
    // File identities and resolved paths, each with the index of the name it was added under.
    std::unordered_map<Digest, std::uint32_t, DigestHash> sources_;
    // The names, one after the other, and where each ends: a batch of any length keeps them in
    // few allocations.
    std::string names_;
    std::vector<std::size_t> nameEnds_;
    // Resolved paths of the targets claimed, each with the index of its source's name (none
    // when the source was never added).
    std::unordered_map<Digest, std::uint32_t, DigestHash> written_;
    std::unordered_set<Digest, DigestHash> ahead_;  // see addListedAhead
    std::string nameAt(std::uint32_t index) const;
    std::mutex foldersMutex_;                     // taken after mutex_, never before it
    std::map<std::string, std::string> folders_;  // folder as written -> resolved
};

}  // namespace replace
