// vellumark-cli --undo JOURNAL: puts back what a run replaced, as its journal says.
#pragma once

#include <ostream>
#include <string>

namespace cli {

// Undoes the run of the journal. Each file gets a line "vellumark-cli: PATH: what happened" on
// err (a dry run lists them on out, "PATH: what undo would do"), then a closing count, which
// names the undo's own journal. Returns the exit status: 0 when every file is back (or needed
// nothing), 1 when some file was left alone, 2 when the journal cannot be used (nothing touched).
int undoCommand(const std::string& journal, bool dryRun, std::ostream& out, std::ostream& err);

}  // namespace cli
