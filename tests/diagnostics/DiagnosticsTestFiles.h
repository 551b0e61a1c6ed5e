// Small file helpers for the diagnostics tests: scratch folders, whole-file reads and writes,
// and log lines as the writer formats them.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testfiles {

// Wraps Win32 file calls in free functions that report trouble through plain return values, such
// as an empty vector, a zero size or false, so a test can assert on the result at once. Folder
// setup runs from TempFolder to FreshFolder, which clears with RemoveTree before it creates. Log
// reading runs from ReadBytes through ReadText to LogLines. EnvironmentOverride alone keeps
// something between calls: it changes the process-wide environment until its destructor runs.
inline std::wstring ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// Works depth first, because RemoveDirectoryW takes only an empty folder. For a missing folder the
// search and the final removal just fail. Results are not checked, so an entry that cannot be
// deleted stays, and so do the folders above it.
inline void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following "." would recurse without end, and ".." would climb out of the folder.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // DeleteFileW refuses a read-only file.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// An empty folder of that path (everything that was there is removed).
inline std::wstring FreshFolder(const std::wstring& folder) {
    RemoveTree(folder);
    // Index 3 skips the root of a drive path. For C:\a\b the first hit is index 4, so the loop
    // creates C:\a and the last call below creates C:\a\b. A level that already exists just makes
    // its call fail.
    size_t next = folder.find(L'\\', 3);
    while (next != std::wstring::npos) {
        CreateDirectoryW(folder.substr(0, next).c_str(), nullptr);
        next = folder.find(L'\\', next + 1);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// The process id keeps parallel runs apart, but the same name used twice in one process empties
// the earlier folder. GetTempPathW ends its result with a backslash, so none is added.
inline std::wstring TempFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return FreshFolder(std::wstring(temp) + L"vantrel-tests-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name);
}

// The user's SID as text, read from the process's token: the name of the user's own folder in
// the shared places.
inline std::wstring UserSid() {
    HANDLE token = nullptr;
    std::wstring result;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return result;
    // Holds the structure and, behind it, the SID its pointer refers to. The maximum SID size
    // makes a first call to ask for the length unnecessary.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    LPWSTR sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        result = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return result;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Shares reading, writing and deletion so that a log still open elsewhere can be read, if its
// owner shares too. A file that cannot be opened and an empty one both give an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    CloseHandle(file);
    return bytes;
}

inline bool WriteBytes(const std::wstring& path, const void* bytes, size_t count) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
    CloseHandle(file);
    return ok;
}

inline bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    return WriteBytes(path, bytes.data(), bytes.size());
}

inline uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A UTF-16LE file as text, without its byte order mark.
inline std::wstring ReadText(const std::wstring& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    size_t start = (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ? 2 : 0;
    // An odd last byte is dropped. FF FE 41 00 has start 2 and gives one character, 0x0041.
    std::wstring text((bytes.size() - start) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<wchar_t>(bytes[start + 2 * i] | (bytes[start + 2 * i + 1] << 8));
    }
    return text;
}

// The lines of a log, split at CR LF (messages may hold bare line feeds of their own).
inline std::vector<std::wstring> LogLines(const std::wstring& path) {
    const std::wstring text = ReadText(path);
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end = text.find(L"\r\n"); end != std::wstring::npos; end = text.find(L"\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Keeps an unfinished last line: a CR LF b gives two lines, while a CR LF gives one.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Names in a folder (files and folders), sorted.
inline std::vector<std::wstring> ListNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

inline void AppendUtf16(std::vector<uint8_t>& bytes, const std::wstring& text) {
    for (wchar_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
}

inline std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

// Sets an environment variable of this process (and so of the children it starts) for a scope,
// and puts the old value back, however long it was.
class EnvironmentOverride {
public:
    EnvironmentOverride(const wchar_t* name, const std::wstring& value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);  // with the terminator; 0 when unset
        if (size > 0) {
            saved_.resize(size);
            const DWORD length = GetEnvironmentVariableW(name, &saved_[0], size);
            // For the value abc, size is 4 and length 3, so the terminator is trimmed off. A
            // length of size or more means the value grew between the calls.
            had_ = length > 0 && length < size;
            saved_.resize(had_ ? length : 0);
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value deletes the variable. Overrides of one name must end in reverse order, or the
    // wrong value is left in place.
    ~EnvironmentOverride() { SetEnvironmentVariableW(name_.c_str(), had_ ? saved_.c_str() : nullptr); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::wstring name_;
    std::wstring saved_;
    bool had_ = false;
};

// Byte comparison that reports sizes and the first difference, not whole files.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    const size_t common = std::min(expected.size(), actual.size());
    size_t i = 0;
    while (i < common && expected[i] == actual[i]) ++i;
    // With 3 bytes expected and only the first 2 received, i stops at 2, which equals common, but
    // the sizes differ, so offset 2 is reported.
    if (i == common && expected.size() == actual.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                         << "; first difference at offset " << i;
}

}  // namespace testfiles
