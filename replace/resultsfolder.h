// The results folder, checked the same way by both front ends before a run touches a workbook.
#pragma once

#include <string>

namespace replace {

struct ResultsFolderCheck {
    enum Kind {
        Usable,       // an existing folder that takes new files
        Missing,      // nothing there (and the caller does not make it)
        NotAFolder,   // a file, or something else that is no folder
        NotWritable,  // a folder that takes no new files
        CannotMake,   // missing, and it could not be made where it was asked for
        Unusable,     // its status cannot be read (the reason says why)
    };
    Kind kind = Usable;
    // The system's words for what failed ("Permission denied"); for CannotMake, led by the
    // folder that refuses the new one when that is not the results folder's own parent.
    std::string reason;

    bool usable() const { return kind == Usable; }
    // The command line's wording: "cannot write to the results folder: Permission denied".
    std::string text() const;
};

// Whether results can be saved in folder: the permissions say so and, with mayProbe, a file can
// really be made there (made and removed again at once; this finds a file system that refuses
// files whatever the permissions say, also for root). With mayMake, a missing folder is usable
// when it could be made (its nearest existing parent takes new entries); nothing is made here.
ResultsFolderCheck checkResultsFolder(const std::string& folder, bool mayMake = false, bool mayProbe = true);

// Makes a missing results folder with its parents and checks it again.
ResultsFolderCheck makeResultsFolder(const std::string& folder);

}  // namespace replace
