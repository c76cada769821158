// The table a batch keeps of the files it has seen gives the same answers in memory and once it
// has moved to its temporary file, through every growth, and names come back as they were given.
#include "replace/identitytable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IdentityTable, AnswersTheSameInMemoryAndSpilled) {
    struct Case {
        const char* name;
        std::size_t memoryLimit;
        bool spills;
    };
    const Case cases[] = {{"in memory", std::size_t(64) << 20, false}, {"spilled", 4096, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replace::IdentityTable table(c.memoryLimit);
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(table.insert(replace::digestOf("file #" + std::to_string(i)), i).has_value()) << i;
        }
        EXPECT_EQ(table.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(table.spilled(), c.spills);
        for (int i = 0; i < n; i += 7) {
            ASSERT_EQ(table.find(replace::digestOf("file #" + std::to_string(i))), std::uint64_t(i)) << i;
            // A second insert keeps the first value.
            EXPECT_EQ(table.insert(replace::digestOf("file #" + std::to_string(i)), 99), std::uint64_t(i));
        }
        EXPECT_FALSE(table.find(replace::digestOf("file #" + std::to_string(n))).has_value());
        table.update(replace::digestOf("file #5"), 7);
        EXPECT_EQ(table.find(replace::digestOf("file #5")), 7u);
        // The all-zero digest is a key like any other.
        EXPECT_FALSE(table.insert({0, 0}, 3).has_value());
        EXPECT_EQ(table.find({0, 0}), 3u);
    }
}

TEST(NameLog, NamesComeBackAsGivenAlsoFromTheFile) {
    replace::NameLog log(64);
    std::vector<std::uint64_t> handles;
    for (int i = 0; i < 200; ++i)
        handles.push_back(log.add("folder " + std::to_string(i) + "/Book\n\xff.xlsx"));
    handles.push_back(log.add(""));
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(log.name(handles[i]), "folder " + std::to_string(i) + "/Book\n\xff.xlsx");
    EXPECT_EQ(log.name(handles.back()), "");
}

TEST(PathLog, PathsComeBackInOrderAlsoFromTheFile) {
    replace::PathLog log(100);
    std::vector<std::string> added;
    for (int i = 0; i < 300; ++i)
        added.push_back("out/d" + std::to_string(i) + "/w\n" + std::to_string(i) + ".xlsx");
    for (const auto& p : added) log.add(p);
    std::vector<std::string> back;
    log.drain([&](const std::string& p) { back.push_back(p); });
    EXPECT_EQ(back, added);
    EXPECT_TRUE(log.empty());
    log.drain([&](const std::string&) { ADD_FAILURE() << "drained twice"; });
}

}  // namespace
