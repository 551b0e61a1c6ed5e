// Many writers, one log: threads of one process share the writer's lock; processes of the same
// user (two sessions) share only the file.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "LogLineCheck.h"
#include "ScopedHandles.h"

using namespace vtest;

namespace {

// Lines each writer appends. Threads of one process share the writer's lock: without it, a
// thousand lines each already come out torn and lost by the thousand.
constexpr int kLinesPerThread = 1000;
constexpr int kLinesPerProcess = 5000;

void ExpectAllLinesWhole(const std::wstring& log, int writers, int linesPerWriter) {
    // ReadLogText checks the byte order mark at the start; SplitLines that every line ends in CR LF.
    const std::wstring text = ReadLogText(log);
    EXPECT_EQ(std::wstring::npos, text.find(L'\xFEFF')) << "a byte order mark in the middle of the log";
    const NumberedLines result = CheckNumbered(SplitLines(text));
    EXPECT_EQ(static_cast<size_t>(writers) * linesPerWriter, result.total);
    EXPECT_EQ(0u, result.malformed);
    for (const std::wstring& line : result.firstMalformed) ADD_FAILURE() << "torn line: " << Narrow(line);
    EXPECT_EQ(0u, result.duplicates);
    ASSERT_EQ(static_cast<size_t>(writers), result.seen.size());
    for (const auto& writer : result.seen) {
        EXPECT_EQ(static_cast<size_t>(linesPerWriter), writer.second.size()) << "writer " << writer.first;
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
            for (int line = 0; line < kLinesPerThread; ++line) {
                const std::wstring message = NumberedMessage(writer, line);
                logger_.Trace(kNumberedToken, TraceInformation, L"%s", message.c_str());
            }
        });
    }
    SetEvent(start);
    for (std::thread& thread : threads) thread.join();
    CloseHandle(start);
    ExpectAllLinesWhole(logs_ / kSharedLogName, kThreads, kLinesPerThread);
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
                               std::to_wstring(writer) + L" " + std::to_wstring(kLinesPerProcess) + L" " + readyName +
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
    ExpectAllLinesWhole(logs / kSharedLogName, kProcesses, kLinesPerProcess);
}

// ---------------------------------------------------------------- the other prompt's hold

// The other prompt of the user as the writer sees it: its own handle to the log, holding the
// byte that prompts take for an append or a whole rotation.
class PeerHold {
public:
    explicit PeerHold(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED byte = Byte();
        held_ = file_.valid() && LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &byte);
    }
    ~PeerHold() { Release(); }
    bool held() const { return held_; }
    HANDLE file() const { return file_.get(); }
    void Release() {
        if (!held_) return;
        OVERLAPPED byte = Byte();
        UnlockFileEx(file_.get(), 0, 1, 0, &byte);
        held_ = false;
    }
    PeerHold(const PeerHold&) = delete;
    PeerHold& operator=(const PeerHold&) = delete;

private:
    static OVERLAPPED Byte() {
        OVERLAPPED byte = {};
        byte.Offset = 0xFFFFFFFF;
        byte.OffsetHigh = 0x7FFFFFFF;
        return byte;
    }
    UniqueHandle file_;
    bool held_ = false;
};

size_t ArchivesIn(const std::wstring& folder) {
    size_t count = 0;
    for (const std::wstring& name : testfiles::ListNames(folder)) count += name.rfind(L"Archive.", 0) == 0 ? 1 : 0;
    return count;
}

class PeerTest : public LoggerFixture {};

TEST_F(PeerTest, StatementWaitsForThePeersRotationAndAppendsToWhatItLeft) {
    // The log is full; the peer is rotating it.
    std::vector<uint8_t> full = {0xFF, 0xFE};
    full.resize(10485760, 'x');
    WriteBytes(MainLog(), full.data(), full.size());
    PeerHold peer(MainLog());
    ASSERT_TRUE(peer.held());

    std::thread statement([this] { logger_.Trace(L"p01", TraceInformation, L"during the peer's rotation"); });
    Sleep(300);  // lets the statement reach the wait; it passes as well when it comes later
    // The peer empties the log, writes its own line, and lets go.
    SetFilePointer(peer.file(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(peer.file());
    const uint8_t peerLine[] = {0xFF, 0xFE, 'p', 0, '\r', 0, '\n', 0};
    DWORD written = 0;
    WriteFile(peer.file(), peerLine, sizeof(peerLine), &written, nullptr);
    peer.Release();
    statement.join();

    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    ASSERT_EQ(2u, lines.size()) << "appended after the peer's line, without rotating again";
    EXPECT_EQ(L"p", lines[0]);
    EXPECT_NE(std::wstring::npos, lines[1].find(L"\"p01\": Information: during the peer's rotation"));
    EXPECT_EQ(0u, ArchivesIn(logs_.path()));
}

TEST_F(PeerTest, PeerHoldingTheLogPastTheBoundSendsTheLineToTheFallback) {
    logger_.Trace(L"p02", TraceInformation, L"before the peer");
    {
        PeerHold peer(MainLog());
        ASSERT_TRUE(peer.held());
        logger_.Trace(L"p03", TraceInformation, L"Patch: while the peer is stuck");
    }
    logger_.Trace(L"p04", TraceInformation, L"after the peer");

    const std::vector<std::wstring> main = ReadLogLines(MainLog());
    ASSERT_EQ(2u, main.size());
    EXPECT_NE(std::wstring::npos, main[0].find(L"\"p02\""));
    EXPECT_NE(std::wstring::npos, main[1].find(L"\"p04\""));
    const std::vector<std::wstring> fallback = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(1u, fallback.size());
    EXPECT_NE(std::wstring::npos, fallback[0].find(L"\"p03\": Information: Patch: while the peer is stuck"));
    // The patch log was not held: its copy of the line goes there as usual.
    EXPECT_EQ(1u, ReadLogLines(PatchLog()).size());
    EXPECT_FALSE(Exists(FallbackPatchLog()));
}

}  // namespace
