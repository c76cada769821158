// The read-back of written comments parts: pugixml reads what loadVouched vouches for, expat the
// rest, and both must come to the same verdict and the same comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/xml/readback.h"

using namespace spreadsheet::xml;

namespace {

// kOpen holds the declaration, the root element in the main namespace and the opening commentList.
// kClose closes both, so kOpen + body + kClose is a whole part.
const std::string kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><commentList>";
const std::string kClose = "</commentList></comments>";

std::string notes(const std::string& body) {
    return kOpen + body + kClose;
}
// The text goes in raw, not escaped. Cases use this to put entities, CDATA and invalid bytes
// straight into the single <t> of the comment at A1.
std::string note(const std::string& t) {
    return notes("<comment ref=\"A1\"><text><t>" + t + "</t></text></comment>");
}

// Quick means readBack accepts the part on its quick path. ExpatTakes means the quick path
// declines but expat reads it without a problem. Refused means both readers report a problem.
enum class Verdict { Quick, ExpatTakes, Refused };

struct Case {
    const char* name;
    std::string xml;
    Verdict verdict;
    std::vector<std::string> items = {};  // "cell|text", checked when given
};

// Runs either reader the same way and records each item as "ref|text". The callback always returns
// true, so reading never stops early. The reader's result is written into result, and the
// collected lines are returned.
template <class Reader>
std::vector<std::string> read(Reader reader, const std::string& xml, ReadBackResult& result,
                              bool threads = false) {
    std::vector<std::string> items;
    result = reader(xml, threads, [&](const ReadBackItem& item) {
        items.push_back(std::string(item.ref) + "|" + std::string(item.text));
        return true;
    });
    return items;
}

TEST(ReadBack, QuickReaderAgreesWithExpat) {
    const std::string ok = "<comment ref=\"A1\"><text><t>x</t></text></comment>";
    // Worked example for "references, CDATA, line ends": &#65; gives A, &#x263A; gives E2 98 BA,
    // &#9; gives a tab, and the CDATA section gives "<&" verbatim. A literal \r\n becomes \n, and
    // so does the lone \r. &#13; stays \r, because a reference escapes line-end normalization. For
    // "cell with white space", the attribute's \r\n\t first normalizes to \n\t, then each
    // white-space character becomes a space; &#10; keeps its \n, giving "A\n1  ".
    const Case cases[] = {
        {"plain note", note("a &amp; b"), Verdict::Quick, {"A1|a & b"}},
        {"runs, phonetic run left out",
         notes(
             "<comment ref=\"B2\"><text><r><rPr><b/></rPr><t>a</t></r><r><t xml:space=\"preserve\"> b</t></r>"
             "<rPh sb=\"0\" eb=\"1\"><t>ph</t></rPh></text></comment>"),
         Verdict::Quick,
         {"B2|a b"}},
        {"references, CDATA, line ends",
         note("&#65;&#x263A;&#9;<![CDATA[<&]]>\r\n\r&#13;"),
         Verdict::Quick,
         {"A1|A\xE2\x98\xBA\t<&\n\n\r"}},
        {"escapes decoded per text", note("_x0041__x000D_"), Verdict::Quick, {"A1|A\r"}},
        {"comment and byte order mark",
         "\xEF\xBB\xBF" + notes("<!-- kept -->" + ok),
         Verdict::Quick,
         {"A1|x"}},
        {"no declaration", "<comments><commentList>" + ok + kClose, Verdict::Quick, {"A1|x"}},
        {"cell with white space",
         notes("<comment ref=\"A&#10;1\r\n\t\"><text><t/></text></comment>"),
         Verdict::Quick,
         {"A\n1  |"}},
        {"document type: expat reads its entities",
         "<!DOCTYPE comments [<!ENTITY e \"ee\">]><comments><commentList><comment ref=\"A1\"><text><t>&e;</t>"
         "</text></comment>" +
             kClose,
         Verdict::ExpatTakes,
         {"A1|ee"}},
        {"instruction", notes("<?pi x?>" + ok), Verdict::ExpatTakes, {"A1|x"}},
        {"name outside ASCII", notes("<\xC3\xA9/>" + ok), Verdict::ExpatTakes, {"A1|x"}},
        {"declaration of another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><comments/>",
         Verdict::ExpatTakes},
        {"text before the root", "x" + notes(ok), Verdict::Refused},
        {"second root", notes(ok) + "<comments/>", Verdict::Refused},
        {"unclosed root", kOpen + ok, Verdict::Refused},
        {"undefined entity", note("&zz;"), Verdict::Refused},
        {"bare ampersand", note("a & b"), Verdict::Refused},
        {"reference to no character", note("&#0;"), Verdict::Refused},
        {"reference to a surrogate", note("&#xD800;"), Verdict::Refused},
        {"]]> in text", note("a]]>b"), Verdict::Refused},
        {"control character", note("a\x01"), Verdict::Refused},
        {"broken UTF-8", note("a\xC3"), Verdict::Refused},
        {"overlong UTF-8", note("\xC0\x80"), Verdict::Refused},
        {"U+FFFE", note("\xEF\xBF\xBE"), Verdict::Refused},
        {"-- in a comment", notes("<!-- a -- b -->" + ok), Verdict::Refused},
        {"attribute twice", notes("<comment ref=\"A1\" ref=\"B1\"><text/></comment>"), Verdict::Refused},
        {"< in an attribute", notes("<comment ref=\"<\"><text/></comment>"), Verdict::Refused},
        {"declaration not first", " " + notes(ok), Verdict::Refused},
        {"a last '<' (found by fuzzing)", notes(ok) + "\r<", Verdict::Refused},
    };
    // Every case compares the two readers, Refused ones included: they must deliver the same items
    // and report the same item count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBackResult quick, expat;
        const auto quickItems = read(readBack, c.xml, quick);
        const auto expatItems = read(readBackWithExpat, c.xml, expat);
        // quick.quick is true only for Quick cases, so an ExpatTakes case proves that readBack
        // handed the part over.
        EXPECT_EQ(quick.quick, c.verdict == Verdict::Quick);
        EXPECT_EQ(quick.problem.empty(), c.verdict != Verdict::Refused) << quick.problem;
        EXPECT_EQ(expat.problem.empty(), c.verdict != Verdict::Refused) << expat.problem;
        EXPECT_EQ(quickItems, expatItems);
        EXPECT_EQ(quick.items, expat.items);
        // Cases that list no items, such as the other-encoding declaration, are only checked for
        // agreement between the readers.
        if (!c.items.empty()) {
            EXPECT_EQ(quickItems, c.items);
        }
    }
}

// threads is true here. startIndex is written as &#48;, the character 0, so the mention reads (0,
// 4) only if attribute references are decoded before the number is parsed.
TEST(ReadBack, ThreadsAndMentions) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<ThreadedComments "
        "xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">"
        "<threadedComment ref=\"C3\" id=\"{1}\"><text>@Ann hi</text><mentions><mention "
        "mentionpersonId=\"{0}\" "
        "mentionId=\"{2}\" startIndex=\"&#48;\" "
        "length=\"4\"/></mentions></threadedComment></ThreadedComments>";
    std::vector<std::pair<long, long>> quickMentions, expatMentions;
    // Each call overwrites into with the current item's mentions, which it reads through
    // item.mentions, so the last item's mentions remain.
    auto collect = [](std::vector<std::pair<long, long>>& into) {
        return [&into](const ReadBackItem& item) {
            into = *item.mentions;
            return true;
        };
    };
    const ReadBackResult quick = readBack(xml, true, collect(quickMentions));
    const ReadBackResult expat = readBackWithExpat(xml, true, collect(expatMentions));
    EXPECT_TRUE(quick.quick);
    EXPECT_EQ(quick.items, 1u);
    EXPECT_EQ(quickMentions, (std::vector<std::pair<long, long>>{{0, 4}}));
    EXPECT_EQ(quickMentions, expatMentions);
}

// A part larger than 16 MiB streams through expat: pugixml would hold a copy of it.
TEST(ReadBack, LargePartStreamsThroughExpat) {
    std::string body;
    const std::string one =
        "<comment ref=\"A1\"><text><t>" + std::string(1000, 'e') + "</t></text></comment>";
    while (body.size() <= (std::size_t(16) << 20)) body += one;
    std::size_t count = 0;
    // The callback returns true only while every text arrives whole at 1000 bytes. A truncated
    // text would stop the reading and set stopped.
    const ReadBackResult r = readBack(notes(body), false, [&](const ReadBackItem& item) {
        ++count;
        return item.text.size() == 1000;
    });
    EXPECT_FALSE(r.quick);
    EXPECT_TRUE(r.problem.empty());
    EXPECT_FALSE(r.stopped);
    // The number of callbacks must equal the reported count, so no comment is skipped or counted
    // twice.
    EXPECT_EQ(count, r.items);
}

// A callback that stops the reading: the same place and result, whichever reader.
TEST(ReadBack, StopsWhereAsked) {
    const std::string xml = notes(
        "<comment ref=\"A1\"><text><t>a</t></text></comment><comment ref=\"A2\"><text><t>b</t></text>"
        "</comment><comment ref=\"A3\"><text><t>c</t></text></comment>");
    // The callback returns true for index 0 and false for index 1. Reading ends after A2, and A3
    // is never delivered. The item that refused still counts, so both seen and r.items are 2.
    for (auto reader : {readBack, readBackWithExpat}) {
        std::size_t seen = 0;
        const ReadBackResult r = reader(xml, false, [&](const ReadBackItem& item) {
            ++seen;
            return item.index < 1;
        });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(seen, 2u);
        EXPECT_EQ(r.items, 2u);
    }
}

}  // namespace
