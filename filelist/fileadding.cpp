#include "filelist/fileadding.h"

#include "replace/filerules.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "desktop/apptitle.h"
#include "filelist/extension.h"
#include "filelist/textcode.h"
#include "replace/paths.h"
#include "replace/tags.h"

namespace filelist {
namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}
QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

template <typename T>
T& need(T* p, const char* what) {
    if (!p) throw std::runtime_error(std::string(what) + " is not available");
    return *p;
}

}  // namespace

QString extensionQuestion(const QString& flaggedText) {
    return QStringLiteral("These files: \r\n\r\n") + flaggedText + QStringLiteral("\r\n") +
           QStringLiteral(
               "do not appear to be in the expected file format because of their file extension.") +
           QStringLiteral("\r\n\r\n") + QStringLiteral("Would you like to remove them from list?");
}

QString unreadableFilesText(const QStringList& paths) {
    return QStringLiteral("These files could not be read and were not added:\r\n\r\n") +
           paths.join(QStringLiteral("\r\n")) +
           QStringLiteral("\r\n\r\nCheck that they exist and that you may read them.");
}

FileAdding::FileAdding(FileAddingContext context) : c_(std::move(context)) {}

void FileAdding::append(const QString& row, const QString& root) {
    need(c_.list, "The file list").append(row);
    if (c_.addedFrom) c_.addedFrom(row, root);
}

QString FileAdding::samplesFolder() const {
    return c_.programFolder + QStringLiteral("/Samples");
}

// "Add Excel File(s)": the chosen files are appended (each chosen file again, even when listed),
// then the extension check runs over the whole list, also after a cancel. The dialog hands back
// full paths, so there is no result buffer that could overflow.
void FileAdding::PushButton1_Click() {
    replace::Steps s(need(c_.reporter, "The error report"), replace::tags::kForm1PushButton1);
    QStringList chosen;
    s.at(100, [&] {
        chosen = need(c_.dialogs, "The dialogs")
                     .openFiles(kAddFilesTitle, kAddFilesFilter,
                                desktop::rememberedFolder(c_.settings, desktop::kLastFilesFolderKey));
    });
    if (!chosen.isEmpty())
        desktop::rememberFolderOf(c_.settings, desktop::kLastFilesFolderKey, chosen.front());
    if (!s.when(102, [&] { return chosen.isEmpty(); })) {
        if (s.when(104, [&] { return chosen.size() == 1; })) {
            s.at(106, [&] { append(chosen.front()); });
        } else {
            for (const QString& path : chosen) {
                s.at(108, [&] { append(fromUtf8(replace::FixPathBackslashes(utf8(path)))); });
            }
        }
    }
    s.at(110, [&] { ValidateListFiles(); });
}

// Local paths dropped on the list. A folder brings every file in it and below it (no names
// beginning with "~"); anything else is appended exactly as given. Nothing escapes from here:
// a path that cannot be examined is passed over and the rows appended before it stay.
void FileAdding::ListView1_OLEDragDrop(const QStringList& paths) {
    if (!c_.list) return;
    for (const QString& path : paths) {
        if (stopping()) return;
        try {
            std::string p = utf8(path);
            if (!p.empty() && lister().isFolder(p)) {
                beginWalk();
                addFolderFiles(path, QStringLiteral("*.*"), [](const std::function<void()>& f) {
                    try {
                        f();
                    } catch (...) {
                        // a folder or file that cannot be examined is passed over
                    }
                });
                endWalk();
            } else {
                append(path);
            }
        } catch (...) {
            // the next dropped path is handled as usual
        }
    }
    if (stopping()) return;
    try {
        ValidateListFiles();
    } catch (...) {
    }
}

void FileAdding::beginWalk() {
    if (walks_++ == 0 && c_.setBusy) c_.setBusy(true);
}

void FileAdding::endWalk() {
    if (walks_ > 0 && --walks_ == 0 && c_.setBusy) c_.setBusy(false);
}

// Files are taken as they are listed. Windows also passes over files that are exactly hidden and
// archive; that pair of attributes has no counterpart here (no archive bit, and a name beginning
// with a dot is an ordinary file), so no such rule applies.
void FileAdding::addFolderFiles(const QString& folder, const QString& pattern,
                                const std::function<void(const std::function<void()>&)>& step,
                                QStringList* unreadable) {
    // The window's rule: the pattern typed, no lock files.
    const PatternRule rule(utf8(pattern));
    std::vector<std::string> folders;
    step([&] {
        std::string start = utf8(folder);
        if (start.empty() || start.back() != replace::kSeparator) start.push_back(replace::kSeparator);
        folders.push_back(start);
        FolderWalk walk(need(c_.reporter, "The error report"), c_.yield, lister());
        if (c_.fields) walk.passOver(replace::ExpandHome(utf8(c_.fields->resultsFolder())));
        walk.stopWhen(c_.stopRequested);
        walk.enterFoldersBy(&rule);
        walk.GetSubDirectories2016(folders, true);
    });
    struct Done {
        const FileAddingContext& c;
        ~Done() {
            if (c.showReading) c.showReading(QString());
        }
    } done{c_};
    int index = 0;
    for (const std::string& entry : folders) {
        if (stopping()) return;
        ++index;
        if (c_.showReading) {
            c_.showReading(QStringLiteral("Reading folder %1 of %2: ").arg(index).arg(folders.size()) +
                           fromUtf8(entry));
        }
        std::vector<std::string> names;
        std::string f = entry.size() > 1 ? entry.substr(0, entry.size() - 1) : entry;
        std::vector<std::string> refused;
        step([&] { names = ListFilesInFolder(f, rule, lister(), unreadable ? &refused : nullptr); });
        for (const std::string& n : refused) unreadable->append(fromUtf8(JoinPath(f, n)));
        for (const std::string& n : names) {
            step([&] {
                std::string p = JoinPath(f, n);
                if (lister().isExistingFile(p)) {
                    append(fromUtf8(replace::FixPathBackslashes(p)), folder);
                } else if (unreadable) {
                    unreadable->append(fromUtf8(p));
                }
            });
        }
    }
}

// "Add All Excel File(s) In Folder": asks for an extension and a folder, then appends every
// matching file of the folder and the folders below it, level by level.
void FileAdding::PushButton6_Click() {
    replace::Steps s(need(c_.reporter, "The error report"), replace::tags::kForm1PushButton6);
    QString extension;
    s.at(100, [&] {
        QString preset =
            need(c_.settings, "The settings store").read(QStringLiteral("Extension"), QStringLiteral("xl*"));
        extension = need(c_.dialogs, "The dialogs")
                        .input(desktop::applicationTitle(), kExtensionPrompt, preset)
                        .value_or(QString());
    });
    if (!s.when(102, [&] { return extension.isEmpty(); })) {
        s.at(104,
             [&] { need(c_.settings, "The settings store").write(QStringLiteral("Extension"), extension); });
        QString folder;
        s.at(106, [&] {
            QString start =
                need(c_.settings, "The settings store").read(QStringLiteral("LastFolder"), QString());
            folder = need(c_.dialogs, "The dialogs").chooseFolder(kSelectFolderTitle, start);
        });
        if (!s.when(108, [&] { return folder.isEmpty(); })) {
            s.at(110, [&] {
                need(c_.settings, "The settings store").write(QStringLiteral("LastFolder"), folder);
            });
            s.at(112, [&] { beginWalk(); });
            QStringList unreadable;
            addFolderFiles(
                folder, QStringLiteral("*.") + extension,
                [&](const std::function<void()>& f) { s.at(114, f); }, &unreadable);
            s.at(116, [&] { endWalk(); });
            // Files that matched but cannot be read are named, all in one message.
            if (!unreadable.isEmpty() && !stopping()) {
                s.at(116, [&] {
                    need(c_.dialogs, "The dialogs")
                        .message(desktop::applicationTitle(), unreadableFilesText(unreadable),
                                 desktop::Buttons::Ok, desktop::Icon::Warning);
                });
            }
        }
    }
    if (stopping()) return;
    s.at(118, [&] { ValidateListFiles(); });
}

// The extension check: offers to remove every row whose extension is not a spreadsheet one.
void FileAdding::ValidateListFiles() {
    replace::Steps s(need(c_.reporter, "The error report"), replace::tags::kValidateListFiles);
    FileList* list = c_.list;
    if (s.when(100, [&] { return need(list, "The file list").count() == 0; })) return;
    int count = 0;
    s.at(102, [&] { count = list->count(); });
    std::vector<int> flagged;
    QString flaggedText;
    for (int i = 1; i <= count; ++i) {
        s.at(104, [&] {
            QString row = list->text(i);
            if (!HasAcceptedExtension(utf8(row))) {
                flagged.push_back(i);
                flaggedText += row + QStringLiteral("\r\n");
            }
        });
    }
    if (flagged.empty()) return;
    desktop::Answer answer = desktop::Answer::No;
    s.at(106, [&] {
        answer = need(c_.dialogs, "The dialogs")
                     .message(desktop::applicationTitle(), extensionQuestion(flaggedText),
                              desktop::Buttons::YesNo, desktop::Icon::None);
    });
    if (answer != desktop::Answer::Yes) return;
    // Highest position first, so the positions still to remove stay valid.
    for (auto it = flagged.rbegin(); it != flagged.rend(); ++it) {
        s.at(108, [&] { list->remove(*it); });
    }
}

// The results folder's "..." button.
void FileAdding::PushButton9_Click() {
    replace::Steps s(need(c_.reporter, "The error report"), replace::tags::kForm1PushButton9);
    QString folder;
    s.at(100, [&] {
        QString start =
            need(c_.settings, "The settings store").read(QStringLiteral("LastFolderDot"), QString());
        folder = need(c_.dialogs, "The dialogs").chooseFolder(kSelectFolderTitle, start);
    });
    if (s.when(102, [&] { return folder.isEmpty(); })) return;
    s.at(104,
         [&] { need(c_.settings, "The settings store").write(QStringLiteral("LastFolderDot"), folder); });
    s.at(106, [&] {
        const QString sep(QChar::fromLatin1(replace::kSeparator));
        need(c_.fields, "The results folder box")
            .setResultsFolder(folder.endsWith(sep) ? folder : folder + sep);
    });
}

// Every change of the results folder text is stored at once. A store that cannot be written
// leaves the text in the box; the next change tries again.
void FileAdding::Text3_Change() {
    try {
        if (c_.fields && c_.settings) c_.settings->write(QStringLiteral("Text3"), c_.fields->resultsFolder());
    } catch (...) {
    }
}

// Selects the whole text now, and once more after the event that gave the focus, since a mouse
// press that focuses the box would otherwise place the cursor and drop the selection.
void Text3_GotFocus(QLineEdit& box) {
    box.selectAll();
    QTimer::singleShot(0, &box, [b = &box] { b->selectAll(); });
}

// The sample record: the full paths of the files in the samples folder, joined by "|", scrambled,
// with each byte kept as the character of the same code. Written only while no record exists.
void FileAdding::RecordSamplePaths() {
    desktop::SettingsStore& settings = need(c_.settings, "The settings store");
    if (!SampleRecordNeeded()) return;
    std::string folder = utf8(samplesFolder());
    std::string record;
    for (const std::string& name : ListFilesInFolder(folder, "*.*", lister())) {
        record += folder + replace::kSeparator + name + "|";
    }
    if (!record.empty()) record.pop_back();
    std::string encoded = EncodeText(record, kSampleKey, c_.yield);
    settings.write(QStringLiteral("Snapshot"),
                   QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size())));
}

QStringList FileAdding::recordedSamples() const {
    QString stored = need(c_.settings, "The settings store").read(QStringLiteral("Snapshot"), QString());
    QByteArray bytes = stored.toLatin1();
    std::string record = DecodeText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                    kSampleKey, c_.yield);
    if (record.empty()) return {};
    return fromUtf8(record).split(QLatin1Char('|'));
}

// A record names the files of one samples folder. When that is not this program's (the program
// was moved, or the installed copy starts after the one in the build tree), its paths lead
// elsewhere or nowhere, and it is made again for this folder. Samples deleted from this folder
// later are still only passed over.
bool FileAdding::SampleRecordNeeded() const {
    const QStringList recorded = recordedSamples();
    if (recorded.isEmpty()) return true;
    const QString prefix = samplesFolder() + QLatin1Char(replace::kSeparator);
    for (const QString& path : recorded) {
        if (!path.startsWith(prefix) || path.indexOf(QLatin1Char(replace::kSeparator), prefix.size()) >= 0)
            return true;
    }
    return false;
}

void FileAdding::LoadSampleFiles(FileList& list) {
    for (const QString& part : recordedSamples()) {
        if (FileExists(utf8(part)) && !list.IsInFileList(part)) list.append(part);
    }
    desktop::Dialogs& dialogs = need(c_.dialogs, "The dialogs");
    desktop::Answer answer = dialogs.message(desktop::applicationTitle(), kOpenSamplesQuestion,
                                             desktop::Buttons::YesNo, desktop::Icon::None);
    if (answer == desktop::Answer::Yes)
        desktop::OpenOrTell(dialogs, desktop::applicationTitle(),
                            QUrl::fromLocalFile(samplesFolder() + QStringLiteral("/")));
}

// "Load Sample/Example Files": the samples, then the find text "e" and the replace text "x" on
// the first tab, whatever the samples brought.
void FileAdding::PushButton3_Click() {
    replace::Steps s(need(c_.reporter, "The error report"), replace::tags::kForm1PushButton3);
    s.at(100, [&] { LoadSampleFiles(need(c_.list, "The file list")); });
    s.at(110, [&] { need(c_.fields, "The find text box").setFindText(QStringLiteral("e")); });
    s.at(112, [&] { need(c_.fields, "The replace text box").setReplaceText(QStringLiteral("x")); });
    s.at(114, [&] { need(c_.fields, "The tab control").setTab(SearchFields::Tab::SinglePair); });
}

}  // namespace filelist
