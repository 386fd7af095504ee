#pragma once
// Reading a whole file that must be a regular file, reached only through links
// we may trust (file_read_posix.cpp, file_read_windows.cpp). The test and the
// read are one step on the open file: a FIFO or a device put in the file's
// place never holds the reader up, since only a regular file is read.

#include <filesystem>
#include <string>

namespace zelbrim::settings {

struct FileRead {
    enum class Status { read, not_regular, failed };
    Status status;
    std::string bytes;  // when read
    std::string error;  // when failed: the whole message, naming the path or the link refused
};

// not_regular: nothing is there, or something other than a regular file (a
// folder, a FIFO, a device). A link we may not trust (trusted_links.h) fails,
// naming it and its owner.
FileRead read_trusted_regular_file(const std::filesystem::path& path);

}  // namespace zelbrim::settings
