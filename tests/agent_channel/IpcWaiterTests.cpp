// The IPC waiter against the real registry: a hidden window of the test process stands in for
// the prompt's main window, and its message queue shows every notification posted.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <memory>
#include <vector>

#include "AutoReset.h"
#include "ChannelTestSupport.h"
#include "IpcWaiter.h"
#include "RegistryChannel.h"

using namespace channel_test;

namespace {

// Bounds for waits that normally end within a second; they only keep a broken build from hanging.
constexpr DWORD kPatienceMs = 20000;
// The message the waiter is given to post, as the prompt gives it WM_AGENT_NOTIFICATION.
constexpr UINT kNotification = WM_APP + 1;

HANDLE g_registeredEvent = nullptr;   // auto-reset: one signal per registration
HANDLE g_missingKeyEvent = nullptr;   // auto-reset: one signal per missing-key failure
void SignalRegistered() { SetEvent(g_registeredEvent); }
void SignalKeyMissing() { SetEvent(g_missingKeyEvent); }

class IpcWaiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeletePatchTree();
        log_ = std::make_unique<TestLog>();
        g_registeredEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_missingKeyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, kClassName, L"waiter test", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, window_);
    }

    void TearDown() override {
        StopIpcWaiter();
        if (window_ != nullptr) DestroyWindow(window_);
        CloseHandle(g_registeredEvent);
        CloseHandle(g_missingKeyEvent);
        log_.reset();
        DeletePatchTree();
    }

    static bool Wait(HANDLE event) { return WaitForSingleObject(event, kPatienceMs) == WAIT_OBJECT_0; }

    // Takes every notification already queued for the window.
    int TakePosts() {
        int posts = 0;
        MSG message;
        while (PeekMessageW(&message, window_, kNotification, kNotification, PM_REMOVE)) {
            EXPECT_EQ(0u, message.wParam);
            EXPECT_EQ(0, message.lParam);
            ++posts;
        }
        return posts;
    }

    // Pumps until a post arrives (true) or the patience runs out (false).
    bool WaitForPost(DWORD patienceMs = kPatienceMs) {
        const ULONGLONG deadline = GetTickCount64() + patienceMs;
        for (;;) {
            MSG message;
            if (PeekMessageW(&message, window_, kNotification, kNotification, PM_REMOVE)) return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_POSTMESSAGE);
        }
    }

    // Every test write of "Code" is a real change: rewriting the data a value already holds is
    // not signalled everywhere.
    void WriteCode() { SetDword(kAgentFlagKey, kValueCode, ++code_); }

    std::unique_ptr<TestLog> log_;
    HWND window_ = nullptr;
    // Put back after TearDown has stopped the waiter, whatever a case replaced them with.
    AutoReset<decltype(IpcWaiterSeam::Registered)> registered_{&IpcWaiterSeam::Registered, &SignalRegistered};
    AutoReset<decltype(IpcWaiterSeam::KeyMissing)> keyMissing_{&IpcWaiterSeam::KeyMissing, &SignalKeyMissing};
    AutoReset<DWORD> retryPause_{&IpcWaiterSeam::RetryPauseMs, IpcWaiterSeam::RetryPauseMs};
    DWORD code_ = 100;
    static constexpr const wchar_t* kClassName = L"VantrelWaiterTestWindow";
};

TEST_F(IpcWaiterTest, OneChangeGivesExactlyOnePost) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());

    WriteCode();
    ASSERT_TRUE(WaitForPost());
    // The waiter posts before it registers again: once it is registered, the wake-up is done.
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());

    // And the next change is seen as well.
    WriteCode();
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());

    EXPECT_EQ(1u, log_->Count(L"00j"));
    const auto posted = log_->Lines(L"00h");
    ASSERT_EQ(2u, posted.size());
    EXPECT_NE(std::wstring::npos, posted[0].find(L"Information: PostMessage - registry notification"));
}

TEST_F(IpcWaiterTest, SeveralValuesWithinHalfASecondGiveOnePost) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));

    // The agent's burst: "Code", another value of the key and a value of a subkey (watched too).
    const std::wstring subkey = std::wstring(kAgentFlagKey) + L"\\Detail";
    for (int round = 0; round < 5; ++round) {
        WriteCode();
        SetDword(kAgentFlagKey, L"Sequence", static_cast<DWORD>(round));
        SetDword(subkey.c_str(), L"Sequence", static_cast<DWORD>(round));
    }
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());
    EXPECT_EQ(1u, log_->Count(L"00h"));
}

TEST_F(IpcWaiterTest, KeyMissingAtStartIsWatchedOnceTheAgentCreatesIt) {
    LaunchIpcWaiter(window_, kNotification);
    // A few silent retries first.
    for (int retry = 0; retry < 3; ++retry) ASSERT_TRUE(Wait(g_missingKeyEvent));
    EXPECT_EQ(0, TakePosts());

    CreateKey(kAgentFlagKey);
    ASSERT_TRUE(Wait(g_registeredEvent));
    WriteCode();
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());

    const std::wstring text = log_->Text();
    EXPECT_EQ(0u, log_->Count(L"00c")) << Narrow(text);  // fewer than 301 failures
    EXPECT_EQ(0u, log_->Count(L"00d"));
    EXPECT_EQ(1u, log_->Count(L"00h"));
}

// With the key missing for good: silent retries, the statement on the 301st failure and after
// every further 301. The pause is cut to nothing; the log's size after each failure tells which
// failures wrote a statement.
std::atomic<int> g_failures{0};
std::vector<uint64_t>* g_logSizes = nullptr;
const TestLog* g_sizedLog = nullptr;
constexpr int kObservedFailures = 700;

void RecordLogSize() {
    const int failure = ++g_failures;
    if (failure <= kObservedFailures) (*g_logSizes)[failure] = g_sizedLog->Size();
    if (failure == kObservedFailures) SetEvent(g_missingKeyEvent);
}

TEST_F(IpcWaiterTest, MissingKeyIsReportedOnEvery301stFailure) {
    std::vector<uint64_t> sizes(kObservedFailures + 1, 0);
    g_failures = 0;
    g_logSizes = &sizes;
    g_sizedLog = log_.get();
    IpcWaiterSeam::RetryPauseMs = 0;
    IpcWaiterSeam::KeyMissing = &RecordLogSize;

    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_missingKeyEvent));
    StopIpcWaiter();

    std::vector<int> loggedAt;
    for (int failure = 2; failure <= kObservedFailures; ++failure) {
        if (sizes[failure] != sizes[failure - 1]) loggedAt.push_back(failure);
    }
    EXPECT_EQ((std::vector<int>{301, 602}), loggedAt);
    const auto statements = log_->Lines(L"00c");
    ASSERT_GE(statements.size(), 2u);
    EXPECT_NE(std::wstring::npos,
              statements[0].find(L"Information: Could not open registry notification key, will wait and try again"));
    EXPECT_EQ(0u, log_->Count(L"00i"));
}

TEST_F(IpcWaiterTest, SecondLaunchLogs00kAndStartsNothing) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));
    LaunchIpcWaiter(window_, kNotification);

    const auto refused = log_->Lines(L"00k");
    ASSERT_EQ(1u, refused.size());
    EXPECT_NE(std::wstring::npos,
              refused[0].find(L"Error: Unexpected: the thread handle for the IPC wait routine is not NULL"));
    EXPECT_EQ(2u, log_->Count(L"00j"));
    EXPECT_NE(std::wstring::npos, log_->Lines(L"00j")[0].find(L"Verbose: Launching UI IPC Waiter."));

    // Two waiters would post twice for one change.
    WriteCode();
    ASSERT_TRUE(WaitForPost());
    ASSERT_TRUE(Wait(g_registeredEvent));
    EXPECT_EQ(0, TakePosts());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g_registeredEvent, 0));
}

TEST_F(IpcWaiterTest, AfterAStopTheWaiterCanBeLaunchedAgain) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));
    StopIpcWaiter();
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));
    WriteCode();
    ASSERT_TRUE(WaitForPost());
    EXPECT_EQ(0u, log_->Count(L"00k"));
}

// The agent deletes the flag key with its values: the deletion of the values (and, on Windows, of
// the key) wakes the waiter, which then waits for the key to come back. A registry that reported
// neither would leave the waiter on the deleted key; the retry path is then shown by the key
// missing at start (above).
TEST_F(IpcWaiterTest, KeyDeletedAndCreatedAgainIsWatchedAgain) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(g_registeredEvent));

    DeleteKeyTree(kAgentFlagKey);
    if (!WaitForPost(3000)) GTEST_SKIP() << "this registry does not signal the deletion of a watched key";
    EXPECT_FALSE(KeyExists(kAgentFlagKey));
    ASSERT_TRUE(Wait(g_missingKeyEvent));
    EXPECT_EQ(0, TakePosts());

    CreateKey(kAgentFlagKey);
    ASSERT_TRUE(Wait(g_registeredEvent));
    WriteCode();
    ASSERT_TRUE(WaitForPost());
}

// Teardown: a logger that records any statement arriving after its shutdown.
class ShutdownWatchLogger final : public IUILogger {
public:
    explicit ShutdownWatchLogger(CAgentUiLogger* inner) : inner_(inner) {}
    uint32_t Initialize() override { return 0; }
    void Shutdown() override { shutDown_ = true; }
    int32_t Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) override {
        if (shutDown_) {
            ++lateStatements_;
            return kTraceNotInitialized;
        }
        va_list args;
        va_start(args, format);
        const int32_t result = inner_->TraceInternal(token, level, format, args);
        va_end(args);
        return result;
    }
    int LateStatements() const { return lateStatements_; }

private:
    CAgentUiLogger* inner_;
    std::atomic<bool> shutDown_{false};
    std::atomic<int> lateStatements_{0};
};

struct TeardownCase {
    const char* name;
    bool keyPresent;
    bool changeJustBefore;  // the waiter is in its half-second pause when teardown starts
};

void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }

class WaiterTeardownTest : public IpcWaiterTest, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(WaiterTeardownTest, StopEndsTheWaiterQuietlyBeforeTheLoggerGoes) {
    const TeardownCase& c = GetParam();
    if (c.keyPresent) SetDword(kAgentFlagKey, kValueCode, 9);
    ShutdownWatchLogger watch(&log_->Logger());
    g_logger = &watch;

    LaunchIpcWaiter(window_, kNotification);
    ASSERT_TRUE(Wait(c.keyPresent ? g_registeredEvent : g_missingKeyEvent));
    if (c.changeJustBefore) WriteCode();

    // Teardown's order: the waiter first, then the logger.
    StopIpcWaiter();
    watch.Shutdown();
    log_->Shutdown();
    g_logger = nullptr;

    // Longer than the waiter's half-second pause: a waiter still alive would post and trace now.
    Sleep(1500);
    EXPECT_EQ(0, watch.LateStatements());
    EXPECT_EQ(0, TakePosts());
    const std::wstring text = log_->Text();
    EXPECT_EQ(0u, log_->Count(L"00h")) << Narrow(text);
    for (const wchar_t* failure : {L"00d", L"00e", L"00f", L"00i"}) EXPECT_EQ(0u, log_->Count(failure)) << Narrow(text);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaiterTeardownTest,
                         ::testing::Values(TeardownCase{"WhileWaiting", true, false},
                                           TeardownCase{"DuringThePauseBeforeThePost", true, true},
                                           TeardownCase{"WhileTheKeyIsMissing", false, false}),
                         [](const ::testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });

// The whole process: start-up, the agent's change, teardown while the waiter is in its pause,
// and an end with exit code 0 (a waiter that outlived the logger would crash it).
TEST_F(IpcWaiterTest, ProcessTornDownWhileTheWaiterRunsExitsWith0) {
    SetDword(kAgentFlagKey, kValueCode, 9);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"vantrel-teardown-child-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);

    std::wstring commandLine = L"\"" + BuildPath(VANTREL_TEARDOWN_CHILD_PATH) + L"\" \"" + folder + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        << GetLastError();
    const DWORD ended = WaitForSingleObject(child.hProcess, 120000);
    if (ended != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 0xDEAD);
    EXPECT_EQ(WAIT_OBJECT_0, ended) << "the child hung in its teardown";
    DWORD exitCode = 0xDEAD;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(0u, exitCode) << std::hex << exitCode;

    const std::wstring log = folder + L"\\VAgentUiLog.txt";
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << "the child wrote no log";
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(log.c_str());
    DeleteFileW((folder + L"\\PatchLog.txt").c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
