// Durable results in groups: how writeFileAtomically (fileio.h) makes a result durable before it
// takes its name, chosen per thread, and the group that flushes many results at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace spreadsheet::detail {

struct SaveRules;

// How writeFileAtomically makes a result durable before it takes its name.
//   Each:  the file is flushed, linked, and its folder flushed, before the call returns.
//   Group: the file is written unnamed and handed to a CommitGroup, which flushes many results at
//          once, then links each, then flushes each folder once. A result still has its name only
//          once its content is on disk, exactly as with Each; it is there only after its group
//          committed (CommitGroup::wait).
//   None:  nothing is flushed (as cp does); the name is still given only to a whole file.
enum class Durability { Each, Group, None };

// Results that are made durable together. Thread-safe. A group closes when it holds `files`
// results (so at most that many descriptors are open) or when its oldest result has waited
// `maxWait`, or when asked (commit, wait). Committing: one syncfs per file system, then each result
// is linked into place, then each folder is flushed once.
class CommitGroup {
  public:
    using Ticket = std::uint64_t;
    struct Limits {
        std::size_t files = 64;
        std::chrono::milliseconds maxWait{200};
    };
    // Points a test may stop the process at: after the flush and before any link, and after the
    // links and before the folders are flushed.
    enum class Stage { Flushed, Linked };

    CommitGroup();
    explicit CommitGroup(Limits limits);
    ~CommitGroup();  // commits what is still pending; errors are dropped (call commit first)
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;

    // Commits every result handed over so far; returns when they are linked and their folders
    // flushed. Errors stay with each result's ticket.
    void commit();
    // True once the ticket's result is committed (successfully or not); never blocks.
    bool committed(Ticket ticket) const;
    // Waits until the ticket's result is committed, committing its group now when it is still
    // open. Throws the Error its commit met (the result then is not there).
    void wait(Ticket ticket);
    // For tests: called at each stage of every commit.
    void setStageHook(std::function<void(Stage)> hook);

    struct Pending {
        int fd = -1;
        std::string path;      // where the result goes
        std::string tempPath;  // its named temporary; empty for an unnamed file
        std::string folder;
        std::string workbookPath;  // the workbook being saved, whose name its errors carry
        // The conditions of its save, asked when it takes its name (see SaveRules); may be none.
        std::shared_ptr<const SaveRules> rules;
        // Its named temporary's entry among the files a signal removes (owntemporaries.h); -1: none.
        int temporaryTicket = -1;
        Ticket ticket = 0;
    };
    // Takes over a written, unflushed result (see writeFileAtomically). Closes the group at once
    // when it is full.
    Ticket add(Pending result);

  private:
    void commitLocked(std::unique_lock<std::mutex>& lock);
    void timer();

    Limits limits_;
    mutable std::mutex mutex_;
    std::mutex committing_;  // one commit at a time, in order
    std::condition_variable changed_;
    std::vector<Pending> pending_;
    std::chrono::steady_clock::time_point oldest_{};
    Ticket next_ = 1;
    std::set<Ticket> uncommitted_;  // handed over and not yet committed
    std::map<Ticket, std::exception_ptr> errors_;
    std::function<void(Stage)> hook_;
    bool stopping_ = false;
    std::thread timer_;
};

// Chooses, for the current thread while it lives, how writeFileAtomically makes results durable.
// Without one, Each. Scopes nest; the innermost holds. The tickets of results handed to the group
// are kept for the caller.
class DurabilityScope {
  public:
    explicit DurabilityScope(Durability mode, CommitGroup* group = nullptr);
    ~DurabilityScope();
    DurabilityScope(const DurabilityScope&) = delete;
    DurabilityScope& operator=(const DurabilityScope&) = delete;

    Durability mode() const { return mode_; }
    CommitGroup* group() const { return group_; }
    const std::vector<CommitGroup::Ticket>& tickets() const { return tickets_; }
    static DurabilityScope* current();
    void noteTicket(CommitGroup::Ticket ticket) { tickets_.push_back(ticket); }

  private:
    Durability mode_;
    CommitGroup* group_;
    DurabilityScope* outer_;
    std::vector<CommitGroup::Ticket> tickets_;
};

}  // namespace spreadsheet::detail

namespace spreadsheet {
using detail::CommitGroup;
using detail::Durability;
using detail::DurabilityScope;
}  // namespace spreadsheet
