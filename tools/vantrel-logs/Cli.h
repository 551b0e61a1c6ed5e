// The command line of vantrel-logs, apart from the platform's entry point.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "LogLine.h"

namespace vlogs {

// What a command takes from around it besides its arguments.
struct Environment {
    // stdout is a terminal that shows colours, and NO_COLOR is not set (see no-color.org): what
    // --grep found is highlighted.
    bool colour = false;
    // The clock "today", "-10m" and a time alone count from: the system's local time unless set.
    std::function<LocalTime()> now;
    // Where the prompt writes the current user's logs (UTF-8), when the platform knows: read when
    // show, export or summary are given no folder.
    std::string defaultFolder;
};

// args without the program name; the arguments are UTF-8. Returns the exit code.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Environment environment = {});

}  // namespace vlogs
