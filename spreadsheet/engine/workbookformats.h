// The file name extensions of the workbook formats the engine reads. Folder searches take a file
// as a workbook by its extension (the engine itself recognises a format by content); a format
// added to the engine adds its extensions here and names them in its registry row, and every
// search follows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

namespace spreadsheet {

// Lower case, without the dot; each format's row of the registry (registry.h) names its own.
inline constexpr std::string_view kBinaryWorkbookExtensions[] = {
    "xls", "xlt", "xlm"};  // workbooks, templates, macro sheets
inline constexpr std::string_view kPackageExtensions[] = {"xlsx", "xlsm", "xltx", "xltm"};
inline constexpr std::string_view kBinaryPackageExtensions[] = {"xlsb"};  // zip packages of record streams
inline constexpr std::string_view kOpenDocumentExtensions[] = {"ods", "fods"};  // package and flat XML

namespace detail {
template <std::size_t... N>
constexpr auto joined(const std::string_view (&... lists)[N]) {
    std::array<std::string_view, (N + ...)> all{};
    std::size_t at = 0;
    ((std::copy(std::begin(lists), std::end(lists), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N),
     ...);
    return all;
}
}  // namespace detail

inline constexpr auto kOfficePackageExtensions = detail::joined(kPackageExtensions, kBinaryPackageExtensions);

// Every format's, in the registry's order.
inline constexpr auto kWorkbookExtensions = detail::joined(kBinaryWorkbookExtensions, kPackageExtensions,
                                                           kBinaryPackageExtensions, kOpenDocumentExtensions);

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
