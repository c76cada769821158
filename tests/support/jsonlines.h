// A JSON Lines report read as a reader would: each line parsed as one object, and the record of
// a given type and path looked up by its fields, never found as a piece of text.
#pragma once

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Every line of report parsed; a line that is not JSON becomes a string value holding the line,
// so that it fails any comparison with an object.
inline std::vector<nlohmann::ordered_json> jsonLines(const std::string& report) {
    std::vector<nlohmann::ordered_json> objects;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        nlohmann::ordered_json object = nlohmann::ordered_json::parse(line, nullptr, false);
        objects.push_back(object.is_discarded() ? nlohmann::ordered_json(line) : object);
    }
    return objects;
}

// The workbook record of report for path; null when there is none.
inline nlohmann::ordered_json workbookRecord(const std::string& report, const std::string& path) {
    for (const auto& object : jsonLines(report)) {
        if (object.is_object() && object.value("type", "") == "workbook" && object.value("path", "") == path)
            return object;
    }
    return nullptr;
}

}  // namespace testsupport
