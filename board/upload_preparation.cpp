#include "board/upload_preparation.h"

#include "view/path_text.h"

#include <filesystem>

namespace zelbrim::board {

Preparation prepare_run(const UploadTarget& target, const SaveJob& save, const FolderLister& list) {
    Preparation preparation;
    std::error_code error;
    if (!std::filesystem::is_directory(path_from_text(target.folder_path), error)) {
        preparation.folder_missing = true;
        return preparation;
    }
    preparation.save_error = save();
    // Names are taken in the order the file system lists them, read once up front
    // so the copies themselves cannot disturb the listing. Copying part of a
    // listing would leave the board with some files and the user told nothing.
    const FolderListing listing = list(target.folder_path);
    if (listing.error) {
        preparation.listing_error = listing.error;
        return preparation;
    }
    // Subfolders and anything else that is not a plain file stay behind; so do files
    // behind links someone else planted, and the user hears of each of those before any copy.
    preparation.entries = choose_entries(target, listing.names);
    return preparation;
}

std::string folder_missing_text(const std::string& folder_path) { return "Folder '" + folder_path + "' not found."; }

std::string listing_error_text(const std::string& error) { return "Failed to list the upload folder:\n" + error; }

}  // namespace zelbrim::board
