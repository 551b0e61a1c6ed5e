// Helpers of the diagnostics tests: temporary folders, reading the logs back as bytes, catching the
// debugger output, pinning the clock and the thread id, and a logger pointed at a private folder.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "AutoReset.h"
#include "DiagnosticsSystem.h"
#include "DiagnosticsTestFiles.h"
#include "LogConfig.h"

namespace vtest {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        static LONG counter = 0;
        const LONG n = InterlockedIncrement(&counter);
        path_ = std::wstring(base) + L"vtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n) +
                L"-" + std::to_wstring(GetTickCount64());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

    static void RemoveTree(const std::wstring& folder) { testfiles::RemoveTree(folder); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::wstring path_;
};

using testfiles::Exists;
using testfiles::FileSize;
using testfiles::ReadBytes;

inline void WriteBytes(const std::wstring& path, const void* data, size_t size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    if (size > 0) WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

// The file's UTF-16 text after its byte order mark (which must be there when the file is not empty).
inline std::wstring ReadLogText(const std::wstring& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.empty()) return std::wstring();
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    EXPECT_EQ(0u, bytes.size() % 2) << "a log holds whole UTF-16 code units";
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data() + 2, text.size() * 2);
    return text;
}

// Splits on CR LF; every line must end in CR LF (no half line at the end).
inline std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            ADD_FAILURE() << "text after the last CR LF";
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::vector<std::wstring> ReadLogLines(const std::wstring& path) { return SplitLines(ReadLogText(path)); }

// The lines appended to a log after it had `offset` bytes (a whole number of lines).
inline std::vector<std::wstring> ReadLogLinesFrom(const std::wstring& path, uint64_t offset) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    if (offset == 0) return ReadLogLines(path);
    if (bytes.size() <= offset) return {};
    std::wstring text((bytes.size() - offset) / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data() + offset, text.size() * 2);
    return SplitLines(text);
}

// Whether the read-only attribute keeps a writer out. Under Wine run as root it does not: the
// attribute is a missing write permission, which root does not need.
inline bool ReadOnlyAttributeHonoured(const std::wstring& folder) {
    const std::wstring probe = folder + L"\\read-only-probe";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool honoured = file == INVALID_HANDLE_VALUE;
    if (!honoured) CloseHandle(file);
    SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(probe.c_str());
    return honoured;
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// Catches what the process sends to the debugger output. OutputDebugStringW raises a
// first-chance exception (the wide one, then on older systems the narrow one) that a debugger
// would take; a vectored handler sees it first and takes it instead.
class DebugOutputCapture {
public:
    DebugOutputCapture() {
        std::lock_guard<std::mutex> lock(Mutex());
        Active() = this;
        handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
    }
    ~DebugOutputCapture() {
        RemoveVectoredExceptionHandler(handler_);
        std::lock_guard<std::mutex> lock(Mutex());
        Active() = nullptr;
    }
    std::vector<std::wstring> Take() {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::wstring> out;
        out.swap(lines_);
        return out;
    }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

private:
    static constexpr DWORD kPrintWide = 0x4001000A;    // DBG_PRINTEXCEPTION_WIDE_C
    static constexpr DWORD kPrintNarrow = 0x40010006;  // DBG_PRINTEXCEPTION_C

    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static DebugOutputCapture*& Active() {
        static DebugOutputCapture* active = nullptr;
        return active;
    }
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* pointers) {
        const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
        if (record->ExceptionCode == kPrintWide && record->NumberParameters >= 2) {
            const auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
            const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
            std::wstring line(text, length > 0 ? length - 1 : 0);
            std::lock_guard<std::mutex> lock(Mutex());
            if (Active() != nullptr) Active()->lines_.push_back(line);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        if (record->ExceptionCode == kPrintNarrow && record->NumberParameters >= 2) {
            const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
            std::wstring line;
            for (size_t i = 0; i + 1 < length; ++i) line.push_back(static_cast<unsigned char>(text[i]));
            std::lock_guard<std::mutex> lock(Mutex());
            if (Active() != nullptr) Active()->lines_.push_back(line);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    PVOID handler_ = nullptr;
    std::vector<std::wstring> lines_;
};

// Pins the clock and the thread id that stamp statements; puts back what they were at the end.
class PinnedStamp {
public:
    PinnedStamp(const SYSTEMTIME& time, DWORD threadId) {
        Time() = time;
        Thread() = threadId;
    }

private:
    static SYSTEMTIME& Time() {
        static SYSTEMTIME time = {};
        return time;
    }
    static DWORD& Thread() {
        static DWORD thread = 0;
        return thread;
    }

    AutoReset<decltype(DiagnosticsSeam::LocalTime)> clock_{&DiagnosticsSeam::LocalTime,
                                                           [](SYSTEMTIME* now) { *now = Time(); }};
    AutoReset<decltype(DiagnosticsSeam::CurrentThreadId)> thread_{&DiagnosticsSeam::CurrentThreadId,
                                                                  []() { return Thread(); }};
};

inline SYSTEMTIME WorkedExampleTime() {
    SYSTEMTIME time = {};
    time.wYear = 2024;
    time.wMonth = 3;
    time.wDay = 7;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 3;
    time.wMilliseconds = 42;
    return time;
}

// An environment variable set for a test's scope.
using ScopedEnvironment = testfiles::EnvironmentOverride;

inline std::wstring UserLogFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::wstring(folder) + L"\\Vantrel\\VantrelAgent";
}

// The process's logger, initialised the real way, then pointed at a private folder so that each
// test reads only its own lines. The fallback folder (%windir%) is private as well.
class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The fallback folder is made one level deep, under a Logs folder that Windows has.
        windir_ = std::make_unique<ScopedEnvironment>(L"windir", fallbackRoot_.path());
        CreateDirectoryW((fallbackRoot_ / L"Logs").c_str(), nullptr);
        ASSERT_EQ(0u, logger_.Initialize());
        g_logger = &logger_;
        PointLogsAt(logs_.path());
    }
    void TearDown() override {
        logger_.Shutdown();
        g_logger = nullptr;
        g_diagnostics.ActiveTraceLevel.store(TraceVerbose);
    }
    static void PointLogsAt(const std::wstring& folder) {
        ASSERT_EQ(0u, SetLogFile(folder.c_str(), L"VAgentUiLog.txt", true));
        ASSERT_EQ(0u, SetPatchLogFolder(folder.c_str()));
    }
    std::wstring MainLog() const { return logs_ / L"VAgentUiLog.txt"; }
    std::wstring PatchLog() const { return logs_ / L"PatchLog.txt"; }
    std::wstring FallbackFolder() const { return fallbackRoot_ / L"Logs\\VantrelAgent"; }
    // The user's own folder in the shared fallback folder.
    std::wstring UserFallbackFolder() const { return FallbackFolder() + L"\\" + testfiles::UserSid(); }
    std::wstring FallbackMainLog() const { return UserFallbackFolder() + L"\\Log.txt"; }
    std::wstring FallbackPatchLog() const { return UserFallbackFolder() + L"\\PatchLog.txt"; }

    TempFolder logs_;
    TempFolder fallbackRoot_;
    std::unique_ptr<ScopedEnvironment> windir_;
    CAgentUiLogger logger_;
};

}  // namespace vtest
