// Rotations whose archives are checked afterwards on the host by an independent LZMA decoder
// (check_rotation_archives.sh, run by ctest after this program). Each test leaves its files in
// rotation_artifacts\<test> beside this program: every archive Foo.7z that must decode to a
// known log has that log beside it as Foo.7z.source, and the concurrent test writes the
// messages that each log family must hold, once each, into expected_main.txt and
// expected_patch.txt (lines that went to the fallback log are in fallback-<log name>).
#include <shlobj.h>

#include <atomic>
#include <thread>

#include "LogLineCheck.h"
#include "RotationFixture.h"
#include "ScopedHandles.h"

using namespace rotationtest;
using testfiles::ReadBytes;

namespace {

class RotationArchiveTest : public RotationFixture {
protected:
    std::wstring Folder(const std::wstring& name) override {
        return testfiles::FreshFolder(testfiles::ExeFolder() + L"\\rotation_artifacts\\" + name);
    }
    bool KeepFiles() const override { return true; }
};

struct LimitCase {
    const char* name;
    LogVariant variant;
    uint64_t size;
    bool rotates;
};

const LimitCase kLimitCases[] = {
    {"MainAtLimit", LogVariant::main, kLimit, true},
    {"MainOneBelowLimit", LogVariant::main, kLimit - 1, false},
    {"PatchAtLimit", LogVariant::patch, kLimit, true},
    {"PatchOneBelowLimit", LogVariant::patch, kLimit - 1, false},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RotationAtLimitTest : public RotationArchiveTest, public ::testing::WithParamInterface<LimitCase> {};

std::vector<uint8_t> LineBytes(const std::wstring& line) {
    std::vector<uint8_t> bytes;
    testfiles::AppendUtf16(bytes, line + L"\r\n");
    return bytes;
}

TEST_P(RotationAtLimitTest, RotatesAtTheLimitAndStartsTheNewLogWithTheTriggeringStatement) {
    const LimitCase& c = GetParam();
    const bool patch = c.variant == LogVariant::patch;
    const std::wstring logPath = patch ? PatchLog() : MainLog();
    const std::vector<uint8_t> full = SampleLog(c.size);
    ASSERT_TRUE(testfiles::WriteBytes(logPath, full));

    const std::wstring message = patch ? L"Patch: rotation trigger" : L"rotation trigger";
    g_logger->Trace(L"r01", TraceInformation, message.c_str());

    const std::vector<uint8_t> line = LineBytes(ExpectedLine(L"r01", L"Information", message));
    const std::wstring archiveName =
        std::wstring(patch ? L"Patch.Archive." : L"Archive.") + kFixedMinuteName + L".txt.7z";
    const std::wstring otherArchive =
        std::wstring(patch ? L"Archive." : L"Patch.Archive.") + kFixedMinuteName + L".txt.7z";
    EXPECT_FALSE(testfiles::Exists(PathOf(otherArchive)));

    if (!c.rotates) {
        EXPECT_FALSE(testfiles::Exists(PathOf(archiveName)));
        std::vector<uint8_t> expected = full;
        expected.insert(expected.end(), line.begin(), line.end());
        EXPECT_TRUE(testfiles::SameBytes(expected, ReadBytes(logPath))) << "the line is appended, without a second byte order mark";
        return;
    }

    std::vector<uint8_t> recreated = {0xFF, 0xFE};
    recreated.insert(recreated.end(), line.begin(), line.end());
    EXPECT_TRUE(testfiles::SameBytes(recreated, ReadBytes(logPath)));

    const std::vector<uint8_t> archive = ReadBytes(PathOf(archiveName));
    ASSERT_GT(archive.size(), 13u);
    const std::vector<uint8_t> header(archive.begin(), archive.begin() + 13);
    const std::vector<uint8_t> expectedHeader = {0x5D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xA0, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(expectedHeader, header);
    EXPECT_LT(archive.size(), full.size() / 4) << "a log compresses well";
    // For the host's decoder: the archive must give back exactly this.
    ASSERT_TRUE(testfiles::WriteBytes(PathOf(archiveName + L".source"), full));
}

INSTANTIATE_TEST_SUITE_P(Variants, RotationAtLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A clock that moves one minute per reading, so that every rotation gets an archive name of
// its own (two rotations in one minute would replace an archive by design).
std::atomic<uint64_t> g_minutes{0};
void AdvancingClock(SYSTEMTIME* time) {
    SYSTEMTIME base = {2024, 3, 4, 7, 9, 5, 3, 42};
    FILETIME file;
    SystemTimeToFileTime(&base, &file);
    ULARGE_INTEGER value;
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    value.QuadPart += g_minutes.fetch_add(1) * 600000000ULL;
    file.dwLowDateTime = value.LowPart;
    file.dwHighDateTime = value.HighPart;
    FileTimeToSystemTime(&file, time);
}

size_t CountArchives(const std::wstring& folder, const wchar_t* prefix) {
    size_t count = 0;
    for (const std::wstring& name : testfiles::ListNames(folder)) {
        if (name.rfind(prefix, 0) == 0 && name.size() > 7 && name.compare(name.size() - 7, 7, L".txt.7z") == 0) {
            ++count;
        }
    }
    return count;
}

void WriteUtf8Lines(const std::wstring& path, const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += testfiles::Narrow(line) + "\n";
    ASSERT_TRUE(testfiles::WriteBytes(path, text.data(), text.size()));
}

// Grows a log to the rotation limit with whole lines, holding the writer's lock as a statement
// would, so that the next statement for that log rotates it.
void FillToLimit(const std::wstring& path, const std::wstring& prefix, int batch, std::vector<std::wstring>* messages) {
    EnterCriticalSection(&g_diagnostics.Lock);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER zero = {};
        LARGE_INTEGER end = {};
        SetFilePointerEx(file, zero, &end, FILE_END);
        std::vector<uint8_t> bytes;
        if (end.QuadPart == 0) bytes = {0xFF, 0xFE};
        for (int i = 0; static_cast<uint64_t>(end.QuadPart) + bytes.size() < kLimit; ++i) {
            const std::wstring message = prefix + L"filler b=" + std::to_wstring(batch) + L" i=" + std::to_wstring(i);
            testfiles::AppendUtf16(bytes, std::wstring(kFixedDate) + L" [0]\"fil\": Information: " + message + L"\r\n");
            messages->push_back(message);
        }
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(&g_diagnostics.Lock);
}

TEST_F(RotationArchiveTest, EightWritersLoseNoLineWhileBothLogsRotate) {
    DiagnosticsSeam::LocalTime = AdvancingClock;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2;
    std::atomic<bool> stop{false};
    std::vector<int> written(kThreads, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &stop, &written] {
            int n = 0;
            for (; !stop.load(); ++n) {
                if (n % 4 == 3) {
                    g_logger->Trace(L"st1", TraceInformation, L"Patch: stress t=%d n=%d", t, n);
                } else {
                    g_logger->Trace(L"st0", TraceVerbose, L"stress t=%d n=%d", t, n);
                }
            }
            written[t] = n;
        });
    }

    std::vector<std::wstring> mainFiller;
    std::vector<std::wstring> patchFiller;
    for (int round = 0; round < kRounds; ++round) {
        FillToLimit(MainLog(), L"", round, &mainFiller);
        FillToLimit(PatchLog(), L"Patch: ", round, &patchFiller);
        // The writers' next statements rotate both logs.
        while (CountArchives(folder_, L"Archive.") <= static_cast<size_t>(round) ||
               CountArchives(folder_, L"Patch.Archive.") <= static_cast<size_t>(round)) {
            Sleep(20);
        }
    }
    stop.store(true);
    for (std::thread& writer : writers) writer.join();

    EXPECT_EQ(static_cast<size_t>(kRounds), CountArchives(folder_, L"Archive."));
    EXPECT_EQ(static_cast<size_t>(kRounds), CountArchives(folder_, L"Patch.Archive."));

    std::vector<std::wstring> mainMessages = mainFiller;
    std::vector<std::wstring> patchMessages = patchFiller;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_GT(written[t], 0);
        for (int n = 0; n < written[t]; ++n) {
            const std::wstring message = L"stress t=" + std::to_wstring(t) + L" n=" + std::to_wstring(n);
            if (n % 4 == 3) {
                mainMessages.push_back(L"Patch: " + message);
                patchMessages.push_back(L"Patch: " + message);
            } else {
                mainMessages.push_back(message);
            }
        }
    }
    WriteUtf8Lines(PathOf(L"expected_main.txt"), mainMessages);
    WriteUtf8Lines(PathOf(L"expected_patch.txt"), patchMessages);
}

// ---------------------------------------------------------------- two prompts of one user

// The user's own log folder, as the logger chooses it.
std::wstring UserLogFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::wstring(folder) + L"\\Vantrel\\VantrelAgent";
}

bool IsLogFamilyFile(const std::wstring& name) {
    return name == kMainLogName || name == kPatchLogName || name.rfind(L"Archive.", 0) == 0 ||
           name.rfind(L"Patch.Archive.", 0) == 0;
}

PROCESS_INFORMATION StartAppendChild(int writer, int lines, const std::wstring& ready, const std::wstring& start) {
    std::wstring command = L"\"" + testfiles::ExeFolder() + L"\\log_append_child.exe\" - " + std::to_wstring(writer) +
                           L" " + std::to_wstring(lines) + L" " + ready + L" " + start;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    }
    return process;
}

// Far longer than any round takes, so only a hang ends a wait here.
constexpr DWORD kHangGuardMs = 240000;

TEST(TwoPromptsTest, CrossingTheLimitTogetherMakesOneArchiveAndLosesNoLine) {
    // The round starts both prompts of the user on a log just below the limit; both cross it
    // within a few lines of each other, while one of them rotates for seconds. Without the
    // append lock held across the rotation, this one round already ends with two archives.
    constexpr int kRounds = 1;
    constexpr int kLinesPerPrompt = 2000;
    constexpr uint64_t kHeadroom = 200 * 1024;
    const std::wstring user = UserLogFolder();
    const std::wstring fallbackRoot = testfiles::TempFolder(L"two-prompts-windir");
    testfiles::FreshFolder(fallbackRoot + L"\\Logs");
    testfiles::EnvironmentOverride windir(L"windir", fallbackRoot);
    const std::wstring fallbackLog = fallbackRoot + L"\\Logs\\VantrelAgent\\" + testfiles::UserSid() + L"\\Log.txt";

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::wstring& name : testfiles::ListNames(user)) {
            if (IsLogFamilyFile(name) || name.back() == L'~') DeleteFileW((user + L"\\" + name).c_str());
        }
        DeleteFileW(fallbackLog.c_str());

        // The earlier lines of the log, in the form the writer gives them.
        std::vector<std::wstring> expected;
        std::vector<uint8_t> bytes = {0xFF, 0xFE};
        for (int i = 0; bytes.size() < kLimit - kHeadroom; ++i) {
            const std::wstring message = L"earlier r=" + std::to_wstring(round) + L" i=" + std::to_wstring(i);
            testfiles::AppendUtf16(bytes, std::wstring(kFixedDate) + L" [0]\"ear\": Information: " + message + L"\r\n");
            expected.push_back(message);
        }
        ASSERT_TRUE(testfiles::WriteBytes(user + L"\\" + kMainLogName, bytes));

        const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(round);
        const std::wstring readyName = L"Local\\vtest-two-ready-" + suffix;
        const std::wstring startName = L"Local\\vtest-two-start-" + suffix;
        UniqueHandle ready(CreateSemaphoreW(nullptr, 0, 2, readyName.c_str()));
        UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, startName.c_str()));
        ASSERT_TRUE(ready.valid() && start.valid());
        PROCESS_INFORMATION prompts[2] = {StartAppendChild(0, kLinesPerPrompt, readyName, startName),
                                          StartAppendChild(1, kLinesPerPrompt, readyName, startName)};
        for (PROCESS_INFORMATION& prompt : prompts) {
            ASSERT_NE(nullptr, prompt.hProcess);
            HANDLE waits[2] = {ready.get(), prompt.hProcess};
            // A prompt that ends before it is ready has failed; its exit code says where.
            ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, kHangGuardMs));
        }
        SetEvent(start.get());
        for (PROCESS_INFORMATION& prompt : prompts) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(prompt.hProcess, kHangGuardMs)) << "a prompt hangs";
            DWORD code = 1;
            GetExitCodeProcess(prompt.hProcess, &code);
            EXPECT_EQ(0u, code);
            CloseHandle(prompt.hThread);
            CloseHandle(prompt.hProcess);
        }
        for (int writer = 0; writer < 2; ++writer) {
            // The logger's start-up says its level, then come the numbered lines.
            expected.push_back(L"Setting trace level from \"Verbose\" to \"Verbose\".");
            for (int line = 0; line < kLinesPerPrompt; ++line) expected.push_back(vtest::NumberedMessage(writer, line));
        }

        std::vector<std::wstring> archives;
        for (const std::wstring& name : testfiles::ListNames(user)) {
            if (name.rfind(L"Archive.", 0) == 0) archives.push_back(name);
        }
        EXPECT_EQ(1u, archives.size()) << "one archive for the one crossing, and no partial file";

        // Everything the host's decoder must find, each line once: the archive, the new log,
        // and the fallback log, where a line goes that waited too long for the other prompt.
        const std::wstring artifacts =
            testfiles::FreshFolder(testfiles::ExeFolder() + L"\\rotation_artifacts\\TwoPrompts-" + std::to_wstring(round));
        for (const std::wstring& name : testfiles::ListNames(user)) {
            if (IsLogFamilyFile(name)) {
                ASSERT_TRUE(CopyFileW((user + L"\\" + name).c_str(), (artifacts + L"\\" + name).c_str(), FALSE));
            }
        }
        if (testfiles::Exists(fallbackLog)) {
            ASSERT_TRUE(CopyFileW(fallbackLog.c_str(), (artifacts + L"\\fallback-" + kMainLogName).c_str(), FALSE));
        }
        WriteUtf8Lines(artifacts + L"\\expected_main.txt", expected);
        WriteUtf8Lines(artifacts + L"\\expected_patch.txt", {});
        // Other programs of this user (test programs running alongside) may add their start-up
        // statement to the same log; the check reads only the lines of the earlier log (thread 0)
        // and of the two prompts, each of which writes from its one thread.
        wchar_t threads[64];
        StringCchPrintfW(threads, 64, L"0\n%lX\n%lX", static_cast<unsigned long>(prompts[0].dwThreadId),
                         static_cast<unsigned long>(prompts[1].dwThreadId));
        WriteUtf8Lines(artifacts + L"\\threads.txt", {threads});
    }
    for (const std::wstring& name : testfiles::ListNames(user)) {
        if (IsLogFamilyFile(name)) DeleteFileW((user + L"\\" + name).c_str());
    }
    testfiles::RemoveTree(fallbackRoot);
}

}  // namespace
