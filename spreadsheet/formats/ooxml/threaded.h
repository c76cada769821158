// One threaded comments part (xl/threadedComments/threadedCommentN.xml): the conversations of a
// sheet, each a first comment and its replies, with mentions of people pointing into their
// texts. Parsed in place like the comments part; a rewrite splices new <text> contents and moves
// or drops the mentions so that each still covers its words.
//
// Mention indexes (startIndex, length) count UTF-16 code units of the comment text, the unit in
// which the saving programs count characters (an emoji counts two).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/formats/ooxml/placeholder.h"
#include "spreadsheet/text/textedit.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {

class ThreadedCommentsPart {
  public:
    ThreadedCommentsPart(const std::string& path, std::string partName, std::string xml);

    struct Thread {
        detail::CommentPos pos;
        std::string id;                    // of its first comment, as written
        std::vector<std::uint32_t> items;  // first comment, then each reply, in part order
    };
    const std::vector<Thread>& threads() const { return threads_; }
    // The texts of a thread: first comment, then each reply.
    std::vector<std::string> texts(std::size_t thread) const;
    // Makes the edits on text k of a thread (see texts), moving its mentions along and dropping
    // those a replaced stretch overlaps. The edits' texts must be valid UTF-8. True when it changed.
    bool rewrite(std::size_t thread, std::size_t k, const TextEdits& edits);

    // When every text of the thread is again the one it had when the part was read, drops every
    // change to it, its mentions' too, so that its bytes are the ones read. True then.
    bool restoreIfOriginal(std::size_t thread);

    bool changed() const { return !changes_.empty() || changedMentions_; }
    const std::string& originalXml() const { return xml_; }
    // The part with the changes spliced in; a changed part is read back by expat first (see
    // CommentsPart::render).
    std::string render() const;

  private:
    struct Mention {
        std::uint32_t begin = 0, end = 0;  // the element
        std::uint32_t startValueBegin = 0, startValueEnd = 0;
        std::uint32_t start = 0, length = 0;  // UTF-16 code units
        std::uint32_t originalStart = 0;
        bool valid = false;
        bool dropped = false;
        bool moved = false;
    };
    struct Item {
        detail::CommentPos pos;
        std::uint32_t idBegin = 0, idEnd = 0, parentBegin = 0, parentEnd = 0;
        bool hasText = false;
        bool selfClosingText = false;
        std::uint32_t textOpen = 0, textOpenEnd = 0, contentBegin = 0, contentEnd = 0;
        std::uint16_t textNameLength = 0;
        std::uint32_t firstMention = 0, mentionCount = 0;
    };

    void parse(const std::string& path);
    // Throws when rendered would not read back as the texts, or a mention would not cover its words.
    void checkReadBack(std::string_view rendered) const;
    std::string_view rawContent(std::uint32_t item) const;
    const xml::XmlEntities* entities() const { return entities_.empty() ? nullptr : &entities_; }
    std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
        return std::string_view(xml_).substr(begin, end - begin);
    }

    std::string path_;
    std::string partName_;
    std::string xml_;
    std::vector<Item> items_;
    std::vector<Mention> mentions_;
    std::vector<Thread> threads_;
    std::map<std::uint32_t, std::string> changes_;  // new raw <text> content, by item
    bool changedMentions_ = false;
    xml::XmlEntities entities_;  // declared by the part's document type (rarely any)
};

}  // namespace spreadsheet::ooxml
