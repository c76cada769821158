// An error reporter for tests: keeps every report in order.
#pragma once

#include <string>
#include <vector>

#include "replace/errorreport.h"

namespace testsupport {

struct Report {
    std::string tag;
    int step;
    std::string description;
};

// Keeps each showErrorReport call as a Report in reports, in call order, so a test can check tags,
// steps and descriptions afterwards.
class RecordingReporter : public replace::ErrorReporter {
  public:
    void showErrorReport(const std::string& tag, int step, const std::string& description) override {
        reports.push_back({tag, step, description});
    }
    // Only the step numbers, in call order; empty before any report.
    std::vector<int> steps() const {
        std::vector<int> out;
        for (const auto& r : reports) out.push_back(r.step);
        return out;
    }
    std::vector<Report> reports;
};

}  // namespace testsupport
