#include "spreadsheet/io/helperthread.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace spreadsheet::detail {

struct HelperTask::State {
    std::function<void()> work;
    bool taken = false;  // by the helper or by the owner; under the queue's lock
    bool done = false;
};

namespace {

std::atomic<int> allowedSetting{-1};  // -1: not yet decided

// The queue and its thread live as long as the process (never destroyed, so no exit handler
// waits for the thread or pulls the lock from under it).
struct Helper {
    std::mutex lock;
    std::condition_variable queued, finished;
    std::deque<std::shared_ptr<HelperTask::State>> tasks;
    bool started = false;

    void run() {
        for (;;) {
            std::shared_ptr<HelperTask::State> task;
            {
                std::unique_lock guard(lock);
                queued.wait(guard, [&] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
                if (task->taken) continue;  // its owner ran it
                task->taken = true;
            }
            task->work();
            {
                std::lock_guard guard(lock);
                task->done = true;
                task->work = nullptr;
            }
            finished.notify_all();
        }
    }
};

Helper& helper() {
    static Helper* const instance = new Helper;
    return *instance;
}

}  // namespace

bool helperThreadAllowed() {
    int allowed = allowedSetting.load(std::memory_order_relaxed);
    if (allowed < 0) {
        const char* env = std::getenv("VELLUMARK_HELPER_THREAD");
        allowed = env && std::strcmp(env, "1") == 0 ? 1 : 0;
        allowedSetting.store(allowed, std::memory_order_relaxed);
    }
    return allowed == 1;
}

void setHelperThreadAllowed(bool allowed) {
    allowedSetting.store(allowed ? 1 : 0, std::memory_order_relaxed);
}

HelperTask::HelperTask(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    if (!helperThreadAllowed()) return;
    Helper& h = helper();
    {
        std::lock_guard guard(h.lock);
        h.tasks.push_back(state_);
        if (!h.started) {
            h.started = true;
            std::thread([&h] { h.run(); }).detach();
        }
    }
    h.queued.notify_one();
}

HelperTask::~HelperTask() {
    wait();
}

void HelperTask::wait() {
    if (!state_) return;
    Helper& h = helper();
    {
        std::unique_lock guard(h.lock);
        if (state_->taken) {
            h.finished.wait(guard, [&] { return state_->done; });
            state_.reset();
            return;
        }
        state_->taken = true;  // the helper skips it
    }
    state_->work();
    state_->work = nullptr;
    state_.reset();
}

}  // namespace spreadsheet::detail
