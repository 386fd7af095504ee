// Standard error is always there to be written to, even if it leads nowhere.
#include "view/error_report.h"

#include <iostream>

namespace zelbrim {

void report_error(const std::string& text) { write_error_line(text); }

void write_error_line(const std::string& text) { std::cerr << text << std::endl; }

}  // namespace zelbrim
