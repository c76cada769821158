// What expat refused in a part, in the words of this program's messages.
#pragma once

#include <expat.h>

#include <string>
#include <string_view>

#include "spreadsheet/error/error.h"

namespace spreadsheet::xml {

// The problem of the error parser stopped on while reading xml (UTF-8), without its place.
std::string expatProblem(XML_Parser parser, std::string_view xml);
// Where in the part parser stopped: its line and column, both 1-based.
ErrorPlace expatPlace(XML_Parser parser, std::string part);
// "line N, column M: <problem>", for texts that are not errors of their own.
std::string describeExpatError(XML_Parser parser, std::string_view xml);

// One random salt for the name hashing of every parser of the process. Unsalted, expat asks the
// kernel for a new one per parser, two system calls for each small workbook; one salt per process
// keeps names that collide on purpose as hard to make.
unsigned long expatHashSalt();

// A parser for UTF-8 text whatever the part declares (parts in other encodings are converted
// before they are read), freed when it goes.
class ExpatParser {
  public:
    ExpatParser() : parser_(XML_ParserCreate("UTF-8")) {
        if (!parser_) throw std::bad_alloc();
        XML_SetHashSalt(parser_, expatHashSalt());
    }
    ~ExpatParser() { XML_ParserFree(parser_); }
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;
    operator XML_Parser() const { return parser_; }

  private:
    XML_Parser parser_;
};

}  // namespace spreadsheet::xml
