/*
 * Runs one command line from its words to its exit status. parse_command_line turns the words into
 * one of five command types, and std::visit picks the branch for it: help and version print here,
 * while list and upload hand over to their own functions and return their status. Parsing sits
 * inside the try too, so an exception from it also ends as a status.
 */
#include "app/cli/command_line.h"

#include "app/cli/command_options.h"
#include "app/cli/exit_status.h"
#include "app/cli/list_command.h"
#include "app/zelbrim_version.h"
#include "view/error_report.h"

#include <exception>
#include <iostream>
#include <type_traits>

namespace zelbrim::cli {

int run_command_line(const std::vector<std::string>& args, const ResourcesFinder& find_resources) {
    try {
        return std::visit(
            [&](const auto& command) -> int {
                using Command = std::decay_t<decltype(command)>;
                if constexpr (std::is_same_v<Command, HelpCommand>) {
                    std::cout << usage_text() << std::flush;
                    return exit_success;
                } else if constexpr (std::is_same_v<Command, VersionCommand>) {
                    std::cout << "zelbrim " << program_version << std::endl;
                    return exit_success;
                } else if constexpr (std::is_same_v<Command, ListCommand>) {
                    return list_boards(command.json, std::cout);
                } else if constexpr (std::is_same_v<Command, UploadCommand>) {
                    return upload(command.options, find_resources);
                } else {
                    write_error_line(command.message);
                    const std::string usage = usage_text();
                    // Cuts the newline that ends usage_text(). Were the text empty, npos + 1 would
                    // wrap to 0 and leave it empty.
                    write_error_line(usage.substr(0, usage.find_last_not_of('\n') + 1));
                    return exit_usage;
                }
            },
            parse_command_line(args));
    } catch (const std::exception& error) {
        // Nothing foreseen throws this far; whatever did, it is no success.
        write_error_line(std::string("zelbrim: ") + error.what());
        return exit_copy_failed;
    }
}

}  // namespace zelbrim::cli
