// Many writers, one log: threads of one process share the writer's lock; processes of the same
// user (two sessions) share only the file.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "LogLineCheck.h"

using namespace vtest;

namespace {

constexpr int kLinesPerWriter = 5000;

void ExpectAllLinesWhole(const std::wstring& log, int writers) {
    // ReadLogText checks the byte order mark at the start; SplitLines that every line ends in CR LF.
    const std::wstring text = ReadLogText(log);
    EXPECT_EQ(std::wstring::npos, text.find(L'\xFEFF')) << "a byte order mark in the middle of the log";
    const NumberedLines result = CheckNumbered(SplitLines(text));
    EXPECT_EQ(static_cast<size_t>(writers) * kLinesPerWriter, result.total);
    EXPECT_EQ(0u, result.malformed);
    for (const std::wstring& line : result.firstMalformed) ADD_FAILURE() << "torn line: " << Narrow(line);
    EXPECT_EQ(0u, result.duplicates);
    ASSERT_EQ(static_cast<size_t>(writers), result.seen.size());
    for (const auto& writer : result.seen) {
        EXPECT_EQ(static_cast<size_t>(kLinesPerWriter), writer.second.size()) << "writer " << writer.first;
    }
    ::testing::Test::RecordProperty("writer_switches", static_cast<int>(result.writerSwitches));
    EXPECT_GT(result.writerSwitches, 0u) << "the writers did not overlap: nothing was tested";
}

class ThreadsTest : public LoggerFixture {};

TEST_F(ThreadsTest, EightThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 8;
    ASSERT_EQ(0u, SetLogFile(logs_.path().c_str(), kSharedLogName, true));
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kThreads; ++writer) {
        threads.emplace_back([this, writer, start] {
            WaitForSingleObject(start, INFINITE);
            for (int line = 0; line < kLinesPerWriter; ++line) {
                const std::wstring message = NumberedMessage(writer, line);
                logger_.Trace(kNumberedToken, TraceInformation, L"%s", message.c_str());
            }
        });
    }
    SetEvent(start);
    for (std::thread& thread : threads) thread.join();
    CloseHandle(start);
    ExpectAllLinesWhole(logs_ / kSharedLogName, kThreads);
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.rfind(L'\\'));
}

TEST(ProcessesTest, TwoProcessesAppendingAtOnceLoseNothing) {
    constexpr int kProcesses = 2;
    TempFolder logs;
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring readyName = L"Local\\vtest-ready-" + suffix;
    const std::wstring startName = L"Local\\vtest-start-" + suffix;
    HANDLE ready = CreateSemaphoreW(nullptr, 0, kProcesses, readyName.c_str());
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, startName.c_str());
    ASSERT_NE(nullptr, ready);
    ASSERT_NE(nullptr, start);

    std::vector<PROCESS_INFORMATION> children;
    for (int writer = 0; writer < kProcesses; ++writer) {
        std::wstring command = L"\"" + ProgramFolder() + L"\\log_append_child.exe\" \"" + logs.path() + L"\" " +
                               std::to_wstring(writer) + L" " + std::to_wstring(kLinesPerWriter) + L" " + readyName +
                               L" " + startName;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process))
            << GetLastError();
        children.push_back(process);
    }
    for (int i = 0; i < kProcesses; ++i) {
        HANDLE waits[2] = {ready, children[i].hProcess};
        // A child that ends before it is ready has failed; its exit code says where.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, INFINITE));
    }
    SetEvent(start);
    for (PROCESS_INFORMATION& child : children) {
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(0u, code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    CloseHandle(start);
    CloseHandle(ready);
    ExpectAllLinesWhole(logs / kSharedLogName, kProcesses);
}

}  // namespace
