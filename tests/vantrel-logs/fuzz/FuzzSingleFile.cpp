// libFuzzer target: a single file a user sent, under one of the names users give it, read by
// show (text and JSON lines), export and summary as the tool reads it from the command line. The
// first byte picks the name (a log or an archive, renamed or in another letter case).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "FuzzScratch.h"

namespace {

const char* const kNames[] = {"VAgentUiLog.txt", "VAgentUiLog (1).txt", "vagentuilog.TXT", "PatchLog.txt",
                              "Archive.0101240905.txt.7z", "from user.TXT.7Z", "Log.txt", "notes"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::filesystem::path file = FuzzScratch("fuzz_single_file") / kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const std::vector<std::vector<std::string>> commands = {
        {"show", file.string()},
        {"show", "--json", file.string()},
        {"export", "--cmtrace", file.string()},
        {"summary", "--json", file.string()},
    };
    for (const std::vector<std::string>& args : commands) {
        std::ostringstream out, err;
        int code = vlogs::RunCommand(args, out, err);
        // Usage errors (1) would mean the file was not taken as a file; the rest are the read's.
        if (code != 0 && code != 2 && code != 3 && code != 4) std::abort();
        // Nothing from the file reaches a terminal as a control sequence.
        if (out.str().find('\x1b') != std::string::npos || err.str().find('\x1b') != std::string::npos) std::abort();
    }
    std::filesystem::remove(file);
    return 0;
}
