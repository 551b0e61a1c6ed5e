// Shared set-up of the rotation tests: one initialised logger per test program, the logs of
// each test in a folder of its own, and a fixed clock (07 Mar 2024 09:05:03.042) so that
// stamps and archive names are known in advance.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AgentUiLogger.h"
#include "AutoReset.h"
#include "DiagnosticsSystem.h"
#include "DiagnosticsTestFiles.h"
#include "LogConfig.h"
#include "LogRotation.h"

#include <strsafe.h>

namespace rotationtest {

constexpr uint64_t kLimit = 10485760;
constexpr wchar_t kMainLogName[] = L"VAgentUiLog.txt";
constexpr wchar_t kPatchLogName[] = L"PatchLog.txt";
constexpr wchar_t kFixedDate[] = L"03/07/2024 9:05:03.0042";
constexpr wchar_t kFixedMinuteName[] = L"0307240905";

inline void FixedLocalTime(SYSTEMTIME* time) {
    *time = SYSTEMTIME{2024, 3, 4, 7, 9, 5, 3, 42};
}

inline CAgentUiLogger& Logger() {
    static CAgentUiLogger logger;
    if (!logger.Initialized) {
        logger.Initialize();
        g_logger = &logger;
    }
    return logger;
}

inline void PointLogsAt(const std::wstring& folder) {
    ASSERT_EQ(0u, SetLogFile(folder.c_str(), kMainLogName, true));
    ASSERT_EQ(0u, SetPatchLogFolder(folder.c_str()));
}

// Log lines as the writer formats them, with varied stamps, threads, tokens and texts.
inline std::wstring SampleLine(uint64_t index) {
    static const wchar_t* const kTokens[] = {L"00c", L"9j9", L"1p7", L"0uo", L"2ab", L"7kq"};
    static const wchar_t* const kLevels[] = {L"Information", L"Verbose", L"Warning", L"Error"};
    static const wchar_t* const kTexts[] = {
        L"Control event: %s;  Application state: %s",
        L"Patch: Agent flag changed to %u, reading request parameters.",
        L"Deferment %u of 3 used, next reminder in %u minutes.",
        L"Window position x=%u y=%u after DPI change.",
        L"Registry value read: ActiveUserApproveOrDefer = %u",
    };
    wchar_t text[256];
    const uint64_t i = index;
    const unsigned a = static_cast<unsigned>((i * 7919) % 1000);
    const unsigned b = static_cast<unsigned>((i * 104729) % 600);
    const wchar_t* pattern = kTexts[i % 5];
    if (i % 5 == 0) {
        StringCchPrintfW(text, 256, pattern, (i % 3) ? L"UserRespondedDeferOnUserDialogResponse" : L"Timeout",
                         (i % 2) ? L"ReadyStartPatching" : L"hide");
    } else {
        StringCchPrintfW(text, 256, pattern, a, b);
    }
    wchar_t line[400];
    StringCchPrintfW(line, 400, L"%02u/%02u/2024 %u:%02u:%02u.%04u [%lX]\"%s\": %s: %s\r\n",
                     static_cast<unsigned>(1 + (i / 86400) % 12), static_cast<unsigned>(1 + (i / 3600) % 28),
                     static_cast<unsigned>((i / 60) % 24), static_cast<unsigned>(i % 60),
                     static_cast<unsigned>((i * 13) % 60), static_cast<unsigned>((i * 37) % 1000),
                     static_cast<unsigned long>(0x1A2C + (i % 4) * 0x10), kTokens[i % 6], kLevels[(i / 3) % 4], text);
    return line;
}

// A log of exactly `size` bytes: FF FE, then sample lines (the last one cut at the size).
inline std::vector<uint8_t> SampleLog(uint64_t size, uint64_t firstLine = 0) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    bytes.reserve(static_cast<size_t>(size) + 1024);
    for (uint64_t i = firstLine; bytes.size() < size; ++i) testfiles::AppendUtf16(bytes, SampleLine(i));
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

inline std::wstring ExpectedLine(const wchar_t* token, const wchar_t* level, const std::wstring& message) {
    wchar_t prefix[64];
    StringCchPrintfW(prefix, 64, L"[%lX]\"%s\": %s: ", static_cast<unsigned long>(GetCurrentThreadId()), token, level);
    return std::wstring(kFixedDate) + L" " + prefix + message;
}

class RotationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Logger();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        folder_ = Folder(std::wstring(name.begin(), name.end()));
        PointLogsAt(folder_);
    }
    void TearDown() override {
        if (!KeepFiles()) testfiles::RemoveTree(folder_);
    }
    // Where a test's logs and archives live; a fresh empty folder.
    virtual std::wstring Folder(const std::wstring& name) { return testfiles::TempFolder(name); }
    virtual bool KeepFiles() const { return false; }

    std::wstring PathOf(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::wstring MainLog() const { return PathOf(kMainLogName); }
    std::wstring PatchLog() const { return PathOf(kPatchLogName); }

    std::wstring folder_;

private:
    // The clock stands still for the whole case; a case may replace either seam, and both are the
    // program's own again when the case ends, however it ends.
    AutoReset<decltype(DiagnosticsSeam::LocalTime)> clock_{&DiagnosticsSeam::LocalTime, FixedLocalTime};
    AutoReset<decltype(LogRotationSeam::WriteArchive)> write_{&LogRotationSeam::WriteArchive,
                                                              LogRotationSeam::WriteArchive};
};

}  // namespace rotationtest
