// Fuzz target: the record streams of a binary workbook, without the zip around them. One input is
// read as a comments part: every note's position, author and text, then each text with every "e"
// made "E" and an "x" added; the rendered part is read again and must hold exactly the texts set
// (and, unchanged, be byte for byte the input). The same bytes are also read as a workbook part.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_common.h"
#include "spreadsheet/formats/xlsb/comments.h"
#include "spreadsheet/formats/xlsb/workbook.h"

namespace {

spreadsheet::TextEdits editsFor(const std::string& text) {
    spreadsheet::TextEdits edits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'e') edits.push_back({i, 1, "E"});
    }
    edits.push_back({text.size(), 0, "x"});
    return edits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzing::guarded([&] { spreadsheet::xlsb::readBundleSheets("input", "xl/workbook.bin", bytes); });
    fuzzing::guarded([&] {
        spreadsheet::xlsb::BinaryCommentsPart part("input", "xl/comments1.bin", bytes);
        std::string rendered;
        part.render(rendered);
        if (rendered != bytes) fuzzing::fault("an unchanged part was not rendered as read");
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < part.positions().size(); ++i) {
            part.author(i);
            const std::string text = part.text(i);
            bool fits = fuzzing::guarded([&] { part.rewrite(i, editsFor(text)); });
            expected.push_back(fits ? spreadsheet::applyEdits(text, editsFor(text)) : text);
        }
        part.render(rendered);
        spreadsheet::xlsb::BinaryCommentsPart again("input", "xl/comments1.bin", rendered);
        if (again.positions().size() != part.positions().size())
            fuzzing::fault("the notes changed in number");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (again.positions()[i].row != part.positions()[i].row ||
                again.positions()[i].column != part.positions()[i].column)
                fuzzing::fault("a note moved");
            if (again.text(i) != expected[i])
                fuzzing::fault("a text reads back differently from what was set");
        }
    });
    return 0;
}
