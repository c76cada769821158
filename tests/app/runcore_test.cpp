// Where results go and what they may replace, decided once for both front ends: each case runs
// through the window's run (PushButton7_Click) and through vellumark-cli, and both must come to
// the same decision for every workbook, in the same words.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/replacementrun.h"
#include "desktop/scripteddialogs.h"
#include "replace/runrecord.h"
#include "replace/targetguard.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// The outcome of one workbook: its status and the words that say why, when it was not saved.
struct Outcome {
    // Status name as both front ends spell it, and the reason or first failure text; empty when
    // the workbook was saved.
    std::string status;
    std::string words;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.status << " [" << o.words << "]";
}

// Keeps one Outcome per finished workbook in the order the run reports them; the words are the
// reason when set, else the first failure's description, else empty.
class Records : public replace::RunObserver {
  public:
    // Single comment changes are not compared here.
    void commentChanged(const replace::CommentChange&) override {}
    void workbookFinished(const replace::WorkbookRecord& r) override {
        outcomes.push_back({replace::statusName(r.status), !r.reason.empty() ? r.reason
                                                           : r.failures.empty()
                                                               ? std::string()
                                                               : r.failures.front().description});
    }
    std::vector<Outcome> outcomes;
};

// A work folder: src/a.xlsx, src/b.xlsx, src/sub/a.xlsx (another workbook of the same name),
// an empty results folder out/ and a folder elsewhere/ outside it.
struct Work {
    // root is initialised from dir, so dir must stay declared before it.
    QTemporaryDir dir;
    fs::path root{dir.path().toStdString()};
    Work() {
        fs::create_directories(root / "src" / "sub");
        fs::create_directories(root / "out");
        fs::create_directories(root / "elsewhere");
        const fs::path fixtures = VELLUMARK_FIXTURES "/app";
        fs::copy_file(fixtures / "first.xlsx", root / "src" / "a.xlsx");
        fs::copy_file(fixtures / "second.xlsx", root / "src" / "b.xlsx");
        // A second workbook named a.xlsx, so a flat results folder gets two claims on out/a.xlsx.
        fs::copy_file(fixtures / "second.xlsx", root / "src" / "sub" / "a.xlsx");
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }
};

struct Case {
    const char* name;
    std::function<void(const Work&)> prepare;
    std::vector<std::string> rows;  // relative to the work folder
    // Results folder, relative to the work folder.
    std::string out = "out";
    // The rows were found by adding this folder (the window's folder add, the command line's
    // folder argument), and the tree below it is kept.
    std::string keepTreeUnder;
    bool inPlace = false;       // the window: Yes to replacing originals; the command line: --in-place
    bool skipExisting = false;  // the window: "Skip those"; the command line: --skip-existing
    // Built from the Work because the expected paths and words contain its temporary root.
    std::function<std::vector<Outcome>(const Work&)> expected;
    std::function<void(const Work&)> check = [](const Work&) {};
};

// Runs the case through PushButton7_Click with scripted dialogs: one answer for the
// replace-originals question and one choice for existing results are queued whether or not the run
// asks; every row is treated as added from keepTreeUnder.
std::vector<Outcome> throughWindow(const Case& c, const Work& w) {
    desktop::ScriptedDialogs dialogs;
    dialogs.answers.push_back(c.inPlace ? desktop::Answer::Yes : desktop::Answer::No);
    dialogs.choices.push_back(c.skipExisting ? app::kSkipExisting : app::kReplaceExisting);
    filelist::VectorFileList list;
    for (const auto& r : c.rows) list.append(QString::fromStdString(w.at(r)));
    replace::SetList sets;
    app::RunInputs in;
    in.list = &list;
    in.resultsFolder = [&] { return QString::fromStdString(w.at(c.out)); };
    in.tab = [] { return 0; };
    in.findText = [] { return QStringLiteral("old"); };
    in.replaceText = [] { return QStringLiteral("new"); };
    in.sets = &sets;
    in.matchCase = [] { return false; };
    in.keepTree = [&] { return !c.keepTreeUnder.empty(); };
    in.addedFrom = [&](const QString&) { return QString::fromStdString(w.at(c.keepTreeUnder)); };
    app::RunDisplay display;
    display.setBusy = [](bool) {};
    display.setProgressValue = [](double) {};
    display.setProgressText = [](const QString&) {};
    display.yield = [] {};
    Records records;
    app::RunServices services;
    services.dialogs = &dialogs;
    // No running application, so no warning question takes the queued answer meant for the
    // originals question.
    services.isExcelRunning = [] { return false; };
    services.title = "Vellumark";
    services.observer = &records;
    app::PushButton7_Click(in, display, services);
    return records.outcomes;
}

// Runs the command-line program with the same choices as flags; with keepTreeUnder it gets that
// folder instead of the rows and finds the workbooks itself, so a case's rows must match what lies
// under that folder.
std::vector<Outcome> throughCommandLine(const Case& c, const Work& w) {
    std::vector<std::string> args = {"--find",   "old", "--replace", "new",
                                     "--report", "-",   "--out",     w.at(c.out)};
    if (c.inPlace) args.push_back("--in-place");
    if (c.skipExisting) args.push_back("--skip-existing");
    if (!c.keepTreeUnder.empty()) {
        args.push_back("--keep-tree");
        args.push_back(w.at(c.keepTreeUnder));
    } else {
        for (const auto& r : c.rows) args.push_back(w.at(r));
    }
    const testsupport::RunResult r = testsupport::runProgram(VELLUMARK_CLI, args, w.root);
    std::vector<Outcome> outcomes;
    std::istringstream lines(r.out);
    // Each output line is parsed as JSON, so any other line throws and fails the test; only lines
    // of type workbook become outcomes, their words taken from reason, else the first entry of
    // errors.
    for (std::string line; std::getline(lines, line);) {
        const auto json = nlohmann::json::parse(line);
        if (json["type"] != "workbook") continue;
        Outcome o{json["status"], json.value("reason", std::string())};
        if (o.words.empty() && !json["errors"].empty()) o.words = json["errors"][0];
        outcomes.push_back(o);
    }
    return outcomes;
}

const Outcome kSaved{"saved", ""};

TEST(RunCore, BothFrontEndsDecideEveryResultAlike) {
    const std::vector<Case> cases = {
        {"new results",
         {},
         {"src/a.xlsx", "src/b.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work&) {
             return std::vector<Outcome>{kSaved, kSaved};
         }},
        {"two workbooks of one name: the first keeps the result",
         {},
         {"src/a.xlsx", "src/sub/a.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work& w) {
             // src/sub/a.xlsx would land on out/a.xlsx, already taken by the first row's result,
             // so it fails with the clash text naming both.
             return std::vector<Outcome>{
                 kSaved, {"failed", replace::ClashText(w.at("out/a.xlsx"), w.at("src/a.xlsx"))}};
         }},
        {"one file listed twice is processed once",
         {},
         {"src/a.xlsx", "src/a.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work& w) {
             // The repeated row is passed over, naming the path of the row processed before.
             return std::vector<Outcome>{kSaved, {"passed-over", "same file as " + w.at("src/a.xlsx")}};
         }},
        {"an existing result is replaced",
         [](const Work& w) { testsupport::writeFile(w.at("out/a.xlsx"), "earlier"); },
         {"src/a.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work&) { return std::vector<Outcome>{kSaved}; },
         [](const Work& w) { EXPECT_NE(testsupport::readFile(w.at("out/a.xlsx")), "earlier"); }},
        {"an existing result is kept when asked",
         [](const Work& w) { testsupport::writeFile(w.at("out/a.xlsx"), "earlier"); },
         {"src/a.xlsx", "src/b.xlsx"},
         "out",
         "",
         false,
         true,
         [](const Work&) {
             // With skipExisting the earlier out/a.xlsx stays as it was, checked below, and only
             // b.xlsx is saved.
             return std::vector<Outcome>{{"passed-over", "the result is already there"}, kSaved};
         },
         [](const Work& w) { EXPECT_EQ(testsupport::readFile(w.at("out/a.xlsx")), "earlier"); }},
        {"a result never replaces another listed workbook, also one listed later",
         {},
         {"src/sub/a.xlsx", "src/a.xlsx"},
         "src",
         "",
         true,
         false,
         [](const Work& w) {
             // Results go into src with inPlace: the result of src/sub/a.xlsx would be src/a.xlsx,
             // the next row, so it fails, while src/a.xlsx replaces its own original and is saved.
             return std::vector<Outcome>{
                 {"failed", "Not saved: " + w.at("src/a.xlsx") +
                                " is another workbook in the list and would be overwritten"},
                 kSaved};
         }},
        {"a folder in the place of a result",
         [](const Work& w) { fs::create_directories(w.at("out/a.xlsx")); },
         {"src/a.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work& w) {
             // A folder standing where the result would go makes the save fail with its path.
             return std::vector<Outcome>{{"failed", "Not saved: " + w.at("out/a.xlsx") + " is a folder"}};
         }},
        {"a link in the results folder that leads out of it",
         [](const Work& w) { fs::create_symlink(w.at("elsewhere/a.xlsx"), w.at("out/a.xlsx")); },
         {"src/a.xlsx"},
         "out",
         "",
         false,
         false,
         [](const Work& w) {
             // out/a.xlsx is a link leading to elsewhere/, so following it would write outside the
             // results folder; the save fails instead.
             return std::vector<Outcome>{{"failed", "Not saved: " + w.at("out/a.xlsx") + " is a link to " +
                                                        w.at("elsewhere/a.xlsx") +
                                                        ", outside the results folder"}};
         }},
        {"the tree kept: folders made for saved results only",
         [](const Work& w) { testsupport::writeFile(w.at("src/sub/z.xlsx"), "not a workbook"); },
         {"src/a.xlsx", "src/b.xlsx", "src/sub/a.xlsx", "src/sub/z.xlsx"},
         "out",
         "src",
         false,
         false,
         [](const Work&) {
             // z.xlsx lies under src so the command line's walk finds it too; it is not a workbook
             // and fails, and out/sub/ gets only the saved a.xlsx.
             return std::vector<Outcome>{kSaved, kSaved, kSaved, {"failed", ""}};
         },
         [](const Work& w) {
             EXPECT_TRUE(fs::exists(w.at("out/sub/a.xlsx")));
             EXPECT_FALSE(fs::exists(w.at("out/sub/z.xlsx")));
         }},
        {"the tree kept: a failed workbook leaves no folder behind",
         [](const Work& w) {
             fs::create_directories(w.at("src/bad"));
             testsupport::writeFile(w.at("src/bad/z.xlsx"), "not a workbook");
             // Removed so that the command line's walk of src finds the same three files the
             // window is given.
             fs::remove(w.at("src/sub/a.xlsx"));
         },
         {"src/a.xlsx", "src/b.xlsx", "src/bad/z.xlsx"},
         "out",
         "src",
         false,
         false,
         [](const Work&) {
             return std::vector<Outcome>{kSaved, kSaved, {"failed", ""}};
         },
         [](const Work& w) { EXPECT_FALSE(fs::exists(w.at("out/bad"))); }},
        {"the tree kept: a link that leads out of the results folder",
         [](const Work& w) { fs::create_directory_symlink(w.at("elsewhere"), w.at("out/sub")); },
         {"src/a.xlsx", "src/b.xlsx", "src/sub/a.xlsx"},
         "out",
         "src",
         false,
         false,
         [](const Work& w) {
             // out/sub is a link to elsewhere/, so the result of sub/a.xlsx would leave out/; it
             // fails and elsewhere/ stays empty.
             return std::vector<Outcome>{kSaved,
                                         kSaved,
                                         {"failed", "Not saved: " + w.at("out/sub") + " is a link to " +
                                                        w.at("elsewhere") + ", outside the results folder"}};
         },
         [](const Work& w) { EXPECT_TRUE(fs::is_empty(w.at("elsewhere"))); }},
    };
    // Each case runs once per front end, each time on a fresh Work, so the results of one never
    // meet the other's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* front : {"window", "command line"}) {
            SCOPED_TRACE(front);
            Work w;
            if (c.prepare) c.prepare(w);
            std::vector<Outcome> got =
                std::string(front) == "window" ? throughWindow(c, w) : throughCommandLine(c, w);
            std::vector<Outcome> expected = c.expected(w);
            // A workbook that cannot be read fails in each front end's own words.
            for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
                // Where the expected words are empty only the status is compared, since each front
                // end words an unreadable workbook its own way.
                if (expected[i].status == "failed" && expected[i].words.empty()) got[i].words.clear();
            }
            EXPECT_EQ(got, expected);
            c.check(w);
        }
    }
}

}  // namespace
