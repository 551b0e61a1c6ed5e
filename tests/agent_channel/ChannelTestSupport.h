// Shared pieces of the agent channel tests: the agent's side of the registry (written with the
// raw registry functions, independent of the code under test) and a real logger writing into a
// folder of the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "LogConfig.h"

namespace channel_test {

constexpr wchar_t kVantrelAgentKey[] = L"SOFTWARE\\Vantrel\\VantrelAgent";
constexpr wchar_t kPatchKeyName[] = L"Patch";

// Deletes the key `name` below `parent` and everything below it. A link key is deleted itself,
// never the key it names: each key is opened as it is (REG_OPTION_OPEN_LINK) and deleted through
// that handle, since RegDeleteTreeW and RegDeleteKeyExW would follow a link to its target.
inline void DeleteTreeAsItIs(HKEY parent, const wchar_t* name, REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
    std::vector<std::wstring> children;
    wchar_t child[256];
    for (DWORD i = 0;; ++i) {
        DWORD chars = ARRAYSIZE(child);
        if (RegEnumKeyExW(key, i, child, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(child, chars);
    }
    for (const std::wstring& below : children) DeleteTreeAsItIs(key, below.c_str(), view);
    using DeleteKeyFunction = LONG(WINAPI*)(HANDLE);
    static const auto deleteKey = reinterpret_cast<DeleteKeyFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    deleteKey(key);
    RegCloseKey(key);
}

// Everything below HKLM\SOFTWARE\Vantrel\VantrelAgent\Patch goes, in both registry views.
inline void DeletePatchTree() {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVantrelAgentKey, 0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS) {
            DeleteTreeAsItIs(parent, kPatchKeyName, view);
            RegCloseKey(parent);
        }
    }
}

inline void CreateKey(const wchar_t* path, REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, status) << "creating a test key";
    RegCloseKey(key);
}

inline void DeleteKeyTree(const wchar_t* path) { DeleteTreeAsItIs(HKEY_LOCAL_MACHINE, path); }

inline bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Writes raw bytes with any type: the agent may store a value with the wrong type or size.
inline void SetRaw(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size,
                   REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                             &key, nullptr));
    const LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, status) << "writing a test value";
}

inline void SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
    SetRaw(path, name, REG_DWORD, &value, sizeof(value));
}

inline void SetQword(const wchar_t* path, const wchar_t* name, uint64_t value) {
    SetRaw(path, name, REG_QWORD, &value, sizeof(value));
}

// A text with its terminator, as an agent normally stores it.
inline void SetText(const wchar_t* path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    SetRaw(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline void DeleteValue(const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// Reads a REG_DWORD back through RegGetValueW, which checks the type and the size itself.
inline LSTATUS GetDword(const wchar_t* path, const wchar_t* name, DWORD* value) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return status;
    DWORD size = sizeof(*value);
    status = RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, value, &size);
    RegCloseKey(key);
    return status;
}

// A real CAgentUiLogger as the process-wide logger, its main log in a fresh folder of its own.
class TestLog {
public:
    TestLog() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"vantrel-channel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++Serial());
        CreateDirectoryW(folder_.c_str(), nullptr);
        path_ = folder_ + L"\\" + kLogName;
        EXPECT_EQ(0u, logger_.Initialize());
        g_logger = &logger_;
        // Statements of the logger's own start-up stay in the default log; from here on every
        // statement lands in the test's file.
        EXPECT_EQ(0u, SetLogFile(folder_.c_str(), kLogName, true));
        EXPECT_EQ(0u, SetPatchLogFolder(folder_.c_str()));
    }
    ~TestLog() {
        Shutdown();
        DeleteFileW(path_.c_str());
        DeleteFileW((folder_ + L"\\PatchLog.txt").c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    void Shutdown() {
        if (g_logger == &logger_) g_logger = nullptr;
        logger_.Shutdown();
    }

    CAgentUiLogger& Logger() { return logger_; }
    const std::wstring& Path() const { return path_; }

    // Size of the log file in bytes (0 when it does not exist yet).
    uint64_t Size() const {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (!GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) return 0;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    std::wstring Text() const {
        std::wstring text;
        HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return text;
        std::vector<char> bytes;
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        CloseHandle(file);
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
        return text;
    }

    // The log lines of statements with this token.
    std::vector<std::wstring> Lines(const wchar_t* token) const {
        std::vector<std::wstring> found;
        const std::wstring text = Text();
        const std::wstring marker = std::wstring(L"\"") + token + L"\": ";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(L"\r\n", start);
            if (end == std::wstring::npos) end = text.size();
            const std::wstring line = text.substr(start, end - start);
            if (line.find(marker) != std::wstring::npos) found.push_back(line);
            start = end + 2;
        }
        return found;
    }

    size_t Count(const wchar_t* token) const { return Lines(token).size(); }

private:
    static constexpr const wchar_t* kLogName = L"VAgentUiLog.txt";
    static int& Serial() {
        static int serial = 0;
        return serial;
    }

    CAgentUiLogger logger_;
    std::wstring folder_;
    std::wstring path_;
};

// The build gives paths of the build machine; under Wine its root is drive Z:.
inline std::wstring BuildPath(const char* path) {
    std::wstring wide(path, path + strlen(path));
    if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// A fixture base: every case starts on an empty patch tree with a log of its own, and leaves
// nothing behind. Base is ::testing::Test or a ::testing::TestWithParam<...>.
template <typename Base = ::testing::Test>
class CleanChannelTest : public Base {
protected:
    void SetUp() override {
        DeletePatchTree();
        log_ = std::make_unique<TestLog>();
    }
    void TearDown() override {
        log_.reset();
        DeletePatchTree();
    }
    std::unique_ptr<TestLog> log_;
};

}  // namespace channel_test
