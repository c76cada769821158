// The ordered work window without workbooks: jobs run at once, decisions and reports come in the
// order items were taken, the window stays bounded and a stop finishes what was taken.
#include "cli/orderedwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace {

struct Item {
    int n = 0;
    int decidedAs = -1;
};

TEST(OrderedWork, DecisionsAndReportsKeepTheOrderWhateverTheJobs) {
    for (unsigned jobs : {1u, 2u, 4u}) {
        std::vector<int> decided, reported;
        std::atomic<int> working{0}, mostAtOnce{0}, inFlight{0}, mostInFlight{0};
        int next = 0;
        cli::OrderedSteps<Item> steps;
        steps.take = [&](Item& item) {
            if (next == 200) return false;
            item.n = next++;
            mostInFlight = std::max(mostInFlight.load(), ++inFlight);
            return true;
        };
        // Work of uneven length, so later items often finish first.
        steps.lookUp = [&](Item& item) {
            std::this_thread::sleep_for(std::chrono::microseconds((item.n * 7919) % 300));
        };
        steps.decide = [&](Item& item) {
            item.decidedAs = static_cast<int>(decided.size());
            decided.push_back(item.n);
        };
        steps.work = [&](Item& item) {
            mostAtOnce = std::max(mostAtOnce.load(), ++working);
            std::this_thread::sleep_for(std::chrono::microseconds((item.n * 104729) % 500));
            --working;
        };
        steps.report = [&](Item& item) {
            EXPECT_EQ(item.decidedAs, item.n);
            reported.push_back(item.n);
            --inFlight;
        };
        EXPECT_FALSE(cli::runOrdered(jobs, 8, steps));
        std::vector<int> expected(200);
        for (int i = 0; i < 200; ++i) expected[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(decided, expected) << jobs << " jobs";
        EXPECT_EQ(reported, expected) << jobs << " jobs";
        EXPECT_LE(mostAtOnce.load(), static_cast<int>(jobs));
        if (jobs > 1) {
            EXPECT_GT(mostAtOnce.load(), 1) << "the jobs never overlapped";
        }
        // The window plus one item per job being taken.
        EXPECT_LE(mostInFlight.load(), 8 + static_cast<int>(jobs)) << jobs << " jobs";
    }
}

TEST(OrderedWork, AStopTakesNoFurtherItemButFinishesAndReportsThoseTaken) {
    std::atomic<bool> stop{false};
    int next = 0;
    std::vector<int> worked, reported;
    std::mutex m;
    cli::OrderedSteps<Item> steps;
    steps.take = [&](Item& item) {
        item.n = next++;
        if (item.n == 5) stop = true;  // as if Ctrl-C came while item 5 was taken
        return true;
    };
    steps.work = [&](Item& item) {
        std::lock_guard<std::mutex> lock(m);
        worked.push_back(item.n);
    };
    steps.report = [&](Item& item) { reported.push_back(item.n); };
    EXPECT_TRUE(cli::runOrdered(3, 4, steps, &stop));
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(worked.size(), 6u);
}

TEST(OrderedWork, ASourceThatEndsBecauseOfAStopCountsAsStopped) {
    std::atomic<bool> stop{false};
    int next = 0;
    cli::OrderedSteps<Item> steps;
    // A read of the list cut short by a signal looks like the list's end.
    steps.take = [&](Item& item) {
        if (next == 3) {
            stop = true;
            return false;
        }
        item.n = next++;
        return true;
    };
    EXPECT_TRUE(cli::runOrdered(2, 4, steps, &stop));
    stop = false;
    next = 0;
    steps.take = [&](Item& item) {
        if (next == 3) return false;
        item.n = next++;
        return true;
    };
    EXPECT_FALSE(cli::runOrdered(2, 4, steps, &stop));
}

}  // namespace
