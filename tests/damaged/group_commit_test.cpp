// Results committed in groups: a result has its name only once its content is on disk, a process
// that dies in the middle of a commit leaves whole files or none, and groups close by count and by
// time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spreadsheet/error/error.h"
#include "spreadsheet/io/durability.h"
#include "spreadsheet/io/fileio.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using spreadsheet::CommitGroup;
using spreadsheet::Durability;
using spreadsheet::DurabilityScope;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class GroupCommit : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-group-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "a");
        fs::create_directories(dir_ / "b");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes content to path through the thread's scope; returns the ticket it got, if any.
    static CommitGroup::Ticket write(const fs::path& path, const std::string& content) {
        spreadsheet::detail::writeFileAtomically(
            path.string(), path.filename().string(),
            [&](const spreadsheet::detail::ByteSink& sink) { sink(content); });
        const DurabilityScope* scope = DurabilityScope::current();
        return scope && !scope->tickets().empty() ? scope->tickets().back() : 0;
    }

    // Every name in the two folders, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const char* folder : {"a", "b"})
            for (const auto& e : fs::directory_iterator(dir_ / folder))
                all.push_back(std::string(folder) + "/" + e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    fs::path dir_;
};

// A process that stops at a point of the commit, in a child: before any link nothing new is there
// and the replaced file is as it was; after the links every result is there and whole.
TEST_F(GroupCommit, ProcessStoppedDuringTheCommitLeavesWholeResultsOrNone) {
    const std::string big(300000, 'x');
    struct Case {
        const char* name;
        CommitGroup::Stage stopAt;
        std::vector<std::string> expected;  // names after the stop
        std::string replaced;               // content of a/old.xlsx after the stop
    };
    const Case cases[] = {
        {"stopped after the flush, before the links", CommitGroup::Stage::Flushed, {"a/old.xlsx"}, "before"},
        {"stopped after the links, before the folders are flushed",
         CommitGroup::Stage::Linked,
         {"a/new1.xlsx", "a/old.xlsx", "b/new2.xlsx"},
         big + "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "a");
        fs::remove_all(dir_ / "b");
        fs::create_directories(dir_ / "a");
        fs::create_directories(dir_ / "b");
        writeFile(dir_ / "a/old.xlsx", "before");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CommitGroup group(CommitGroup::Limits{100, std::chrono::hours(1)});
            group.setStageHook([&](CommitGroup::Stage stage) {
                if (stage == c.stopAt) ::_exit(7);
            });
            DurabilityScope scope(Durability::Group, &group);
            try {
                write(dir_ / "a/new1.xlsx", big + "1");
                write(dir_ / "b/new2.xlsx", big + "2");
                write(dir_ / "a/old.xlsx", big + "3");
                group.commit();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 7);
        // No temporary file either: the unflushed results were never named.
        EXPECT_EQ(names(), c.expected);
        EXPECT_EQ(readFile(dir_ / "a/old.xlsx"), c.replaced);
        if (c.stopAt == CommitGroup::Stage::Linked) {
            EXPECT_EQ(readFile(dir_ / "a/new1.xlsx"), big + "1");
            EXPECT_EQ(readFile(dir_ / "b/new2.xlsx"), big + "2");
        }
    }
}

TEST_F(GroupCommit, ResultIsThereOnlyOnceItsGroupIsCommitted) {
    CommitGroup group(CommitGroup::Limits{100, std::chrono::hours(1)});
    DurabilityScope scope(Durability::Group, &group);
    const CommitGroup::Ticket ticket = write(dir_ / "a/one.xlsx", "one");
    EXPECT_FALSE(group.committed(ticket));
    EXPECT_FALSE(fs::exists(dir_ / "a/one.xlsx"));
    group.wait(ticket);
    EXPECT_TRUE(group.committed(ticket));
    EXPECT_EQ(readFile(dir_ / "a/one.xlsx"), "one");
}

TEST_F(GroupCommit, GroupClosesWhenFull) {
    CommitGroup group(CommitGroup::Limits{2, std::chrono::hours(1)});
    DurabilityScope scope(Durability::Group, &group);
    const auto first = write(dir_ / "a/1.xlsx", "1");
    const auto second = write(dir_ / "a/2.xlsx", "2");
    const auto third = write(dir_ / "b/3.xlsx", "3");
    EXPECT_TRUE(group.committed(first));
    EXPECT_TRUE(group.committed(second));
    EXPECT_FALSE(group.committed(third));
    EXPECT_EQ(names(), (std::vector<std::string>{"a/1.xlsx", "a/2.xlsx"}));
    group.commit();
    EXPECT_TRUE(group.committed(third));
}

TEST_F(GroupCommit, GroupClosesAfterItsOldestResultHasWaited) {
    CommitGroup group(CommitGroup::Limits{100, std::chrono::milliseconds(20)});
    DurabilityScope scope(Durability::Group, &group);
    const auto ticket = write(dir_ / "a/slow.xlsx", "slow");
    // Nobody asks for it: the group's own clock commits it.
    for (int i = 0; i < 500 && !group.committed(ticket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(group.committed(ticket));
    EXPECT_EQ(readFile(dir_ / "a/slow.xlsx"), "slow");
}

// A result that cannot take its name fails on its own ticket; the others in its group are there,
// and no temporary file is left.
TEST_F(GroupCommit, ResultThatCannotTakeItsNameFailsAloneAndLeavesNothing) {
    CommitGroup group(CommitGroup::Limits{100, std::chrono::hours(1)});
    DurabilityScope scope(Durability::Group, &group);
    const auto good = write(dir_ / "a/good.xlsx", "good");
    const auto bad = write(dir_ / "b/taken.xlsx", "bad");
    fs::create_directories(dir_ / "b/taken.xlsx/inside");  // a folder takes the name meanwhile
    group.commit();
    EXPECT_NO_THROW(group.wait(good));
    try {
        group.wait(bad);
        ADD_FAILURE() << "no error";
    } catch (const spreadsheet::Error& e) {
        EXPECT_EQ(e.file(), "taken.xlsx");
        EXPECT_NE(e.problem().find("cannot save as"), std::string::npos) << e.what();
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a/good.xlsx", "b/taken.xlsx"}));
}

// The rules of a save are asked as its result takes its name, under their claim, also when its
// group commits long after the save returned: a file another writer put there meanwhile is looked
// at then, and the record of the result is made once it has its name.
TEST_F(GroupCommit, SaveRulesAreAskedAsTheResultTakesItsName) {
    struct Case {
        const char* name;
        Durability mode;
        bool otherWriterFirst;  // another writer's file appears between the save and the link
        std::string result;     // the file there afterwards
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"group, nothing there", Durability::Group, false, "mine", {"claim", "placed", "released"}},
        {"group, another's file appeared meanwhile",
         Durability::Group,
         true,
         "theirs",
         {"claim", "mayReplace", "released"}},
        {"each", Durability::Each, false, "mine", {"claim", "placed", "released"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "a/r.xlsx");
        std::vector<std::string> calls;
        auto rules = std::make_shared<spreadsheet::SaveRules>();
        rules->claim = [&](const std::string&) {
            calls.push_back("claim");
            return std::shared_ptr<void>(nullptr, [&](void*) { calls.push_back("released"); });
        };
        rules->mayReplace = [&](const std::string& path) {
            calls.push_back("mayReplace");
            return readFile(path) == "theirs" ? std::string("not mine") : std::string();
        };
        rules->placed = [&](const std::string& path) {
            calls.push_back("placed");
            EXPECT_EQ(readFile(path), "mine");
            return std::string();
        };
        CommitGroup group(CommitGroup::Limits{100, std::chrono::hours(1)});
        DurabilityScope scope(c.mode, &group);
        spreadsheet::SaveConditions conditions(rules);
        const CommitGroup::Ticket ticket = write(dir_ / "a/r.xlsx", "mine");
        if (c.mode == Durability::Group) {
            EXPECT_TRUE(calls.empty()) << "asked before the link";
        }
        if (c.otherWriterFirst) writeFile(dir_ / "a/r.xlsx", "theirs");
        if (ticket != 0) {
            try {
                group.wait(ticket);
                EXPECT_EQ(c.result, "mine");
            } catch (const spreadsheet::Error& e) {
                EXPECT_EQ(e.problem(), "not mine");
            }
        }
        EXPECT_EQ(readFile(dir_ / "a/r.xlsx"), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(names(), (std::vector<std::string>{"a/r.xlsx"})) << "a temporary file is left";
    }
}

TEST_F(GroupCommit, EachAndNoneNameTheResultAtOnce) {
    for (Durability mode : {Durability::Each, Durability::None}) {
        DurabilityScope scope(mode);
        EXPECT_EQ(write(dir_ / "a/now.xlsx", "now"), 0u);
        EXPECT_EQ(readFile(dir_ / "a/now.xlsx"), "now");
        fs::remove(dir_ / "a/now.xlsx");
    }
}

}  // namespace
