// Memory of a Wine process as Linux sees it: RssAnon from /proc/PID/status, read through Wine's
// Z: drive. Under Wine the Windows counters (PrivateUsage and the like) answer 0.
#pragma once

#include <windows.h>

#include <string>

namespace LinuxMemory {

inline std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) text.append(buffer, read);
    CloseHandle(file);
    return text;
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The newest Linux process whose command line holds the program's Windows path; 0 when none.
inline unsigned long FindPid(const std::wstring& windowsPath) {
    const std::string wanted = Lower(std::string(windowsPath.begin(), windowsPath.end()));
    unsigned long best = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        wchar_t* end = nullptr;
        const unsigned long pid = wcstoul(entry.cFileName, &end, 10);
        if (pid == 0 || *end != L'\0') continue;
        std::string cmdline = ReadWholeFile(L"Z:\\proc\\" + std::wstring(entry.cFileName) + L"\\cmdline");
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (Lower(cmdline).find(wanted) != std::string::npos && pid > best) best = pid;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return best;
}

// RssAnon in KiB; -1 when it cannot be read.
inline long RssAnonKiB(unsigned long pid) {
    const std::string status = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\status");
    const size_t at = status.find("RssAnon:");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + 8, nullptr, 10);
}

}  // namespace LinuxMemory
