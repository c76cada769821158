// The report of a run and the preview: the model the report window shows, its CSV, the changed
// spans, the preview that writes nothing and the remembered "show after each run" choice.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "app/form1.h"
#include "app/replacementrun.h"
#include "desktop/runreport.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "testservices.h"

namespace {

struct Window : TestServices {
    QTemporaryDir work;
    std::unique_ptr<app::Form1> form;

    // A window with first.xlsx (listed from the results folder itself, so a run would replace
    // it), damaged.xlsx and second.xlsx listed, "old" to "new".
    app::Form1& load() {
        desktopPath = work.path();
        settings.values = {{"Snapshot", "x"}};
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        QDir(work.path()).mkpath("src");
        QDir(work.path()).mkpath("out");
        const QStringList listed{out("first.xlsx"), src("damaged.xlsx"), src("second.xlsx")};
        for (const QString& path : listed) {
            EXPECT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + QFileInfo(path).fileName(), path));
            form->fileList().append(path);
        }
        // A result of an earlier run.
        EXPECT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/app/chart.xlsx", out("second.xlsx")));
        form->Text1->setText("old");
        form->Text2->setText("new");
        form->Text3->setText(out(""));
        return *form;
    }
    QString src(const QString& name) const { return work.filePath("src/" + name); }
    QString out(const QString& name) const { return work.filePath("out/" + name); }
    int reportsShown() const {
        int n = 0;
        for (const auto& c : dialogs.calls) n += c.kind == "report";
        return n;
    }
};

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under the folder with the hash of its bytes.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        files[it.filePath()] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return files;
}

TEST(RunReport, PreviewWritesNothingAndReportsWhatWouldChange) {
    Window w;
    app::Form1& f = w.load();
    const auto before = snapshot(w.out(""));

    std::vector<desktop::RunReport::Workbook> seen;
    w.dialogs.onReport = [&](const desktop::RunReport& r) {
        EXPECT_TRUE(r.dryRun());
        seen = r.workbooks();
        // "Save as CSV" in the window.
        w.dialogs.files.push_back(w.work.filePath("report"));
        EXPECT_TRUE(desktop::saveReportCsv(r, w.dialogs, {}));
    };
    f.PushButton13->click();

    EXPECT_EQ(snapshot(w.out("")), before);
    const QStringList shown = w.dialogs.messages();
    // No question about replacing originals or earlier results, the damaged workbook's boxes,
    // then the closing box, which counts it.
    for (const QString& m : shown) EXPECT_FALSE(m.contains("Replace the originals?"));
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown.first().contains("damaged.xlsx"));
    EXPECT_EQ(shown.last(), app::doneText(3, 1, 0));
    // The report opens after the closing box (its CSV save comes last).
    ASSERT_GE(w.dialogs.calls.size(), 2);
    EXPECT_EQ(w.dialogs.calls[w.dialogs.calls.size() - 2].kind, "report");

    // The model, and the changes of the selected workbook.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].record.status, replace::WorkbookStatus::Saved);
    EXPECT_EQ(seen[0].record.commentsChanged, 2);
    EXPECT_EQ(seen[1].record.status, replace::WorkbookStatus::Failed);
    EXPECT_FALSE(seen[1].record.failures.empty());
    EXPECT_EQ(desktop::statusText(seen[2].record), "would be saved");
    ASSERT_EQ(seen[2].changes.size(), 1u);
    const replace::CommentChange& c = seen[2].changes[0];
    EXPECT_EQ(c.sheet, "Two");
    EXPECT_EQ(c.cell, "D4");
    EXPECT_EQ(c.before, "an old one and an OLD one");
    EXPECT_EQ(c.after, "an new one and an OLD one");

    // The CSV read back by Python's csv module; it starts with a byte-order mark, and a name
    // without an extension gets ".csv".
    QProcess p;
    p.start(VELLUMARK_PYTHON, {"-c",
                               "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                               "newline='', encoding='utf-8-sig')))))",
                               w.work.filePath("report.csv")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    ASSERT_EQ(rows.size(), 1 + 3 + 3);  // header, three workbooks, three changes
    EXPECT_EQ(rows[0].toArray().at(6).toString(), "before");
    EXPECT_EQ(rows[1].toArray().at(0).toString(), w.out("first.xlsx"));
    EXPECT_TRUE(bytesOf(w.work.filePath("report.csv")).startsWith("\xEF\xBB\xBFworkbook,"));
    EXPECT_EQ(rows[1].toArray().at(1).toString(), "would be saved");
    for (const auto& row : rows)
        EXPECT_EQ(row.toArray().last().toString(), row == rows[0] ? "mode" : "preview");
    EXPECT_EQ(rows[4].toArray().at(1).toString(), "failed");
    EXPECT_FALSE(rows[4].toArray().at(3).toString().isEmpty());
    const QJsonArray last = rows[6].toArray();
    EXPECT_EQ(last.at(4).toString(), "Two");
    EXPECT_EQ(last.at(5).toString(), "D4");
    EXPECT_EQ(last.at(7).toString(), "an new one and an OLD one");
}

TEST(RunReport, ShowAfterEachRunIsRemembered) {
    Window w;
    app::Form1& f = w.load();
    f.Text3->setText(w.work.filePath("missing"));
    f.PushButton13->click();  // stopped by its check: no report
    EXPECT_EQ(w.dialogs.messages().last(), app::kFolderDoesNotExist);
    EXPECT_EQ(w.reportsShown(), 0);

    f.Text3->setText(w.out(""));
    w.dialogs.answers = {desktop::Answer::Yes};   // replace the original first.xlsx
    w.dialogs.choices = {app::kReplaceExisting};  // and the earlier second.xlsx
    w.dialogs.reportTicks = {false};
    f.PushButton7->click();
    EXPECT_EQ(w.reportsShown(), 1);
    EXPECT_EQ(w.settings.values.value(app::kShowReportKey), "0");

    // Turned off: no report after a run in which every workbook was saved. (One with a failure
    // still shows it: its closing box points there.)
    f.fileList().remove(2);  // damaged.xlsx
    w.dialogs.answers = {desktop::Answer::Yes};
    w.dialogs.choices = {app::kReplaceExisting};
    f.PushButton7->click();
    EXPECT_EQ(w.dialogs.messages().last(), "Done.");
    EXPECT_EQ(w.reportsShown(), 1);
    w.dialogs.reportTicks = {true};
    f.PushButton13->click();  // a preview shows it still, and turns it back on
    EXPECT_EQ(w.reportsShown(), 2);
    EXPECT_EQ(w.dialogs.calls.last().preset, "0");
    EXPECT_EQ(w.settings.values.value(app::kShowReportKey), "1");
}

TEST(RunReport, TheReportWindowKeepsItsSize) {
    Window w;
    app::Form1& f = w.load();
    w.dialogs.reportClosingSize = QSize(900, 650);
    f.PushButton13->click();
    EXPECT_EQ(w.dialogs.calls.last().text, "");  // the default size at first
    EXPECT_EQ(w.settings.values.value(app::kReportSizeKey), "900x650");
    w.dialogs.reportClosingSize = {};
    f.PushButton13->click();
    EXPECT_EQ(w.dialogs.calls.last().kind, "report");
    EXPECT_EQ(w.dialogs.calls.last().text, "900x650");
}

TEST(RunReport, CsvQuotingAndChangedSpans) {
    desktop::RunReport report;
    report.commentChanged({"a,b.xlsx", "S", "A1", "say \"hi\"\nthere", "x"});
    replace::WorkbookRecord record;
    record.path = "a,b.xlsx";
    record.commentsChanged = 1;
    record.saved = true;
    report.workbookFinished(record);
    EXPECT_EQ(report.workbooks().at(0).changes.size(), 1u);
    EXPECT_EQ(desktop::reportCsv(report).split('\n').value(1), "\"a,b.xlsx\",saved,1,,,,,,,run\r");
    EXPECT_TRUE(desktop::reportCsv(report).contains("\"say \"\"hi\"\"\nthere\",x,,run\r\n"));

    struct Case {
        QString before, after;
        int start, beforeLength, afterLength;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair of UTF-16 units
    const QString other = QString::fromUtf8("\xF0\x9F\x98\x81");
    for (const Case& c : {Case{"old note", "new note", 0, 3, 3}, Case{"a old b", "a new b", 2, 3, 3},
                          Case{"same", "same", 4, 0, 0}, Case{"aa", "aaa", 2, 0, 1},
                          Case{"x" + face, "x" + other, 1, 2, 2}, Case{"", "new", 0, 0, 3}}) {
        const desktop::ChangedSpan s = desktop::changedSpan(c.before, c.after);
        EXPECT_EQ(s.start, c.start) << c.before.toStdString();
        EXPECT_EQ(s.beforeLength, c.beforeLength) << c.before.toStdString();
        EXPECT_EQ(s.afterLength, c.afterLength) << c.before.toStdString();
    }
}

// Only what changed is marked: text kept between two replacements stays plain.
TEST(RunReport, ChangedPartsMarkOnlyTheChangedCharacters) {
    using P = desktop::ChangedPart;
    struct Case {
        QString before, after;
        std::vector<P> parts;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString other = QString::fromUtf8("\xF0\x9F\x98\x81");
    const Case cases[] = {
        {"a old b old c", "a new b new c", {P{2, 3, 2, 3}, P{8, 3, 8, 3}}},
        {"Total for Q1, Total for Q2", "Sum for Q1, Sum for Q2", {P{0, 5, 0, 3}, P{14, 5, 12, 3}}},
        {"xaby", "xcdy", {P{1, 2, 1, 2}}},  // inside a word: the word's own ends stay plain
        {"colour", "color", {P{4, 1, 4, 0}}},
        {"same", "same", {}},
        {"", "new", {P{0, 0, 0, 3}}},
        {"x " + face + " y " + face, "x " + other + " y " + other, {P{2, 2, 2, 2}, P{7, 2, 7, 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::changedParts(c.before, c.after), c.parts) << c.before.toStdString();
}

}  // namespace
