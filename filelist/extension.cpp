/*
 * Builds the comma-joined text of the engine's workbook extensions once, then tests a path's
 * extension against it by substring search after ASCII lowering.
 */
#include "filelist/extension.h"

#include "spreadsheet/engine/workbookformats.h"
#include "spreadsheet/text/ascii.h"

namespace filelist {

const std::string& AcceptedExtensionsText() {
    static const std::string text = [] {
        std::string joined;
        for (std::string_view e : spreadsheet::workbookExtensions()) {
            if (!joined.empty()) joined += ',';
            joined += e;
        }
        return joined;
    }();
    return text;
}

std::string GetFileExtension(const std::string& path) {
    std::size_t dot = path.rfind('.');
    // The dot is searched across the whole path, so "dir.v2/readme" yields "v2/readme", and
    // "readme" yields "readme".
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool HasAcceptedExtension(const std::string& path) {
    using spreadsheet::text::asciiLowered;
    return AcceptedExtensionsText().find(asciiLowered(GetFileExtension(path))) != std::string::npos;
}

}  // namespace filelist
