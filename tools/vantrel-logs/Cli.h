// The command line of vantrel-logs, apart from the platform's entry point.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vlogs {

// args without the program name; the arguments are UTF-8. Returns the exit code.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vlogs
