// The matcher of the last find text and rules asked for, kept while they stay the same, so a
// pass over many comments compiles a regular expression once, not once a comment.
#pragma once

#include <memory>
#include <string_view>

namespace spreadsheet::detail {

class TextMatch;
struct MatchRules;

class MatcherCache {
  public:
    // The matcher for what under rules: the one kept when both are as last time.
    const TextMatch& matcher(std::string_view what, const MatchRules& rules);

  private:
    struct Entry;
    // Shared, so copies of the owner share the compiled matcher until one of them needs another.
    std::shared_ptr<const Entry> entry_;
};

}  // namespace spreadsheet::detail
