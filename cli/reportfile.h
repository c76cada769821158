// The file --report FILE writes: never a workbook, private while it may hold the decrypted notes
// of protected workbooks, and known by its identity so that the run neither reads it as a
// workbook nor saves a result over it.
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

namespace cli {

// True when the file at path is a workbook or looks like one: a workbook extension, or content
// that begins as a zip package, a compound file or an OpenDocument flat XML file.
bool looksLikeWorkbook(const std::string& path);

class ReportFile {
  public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Opens path for the report and empties it. An existing workbook is refused, as is anything
    // but a regular file or a new name. private_: the report may hold notes of protected
    // workbooks, so it is made 0600 before anything is written to it. Returns what is wrong, or
    // nothing.
    std::string open(const std::string& path, bool privateReport);
    std::ostream& stream() { return *stream_; }
    // The file's identity ("#device:inode", as replace::FileIdentity gives it).
    const std::string& identity() const { return identity_; }

    // Closes the report; a private one that holds no notes of protected workbooks gets the
    // permission bits any new file gets (or those it had). False when it could not be written.
    bool close(bool heldProtectedNotes);

  private:
    int fd_ = -1;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::string identity_;
    unsigned usualMode_ = 0;
    bool private_ = false;
};

}  // namespace cli
