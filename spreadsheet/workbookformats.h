// The file name extensions of the workbook formats the engine reads. Folder searches take a file
// as a workbook by its extension (the engine itself recognises a format by content); a format
// added to the engine adds its extensions to this one list, and every search follows.
#pragma once

#include <span>
#include <string_view>

namespace spreadsheet {

// Lower case, without the dot.
inline constexpr std::string_view kWorkbookExtensions[] = {
    "xls",  "xlt",  "xlm",           // binary workbooks, templates, macro sheets
    "xlsx", "xlsm", "xltx", "xltm",  // zip packages
    "xlsb",                          // zip packages of binary record streams
    "ods",  "fods",                  // OpenDocument spreadsheets: package and flat XML
};

constexpr std::span<const std::string_view> workbookExtensions() {
    return kWorkbookExtensions;
}

// True when extension (without the dot) is exactly one of workbookExtensions(), in any letter case.
constexpr bool isWorkbookExtension(std::string_view extension) {
    for (std::string_view known : kWorkbookExtensions) {
        if (known.size() != extension.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size() && same; ++i) {
            char c = extension[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == known[i];
        }
        if (same) return true;
    }
    return false;
}

// True when the file name's text after its last "." is a workbook extension.
constexpr bool hasWorkbookExtension(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    return dot != std::string_view::npos && isWorkbookExtension(fileName.substr(dot + 1));
}

}  // namespace spreadsheet
