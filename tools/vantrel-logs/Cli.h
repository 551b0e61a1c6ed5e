// The command line of vantrel-logs, apart from the platform's entry point.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vlogs {

// What the entry point found out about where stdout goes.
struct Terminal {
    // stdout is a terminal that shows colours, and NO_COLOR is not set (see no-color.org): what
    // --grep found is highlighted.
    bool colour = false;
};

// args without the program name; the arguments are UTF-8. Returns the exit code.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Terminal terminal = {});

}  // namespace vlogs
