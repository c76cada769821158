/*
 * Runs the Load Sets dialog, which takes a file name and a separator and appends the file's
 * find/replace sets to a shared SetsList. The constructor builds and lays out the controls,
 * connects every button's clicked signal and the separator field's textChanged signal to their
 * handlers, and then runs Form_Load. Form_Load colours the background, sets the hand pointer when
 * its file exists and fills the separator from the settings store. Load reads the file, splits it
 * into lines and parses each line with the separator, appending sets until the list is full. It
 * then reports refused lines and a full list in message boxes and closes the dialog as accepted.
 */
#include "sets/form2.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/apptitle.h"
#include "desktop/pointers.h"
#include "replace/setsfile.h"
#include "replace/tags.h"

namespace sets {
namespace {

// The settings key under which the separator is kept; Form_Load reads it and every edit of Text2
// writes it again.
const QString kSeparatorKey = QStringLiteral("Form2.Text2");
const QString kDefaultSeparator = QStringLiteral("::");

// autoDefault lets a focused button take the Enter key; PushButton1 is made the default button
// later.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(true);
    return button;
}

// Strips only ASCII spaces from both ends, not tabs or other whitespace. For example, "  a b "
// gives "a b", and "   " gives an empty string because first reaches last.
QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' ')) ++first;
    while (last > first && text[last - 1] == QLatin1Char(' ')) --last;
    return text.mid(first, last - first);
}

// "Line 3 (no separator): text", the text cut when it is long.
QString refusedLine(std::size_t index, const std::string& line, const QString& why) {
    // Lines longer than 80 characters are cut to their first 80 plus "...". The zero-based index
    // is shown one-based.
    constexpr int kLongest = 80;
    QString text = QString::fromStdString(line);
    if (text.size() > kLongest) text = text.left(kLongest) + QStringLiteral("...");
    // The two-argument arg fills %2 and %3 in one pass, so a % sign inside the line text is not
    // taken for a placeholder.
    return QStringLiteral("Line %1 (%2): %3").arg(index + 1).arg(why, text);
}

// Shows at most the first 20 refused lines and then a count of the rest; 25 refused lines show 20
// followed by "... and 5 more".
QString refusedLinesMessage(const QString& path, const QString& separator, const QStringList& refused) {
    constexpr int kShown = 20;
    // The path fills %1, and in the plural form the count fills %2; the separator is added by a
    // separate arg on its own string.
    QString text = (refused.size() == 1 ? QStringLiteral("1 line of %1 was not loaded")
                                        : QStringLiteral("%2 lines of %1 were not loaded"))
                       .arg(path)
                       .arg(refused.size()) +
                   QStringLiteral(" (the separator is \"%1\"):\n\n").arg(separator);
    text += refused.mid(0, kShown).join(QLatin1Char('\n'));
    if (refused.size() > kShown) text += QStringLiteral("\n... and %1 more").arg(refused.size() - kShown);
    return text;
}

}  // namespace

// The lines are joined by a bare carriage return, unlike the CR LF used by separatorHelpText.
QString loadSetsHelpText() {
    return QStringList{QStringLiteral("File that you load should look like this:"), QString(),
                       QStringLiteral("dorvin::d"), QStringLiteral("vintle::v"),
                       QStringLiteral("top::summit")}
        .join(QLatin1Char('\r'));
}

// The text for the "?" button: two example files with their separators, and the fixed form that
// Save Sets writes.
QString separatorHelpText() {
    return QStringList{
        QStringLiteral("If the text file you are loading looks like this:"),
        QString(),
        QStringLiteral("hi::hello"),
        QStringLiteral("dorvin::dorv"),
        QString(),
        QStringLiteral("then use :: as a Separator"),
        QString(),
        QStringLiteral("If the text file you are loading looks like this:"),
        QString(),
        QStringLiteral("hi,hello"),
        QStringLiteral("dorvin,dorv"),
        QString(),
        QStringLiteral("then use , as a Separator"),
        QString(),
        QStringLiteral("NOTE: The 'Save Sets' feature in this software always saves in this format:"),
        QString(),
        QStringLiteral("hi::hello"),
        QStringLiteral("dorvin::dorv"),
    }
        .join(QStringLiteral("\r\n"));
}

// The context is moved into c_, while list_ is held by reference, so the SetsList must outlive the
// dialog. The widgets are parented to the dialog, and the inner layouts are taken over by outer.
Form2::Form2(Form2Context context, SetsList& list)
    : QDialog(context.owner), c_(std::move(context)), list_(list) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Load Sets"));

    Label1 = new QLabel(QStringLiteral("File To Load:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    PushButton16 = makeButton(this, "PushButton16", QStringLiteral("..."));
    Label2 = new QLabel(QStringLiteral("Separator:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Text2 = new QLineEdit(this);
    Text2->setObjectName(QStringLiteral("Text2"));
    PushButton4 = makeButton(this, "PushButton4", QStringLiteral("?"));
    PushButton1 = makeButton(this, "PushButton1", QStringLiteral("Load"));
    PushButton2 = makeButton(this, "PushButton2", QStringLiteral("Cancel"));
    PushButton3 = makeButton(this, "PushButton3", QStringLiteral("Help"));
    // Enter in either field loads.
    PushButton1->setDefault(true);
    Label1->setBuddy(Text1);
    Label2->setBuddy(Text2);
    Text1->setMinimumWidth(300);
    Text2->setMaximumWidth(120);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Text1, 0, 1, 1, 2);
    grid->addWidget(PushButton16, 0, 3);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Text2, 1, 1);
    // Column 2 holds "?" aligned left and takes all extra width, so the narrow separator field and
    // its button stay together at the left while Text1 spans columns 1 and 2.
    grid->addWidget(PushButton4, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PushButton3);
    buttons->addStretch(1);
    buttons->addWidget(PushButton1);
    buttons->addWidget(PushButton2);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);

    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(PushButton16, &QPushButton::clicked, this, [this] { PushButton16_Click(); });
    // This is connected before Form_Load runs, so the separator loaded there is written straight
    // back to the settings store.
    connect(Text2, &QLineEdit::textChanged, this, [this] { Text2_Change(); });

    // Runs last, so every widget it touches already exists.
    Form_Load();
}

// Every message of the dialog goes through the context's Dialogs, with the application title, an
// OK button and no icon.
void Form2::message(const QString& text) {
    c_.dialogs->message(desktop::applicationTitle(), text, desktop::Buttons::Ok, desktop::Icon::None);
}

void Form2::Form_Load() {
    // Each step runs through s under its number: at for actions and when for conditions, with the
    // reporter and this handler's tag given to Steps.
    replace::Steps s(*c_.reporter, replace::tags::kForm2Load);
    s.at(100, [&] {
        QPalette colours = palette();
        // The window background takes the button colour; autoFillBackground makes the widget paint
        // it.
        colours.setColor(QPalette::Window, colours.color(QPalette::Button));
        setPalette(colours);
        setAutoFillBackground(true);
    });
    // The pointer file is looked for in the program folder. When it is absent, the buttons keep
    // the default pointer and handCursor_ stays empty.
    const QString cursorFile = c_.programFolder + QStringLiteral("/") + desktop::kHandCursorFile;
    if (s.when(102, [&] { return QFileInfo::exists(cursorFile); })) {
        s.at(104, [&] {
            handCursor_ = desktop::ReadPointerFile(cursorFile);
            // Over the buttons the hand; over the background the default pointer.
            for (QPushButton* button : {PushButton16, PushButton4, PushButton1, PushButton2, PushButton3}) {
                button->setCursor(*handCursor_);
            }
        });
    }
    // Falls back to "::" when nothing is stored, the same separator the help text gives for saved
    // files.
    s.at(106, [&] { Text2->setText(c_.settings->read(kSeparatorKey, kDefaultSeparator)); });
    s.at(108, [&] {
        // The product name replaces the title set in the constructor.
        setWindowTitle(desktop::kProductName);
        setWindowIcon(c_.icon);
    });
}

// Even an empty separator is stored; PushButton1_Click refuses it only when loading.
void Form2::Text2_Change() {
    // No report of its own: a store that cannot be written leaves the old value there.
    try {
        c_.settings->write(kSeparatorKey, Text2->text());
    } catch (...) {
    }
}

// Shows an open-file dialog for .txt files that starts in the remembered sets folder, and copies
// the chosen path into Text1.
void Form2::PushButton16_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm2PushButton16);
    QString fileName;
    QString title;
    QString filter;
    s.at(100, [&] { fileName.clear(); });
    s.at(102, [&] { title = QStringLiteral("Select Text File"); });
    s.at(104, [&] { filter = QStringLiteral("Text Files (*.txt)"); });
    s.at(106, [&] {
        fileName = c_.dialogs->openFile(title, filter,
                                        desktop::rememberedFolder(c_.settings, desktop::kLastSetsFolderKey));
    });
    // Called outside any step and whether or not a file was chosen, so it also receives an empty
    // name when the dialog is cancelled.
    desktop::rememberFolderOf(c_.settings, desktop::kLastSetsFolderKey, fileName);
    // A cancelled dialog leaves Text1 as it was.
    if (s.when(108, [&] { return !fileName.isEmpty(); })) {
        s.at(110, [&] { Text1->setText(fileName); });
    }
}

// Checks run in order: a non-empty separator, a non-blank file field, then a file that is found.
// Each failure shows a message, except a blank file field.
void Form2::PushButton1_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm2PushButton1);
    if (!s.when(100, [&] { return Text2->text().isEmpty(); })) {
        // A field of only spaces returns with no message and leaves the dialog open.
        if (s.when(102, [&] { return trimBlanks(Text1->text()).isEmpty(); })) return;
        std::optional<std::string> file;
        if (!s.when(104, [&] {
                // The name is encoded with the local file-name encoding. FindOrdinaryFile also
                // accepts a wildcard in the last part and returns the first match, so file may
                // differ from Text1.
                file = FindOrdinaryFile(QFile::encodeName(Text1->text()).toStdString());
                return !file;
            })) {
            std::string text;
            std::vector<std::string> lines;
            // Kept as a std::string so the separator is compared with the decoded UTF-8 text byte
            // for byte.
            const std::string separator = Text2->text().toStdString();
            bool full = false;
            // A file that has vanished since the search gives empty text, so there are no sets;
            // ReadFileText throws when the file exists but cannot be read.
            s.at(106, [&] { text = ReadFileText(*file); });
            // Carriage returns are dropped here as well as in SplitSetsLines, so a CR LF file
            // splits into lines without them.
            s.at(108, [&] { std::erase(text, '\r'); });
            s.at(110, [&] { lines = SplitSetsLines(text); });
            // The lines that gave no set, each with why, for the message after loading.
            QStringList refused;
            s.at(112, [&] {
                for (std::size_t k = 0; k < lines.size(); ++k) {
                    const std::string& line = lines[k];
                    std::optional<FindReplaceSet> set;
                    // Empty lines, including the one after a final line feed, are skipped without
                    // being reported.
                    if (s.when(114, [&] { return line.empty(); })) continue;
                    if (s.when(116, [&] { return line.find(separator) == std::string::npos; })) {
                        refused << refusedLine(k, line, QStringLiteral("no separator"));
                        continue;
                    }
                    // The find text is what comes before the first separator, and the replace text
                    // runs up to any second separator, so "a::b::c" gives ("a", "b").
                    s.at(118, [&] { set = ParseSetsLine(line, separator); });
                    if (!set) continue;
                    // A set that finds nothing would do nothing in a run.
                    if (set->first.empty()) {
                        refused << refusedLine(k, line, QStringLiteral("the find text is empty"));
                        continue;
                    }
                    // Checked before each append, so once the list holds its maximum the loop
                    // stops, the rest of the file is left out and one full message follows.
                    if (list_.isFull()) {
                        full = true;
                        break;
                    }
                    s.at(120, [&] {
                        list_.append(QString::fromStdString(set->first), QString::fromStdString(set->second));
                    });
                    s.at(124, [] {});
                }
            });
            // Refused lines are reported first, then the full list, and both before the dialog
            // closes.
            if (!refused.isEmpty()) message(refusedLinesMessage(Text1->text(), Text2->text(), refused));
            if (full) {
                message(
                    setsListFullMessage(QStringLiteral("The remaining sets of the file were not added.")));
            }
            // The dialog closes as accepted even when no set was added.
            s.at(126, [&] { done(QDialog::Accepted); });
            return;
        }
        // Reached when FindOrdinaryFile finds no regular, non-hidden file for the name or pattern.
        s.at(128, [&] { message(Text1->text() + QStringLiteral(" not found.")); });
        return;
    }
    // An empty separator is refused before the file field is looked at.
    s.at(130, [&] { message(QStringLiteral("You must enter separating character(s).")); });
}

void Form2::PushButton2_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm2PushButton2);
    // Closes as rejected and leaves the sets list untouched.
    s.at(100, [&] { done(QDialog::Rejected); });
}

void Form2::PushButton3_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm2PushButton3);
    s.at(100, [&] { message(loadSetsHelpText()); });
}

void Form2::PushButton4_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm2PushButton4);
    s.at(100, [&] { message(separatorHelpText()); });
}

}  // namespace sets
