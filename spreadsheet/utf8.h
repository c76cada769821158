// The UTF-8 helpers under their former names, for the code that has not moved to
// spreadsheet/text/encoding.h yet.
#pragma once

#include "spreadsheet/text/encoding.h"

namespace spreadsheet::detail {

using text::appendUtf8;
using text::sanitizedUtf8;

}  // namespace spreadsheet::detail
