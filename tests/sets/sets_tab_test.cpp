// The sets list on its tab, "Save Sets" and the Load Sets dialog, with the exact texts users see.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>

#include "replace/setsfile.h"
#include "sets_test_util.h"

using setstest::Harness;

namespace {

// The caption expected on every input box, message and question of the sets tab and the Load Sets
// dialog, and the load dialog's own window title.
const QString kTitle = QStringLiteral("Vellumark");

// A file that cannot be opened reads as an empty array, the same as an empty file; tests that must
// tell these apart check existence with QFileInfo instead.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// ASSERT_TRUE in a void helper only returns from the helper, so a failed open marks the test
// failed but lets it go on; the QFile flushes and closes when it leaves scope, before the caller
// reads the file.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// --- Add Set ---------------------------------------------------------------------------------

TEST(SetsAddSet, Inputs) {
    // answer is what the scripted input box returns (nullopt stands for Cancel); finds and
    // replaces are both lists afterwards; messages are the exact message texts shown, in order.
    struct Case {
        std::optional<QString> answer;
        QStringList finds;
        QStringList replaces;
        QStringList messages;
    };
    const QString noSeparator =
        QStringLiteral("You must use :: to separate the find text from the replace text");
    // The text before the first "::" is the find text and the text up to the next "::" is the
    // replace text: "a::b::c" gives "a" and "b", and spaces stay. Text without "::" gives the
    // message, while an emptied field or Cancel adds nothing and says nothing.
    const std::vector<Case> cases = {
        {QStringLiteral("findwhat::replacewith"), {"findwhat"}, {"replacewith"}, {}},  // typed out
        {QStringLiteral("::"), {""}, {""}, {}},
        {QStringLiteral("a::b::c"), {"a"}, {"b"}, {}},
        {QStringLiteral("::b"), {""}, {"b"}, {}},
        {QStringLiteral("a::"), {"a"}, {""}, {}},
        {QStringLiteral(" a :: b "), {" a "}, {" b "}, {}},
        {QStringLiteral("a:b"), {}, {}, {noSeparator}},
        {QStringLiteral("\u03b1::\u4e2d\U0001F600"), {"\u03b1"}, {"\u4e2d\U0001F600"}, {}},
        {QString(), {}, {}, {}},     // emptied field and OK
        {std::nullopt, {}, {}, {}},  // Cancel
    };
    // Each case gets a fresh Harness, so no set or recorded call is carried over into the next
    // case.
    for (const auto& c : cases) {
        // Only the Cancel case prints "<cancel>"; the emptied-field case prints an empty trace.
        SCOPED_TRACE(c.answer.value_or("<cancel>").toStdString());
        Harness h;
        h.dialogs.inputs.push_back(c.answer);
        h.tab->PushButton8_Click();
        // The first recorded call is the input box itself; a message, if any, comes after it.
        ASSERT_GE(h.dialogs.calls.size(), 1);
        const auto& input = h.dialogs.calls.front();
        EXPECT_EQ(input.kind, "input");
        EXPECT_EQ(input.caption, kTitle);
        EXPECT_EQ(input.text, "Enter find and replace set (use :: to separate find text and replace text):");
        // The example is greyed in an empty field, not a value: OK on it adds nothing.
        EXPECT_EQ(input.preset, "");
        EXPECT_EQ(input.placeholder, "findwhat::replacewith");
        EXPECT_EQ(h.finds(), c.finds);
        EXPECT_EQ(h.replaces(), c.replaces);
        EXPECT_EQ(h.dialogs.messages(), c.messages);
        // Only message calls are checked for the OK button and no icon, because the input call
        // records other fields.
        for (const auto& call : h.dialogs.calls) {
            if (call.kind == "message") {
                EXPECT_EQ(call.caption, kTitle);
                EXPECT_EQ(call.buttons, desktop::Buttons::Ok);
                EXPECT_EQ(call.icon, desktop::Icon::None);
            }
        }
        EXPECT_TRUE(h.reporter.reports.empty());
    }
}

// Add Set appends at the end in the order given and keeps duplicates. The combo indices stay -1,
// and findText and replaceText read the model directly to show that it agrees with the combos.
TEST(SetsAddSet, AppendsInOrderKeepsDuplicatesAndSelectsNothing) {
    Harness h;
    h.add("b", "c");
    h.add("a", "b");
    h.add("a", "b");
    EXPECT_EQ(h.finds(), QStringList({"b", "a", "a"}));
    EXPECT_EQ(h.replaces(), QStringList({"c", "b", "b"}));
    EXPECT_EQ(h.combo1->currentIndex(), -1);
    EXPECT_EQ(h.combo2->currentIndex(), -1);
    const auto& sets = h.tab->sets();
    ASSERT_EQ(sets.count(), 3);
    EXPECT_EQ(sets.findText(0), "b");
    EXPECT_EQ(sets.replaceText(2), "b");
}

// putEach fills kMaxSets - 1 sets without dialogs. One Add Set then reaches the limit exactly with
// no message, so the set at index kMaxSets - 1 is the one just added.
TEST(SetsAddSet, ListNeverExceedsItsLimit) {
    Harness h;
    QStringList many;
    for (int i = 0; i < sets::SetsList::kMaxSets - 1; ++i) many << QString::number(i);
    h.putEach(many);
    h.add("last", "one");
    EXPECT_EQ(h.combo1->count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(h.combo2->itemText(sets::SetsList::kMaxSets - 1), "one");
    EXPECT_TRUE(h.dialogs.messages().isEmpty());

    // A set past the limit is refused with a message, and neither combo grows, so the two lists
    // keep the same length.
    h.add("too", "many");
    EXPECT_EQ(h.combo1->count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(h.combo2->count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(h.dialogs.messages(),
              QStringList({"The sets list is full: it holds at most 32,767 sets. The set was not added."}));
}

// --- Selection, removal, clearing ------------------------------------------------------------

TEST(SetsRemove, MirroringThenRemoval) {
    // Three sets added through Add Set; the combos start with no selection.
    Harness h;
    h.add("a", "A");
    h.add("b", "B");
    h.add("c", "C");

    // Nothing selected: nothing happens.
    h.tab->PushButton4_Click();
    EXPECT_EQ(h.finds(), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(h.dialogs.messages().isEmpty());

    // Picking entry 2 (position 1) of Combo2 selects it in Combo1 as well.
    h.combo2->setCurrentIndex(1);
    h.tab->Combo2_Click();
    EXPECT_EQ(h.combo1->currentIndex(), 1);
    // Removal takes the selected position out of both lists, so "b" and "B" go together.
    h.tab->PushButton4_Click();
    EXPECT_EQ(h.finds(), QStringList({"a", "c"}));
    EXPECT_EQ(h.replaces(), QStringList({"A", "C"}));
    // The removal leaves no selection, so a second press removes nothing.
    h.tab->PushButton4_Click();
    EXPECT_EQ(h.finds(), QStringList({"a", "c"}));

    // And from Combo1 to Combo2, including "no selection".
    h.combo1->setCurrentIndex(0);
    h.tab->Combo1_Click();
    EXPECT_EQ(h.combo2->currentIndex(), 0);
    // Clearing the selection and calling the change handler rather than the click handler shows
    // that an empty selection is mirrored too.
    h.combo1->setCurrentIndex(-1);
    h.tab->Combo1_Change();
    EXPECT_EQ(h.combo2->currentIndex(), -1);
    EXPECT_TRUE(h.reporter.reports.empty());
}

// A window that forwards every selection change (not only the user's picks) must not tear the
// pairs apart when the last set is removed and the lists move their selection on their own.
TEST(SetsRemove, PairsStayAlignedWhenSelectionSignalsAreForwarded) {
    // Every currentIndexChanged is forwarded, including the ones a combo emits on its own when its
    // current item is removed.
    Harness h;
    QObject::connect(h.combo1, &QComboBox::currentIndexChanged, [&] { h.tab->Combo1_Click(); });
    QObject::connect(h.combo2, &QComboBox::currentIndexChanged, [&] { h.tab->Combo2_Click(); });
    // Editable combos give each combo a line edit, which the check at the end types into.
    h.combo1->setEditable(true);
    h.combo2->setEditable(true);
    for (const char* s : {"a", "b", "c"}) h.add(s, QString(s).toUpper());
    // With forwarding on, this programmatic change reaches Combo1_Click and moves combo2 to the
    // same position.
    h.combo1->setCurrentIndex(2);
    EXPECT_EQ(h.combo2->currentIndex(), 2);
    // Removing the last item makes each combo pick a new current index by itself; the forwarded
    // clicks must not remove more or shift one list against the other.
    h.tab->PushButton4_Click();
    EXPECT_EQ(h.finds(), QStringList({"a", "b"}));
    EXPECT_EQ(h.replaces(), QStringList({"A", "B"}));

    // Typing into an editable list and pressing Enter adds nothing to one list alone.
    h.combo1->setFocus();
    h.combo1->lineEdit()->setText("typed");
    // Enter in an editable QComboBox would normally insert the typed text as an item, and the
    // count of 2 shows it did not.
    QTest::keyClick(h.combo1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(h.combo1->count(), 2);
}

TEST(SetsClear, EmptiesBothLists) {
    Harness h;
    h.add("a", "A");
    h.add("b", "B");
    h.tab->PushButton5_Click();
    EXPECT_EQ(h.combo1->count(), 0);
    EXPECT_EQ(h.combo2->count(), 0);
    // Exactly two calls means the two Add Set input boxes only: Clear asks no question.
    EXPECT_TRUE(h.dialogs.calls.size() == 2);  // the two input boxes, no question
}

// --- Save Sets -------------------------------------------------------------------------------

TEST(SetsSave, WritesOneCrLfLineASetInUtf8) {
    QTemporaryDir dir;
    Harness h;
    h.add("a", "b");
    h.add("", "");
    h.add("\u00e9t\u00e9", "\u4e2d");
    // The path has no extension, and the file must appear under exactly that name.
    const QString path = dir.filePath("sets");  // no extension added
    h.dialogs.files.push_back(path);
    // PushButton11 is Save Sets; the queued path is the answer of its save-file dialog.
    h.tab->PushButton11_Click();
    const auto& save = h.dialogs.calls.back();
    EXPECT_EQ(save.kind, "saveFile");
    EXPECT_EQ(save.caption, "Save");
    EXPECT_EQ(save.text, "Text Files (*.txt);;All Files (*.*)");
    // One line per set as find, "::", replace and CR LF, with the empty pair as "::" and non-ASCII
    // text as its UTF-8 bytes; nothing comes before the first set.
    EXPECT_EQ(readAll(path), QByteArray("a::b\r\n::\r\n\xC3\xA9t\xC3\xA9::\xE4\xB8\xAD\r\n"));
    EXPECT_TRUE(h.dialogs.messages().isEmpty());
    EXPECT_TRUE(h.reporter.reports.empty());
}

// An empty list still creates the file, with size 0.
TEST(SetsSave, EmptyListGivesEmptyFile) {
    QTemporaryDir dir;
    Harness h;
    h.dialogs.files.push_back(dir.filePath("empty.txt"));
    h.tab->PushButton11_Click();
    EXPECT_TRUE(QFileInfo(dir.filePath("empty.txt")).exists());
    EXPECT_EQ(QFileInfo(dir.filePath("empty.txt")).size(), 0);
}

// With no path queued, the scripted save dialog comes back cancelled; the earlier calls are
// cleared, so a single call proves there was no question and no message.
TEST(SetsSave, CancelledDialogWritesAndAsksNothing) {
    Harness h;
    h.add("a", "b");
    h.dialogs.calls.clear();
    h.tab->PushButton11_Click();
    ASSERT_EQ(h.dialogs.calls.size(), 1);
    EXPECT_EQ(h.dialogs.calls.front().kind, "saveFile");
}

// The first pass answers No and the old content stays; the second pass answers Yes and the file is
// replaced, not appended to.
TEST(SetsSave, OverwriteQuestionAndItsNo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("existing.txt");
    writeAll(path, "old content\r\n");
    Harness h;
    h.add("new", "set");
    h.dialogs.calls.clear();

    h.dialogs.files.push_back(path);
    h.dialogs.answers.push_back(desktop::Answer::No);
    h.tab->PushButton11_Click();
    // Two calls: the file dialog, then the overwrite question.
    ASSERT_EQ(h.dialogs.calls.size(), 2);
    const auto& question = h.dialogs.calls.back();
    // The question names the path as chosen, with a space before the question mark.
    EXPECT_EQ(question.text, "Are you sure you wish to overwrite " + path + " ?");
    EXPECT_EQ(question.caption, kTitle);
    EXPECT_EQ(question.buttons, desktop::Buttons::YesNo);
    EXPECT_EQ(question.icon, desktop::Icon::None);
    EXPECT_EQ(readAll(path), QByteArray("old content\r\n"));

    h.dialogs.files.push_back(path);
    h.dialogs.answers.push_back(desktop::Answer::Yes);
    h.tab->PushButton11_Click();
    EXPECT_EQ(readAll(path), QByteArray("new::set\r\n"));
}

// The folder does not exist, so opening for writing fails; the failure goes to the reporter as one
// report with step 114 from the Form1.PushButton11_Click tag, and its description holds the path.
TEST(SetsSave, FailureIsReportedWithStep114) {
    QTemporaryDir dir;
    Harness h;
    h.add("a", "b");
    const QString path = dir.filePath("missing-folder/sets.txt");
    h.dialogs.files.push_back(path);
    h.tab->PushButton11_Click();
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Form1.PushButton11_Click ");
    EXPECT_EQ(h.reporter.reports[0].step, 114);
    EXPECT_NE(h.reporter.reports[0].description.find(path.toStdString()), std::string::npos);
}

// Sets whose text holds the separator would read back as other sets: they are named and left out,
// and the rest is written only after a Yes (No is the default).
TEST(SetsSave, SetsThatCannotReadBackAreNamedAndLeftOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sets.txt");
    Harness h;
    // As a sets file loaded with another separator gives them.
    const auto put = [&h](const QString& find, const QString& replacement) { h.put(find, replacement); };
    put("a", "b");
    put("x::y", "z");  // separator in the find text
    // Written out, this becomes "p:::q"; its first "::" starts at the second character, so it
    // would read back as "p" and ":q".
    put("p:", "q");    // "p:::q" reads back as "p" / ":q"
    put("c", "d::e");  // separator in the replace text
    h.dialogs.calls.clear();

    // With no answer queued the scripted question returns its default, and the file still not
    // existing shows that the default here is No.
    h.dialogs.files.push_back(path);  // no answer queued: the default, No
    h.tab->PushButton11_Click();
    ASSERT_EQ(h.dialogs.messages().size(), 1);
    const auto& question = h.dialogs.calls.back();
    EXPECT_EQ(question.buttons, desktop::Buttons::YesNoDefaultNo);
    EXPECT_TRUE(question.text.contains(QStringLiteral("Set 2: find \"x::y\", replace \"z\"")));
    EXPECT_TRUE(question.text.contains(QStringLiteral("Set 3: find \"p:\"")));
    EXPECT_TRUE(question.text.contains(QStringLiteral("Set 4: find \"c\", replace \"d::e\"")));
    EXPECT_FALSE(question.text.contains(QStringLiteral("Set 1")));
    // Only set 1 can read back, so the question offers to save 1 set.
    EXPECT_TRUE(question.text.contains(QStringLiteral("Save the other 1 set(s)")));
    EXPECT_FALSE(QFileInfo::exists(path));

    h.dialogs.files.push_back(path);
    h.dialogs.answers.push_back(desktop::Answer::Yes);
    h.tab->PushButton11_Click();
    EXPECT_EQ(readAll(path), QByteArray("a::b\r\n"));
    // Parsing the written file with "::" gives back exactly the one set, so what was saved reads
    // back as it was.
    EXPECT_EQ(sets::ParseSetsText(readAll(path).toStdString(), "::"),
              (std::vector<sets::FindReplaceSet>{{"a", "b"}}));
    EXPECT_TRUE(h.reporter.reports.empty());
}

// When no set can read back there is no Yes/No question, only an OK message saying nothing was
// saved, and no file is created.
TEST(SetsSave, NothingWrittenWhenNoSetCanReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sets.txt");
    Harness h;
    h.put("x::y", "z");
    h.dialogs.files.push_back(path);
    h.tab->PushButton11_Click();
    ASSERT_EQ(h.dialogs.messages().size(), 1);
    EXPECT_EQ(h.dialogs.calls.back().buttons, desktop::Buttons::Ok);
    EXPECT_TRUE(h.dialogs.calls.back().text.contains(QStringLiteral("Nothing was saved.")));
    EXPECT_FALSE(QFileInfo::exists(path));
}

// --- The Load Sets dialog ---------------------------------------------------------------------

TEST(SetsLoadDialog, ControlsCaptionsAndHiddenStart) {
    Harness h;
    // No dialog exists until loadDialogHidden creates it without showing it.
    EXPECT_EQ(h.tab->loadDialog(), nullptr);
    h.tab->loadDialogHidden();
    sets::Form2* d = h.tab->loadDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), kTitle);
    EXPECT_EQ(d->Label1->text(), "File To Load:");
    EXPECT_EQ(d->Label2->text(), "Separator:");
    const std::vector<std::pair<const char*, const char*>> buttons = {{"PushButton16", "..."},
                                                                      {"PushButton4", "?"},
                                                                      {"PushButton1", "Load"},
                                                                      {"PushButton2", "Cancel"},
                                                                      {"PushButton3", "Help"}};
    for (const auto& [name, caption] : buttons) {
        auto* button = d->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), caption);
    }
    // Enter in the fields loads.
    EXPECT_TRUE(d->PushButton1->isDefault());
    EXPECT_EQ(d->Text1->text(), "");
    EXPECT_EQ(d->Text2->text(), "::");
    // Putting "::" into the separator field when the dialog starts also writes it to the settings
    // store under this key.
    EXPECT_EQ(h.settingsStore->values.value("Form2.Text2"), "::");  // filling the field stores it
    EXPECT_TRUE(h.reporter.reports.empty());

    // The hidden dialog is the one "Load Sets" shows first; afterwards it is gone.
    sets::Form2* shown = nullptr;
    // withLoadDialog opens Load Sets and runs the lambda on the dialog that is shown; here that
    // must be the hidden one made earlier, and after Cancel the tab holds no dialog.
    h.withLoadDialog([&](sets::Form2& dialog) {
        shown = &dialog;
        EXPECT_TRUE(dialog.isModal());
        dialog.PushButton2->click();
    });
    EXPECT_EQ(shown, d);
    EXPECT_EQ(h.tab->loadDialog(), nullptr);
}

// One store shared by three Harness objects stands for the program being restarted.
TEST(SetsLoadDialog, SeparatorRememberedAcrossOpeningsAndRestarts) {
    desktop::MemorySettingsStore settings;
    {
        Harness h(QString(), &settings);
        h.tab->loadDialogHidden();
        // The lambda clicks nothing, so the dialog is still open afterwards and withLoadDialog
        // returns true.
        EXPECT_TRUE(h.withLoadDialog([](sets::Form2& d) {
            d.Text1->setText("/some/path.txt");
            d.Text2->clear();
            // keyClicks types the way a user does; the store already holds "##" afterwards, so
            // edits are stored as they are made, not only on Load.
            QTest::keyClicks(d.Text2, "##");
        }));
        EXPECT_EQ(settings.values.value("Form2.Text2"), "##");
        // A fresh dialog: empty path, separator from the store.
        h.withLoadDialog([](sets::Form2& d) {
            EXPECT_EQ(d.Text1->text(), "");
            EXPECT_EQ(d.Text2->text(), "##");
            d.PushButton2->click();
        });
    }
    {
        Harness restarted(QString(), &settings);
        restarted.tab->loadDialogHidden();
        EXPECT_EQ(restarted.tab->loadDialog()->Text2->text(), "##");
        restarted.withLoadDialog([](sets::Form2& d) {
            d.Text2->clear();
            // Closing with the close box still stores the cleared field, and the empty value is
            // kept as a stored value, not as a missing one.
            d.close();  // the close box keeps the change too
        });
        EXPECT_TRUE(settings.values.contains("Form2.Text2"));
        EXPECT_EQ(settings.values.value("Form2.Text2"), "");
        restarted.withLoadDialog([](sets::Form2& d) { EXPECT_EQ(d.Text2->text(), ""); });
    }
    {
        Harness again(QString(), &settings);
        again.tab->loadDialogHidden();
        // After a restart the stored empty value wins over the "::" default.
        EXPECT_EQ(again.tab->loadDialog()->Text2->text(), "");
    }
}

TEST(SetsLoadDialog, SeparatorStoreFailureIsNoCrash) {
    Harness h;
    // Failed writes are silent: no report, and the field still shows "::" and takes edits.
    h.settingsStore->failWrites = true;
    h.tab->loadDialogHidden();
    EXPECT_EQ(h.tab->loadDialog()->Text2->text(), "::");
    h.tab->loadDialog()->Text2->setText("x");
    EXPECT_TRUE(h.reporter.reports.empty());

    Harness unreadable;
    // A failed read while the dialog starts gives one report with step 106 from the
    // Form2.Form_Load tag, and the start still goes on to set the title.
    unreadable.settingsStore->failReads = true;
    unreadable.tab->loadDialogHidden();
    ASSERT_EQ(unreadable.reporter.reports.size(), 1u);
    EXPECT_EQ(unreadable.reporter.reports[0].tag, "in Noterift2021/08/31.Form2.Form_Load ");
    EXPECT_EQ(unreadable.reporter.reports[0].step, 106);
    EXPECT_EQ(unreadable.tab->loadDialog()->windowTitle(), kTitle);  // the start goes on after the report
}

TEST(SetsLoadDialog, LoadChecks) {
    QTemporaryDir dir;
    const QString good = dir.filePath("sets.txt");
    writeAll(good, "hi::hello\r\ntop::summit\r\n");
    writeAll(dir.filePath(".hidden.txt"), "hi::hello\r\n");
    QDir(dir.path()).mkdir("folder");

    // staysOpen is what withLoadDialog returns; finds is the list after the click.
    struct Case {
        QString separator;
        QString path;
        QStringList messages;
        bool staysOpen;
        QStringList finds;
    };
    const QString mustEnter = QStringLiteral("You must enter separating character(s).");
    // An empty separator is refused before the path is looked at. A blank path keeps the dialog
    // open silently, and a folder, a dot-named file, a missing file or a path with a leading space
    // is "not found" with the path as typed. The pattern "s*.txt" matches only sets.txt in this
    // directory and loads it.
    const std::vector<Case> cases = {
        {"", "", {mustEnter}, true, {}},
        {"", good, {mustEnter}, true, {}},
        {"::", "", {}, true, {}},
        {"::", "   ", {}, true, {}},
        {"::", dir.filePath("folder"), {dir.filePath("folder") + " not found."}, true, {}},
        {"::", dir.filePath(".hidden.txt"), {dir.filePath(".hidden.txt") + " not found."}, true, {}},
        {"::", dir.filePath("missing.txt"), {dir.filePath("missing.txt") + " not found."}, true, {}},
        {"::", " " + good, {" " + good + " not found."}, true, {}},  // the path as typed
        {"::", good, {}, false, {"hi", "top"}},
        {"::", dir.filePath("s*.txt"), {}, false, {"hi", "top"}},
        // No line holds the separator: the dialog closes and says which lines it did not take.
        {",",
         good,
         {"2 lines of " + good +
          " were not loaded (the separator is \",\"):\n\n"
          "Line 1 (no separator): hi::hello\nLine 2 (no separator): top::summit"},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(("separator '" + c.separator + "' path '" + c.path + "'").toStdString());
        Harness h;
        QString pathAfter;
        const bool open = h.withLoadDialog([&](sets::Form2& d) {
            d.Text2->setText(c.separator);
            d.Text1->setText(c.path);
            d.PushButton1->click();
            // The field is read after Load; it must still hold exactly what was typed, even for
            // the pattern, which Load does not rewrite.
            pathAfter = d.Text1->text();
        });
        EXPECT_EQ(open, c.staysOpen);
        EXPECT_EQ(pathAfter, c.path);
        EXPECT_EQ(h.dialogs.messages(), c.messages);
        for (const auto& call : h.dialogs.calls) {
            EXPECT_EQ(call.caption, kTitle);
            EXPECT_EQ(call.buttons, desktop::Buttons::Ok);
            EXPECT_EQ(call.icon, desktop::Icon::None);
        }
        EXPECT_EQ(h.finds(), c.finds);
        // Whatever happened, the two combos must have the same length.
        EXPECT_EQ(h.combo2->count(), h.combo1->count());
        EXPECT_TRUE(h.reporter.reports.empty());
    }
}

TEST(SetsLoadDialog, LoadAppendsBehindExistingSetsAndTwiceGivesTwice) {
    QTemporaryDir dir;
    const QString file = dir.filePath("sets.txt");
    // LF line ends, a line without a separator, an empty line and a last line without a line end,
    // all in one file.
    writeAll(file, "hi::hello\nskip me\n\ntop::summit");
    Harness h;
    h.add("first", "set");
    for (int i = 0; i < 2; ++i) {
        h.withLoadDialog([&](sets::Form2& d) {
            d.Text1->setText(file);
            d.PushButton1->click();
        });
    }
    // Each load appends behind the existing sets, so loading twice gives the file's sets twice,
    // with nothing selected.
    EXPECT_EQ(h.finds(), QStringList({"first", "hi", "top", "hi", "top"}));
    EXPECT_EQ(h.replaces(), QStringList({"set", "hello", "summit", "hello", "summit"}));
    EXPECT_EQ(h.combo1->currentIndex(), -1);
    // The line without a separator is named each time; the empty line is no set and no loss.
    const QString skipped =
        "1 line of " + file + " was not loaded (the separator is \"::\"):\n\nLine 2 (no separator): skip me";
    EXPECT_EQ(h.dialogs.messages(), QStringList({skipped, skipped}));
}

// Lines that would give a set with an empty find text (which would change nothing in a run) are
// not added, and the message names them with the lines without a separator, by line number.
TEST(SetsLoadDialog, RefusedLinesAreNamedAndNotAdded) {
    QTemporaryDir dir;
    const QString file = dir.filePath("sets.txt");
    QByteArray text = "a::b\r\n::only replace\r\n\r\nno separator here\r\nx::\r\n::\r\n";
    for (int k = 0; k < 25; ++k) text += "plain line\r\n";
    // With the 25 plain lines and the final 200-character line there are 3 + 25 + 1 = 29 refused
    // lines; the message names 20 of them and adds up the other 9.
    writeAll(file, text + QByteArray(200, 'y') + "\r\n");
    Harness h;
    h.withLoadDialog([&](sets::Form2& d) {
        d.Text1->setText(file);
        d.PushButton1->click();
    });
    EXPECT_EQ(h.finds(), QStringList({"a", "x"}));
    EXPECT_EQ(h.replaces(), QStringList({"b", ""}));
    ASSERT_EQ(h.dialogs.messages().size(), 1);
    const QString shown = h.dialogs.messages().front();
    EXPECT_TRUE(shown.startsWith("29 lines of " + file + " were not loaded (the separator is \"::\"):\n\n"))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("Line 2 (the find text is empty): ::only replace\n"));
    EXPECT_TRUE(shown.contains("Line 4 (no separator): no separator here\n"));
    EXPECT_TRUE(shown.contains("Line 6 (the find text is empty): ::\n"));
    EXPECT_FALSE(shown.contains("Line 3 "));
    EXPECT_TRUE(shown.endsWith("\n... and 9 more")) << shown.toStdString();
    EXPECT_TRUE(h.reporter.reports.empty());
}

TEST(SetsLoadDialog, UnreadableFileIsReportedAndLoadsNothing) {
    // On Linux this path exists as a regular file, yet reading it from the start fails; elsewhere
    // the test skips.
    if (!QFileInfo("/proc/self/mem").isFile()) GTEST_SKIP() << "no file that fails to read";
    Harness h;
    const bool open = h.withLoadDialog([&](sets::Form2& d) {
        d.Text1->setText("/proc/self/mem");
        d.PushButton1->click();
    });
    // A read failure closes the dialog, adds nothing and gives one report with step 106 from the
    // Form2.PushButton1_Click tag.
    EXPECT_FALSE(open);
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Form2.PushButton1_Click ");
    EXPECT_EQ(h.reporter.reports[0].step, 106);
    EXPECT_EQ(h.combo1->count(), 0);
}

TEST(SetsLoadDialog, LoadStopsAtTheLimit) {
    QTemporaryDir dir;
    const QString file = dir.filePath("sets.txt");
    writeAll(file, "a::b\r\nc::d\r\ne::f\r\n");
    Harness h;
    QStringList many;
    for (int i = 0; i < sets::SetsList::kMaxSets - 1; ++i) many << QString::number(i);
    // With kMaxSets - 1 sets already there, only the file's first set, "a::b", fits; loading stops
    // there and the dialog closes with the full message.
    h.putEach(many);
    EXPECT_FALSE(h.withLoadDialog([&](sets::Form2& d) {
        d.Text1->setText(file);
        d.PushButton1->click();
    }));
    EXPECT_EQ(h.combo1->count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(h.combo2->count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(h.combo1->itemText(sets::SetsList::kMaxSets - 1), "a");
    // "b" at the last position of combo2 shows that the pair stayed together at the limit.
    EXPECT_EQ(h.combo2->itemText(sets::SetsList::kMaxSets - 1), "b");
    EXPECT_EQ(h.dialogs.messages(), QStringList({"The sets list is full: it holds at most 32,767 sets. The "
                                                 "remaining sets of the file were not added."}));
}

TEST(SetsLoadDialog, HelpTexts) {
    Harness h;
    h.tab->loadDialogHidden();
    sets::Form2* d = h.tab->loadDialog();
    // Help is recorded first and "?" second; the Help text breaks its lines with CR alone, the "?"
    // text with CR LF.
    d->PushButton3->click();
    d->PushButton4->click();
    ASSERT_EQ(h.dialogs.calls.size(), 2);
    EXPECT_EQ(h.dialogs.calls[0].text,
              "File that you load should look like this:\r\rdorvin::d\rvintle::v\rtop::summit");
    EXPECT_EQ(h.dialogs.calls[1].text,
              "If the text file you are loading looks like this:\r\n\r\nhi::hello\r\ndorvin::dorv\r\n\r\n"
              "then use :: as a Separator\r\n\r\n"
              "If the text file you are loading looks like this:\r\n\r\nhi,hello\r\ndorvin,dorv\r\n\r\n"
              "then use , as a Separator\r\n\r\n"
              "NOTE: The 'Save Sets' feature in this software always saves in this format:\r\n\r\n"
              "hi::hello\r\ndorvin::dorv");
    for (const auto& call : h.dialogs.calls) {
        EXPECT_EQ(call.kind, "message");
        EXPECT_EQ(call.caption, kTitle);
        EXPECT_EQ(call.buttons, desktop::Buttons::Ok);
        EXPECT_EQ(call.icon, desktop::Icon::None);
    }
}

TEST(SetsLoadDialog, PickAFile) {
    Harness h;
    h.tab->loadDialogHidden();
    sets::Form2* d = h.tab->loadDialog();
    d->Text1->setText("typed.txt");
    // No path is queued, so the picker comes back cancelled and the typed text stays.
    d->PushButton16->click();  // cancelled
    EXPECT_EQ(d->Text1->text(), "typed.txt");
    h.dialogs.files.push_back("/chosen/sets.txt");
    d->PushButton16->click();
    EXPECT_EQ(d->Text1->text(), "/chosen/sets.txt");
    // Only the first picker call is checked for its caption and filter; both calls are file
    // pickers.
    ASSERT_EQ(h.dialogs.calls.size(), 2);
    EXPECT_EQ(h.dialogs.calls[0].kind, "openFile");
    EXPECT_EQ(h.dialogs.calls[0].caption, "Select Text File");
    EXPECT_EQ(h.dialogs.calls[0].text, "Text Files (*.txt)");
}

TEST(SetsLoadDialog, HandPointerOverTheButtons) {
    QTemporaryDir dir;
    {
        // The string argument is the directory searched for HAND-M.CUR; without that file the
        // buttons keep the arrow cursor and nothing is reported.
        Harness h(dir.path());  // no pointer file: default pointer, no report
        h.tab->loadDialogHidden();
        EXPECT_FALSE(h.tab->loadDialog()->handCursor());
        EXPECT_EQ(h.tab->loadDialog()->PushButton1->cursor().shape(), Qt::ArrowCursor);
        EXPECT_TRUE(h.reporter.reports.empty());
    }
    // A cursor file is an icon file with type 2 and the hot spot in the directory entry.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "ICO"));
    // Qt writes an ICO file: a 6-byte header, then one 16-byte directory entry per image.
    QByteArray cur = buffer.data();
    // Byte 2 is the low byte of the header's type field, where 1 means icon and 2 means cursor.
    cur[2] = 2;
    // Offsets 10 and 12 are the first directory entry's fields at 4 and 6, which in a cursor file
    // hold the hot spot's x and y as little-endian 16-bit values, giving (3, 5).
    cur[10] = 3;
    cur[11] = 0;
    cur[12] = 5;
    cur[13] = 0;
    writeAll(dir.filePath("HAND-M.CUR"), cur);
    {
        Harness h(dir.path());
        h.tab->loadDialogHidden();
        sets::Form2* d = h.tab->loadDialog();
        ASSERT_TRUE(d->handCursor());
        EXPECT_EQ(d->handCursor()->hotSpot(), QPoint(3, 5));
        // All five buttons get the bitmap cursor, while the dialog itself keeps the arrow.
        for (QPushButton* b :
             {d->PushButton1, d->PushButton2, d->PushButton3, d->PushButton4, d->PushButton16}) {
            EXPECT_EQ(b->cursor().shape(), Qt::BitmapCursor);
        }
        EXPECT_EQ(d->cursor().shape(), Qt::ArrowCursor);
        EXPECT_TRUE(h.reporter.reports.empty());
    }
    // Content that is no image gives one report with step 104 from the Form2.Form_Load tag, and
    // the start goes on, so the separator field still gets "::".
    writeAll(dir.filePath("HAND-M.CUR"), "not an image");
    {
        Harness h(dir.path());
        h.tab->loadDialogHidden();
        ASSERT_EQ(h.reporter.reports.size(), 1u);
        EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Form2.Form_Load ");
        EXPECT_EQ(h.reporter.reports[0].step, 104);
        EXPECT_EQ(h.tab->loadDialog()->Text2->text(), "::");
    }
}

// --- Save then Load ---------------------------------------------------------------------------

TEST(SetsRoundTrip, SaveThenLoadGivesTheSameSets) {
    QTemporaryDir dir;
    // The non-ASCII path also checks that the file is written and read under its exact name.
    const QString path = dir.filePath("round trip \u00e9.txt");
    const QStringList finds = {"hello",
                               "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
                               "",
                               " blank ",
                               "\u4e2d\u6587 \U0001F600",
                               "tab\there"};
    const QStringList replaces = {"world",
                                  "\u0440\u0443\u0441\u0441\u043a\u0438\u0439",
                                  "empty find",
                                  "",
                                  "\u05e2\u05d1\u05e8\u05d9\u05ea",
                                  "x"};
    Harness h;
    for (int i = 0; i < finds.size(); ++i) h.add(finds[i], replaces[i]);
    h.dialogs.files.push_back(path);
    h.tab->PushButton11_Click();
    // Clear runs before Load, so the loaded sets are not appended behind the saved ones.
    h.tab->PushButton5_Click();
    ASSERT_EQ(h.combo1->count(), 0);
    h.withLoadDialog([&](sets::Form2& d) {
        d.Text1->setText(path);
        d.PushButton1->click();
    });
    // All but the set with an empty find text, which would change nothing: Load names it.
    QStringList loadedFinds = finds, loadedReplaces = replaces;
    loadedFinds.removeAt(2);
    loadedReplaces.removeAt(2);
    EXPECT_EQ(h.finds(), loadedFinds);
    EXPECT_EQ(h.replaces(), loadedReplaces);
    EXPECT_TRUE(h.reporter.reports.empty());
    EXPECT_EQ(h.dialogs.messages(),
              QStringList{"1 line of " + path +
                          " was not loaded (the separator is \"::\"):\n\nLine 3 (the find text is empty): "
                          "::empty find"});
}

// The dialog is a child of the main window: whichever of the two goes first, it is deleted once.
TEST(SetsLoadDialog, WindowClosedBeforeTheTab) {
    // The window is on the heap so that it can be deleted while the tab lives; the dialog is its
    // child and goes with it.
    auto* window = new QWidget;
    auto* combo1 = new QComboBox(window);
    auto* combo2 = new QComboBox(window);
    desktop::ScriptedDialogs dialogs;
    desktop::MemorySettingsStore settings;
    setstest::RecordingReporter reporter;
    auto tab = std::make_unique<sets::SetsTab>(
        sets::SetsTabContext{window, combo1, combo2, &dialogs, &settings, &reporter, QString(), QIcon()});
    tab->loadDialogHidden();
    ASSERT_NE(tab->loadDialog(), nullptr);
    // After the window is gone the tab must report no dialog, and destroying the tab afterwards
    // must not delete the dialog a second time.
    delete window;
    EXPECT_EQ(tab->loadDialog(), nullptr);
}
