// An ordered work window: items are taken from a source one at a time, looked up and worked on by
// several jobs at once, while the decisions about them and their reports come in the order they
// were taken. Only a bounded window of items is in flight, so memory does not grow with the
// length of the source.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

template <typename Item>
struct OrderedSteps {
    // Fills the next item from the source; false when the source is exhausted. One call at a
    // time, in order.
    std::function<bool(Item&)> take;
    // What needs system calls but decides nothing; several items at once.
    std::function<void(Item&)> lookUp = [](Item&) {};
    // The decision, in order, one item at a time; it may compare with earlier decisions.
    std::function<void(Item&)> decide = [](Item&) {};
    // The work itself; several items at once.
    std::function<void(Item&)> work = [](Item&) {};
    // In order, one item at a time, after its work. The item is dropped afterwards.
    std::function<void(Item&)> report = [](Item&) {};
};

// Runs the steps on `jobs` threads (the calling one included), with at most windowSize items in
// flight. When stop becomes true, no further item is taken; those taken are finished and
// reported. Returns true when it stopped so.
template <typename Item>
bool runOrdered(unsigned jobs, std::size_t windowSize, const OrderedSteps<Item>& steps,
                const std::atomic<bool>* stop = nullptr) {
    struct Entry {
        Item item{};
        std::uint64_t turn = 0;
        bool done = false;
    };
    jobs = std::max(1u, jobs);
    windowSize = std::max<std::size_t>(1, windowSize);
    std::mutex mutex;
    std::condition_variable roomInWindow, yourTurn;
    std::deque<Entry> window;            // references to its elements survive push_back and pop_front
    std::atomic<bool> exhausted{false};  // also read by the next taker without the mutex
    bool stopped = false;
    std::uint64_t turns = 0, decided = 0;

    // Whoever finishes the item at the front of the window reports it and every finished one
    // after it. Called with the mutex held.
    auto reportReady = [&] {
        bool popped = false;
        while (!window.empty() && window.front().done) {
            steps.report(window.front().item);
            window.pop_front();
            popped = true;
        }
        if (popped) roomInWindow.notify_all();
    };

    // Taking is serialised by its own lock, so that a source waiting for its next line (a pipe)
    // holds up no report of the items before it.
    std::mutex takeMutex;
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            roomInWindow.wait(lock, [&] { return exhausted || window.size() < windowSize; });
            if (exhausted) return;
            lock.unlock();
            std::unique_lock<std::mutex> taking(takeMutex);
            Item item{};
            const bool got = !(stop && stop->load()) && !exhausted && steps.take(item);
            lock.lock();
            if (!got) {
                // A stop may also have cut a read of the source short, which looks like its end.
                if (stop && stop->load()) stopped = true;
                exhausted = true;
                roomInWindow.notify_all();
                return;
            }
            Entry& entry = window.emplace_back();
            entry.item = std::move(item);
            entry.turn = turns++;
            taking.unlock();
            // The entry stays where it is while unlocked: only done entries leave the window.
            lock.unlock();
            steps.lookUp(entry.item);
            lock.lock();
            yourTurn.wait(lock, [&] { return decided == entry.turn; });
            steps.decide(entry.item);
            ++decided;
            yourTurn.notify_all();
            lock.unlock();
            steps.work(entry.item);
            lock.lock();
            entry.done = true;
            reportReady();
        }
    };

    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    return stopped;
}

}  // namespace cli
