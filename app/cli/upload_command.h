#pragma once
// `zelbrim upload`: the window's Upload Files without the window, on the same
// engine: the board found by the window's rule (board/supported_boards.h), the
// settings read and saved as the window reads and saves them (settings/), the
// run prepared by the window's own half of it (board/upload_session.h: the
// folder check, the save, the listing, the files left out) and carried out by
// run_upload with the same device tool. Only where things show differs: the
// steps as lines on standard output, the messages of the window's boxes on
// standard error, and an exit status (exit_status.h).

#include "app/cli/command_options.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace zelbrim::cli {

// The folder that holds Resources, found as the window finds it; nothing, with
// the places looked in reported, when there is none.
using ResourcesFinder = std::function<std::optional<std::filesystem::path>()>;

// Blocks until the run is over; returns the exit status.
int upload(const UploadOptions& options, const ResourcesFinder& find_resources);

}  // namespace zelbrim::cli
