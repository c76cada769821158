// Fuzz target: opening a workbook of either format from bytes and reading everything the run
// reads (sheets, their kinds, comment positions and texts). Any Error is a fine answer; a crash,
// a hang, a leak, a sanitizer report or another exception type is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzing::guarded([&] {
        auto doc = spreadsheet::detail::openDocument("input", bytes, fuzzing::fixturePasswords());
        fuzzing::readAll(*doc);
    });
    return 0;
}
