#include "filelist/extension.h"

#include "spreadsheet/text/ascii.h"

namespace filelist {

std::string GetFileExtension(const std::string& path) {
    std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool HasAcceptedExtension(const std::string& path) {
    using spreadsheet::text::asciiLowered;
    return asciiLowered(kAcceptedExtensions).find(asciiLowered(GetFileExtension(path))) != std::string::npos;
}

}  // namespace filelist
