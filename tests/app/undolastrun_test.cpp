// "Keep a backup of replaced files" and "Undo last run": an in-place run over the openpyxl
// fixtures, undone from the window, the undo undone, and what the boxes say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "app/form1.h"
#include "app/undolastrun.h"
#include "desktop/scripteddialogs.h"
#include "openpyxlcomments.h"
#include "testservices.h"

namespace {

// This is the question expected for two workbooks, with \r\n line breaks. For one workbook the
// sentence changes to singular, as the changed-workbook test shows.
const QString kPutBackQuestion = QStringLiteral(
    "Undo the last run?\r\n\r\n2 workbooks will be put back as they were before it.\r\n\r\nWhat the undo "
    "replaces is kept, so \"Undo last run\" can undo the undo.");

// Records what an undo must bring back: the file's bytes, its permission bits and its modification
// time down to the nanosecond. The defaulted == compares all four fields.
struct FileState {
    QByteArray bytes;
    mode_t mode = 0;
    long long sec = 0, nsec = 0;
    bool operator==(const FileState&) const = default;
};

// Failures are not checked. For a missing file the bytes come back empty and the value-initialised
// stat stays zero, so comparisons with a real file's state fail rather than crash.
FileState stateOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    struct stat st {};
    ::stat(path.toLocal8Bit().constData(), &st);
    // The 07777 mask drops the file-type bits of st_mode and keeps the permission, setuid, setgid
    // and sticky bits.
    return {f.readAll(), static_cast<mode_t>(st.st_mode & 07777), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Two fixture workbooks in a folder of their own, with permissions and times of their own.
struct Originals {
    QTemporaryDir dir;
    std::map<QString, FileState> before;

    // Each copy gets its own mode and a modification time far from now with non-zero nanoseconds.
    // A restore that copied bytes but not mode or time would therefore be caught.
    Originals() {
        const std::map<QString, mode_t> modes = {{"first.xlsx", 0640}, {"second.xlsx", 0604}};
        for (const auto& [name, mode] : modes) {
            const QString path = dir.filePath(name);
            // The mode and times are set after the copy, so they are not whatever the copy itself
            // produced.
            EXPECT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + name, path));
            ::chmod(path.toLocal8Bit().constData(), mode);
            // utimensat takes the access time first and the modification time second; only the
            // modification time is compared later.
            const struct timespec times[2] = {{1300000000, 1}, {1300000000, 424242}};
            ::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0);
            // The state is recorded last, after chmod and utimensat have taken effect.
            before[name] = stateOf(path);
        }
    }
    QStringList paths() const { return {dir.filePath("first.xlsx"), dir.filePath("second.xlsx")}; }
    // Returns true only if every file recorded at construction still matches in bytes, mode and
    // modification time.
    bool allAsBefore() const {
        for (const auto& [name, state] : before)
            if (!(stateOf(dir.filePath(name)) == state)) return false;
        return true;
    }
};

// The form is destroyed before the members of this struct and of TestServices, which satisfies the
// rule that the services must outlive the window. The constructor points desktopPath at a fresh
// folder before any services() call.
struct Window : TestServices {
    QTemporaryDir desktop;
    std::unique_ptr<app::Form1> form;
    Window() { desktopPath = desktop.path(); }
    // Settings must be set before load(), because Form_Load reads them; the third test checks the
    // box comes up ticked as remembered.
    app::Form1& load() {
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }
};

// An in-place run from the window with backups kept; then "Undo last run" twice: the originals,
// then the results again.
TEST(UndoLastRun, WindowUndoesAnInPlaceRunAndItsUndo) {
    Originals books;
    Window w;
    // The settings are replaced wholesale, leaving the backup key absent, so the box starts
    // unticked.
    w.settings.values = {{"Snapshot", "x"}};
    app::Form1& f = w.load();
    EXPECT_EQ(f.Check10->text().remove('&'), "Keep a backup of replaced files");
    EXPECT_EQ(f.PushButton15->text().remove('&'), "Undo last run");
    EXPECT_FALSE(f.Check10->isChecked());
    EXPECT_FALSE(f.PushButton15->isEnabled()) << "no run to undo yet";
    f.Check10->setChecked(true);
    // Ticking the box stores the setting at once, before any run happens.
    EXPECT_EQ(w.settings.values.value(app::kKeepBackupsKey), "1") << "remembered";

    for (const QString& p : books.paths()) f.fileList().append(p);
    f.Text1->setText("old");
    f.Text2->setText("new");
    // The results folder is the folder of the originals, so the run works in place and asks to
    // replace them. The single Yes answers that question.
    f.Text3->setText(books.dir.path() + "/");
    w.dialogs.answers = {desktop::Answer::Yes};  // replace the originals
    f.PushButton7->click();
    ASSERT_EQ(w.dialogs.messages().last(), "Done.");
    // The backup sits beside the original, with a ".~1~" suffix.
    EXPECT_TRUE(QFile::exists(books.dir.filePath("first.xlsx.~1~")));
    EXPECT_EQ(commentsByOpenpyxl({books.dir.filePath("first.xlsx")}).first(),
              "first.xlsx|Data|A1|new note one");
    // The remembered journal lies in the workbook folder with a run prefix; an undo's journal uses
    // a different prefix, checked below.
    const QString journal = w.settings.values.value(app::kLastJournalKey);
    EXPECT_TRUE(journal.startsWith(books.dir.path() + "/vellumark-journal-")) << journal.toStdString();
    EXPECT_TRUE(f.PushButton15->isEnabled());
    // The result's state is kept so the undo of the undo can be compared with it.
    const FileState result = stateOf(books.dir.filePath("first.xlsx"));

    w.dialogs.calls.clear();
    w.dialogs.answers = {desktop::Answer::Yes};
    f.PushButton15->click();
    // There are exactly two boxes: the question, answered by the one scripted Yes, and the
    // outcome.
    ASSERT_EQ(w.dialogs.calls.size(), 2);
    EXPECT_EQ(w.dialogs.calls[0].caption, "Undo last run");
    EXPECT_EQ(w.dialogs.calls[0].text, kPutBackQuestion);
    EXPECT_EQ(w.dialogs.calls[0].buttons, desktop::Buttons::YesNo);
    EXPECT_EQ(w.dialogs.calls[1].text, "Undone: 2 workbooks put back, 0 removed.");
    EXPECT_TRUE(books.allAsBefore()) << "bytes, permissions and times of every original";
    // The undo writes its own journal and replaces the remembered one. That is why the next press
    // undoes the undo instead of repeating it.
    const QString undoJournal = w.settings.values.value(app::kLastJournalKey);
    EXPECT_TRUE(undoJournal.startsWith(books.dir.path() + "/vellumark-undo-")) << undoJournal.toStdString();

    // Pressed again, it undoes the undo.
    w.dialogs.calls.clear();
    w.dialogs.answers = {desktop::Answer::Yes};
    f.PushButton15->click();
    EXPECT_EQ(w.dialogs.calls.last().text, "Undone: 2 workbooks put back, 0 removed.");
    // The run's results must come back whole, mode and time included.
    EXPECT_EQ(stateOf(books.dir.filePath("first.xlsx")), result);
}

TEST(UndoLastRun, AnswersAndProblems) {
    desktop::ScriptedDialogs dialogs;
    // An empty journal path gives a single kNoRunToUndo box and an empty return, meaning nothing
    // is remembered.
    EXPECT_EQ(app::UndoLastRun(QString(), dialogs), QString());
    EXPECT_EQ(dialogs.messages(), QStringList{app::kNoRunToUndo});

    // A run from the window keeps no backups unless asked: the run is journalled all the same.
    Originals books;
    Window w;
    w.settings.values = {{"Snapshot", "x"}};
    app::Form1& f = w.load();
    for (const QString& p : books.paths()) f.fileList().append(p);
    f.Text1->setText("old");
    f.Text2->setText("new");
    f.Text3->setText(books.dir.path());
    w.dialogs.answers = {desktop::Answer::Yes};
    f.PushButton7->click();
    const QString journal = w.settings.values.value(app::kLastJournalKey);
    ASSERT_FALSE(journal.isEmpty());
    // No backup is kept because the box was left unticked.
    EXPECT_FALSE(QFile::exists(books.dir.filePath("first.xlsx.~1~")));
    dialogs.calls.clear();
    // When nothing can be undone, the same journal is returned and nothing is asked. The listing
    // names second.xlsx before first.xlsx.
    EXPECT_EQ(app::UndoLastRun(journal, dialogs), journal);
    ASSERT_EQ(dialogs.calls.size(), 1) << "nothing asked";
    const QString noBackup =
        QStringLiteral(": the run kept no backup of the original, so it cannot be brought back: left alone");
    EXPECT_EQ(dialogs.calls[0].text, "Nothing can be undone:\r\n" + books.dir.filePath("second.xlsx") +
                                         noBackup + "\r\n" + books.dir.filePath("first.xlsx") + noBackup);

    // A journal that is gone is forgotten, and the box says why.
    QFile::remove(journal);
    dialogs.calls.clear();
    // A journal that cannot be read gives an empty return, so the caller forgets it; the warning
    // carries the system's error text.
    EXPECT_EQ(app::UndoLastRun(journal, dialogs), QString());
    EXPECT_EQ(dialogs.calls[0].icon, desktop::Icon::Warning);
    EXPECT_EQ(dialogs.calls[0].text, journal + ": cannot read the journal: No such file or directory");
}

// No leaves everything as it is; a workbook changed since the run is named and left alone.
TEST(UndoLastRun, NoAndChangedWorkbooks) {
    Originals books;
    Window w;
    // The key is preset, so backups are kept without ticking the box.
    w.settings.values = {{"Snapshot", "x"}, {app::kKeepBackupsKey, "1"}};
    app::Form1& f = w.load();
    EXPECT_TRUE(f.Check10->isChecked()) << "as remembered";
    for (const QString& p : books.paths()) f.fileList().append(p);
    f.Text1->setText("old");
    f.Text2->setText("new");
    f.Text3->setText(books.dir.path());
    w.dialogs.answers = {desktop::Answer::Yes};
    f.PushButton7->click();
    const QString journal = w.settings.values.value(app::kLastJournalKey);

    // This is a separate dialogs object from the window's, so only the boxes shown by UndoLastRun
    // are counted.
    desktop::ScriptedDialogs dialogs;
    dialogs.answers = {desktop::Answer::No};
    // Answering No shows only the question, touches no file and returns the same journal.
    EXPECT_EQ(app::UndoLastRun(journal, dialogs), journal);
    EXPECT_EQ(dialogs.calls.size(), 1);
    EXPECT_FALSE(books.allAsBefore());

    // Appending one byte changes second.xlsx after the run, so the undo must leave it alone.
    QFile changed(books.dir.filePath("second.xlsx"));
    ASSERT_TRUE(changed.open(QIODevice::Append));
    changed.write("x");
    changed.close();
    dialogs.calls.clear();
    dialogs.answers = {desktop::Answer::Yes};
    const QString undo = app::UndoLastRun(journal, dialogs);
    const QString left = books.dir.filePath("second.xlsx") + ": changed since the run: left alone";
    ASSERT_EQ(dialogs.calls.size(), 2);
    EXPECT_EQ(dialogs.calls[0].text,
              "Undo the last run?\r\n\r\n1 workbook will be put back as it was before it.\r\n\r\nLeft "
              "alone:\r\n" +
                  left + "\r\n\r\nWhat the undo replaces is kept, so \"Undo last run\" can undo the undo.");
    EXPECT_EQ(dialogs.calls[1].text, "Undone: 1 workbook put back, 0 removed.\r\n\r\nLeft alone:\r\n" + left);
    // The outcome box becomes a warning when any workbook was left alone.
    EXPECT_EQ(dialogs.calls[1].icon, desktop::Icon::Warning);
    // A partial undo still writes and returns a new journal.
    EXPECT_NE(undo, journal);
    EXPECT_EQ(stateOf(books.dir.filePath("first.xlsx")), books.before["first.xlsx"]);
}

}  // namespace
