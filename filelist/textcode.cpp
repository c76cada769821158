/*
 * Scrambles and unscrambles text byte by byte against a repeating key: encoding adds the key byte
 * and wraps sums above 255 back by 255, and decoding subtracts and wraps back up.
 */
#include "filelist/textcode.h"

namespace filelist {

std::string EncodeText(const std::string& text, const std::string& key, const std::function<void()>& yield) {
    if (key.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (yield) yield();
        int r = static_cast<unsigned char>(text[i]) + static_cast<unsigned char>(key[i % key.size()]);
        // Example: text byte 200 with key byte 100 sums to 300, which becomes 45; decoding gives
        // 45 - 100 = -55, plus 255, which is 200 again.
        if (r >= 256) r -= 255;
        out.push_back(static_cast<char>(r));
    }
    return out;
}

std::string DecodeText(const std::string& text, const std::string& key, const std::function<void()>& yield) {
    if (key.empty()) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (yield) yield();
        int r = static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(key[i % key.size()]);
        if (r <= 0) r += 255;
        out.push_back(static_cast<char>(r));
    }
    return out;
}

}  // namespace filelist
