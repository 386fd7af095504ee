#pragma once
// The first steps of a run, done where waiting is allowed (the upload worker,
// never the window's thread): the folder looked for, the settings saved, the
// folder listed and each file judged. The disk may take seconds over each of
// these (a USB stick, a network home). The window shows what they found
// afterwards, box by box, in the order they were done (upload_session.h).

#include "board/upload_entries.h"
#include "board/upload_run.h"

#include <functional>
#include <optional>
#include <string>

namespace zelbrim::board {

// Writes the settings as they stood at the press; the text of the box to show when that failed.
using SaveJob = std::function<std::optional<std::string>()>;

struct Preparation {
    bool folder_missing = false;               // then nothing else was done
    std::optional<std::string> save_error;     // the save's failure; the run still goes on
    std::optional<std::string> listing_error;  // the listing's failure: no file is copied
    UploadEntries entries;                     // the listing, judged
};

Preparation prepare_run(const UploadTarget& target, const SaveJob& save, const FolderLister& list);

// The texts of the boxes of a preparation's failures.
std::string folder_missing_text(const std::string& folder_path);
std::string listing_error_text(const std::string& error);

}  // namespace zelbrim::board
