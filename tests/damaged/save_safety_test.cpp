// A save that cannot finish never costs data: when the disk fills up, the target folder cannot
// take the file, or the process is killed in the middle of writing, the source and any earlier
// result stay byte for byte as they were and no partly written workbook appears. For both formats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/engine/registry.h"
#include "spreadsheet/io/fileio.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using spreadsheet::Error;
namespace detail = spreadsheet::detail;

namespace {

const fs::path kFixtures = VELLUMARK_FIXTURES;

using testsupport::readFile;
using testsupport::writeFile;

// Text that compresses badly, so that the rewritten workbook is large.
std::string noise(std::size_t n) {
    std::mt19937 random(7);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + random() % 26));
    return s;
}

// Opens source and rewrites its first comment.
std::shared_ptr<detail::Document> openChanged(const fs::path& source, std::size_t length = 40) {
    auto doc = detail::openDocument(source.string());
    doc->setCommentText(0, 0, noise(length));
    return doc;
}

// The names in folder other than those given.
std::vector<std::string> strayFiles(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
    }
    return stray;
}

class DamagedSave : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-save-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "results");
        fixture_ = kFixtures / GetParam();
        source_ = dir_ / fixture_.filename();
        fs::copy_file(fixture_, source_);
        original_ = readFile(source_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_, fixture_, source_;
    std::string original_;
};

TEST_P(DamagedSave, TargetFolderThatIsAFileFailsAndChangesNothing) {
    writeFile(dir_ / "results" / "afile", "not a folder");
    auto doc = openChanged(source_);
    const fs::path target = dir_ / "results" / "afile" / source_.filename();
    try {
        doc->saveAs(target.string());
        FAIL() << "saved under a file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(source_.filename().string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(source_), original_);
    EXPECT_EQ(strayFiles(dir_ / "results", {"afile"}), std::vector<std::string>{});
}

// The disk fills up in the middle of the write: simulated by a file size limit in a child
// process, where writing beyond it fails (EFBIG) instead of raising SIGXFSZ. Saved as a new
// result, over an earlier result of the same name, and over the source itself.
TEST_P(DamagedSave, DiskFullInTheMiddleOfTheWriteChangesNothing) {
    const std::string earlier = "an earlier result that must survive";
    writeFile(dir_ / "results" / ("old-" + source_.filename().string()), earlier);
    const fs::path targets[] = {dir_ / "results" / source_.filename(),
                                dir_ / "results" / ("old-" + source_.filename().string()), source_};
    for (const fs::path& target : targets) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 3;
            try {
                auto doc = openChanged(source_, 60000);
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{4096, 4096};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                doc->saveAs(target.string());
                code = 2;  // saved: the limit did not bite
            } catch (const Error& e) {
                code = std::string(e.what()).find("File too large") != std::string::npos ? 0 : 4;
            } catch (...) {
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << target;
        EXPECT_EQ(WEXITSTATUS(status), 0) << target << ": the save did not fail as a full disk makes it";
        EXPECT_EQ(readFile(source_), original_) << target;
        EXPECT_EQ(readFile(dir_ / "results" / ("old-" + source_.filename().string())), earlier) << target;
        EXPECT_FALSE(fs::exists(dir_ / "results" / source_.filename())) << target;
        EXPECT_EQ(strayFiles(dir_, {"results", source_.filename()}), std::vector<std::string>{});
        EXPECT_EQ(strayFiles(dir_ / "results", {"old-" + source_.filename().string()}),
                  std::vector<std::string>{});
    }
}

// SIGKILL in the middle of saves. The earlier result and the source must be intact, and whatever
// file the save leaves is whole: the content goes to an unnamed temporary file that vanishes with
// the process, and a name appears only for the finished file (the new result, or a named
// temporary file of the writer's pattern on its way to replace an earlier one, which the next
// run removes). Saved over an earlier result, and over the source.
TEST_P(DamagedSave, KilledInTheMiddleOfTheSaveLeavesSourceAndTargetIntact) {
    const std::string earlier = readFile(kFixtures / GetParam());
    for (int attempt = 0; attempt < 6; ++attempt) {
        const bool overSource = attempt % 2 == 1;
        const fs::path target = overSource ? source_ : dir_ / "results" / source_.filename();
        const fs::path folder = target.parent_path();
        for (const auto& name : strayFiles(folder, {source_.filename(), "results"}))
            fs::remove(folder / name);
        if (!overSource) writeFile(target, earlier);

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            try {
                auto doc = openChanged(source_, 60000);
                (void)!::write(ready[1], "!", 1);
                doc->saveAs(target.string());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Somewhere in the save: a little later on each attempt.
        ::usleep(static_cast<useconds_t>(200 * attempt));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        if (!overSource) {
            EXPECT_EQ(readFile(source_), original_);
        }
        // Either the earlier file stands or the complete new workbook does; never anything between.
        auto whole = [&](const fs::path& file) {
            const std::string now = readFile(file);
            if (now == earlier) return;
            auto doc = detail::openDocument(file.string());
            EXPECT_EQ(doc->commentText(0, 0), noise(60000)) << file;
        };
        whole(target);
        for (const auto& name : strayFiles(folder, {source_.filename(), "results"})) {
            EXPECT_EQ(name.rfind("." + target.filename().string() + ".vellumark-", 0), 0u) << name;
            whole(folder / name);
        }
        fs::copy_file(fixture_, source_, fs::copy_options::overwrite_existing);
    }
}

// The next run's sweep removes the named temporary files that a killed writer left and no others:
// not one a live writer holds (locked), not a name of another pattern.
TEST(StaleTemporaries, OnlyTheWritersUnheldFilesAreRemoved) {
    const fs::path dir = fs::temp_directory_path() / ("vellumark-sweep-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {".Budget.xlsx.vellumark-a1b2c3", true},
        {".held.xls.vellumark-zz9y8x", false},
        {"Budget.xlsx.vellumark-a1b2c3", false},
        {".Budget.xlsx.vellumark-A1B2C3", false},
        {".Budget.xlsx.vellumark-a1b2c", false},
        {".Budget.xlsx.other-a1b2c3", false},
        {"Budget.xlsx", false},
    };
    for (const Case& c : cases) writeFile(dir / c.name, "x");
    // A writer that is still at work holds a lock on its file.
    const int held = ::open((dir / ".held.xls.vellumark-zz9y8x").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(spreadsheet::removeStaleTemporaries(dir.string()), 1);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    ::close(held);
    EXPECT_EQ(spreadsheet::removeStaleTemporaries(dir.string()), 1) << "the writer is gone now";
    fs::remove_all(dir);
}

// A result gets the permission bits of its source less the umask, as cp gives them: a private
// workbook stays private and a umask of 077 keeps a new result from others; saved over itself (or
// over an earlier result) the file keeps its own bits. Changed or not.
TEST_P(DamagedSave, ResultKeepsTheSourcePermissionsLessTheUmask) {
    using fs::perms;
    struct Case {
        perms mode;
        mode_t umask;
        bool change;
        bool overItself;
        perms expected;
    };
    const perms rw = perms::owner_read | perms::owner_write;
    const perms all = perms::owner_all | perms::group_all | perms::others_all;
    const Case cases[] = {
        {rw, 022, true, false, rw},
        {rw, 022, false, false, rw},
        {rw | perms::group_read, 022, true, true, rw | perms::group_read},
        {perms::owner_read, 022, true, true, perms::owner_read},
        {all, 022, true, false, all & ~(perms::group_write | perms::others_write)},
        {rw | perms::group_read | perms::others_read, 077, true, false, rw},
        {rw | perms::group_read | perms::others_read, 077, false, true,
         rw | perms::group_read | perms::others_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " umask " + std::to_string(c.umask) +
                     (c.change ? " changed" : " unchanged") + (c.overItself ? " over itself" : ""));
        const mode_t oldMask = ::umask(c.umask);
        fs::permissions(source_, rw);
        writeFile(source_, original_);
        fs::permissions(source_, c.mode);
        auto doc = c.change ? openChanged(source_) : detail::openDocument(source_.string());
        const fs::path target = c.overItself ? source_ : dir_ / "results" / source_.filename();
        fs::remove(dir_ / "results" / source_.filename());
        doc->saveAs(target.string());
        ::umask(oldMask);
        EXPECT_EQ(fs::status(target).permissions(), c.expected);
    }
    fs::permissions(source_, rw);
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedSave, ::testing::Values("ooxml/opx-basic.xlsx", "biff/lo-small.xls"),
                         [](const auto& param) { return std::string(param.index == 0 ? "Xlsx" : "Xls"); });

}  // namespace
