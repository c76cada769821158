// The extension check's rules, without any window.
#pragma once

#include <string>

namespace filelist {

// The spreadsheet extensions. An extension is accepted when it occurs anywhere inside this
// text, ignoring letter case (so "xl", "ls" and "s,xlt" pass too).
inline constexpr const char* kAcceptedExtensions = "xls,xlt,xlm,xlsx,xlsm,xltx,xltm,xlsb,ods,fods";

// The text after the last "."; the whole text when it has none.
std::string GetFileExtension(const std::string& path);

// Whether the extension of path passes the check.
bool HasAcceptedExtension(const std::string& path);

}  // namespace filelist
