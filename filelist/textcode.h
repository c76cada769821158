// The light scrambling of the sample record in the settings store. Both work on bytes: each byte
// 1 to 255 is a character code, and every result byte lies from 1 to 255 again.
#pragma once

#include <functional>
#include <string>

namespace filelist {

// The key the sample record is scrambled with.
inline constexpr const char* kSampleKey = "quillbox";

// Byte i of text plus byte ((i - 1) mod key length) + 1 of key; a sum of 256 or more loses 255.
// yield, when given, runs before each byte (the window stays responsive for long texts).
std::string EncodeText(const std::string& text, const std::string& key,
                       const std::function<void()>& yield = {});

// The reverse: the difference, plus 255 when it is 0 or less. Gives back every text whose bytes
// lie from 1 to 255. An empty key leaves the text as it is.
std::string DecodeText(const std::string& text, const std::string& key,
                       const std::function<void()>& yield = {});

}  // namespace filelist
