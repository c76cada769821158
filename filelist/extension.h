// The extension check's rules, without any window.
#pragma once

#include <string>

namespace filelist {

// The workbook extensions of the engine's one list, joined by ",": "xls,xlt,...". An extension
// is accepted when it occurs anywhere inside this text, ignoring letter case (so "xl", "ls" and
// "s,xlt" pass too).
const std::string& AcceptedExtensionsText();

// The text after the last "."; the whole text when it has none.
std::string GetFileExtension(const std::string& path);

// Whether the extension of path passes the check.
bool HasAcceptedExtension(const std::string& path);

}  // namespace filelist
