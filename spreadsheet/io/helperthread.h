// One helper thread for the whole process, so that a workbook with several parts to check uses
// the second core: the caller hands one piece of work over and goes on with its own.
//
// The thread starts with the first piece handed over, never for a workbook that hands none. A
// piece still queued when its owner waits for it runs on the owner's thread, so several callers
// sharing the one helper (parallel jobs) never wait behind each other's work.
#pragma once

#include <functional>
#include <memory>

namespace spreadsheet::detail {

// Whether work may go to the helper: off unless turned on, for the process (setHelperThreadAllowed)
// or by the environment variable VELLUMARK_HELPER_THREAD=1. Off by default because on a machine
// whose cores are already busy the second thread found no free core and cost more than it saved
// (bench/several_parts.py). Off, every piece runs when waited for, on the caller's thread, in the
// caller's order.
bool helperThreadAllowed();
void setHelperThreadAllowed(bool allowed);

class HelperTask {
  public:
    // Queues work for the helper. work must not throw (it keeps its own errors for its owner) and
    // must not wait for another HelperTask.
    explicit HelperTask(std::function<void()> work);
    HelperTask(const HelperTask&) = delete;
    HelperTask& operator=(const HelperTask&) = delete;
    // Waits, as wait() does.
    ~HelperTask();

    // Returns once the work is done: runs it here if the helper has not taken it yet.
    void wait();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace spreadsheet::detail
