#include "app/resources_copy.h"

#include "view/path_text.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>

namespace zelbrim {
namespace fs = std::filesystem;
namespace {

// A fresh hidden folder beside the final one: unique, so two starts at once
// never build into the same folder.
fs::path make_staging_folder(const fs::path& folder, std::error_code& error) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path staging = folder / (".Resources-partial-" + std::to_string(random()) + "-" +
                                           std::to_string(stamp) + "-" + std::to_string(counter++));
        if (fs::create_directory(staging, error)) return staging;
        if (error) return {};
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

std::string reason(const std::string& what, const fs::path& path, const std::error_code& error) {
    return "cannot " + what + " " + path_text(path) + ": " + error.message();
}

}  // namespace

std::string make_resources_copy(const fs::path& template_resources, const fs::path& folder) {
    const fs::path target = folder / "Resources";
    std::error_code error;
    if (!fs::is_directory(template_resources, error)) {
        return "there is no Resources folder to copy at " + path_text(template_resources);
    }
    fs::create_directories(folder, error);
    if (error) return reason("make", folder, error);
    const fs::path staging = make_staging_folder(folder, error);
    if (error) return reason("make a folder in", folder, error);

    // Into a folder that does not exist yet: copying into an existing one fails on some platforms.
    const fs::path copy = staging / "Resources";
    fs::copy(template_resources, copy, fs::copy_options::recursive, error);
    std::string problem = error ? reason("copy", template_resources, error) : "";
    if (problem.empty()) {
        // Refused when target is a folder with anything in it: the user's own.
        fs::rename(copy, target, error);
        std::error_code ignored;
        if (error && !fs::is_directory(target, ignored)) problem = reason("make", target, error);
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return problem;
}

}  // namespace zelbrim
