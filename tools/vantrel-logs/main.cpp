// Entry point: the arguments as UTF-8 and a byte-exact stdout, then the portable command.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "LogFormat.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shlobj.h>

namespace {
// NO_COLOR set to anything but the empty text turns colours off (no-color.org).
bool NoColorAsked() {
    wchar_t value[2];
    return GetEnvironmentVariableW(L"NO_COLOR", value, 2) > 0;
}

std::string Utf8(const wchar_t* text);

// The folder the prompt writes the current user's logs to, in the local application data folder.
std::string DefaultLogFolder() {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    std::string utf8 = Utf8(folder);
    return utf8.empty() ? utf8 : utf8 + "\\" VANTREL_PROFILE_LOG_FOLDER;
}

std::string Utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    // UTF-8 as it is, with LF line ends: the output is meant for files and pipes.
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    std::ios::sync_with_stdio(false);
    // A console shows colours once asked to read escape sequences; a file or pipe gets none.
    vlogs::Environment environment;
    environment.defaultFolder = DefaultLogFolder();
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!NoColorAsked() && _isatty(_fileno(stdout)) && GetConsoleMode(console, &mode))
        environment.colour = SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return vlogs::RunCommand(args, std::cout, std::cerr, environment);
}
#else
#include <cstdlib>
#include <unistd.h>

namespace {
bool NoColorAsked() {
    const char* value = std::getenv("NO_COLOR");
    return value && *value;
}
}  // namespace


int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::ios::sync_with_stdio(false);
    vlogs::Environment environment;
    environment.colour = !NoColorAsked() && isatty(STDOUT_FILENO);
    return vlogs::RunCommand(args, std::cout, std::cerr, environment);
}
#endif
