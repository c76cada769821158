// Which files a folder search takes. The two front ends search folders alike (see FolderSearch
// and FolderWalk) and differ only in this rule: the window takes what matches the pattern typed
// at its extension prompt, the command line takes workbooks by their exact extension.
#pragma once

#include <string>

namespace filelist {

class FileRule {
  public:
    virtual ~FileRule() = default;
    // Whether a file of this name is taken.
    virtual bool takes(const std::string& name) const = 0;
    // Whether a folder of this name is entered (links to folders never are).
    virtual bool entersFolder(const std::string& name) const = 0;
};

// The window's rule: the name matches the listing pattern ("*." + the extension typed: "*" any
// run of characters, "?" one, letters in any case; see MatchesPattern) and is valid UTF-8; no
// name beginning with "~" (office lock files). Folders whose names HasBadCharacters refuses are
// not entered.
class PatternRule : public FileRule {
  public:
    explicit PatternRule(std::string pattern) : pattern_(std::move(pattern)) {}
    bool takes(const std::string& name) const override;
    bool entersFolder(const std::string& name) const override;

  private:
    std::string pattern_;
};

// The command line's rule: the extension is exactly one of the engine's workbook extensions, in
// any letter case; no name beginning with "~". Every folder is entered, whatever its name holds.
class WorkbookExtensionRule : public FileRule {
  public:
    bool takes(const std::string& name) const override;
    bool entersFolder(const std::string&) const override { return true; }
};

}  // namespace filelist
