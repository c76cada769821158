#include "filelist/fileadding.h"

namespace filelist {

FileAdding::FileAdding(FileAddingContext context) : c_(std::move(context)) {}

void FileAdding::PushButton1_Click() {}
void FileAdding::PushButton6_Click() {}
void FileAdding::PushButton3_Click() {}
void FileAdding::PushButton9_Click() {}
void FileAdding::Text3_Change() {}
void FileAdding::Text3_GotFocus() {}
void FileAdding::ListView1_OLEDragDrop(const QStringList& paths) {
    for (const auto& p : paths) c_.list->append(p);
}
void FileAdding::RecordSamplePaths() {}
void FileAdding::ValidateListFiles() {}

}  // namespace filelist
