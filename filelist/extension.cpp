#include "filelist/extension.h"

#include <algorithm>
#include <cctype>

namespace filelist {

std::string GetFileExtension(const std::string& path) {
    std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool HasAcceptedExtension(const std::string& path) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(kAcceptedExtensions).find(lower(GetFileExtension(path))) != std::string::npos;
}

}  // namespace filelist
