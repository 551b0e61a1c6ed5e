// What the environment can do to the logs: a log that cannot be opened (folder gone, read-only,
// held open without sharing, a folder in its place), folders that cannot be made, paths too
// long, a file locked by someone else. None of it may crash or hang the writer.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"

using namespace vtest;

// Every allocation of this program goes through these, so a test can count what a stretch of
// statements allocates.
namespace {
// Blocks the logs in various ways, sends statements through Trace, then reads the primary,
// fallback and default logs, or the debugger output, to see where each line went. LoggerFixture
// first points both logs at private folders; FallbackTest runs one body for each Obstacle, and
// EnvironmentFaultTest varies folders, variables and locks. The replaced operator new counts into
// g_allocations only while g_countAllocations is set, so a test zeroes the count, sets the flag,
// traces, and clears the flag before it asserts. The last test uses its own logger and the real
// Windows folder.
std::atomic<bool> g_countAllocations{false};
std::atomic<int> g_allocations{0};

// Counts before it allocates, so a failed request counts too. Only C++ new comes through here;
// direct HeapAlloc or malloc calls are not counted. Zero bytes become one, because operator new
// must return a distinct non-null pointer even then.
void* CountedAllocation(size_t size) {
    if (g_countAllocations.load()) ++g_allocations;
    return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}
// Must free from the same heap that CountedAllocation uses. Every delete form below ends here, so
// it can take a block from any new form above.
void Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
}  // namespace

// HeapAlloc gives null on failure, and the throwing forms turn that into bad_alloc; the nothrow
// forms pass the null on.
void* operator new(size_t size) {
    if (void* block = CountedAllocation(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* block = CountedAllocation(size)) return block;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAllocation(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace {

// A new value also needs a name in ObstacleName, a case in Obstruct and an entry in the
// instantiation below.
enum class Obstacle { folderRemoved, readOnlyFile, openedWithoutSharing, folderInItsPlace };

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
const char* ObstacleName(Obstacle obstacle) {
    switch (obstacle) {
        case Obstacle::folderRemoved: return "folderRemoved";
        case Obstacle::readOnlyFile: return "readOnlyFile";
        case Obstacle::openedWithoutSharing: return "openedWithoutSharing";
        case Obstacle::folderInItsPlace: return "folderInItsPlace";
    }
    return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Obstacle.
void PrintTo(Obstacle obstacle, std::ostream* out) { *out << ObstacleName(obstacle); }

class FallbackTest : public LoggerFixture, public ::testing::WithParamInterface<Obstacle> {
protected:
    // Handles go first: one opened without sharing would keep its file, and so the folder, from
    // being deleted when the logs_ member is destroyed.
    void TearDown() override {
        for (HANDLE handle : held_) CloseHandle(handle);
        for (const std::wstring& path : {MainLog(), PatchLog()}) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        LoggerFixture::TearDown();
    }

    // Puts the obstacle in the way of both logs; returns what each log held before.
    void Obstruct(Obstacle obstacle) {
        // A byte order mark and old CR LF in UTF-16LE, 12 bytes in all, which ReadLogLines reads
        // as one line.
        const std::vector<uint8_t> earlier = {0xFF, 0xFE, 'o', 0, 'l', 0, 'd', 0, '\r', 0, '\n', 0};
        for (const std::wstring& path : {MainLog(), PatchLog()}) {
            switch (obstacle) {
                case Obstacle::folderRemoved:
                    TempFolder::RemoveTree(logs_.path());
                    break;
                case Obstacle::readOnlyFile:
                    if (!ReadOnlyAttributeHonoured(logs_.path())) {
                        GTEST_SKIP() << "read-only files are writable here (Wine run as root)";
                    }
                    WriteBytes(path, earlier.data(), earlier.size());
                    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
                    break;
                case Obstacle::openedWithoutSharing: {
                    WriteBytes(path, earlier.data(), earlier.size());
                    // Share mode 0 makes other opens of the file fail while the handle lives, so
                    // held_ keeps it until TearDown.
                    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
                    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
                    held_.push_back(handle);
                    break;
                }
                case Obstacle::folderInItsPlace:
                    // Succeeds only while nothing has this name, so no line may have been logged
                    // before Obstruct runs.
                    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
                    break;
            }
        }
    }

    std::vector<HANDLE> held_;
};

TEST_P(FallbackTest, LinesGoToTheWindowsLogsFolderWhenThePrimaryCannotBeOpened) {
    Obstruct(GetParam());
    // GTEST_SKIP and the fatal assertions return only from Obstruct, so the test body has to stop
    // itself here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(Exists(FallbackFolder()));
    logger_.Trace(L"f01", TraceInformation, L"Patch: to both fallbacks");
    logger_.Trace(L"f02", TraceInformation, L"main only");

    const std::vector<std::wstring> main = ReadLogLines(FallbackMainLog());
    ASSERT_EQ(2u, main.size());
    EXPECT_NE(std::wstring::npos, main[0].find(L"\"f01\": Information: Patch: to both fallbacks"));
    EXPECT_NE(std::wstring::npos, main[1].find(L"\"f02\": Information: main only"));
    const std::vector<std::wstring> patch = ReadLogLines(FallbackPatchLog());
    ASSERT_EQ(1u, patch.size());
    EXPECT_EQ(main[0], patch[0]);

    if (GetParam() == Obstacle::readOnlyFile) {
        for (HANDLE handle : held_) CloseHandle(handle);
        held_.clear();
        EXPECT_EQ(1u, ReadLogLines(MainLog()).size()) << "the read-only log is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Obstacles, FallbackTest,
                         ::testing::Values(Obstacle::folderRemoved, Obstacle::readOnlyFile,
                                           Obstacle::openedWithoutSharing, Obstacle::folderInItsPlace),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return ObstacleName(info.param); });

class EnvironmentFaultTest : public LoggerFixture {};

TEST_F(EnvironmentFaultTest, NextStatementTriesThePrimaryAgain) {
    TempFolder::RemoveTree(logs_.path());
    logger_.Trace(L"a01", TraceInformation, L"while the folder is gone");
    // Only the folder comes back; the logger must create the file. Each log then holds one line,
    // a01 in the fallback and a02 in the primary, so a failure is not remembered.
    CreateDirectoryW(logs_.path().c_str(), nullptr);
    logger_.Trace(L"a02", TraceInformation, L"after it is back");
    EXPECT_EQ(1u, ReadLogLines(FallbackMainLog()).size());
    const std::vector<std::wstring> main = ReadLogLines(MainLog());
    ASSERT_EQ(1u, main.size());
    EXPECT_NE(std::wstring::npos, main[0].find(L"\"a02\""));
}

TEST_F(EnvironmentFaultTest, StatementsToTheFallbackAllocateNothing) {
    TempFolder::RemoveTree(logs_.path());
    logger_.Trace(L"h01", TraceInformation, L"Patch: the first one may set up what all later ones use");
    // The warm-up line above is not counted. With the 20 in the loop it makes the 21 lines
    // expected in each log.
    g_allocations.store(0);
    g_countAllocations.store(true);
    for (int i = 0; i < 20; ++i) logger_.Trace(L"h02", TraceInformation, L"Patch: fallback statement %d", i);
    g_countAllocations.store(false);
    EXPECT_EQ(0, g_allocations.load());
    EXPECT_EQ(21u, ReadLogLines(FallbackMainLog()).size());
    EXPECT_EQ(21u, ReadLogLines(FallbackPatchLog()).size());
}

TEST_F(EnvironmentFaultTest, FallbackFolderThatCannotBeMadeLosesTheLineQuietly) {
    TempFolder::RemoveTree(logs_.path());
    const std::wstring blocker = fallbackRoot_ / L"Logs";
    // SetUp left this folder empty, so it can be removed and its name taken by a file, under which
    // no folder can be created.
    RemoveDirectoryW(blocker.c_str());
    WriteBytes(blocker, "x", 1);  // a file where the fallback folder's parent should be
    DebugOutputCapture debug;
    EXPECT_EQ(0, logger_.Trace(L"a03", TraceInformation, L"Patch: nowhere to go"));
    EXPECT_EQ(1u, debug.Take().size()) << "the debug line only, no failure label";
    EXPECT_FALSE(Exists(MainLog()));
}

TEST_F(EnvironmentFaultTest, UncreatableLogFolderFallsBackToTheDefaultLog) {
    TempFolder programData;
    ScopedEnvironment variable(L"ProgramData", programData.path());
    // As if the logger's own choice had failed: no main log chosen yet.
    g_diagnostics.LogFilePath[0] = L'\0';
    const std::wstring blocker = logs_ / L"file";
    WriteBytes(blocker, "x", 1);
    EXPECT_NE(0u, SetLogFile((blocker + L"\\Vantrel\\VantrelAgent").c_str(), L"VAgentUiLog.txt", true));
    // The failed call leaves the path empty, and an empty path makes the next statement choose the
    // default log and store its path.
    EXPECT_EQ(L'\0', g_diagnostics.LogFilePath[0]);

    logger_.Trace(L"u01", TraceInformation, L"to the default log");
    const std::wstring defaultLog = programData / (L"Vantrel\\VantrelAgent\\" + testfiles::UserSid() + L"\\Log.txt");
    EXPECT_EQ(defaultLog, g_diagnostics.LogFilePath);
    const std::vector<std::wstring> lines = ReadLogLines(defaultLog);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\"u01\""));
}

TEST_F(EnvironmentFaultTest, DefaultLogThatCannotBeMadeEitherUsesTheFallbackAndIsRetried) {
    TempFolder programData;
    const std::wstring blocker = programData / L"file";
    WriteBytes(blocker, "x", 1);
    g_diagnostics.LogFilePath[0] = L'\0';
    {
        ScopedEnvironment variable(L"ProgramData", blocker);
        logger_.Trace(L"u02", TraceInformation, L"default not creatable");
        // Still empty, so the choice was not stored and u03 tries the default again.
        EXPECT_EQ(L'\0', g_diagnostics.LogFilePath[0]);
        const std::vector<std::wstring> fallback = ReadLogLines(FallbackMainLog());
        ASSERT_EQ(1u, fallback.size());
        EXPECT_NE(std::wstring::npos, fallback[0].find(L"\"u02\""));
    }
    ScopedEnvironment variable(L"ProgramData", programData.path());
    logger_.Trace(L"u03", TraceInformation, L"default creatable now");
    const std::vector<std::wstring> lines =
        ReadLogLines(programData / (L"Vantrel\\VantrelAgent\\" + testfiles::UserSid() + L"\\Log.txt"));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\"u03\""));
}

TEST_F(EnvironmentFaultTest, OverlongFallbackFolderIsReportedOnceWithoutRecursion) {
    // Neither the main log nor the fallback can be reached: the fallback's expansion reports
    // itself in a nested statement, whose own append fails the same way. That must end.
    const std::wstring windir = L"C:\\" + std::wstring(300, L'w');
    ScopedEnvironment longWindir(L"windir", windir);
    TempFolder::RemoveTree(logs_.path());
    PinnedStamp stamp(WorkedExampleTime(), 0x55);
    DebugOutputCapture debug;
    EXPECT_EQ(0, logger_.Trace(L"x01", TraceInformation, L"outer statement"));
    const std::vector<std::wstring> output = debug.Take();
    // One for the outer statement and one for the nested report; a third would mean that the
    // nested failure reported itself again.
    ASSERT_EQ(2u, output.size());
    EXPECT_NE(std::wstring::npos, output[0].find(L"\"x01\": Information: outer statement\r\n"));
    EXPECT_EQ(0u, output[1].find(L"EnvVariable(38) : "));
    // 303 for the folder, 18 for the suffix and 1 for the terminator: 322.
    const size_t needed = windir.size() + wcslen(L"\\Logs\\VantrelAgent") + 1;
    EXPECT_NE(std::wstring::npos,
              output[1].find(L"\"evt\": Error: Insufficient buffer when expanding environment string, needed " +
                             std::to_wstring(needed) + L"."));
}

TEST_F(EnvironmentFaultTest, NestedStatementDuringThePatchAppendKeepsTheOuterLineIntact) {
    // Only the patch append needs the fallback, and the overlong path makes that raise a nested
    // statement, after x02 has reached the main log. The text of x03 has no Patch: prefix and
    // raises none, hence three lines.
    ScopedEnvironment longWindir(L"windir", L"C:\\" + std::wstring(300, L'w'));
    ASSERT_TRUE(CreateDirectoryW(PatchLog().c_str(), nullptr));  // the patch log cannot be opened
    logger_.Trace(L"x02", TraceInformation, L"Patch: outer line");
    logger_.Trace(L"x03", TraceInformation, L"next line");
    const std::vector<std::wstring> main = ReadLogLines(MainLog());
    ASSERT_EQ(3u, main.size());
    EXPECT_NE(std::wstring::npos, main[0].find(L"\"x02\": Information: Patch: outer line"));
    EXPECT_NE(std::wstring::npos, main[1].find(L"\"evt\": Error: Insufficient buffer"));
    EXPECT_NE(std::wstring::npos, main[2].find(L"\"x03\": Information: next line"));
}

TEST_F(EnvironmentFaultTest, WholeFileLockedBySomeoneElseNeitherHangsNorTearsLines) {
    logger_.Trace(L"k01", TraceInformation, L"before the lock");
    // Shares everything, so the logger can open the file and meets only the range lock below.
    HANDLE other = CreateFileW(MainLog().c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    OVERLAPPED everything = {};
    // Offset 0 with both lengths at MAXDWORD also covers bytes past the current end, where an
    // append would go.
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &everything));
    // The lock is released by this same thread, so a logger that waited for it without limit would
    // never return.
    EXPECT_EQ(0, logger_.Trace(L"k02", TraceInformation, L"while locked"));
    UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &everything);
    CloseHandle(other);
    logger_.Trace(L"k03", TraceInformation, L"after the lock");

    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    // Allows for k02 being written or lost. ReadLogLines also fails on text after the last CR LF,
    // which catches a torn end.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::wstring::npos, lines.front().find(L"\"k01\": Information: before the lock"));
    EXPECT_NE(std::wstring::npos, lines.back().find(L"\"k03\": Information: after the lock"));
}

TEST(RealWindowsFolder, FallbackUsesTheExpandedWindirFolder) {
    wchar_t windir[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"windir", windir, MAX_PATH), 0u);
    const std::wstring fallback = std::wstring(windir) + L"\\Logs\\VantrelAgent\\" + testfiles::UserSid() + L"\\Log.txt";
    TempFolder logs;
    CAgentUiLogger logger;
    ASSERT_EQ(0u, logger.Initialize());
    ASSERT_EQ(0u, SetLogFile(logs.path().c_str(), L"VAgentUiLog.txt", true));
    TempFolder::RemoveTree(logs.path());
    // Makes the whole line predictable: 42 milliseconds print as 0042, the hour 9 without a
    // leading zero, the thread id in hex.
    PinnedStamp stamp(WorkedExampleTime(), 0xFA11BAC);
    logger.Trace(L"w01", TraceInformation, L"into the Windows folder");
    logger.Shutdown();
    bool found = false;
    for (const std::wstring& line : ReadLogLines(fallback)) {
        if (line == L"03/07/2024 9:05:03.0042 [FA11BAC]\"w01\": Information: into the Windows folder") found = true;
    }
    EXPECT_TRUE(found);
}

}  // namespace
