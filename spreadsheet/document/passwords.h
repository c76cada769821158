// The one loop that asks for passwords, for every format that can be protected.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "spreadsheet/document/types.h"
#include "spreadsheet/error/error.h"

namespace spreadsheet::detail {

// Asks passwords for passwords until tryPassword accepts one. Throws PasswordError (naming the
// file) when the source gives up. Wipes each password after its try.
void unlockWith(const std::string& path, PasswordSource& passwords,
                const std::function<bool(std::string_view)>& tryPassword);

}  // namespace spreadsheet::detail
