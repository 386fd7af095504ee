#include "board/process/helper_process.h"

namespace zelbrim::board {

// No helper on Windows yet: every run uses the plain `mpremote` command.
struct HelperProcess::State {};

HelperProcess::HelperProcess() = default;
HelperProcess::~HelperProcess() = default;

bool HelperProcess::available() { return false; }
bool HelperProcess::start(const std::vector<std::string>&) { return false; }
bool HelperProcess::started() const { return false; }
bool HelperProcess::send(const std::string&) { return false; }
HelperProcess::Received HelperProcess::receive(std::string&, Deadline) { return Received::closed; }
bool HelperProcess::has_ended() { return true; }
std::string HelperProcess::stop(std::chrono::milliseconds) { return "ended"; }

}  // namespace zelbrim::board
