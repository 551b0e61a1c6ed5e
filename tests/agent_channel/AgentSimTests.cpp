// The agent simulator as a user runs it: a separate process, checked through the registry and
// through the prompt's own reader and writer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "RegistryChannel.h"
#include "ScopedHandles.h"
#include "StartedProcess.h"

using namespace channel_test;

namespace {

// Runs the simulator as a child process and compares what it writes to the registry and prints
// with what each case expects. A case hands RunSim a list of arguments; SimProcess quotes them
// into one command line and starts the child with its output and error streams on two Pipes.
// RunSim reads both streams to their end and then takes the exit code. The watch case holds a
// SimProcess itself, because it has to write responses while the child is still running.
std::wstring SimulatorPath() { return BuildPath(VANTREL_AGENT_SIM_PATH); }

// One argument quoted the way CommandLineToArgvW splits it again.
std::wstring Quote(const std::wstring& arg) {
    // Backslashes are special only in front of a quote, so a run of them is counted first and
    // written once the next character is known.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote: one
        // backslash and a quote become three backslashes and a quote. Before another character the
        // run stays as it is.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows, so a run at the end is doubled too; otherwise an argument ending
    // in one backslash would escape that quote and run into the next argument.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// One stream of the child. The parent has to close its own write end once the child is started, or
// a read to the end would never finish.
class Pipe {
public:
    Pipe() {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        // RunSim reads the error stream only after the output stream has ended, so the error text
        // has to fit in the pipe's buffer, asked for here as 1 MiB; a child blocked on a full pipe
        // would keep both sides waiting.
        CreatePipe(read_.receive(), write_.receive(), &inherit, 1 << 20);
        // Both ends are created inheritable; the child needs just the write end, so the read end
        // is taken out again.
        SetHandleInformation(read_.get(), HANDLE_FLAG_INHERIT, 0);
    }
    void CloseWrite() { write_.Close(); }
    HANDLE Write() const { return write_.get(); }
    // Reads until `until` appears (or the end of the output); returns everything read so far.
    std::string ReadUntil(const std::string& until) {
        while (until.empty() || buffer_.find(until) == std::string::npos) {
            char chunk[4096];
            DWORD got = 0;
            // ReadFile fails once the last write end is closed and the pipe is empty, which is the
            // normal end of the output.
            if (!ReadFile(read_.get(), chunk, sizeof(chunk), &got, nullptr) || got == 0) break;
            buffer_.append(chunk, got);
        }
        return buffer_;
    }
    std::string ReadAll() { return ReadUntil(std::string()); }

private:
    UniqueHandle read_;
    UniqueHandle write_;
    // Grows and is never cut, so a later read returns the earlier text as its beginning.
    std::string buffer_;
};

// Owns one running simulator. The pipes are members, so they exist before the constructor's body
// passes their write ends to the child.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::wstring>& args) {
        std::wstring commandLine = Quote(SimulatorPath());
        for (const auto& arg : args) commandLine += L" " + Quote(arg);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out.Write();
        startup.hStdError = err.Write();
        PROCESS_INFORMATION info = {};
        // CreateProcessW may change the command line in place, hence the writable buffer.
        // Inheritance has to be on for the child to get the three standard handles.
        started_ = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup, &info) != FALSE;
        process_.Take(info);
        EXPECT_TRUE(started_) << "starting " << Narrow(commandLine) << ": error " << GetLastError();
        out.CloseWrite();
        err.CloseWrite();
    }
    ~SimProcess() {
        // Still running here means that a case ended early, for instance on a failed ASSERT; the
        // child must not live on into the next case.
        if (started_ && WaitForSingleObject(Process(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(Process(), 99);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The exit code as Windows reports it (not the low 8 bits a Linux shell would see).
    DWORD ExitCode() {
        // Neither 0xDEAD (not started) nor 0xBEEF (not ended within two minutes) is a code that a
        // case expects, so both show up as failures.
        if (!started_) return 0xDEAD;
        if (WaitForSingleObject(Process(), 120000) != WAIT_OBJECT_0) return 0xBEEF;
        DWORD code = 0;
        GetExitCodeProcess(Process(), &code);
        return code;
    }

    Pipe out;
    Pipe err;

private:
    HANDLE Process() const { return process_.process.get(); }

    StartedProcess process_;
    bool started_ = false;
};

struct RunResult {
    DWORD exitCode;
    std::string out;
    std::string err;
};

// The streams are read before the wait for the exit, since a child that fills a pipe nobody reads
// would never end.
RunResult RunSim(const std::vector<std::wstring>& args) {
    SimProcess sim(args);
    RunResult result;
    result.out = sim.out.ReadAll();
    result.err = sim.err.ReadAll();
    result.exitCode = sim.ExitCode();
    return result;
}

class AgentSimTest : public CleanChannelTest<> {};

TEST_F(AgentSimTest, InitCreatesTheAgentsKeysAndKeepsExistingValues) {
    const RunResult first = RunSim({L"init"});
    ASSERT_EQ(0u, first.exitCode) << first.err;
    for (const wchar_t* key : {kAgentFlagKey, kAgentParametersKey, kUiParametersKey, kUiFlagKey, kJobStateKey}) {
        EXPECT_TRUE(KeyExists(key)) << Narrow(key);
    }
    DWORD code = 0;
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kAgentFlagKey, kValueCode, &code));
    EXPECT_EQ(9u, code);
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kUiFlagKey, kValueCode, &code));
    EXPECT_EQ(0u, code);

    // 2 differs from the 9 that the first init wrote, so a second init that reset the value would
    // be noticed.
    SetDword(kAgentFlagKey, kValueCode, 2);
    ASSERT_EQ(0u, RunSim({L"init"}).exitCode);
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kAgentFlagKey, kValueCode, &code));
    EXPECT_EQ(2u, code);
}

TEST_F(AgentSimTest, RequestIsReadByThePromptsReader) {
    ASSERT_EQ(0u, RunSim({L"init"}).exitCode);
    // Blanks, quotes and a backslash at the end test the quoting as well as the simulator: the
    // text must come back unchanged.
    const std::wstring message = L"Save your work: 100% {\\rtf1 \"quoted\"} done\\";
    // Covers both ways to give a value, "--name value" and "--name=value", and hexadecimal
    // numbers: 0x10 is read back as 16. 0x100000001 needs 33 bits; cut to 32 it would come back as
    // 1.
    const RunResult run = RunSim({L"request", L"--flag", L"RebootRequired", L"--message", message,
                                  L"--description=Three updates", L"--deferments", L"3", L"--minutes-to-defer", L"60",
                                  L"--reboot-minutes", L"0x10", L"--deployment-flags", L"0x100000001"});
    ASSERT_EQ(0u, run.exitCode) << run.err;

    auto request = std::make_unique<PatchRequest>();
    ASSERT_EQ(0u, ReadAgentRequest(request.get()));
    EXPECT_EQ(2u, request->Code);
    EXPECT_EQ(Narrow(message), Narrow(request->DisplayMessage));
    EXPECT_EQ("Three updates", Narrow(request->DisplayDescription));
    EXPECT_EQ(3u, request->NumberOfDeferments);
    EXPECT_EQ(60u, request->MinutesToDefer);
    EXPECT_EQ(16u, request->MinutesRebootCountdown);
    EXPECT_EQ(0x100000001ULL, request->DeploymentFlags);

    // The agent's types: REG_DWORD for the numbers, REG_QWORD for the deployment flags.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentParametersKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key));
    uint64_t flags = 0;
    DWORD size = sizeof(flags);
    // The type filter makes the call fail on a value of another type, so success alone proves the
    // type.
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, kValueDeploymentFlags, RRF_RT_REG_QWORD, nullptr, &flags, &size));
    DWORD number = 0;
    // The call writes the stored size back into `size`, which then has to be set anew for the
    // smaller buffer.
    size = sizeof(number);
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, kValueMinutesToDefer, RRF_RT_REG_DWORD, nullptr, &number, &size));
    RegCloseKey(key);

    // Flags by number, and any code for a request that means none.
    ASSERT_EQ(0u, RunSim({L"request", L"--flag", L"12", L"--message", L"x"}).exitCode);
    ASSERT_EQ(0u, ReadAgentRequest(request.get()));
    EXPECT_EQ(12u, request->Code);
    // This request names no deferments, so the 3 of the request before must not show through.
    EXPECT_EQ(0u, request->NumberOfDeferments);
}

TEST_F(AgentSimTest, UsedSetsTheJobCountAndClearWritesNoRequest) {
    // Flag 0 leaves a code other than 9, so the 9 read at the end can only come from clear.
    ASSERT_EQ(0u, RunSim({L"request", L"--flag", L"0", L"--message", L"m"}).exitCode);
    ASSERT_EQ(0u, RunSim({L"used", L"4"}).exitCode);
    uint32_t used = 0;
    EXPECT_EQ(0u, ReadJobTotalDeferments(&used));
    EXPECT_EQ(4u, used);

    ASSERT_EQ(0u, RunSim({L"clear"}).exitCode);
    DWORD code = 0;
    EXPECT_EQ(ERROR_SUCCESS, GetDword(kAgentFlagKey, kValueCode, &code));
    EXPECT_EQ(9u, code);
}

TEST_F(AgentSimTest, WatchPrintsOneJsonLinePerResponse) {
    ASSERT_EQ(0u, RunSim({L"init"}).exitCode);
    // The watch's own limit of 100 seconds is shorter than the 120 that ExitCode waits: if a
    // response is missed, the watch still ends by itself and the checks below report it.
    SimProcess watch({L"watch", L"--count", L"2", L"--seconds", L"100"});
    ASSERT_NE(std::string::npos, watch.err.ReadUntil("watching").find("watching HKLM\\SOFTWARE\\Vantrel"));

    ASSERT_EQ(0u, WriteUiResponse(kValueActiveUserApproveOrDefer, 3));
    // Waiting for the first line keeps the two writes apart; back to back they could reach the
    // watch as one change.
    const std::string first = watch.out.ReadUntil("\n");
    EXPECT_NE(std::string::npos, first.find("{\"seq\":1,\"time\":\"")) << first;
    // ActiveConsoleExists has not been written yet and prints as null; the second line repeats the
    // 3 beside the new 1, so each line shows both values.
    EXPECT_NE(std::string::npos, first.find("Z\",\"ActiveUserApproveOrDefer\":3,\"response\":\"Defer\","
                                            "\"ActiveConsoleExists\":null}\n"))
        << first;

    ASSERT_EQ(0u, WriteUiResponse(kValueActiveConsoleExists, 1));
    const std::string both = watch.out.ReadAll();  // the watch ends after its second line
    EXPECT_EQ(0u, watch.ExitCode());
    // ReadAll returns the first line again, so it is cut off by its length.
    const std::string second = both.substr(first.size());
    EXPECT_NE(std::string::npos,
              second.find("\"ActiveUserApproveOrDefer\":3,\"response\":\"Defer\",\"ActiveConsoleExists\":1}\n"))
        << both;
    EXPECT_EQ(2, std::count(both.begin(), both.end(), '\n')) << both;
}

TEST_F(AgentSimTest, WatchEndsAfterTheGivenTime) {
    const RunResult run = RunSim({L"watch", L"--seconds", L"1"});
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("", run.out);
}

TEST_F(AgentSimTest, BadArgumentsExplainAndExitWith2) {
    // The first case has no arguments at all. The large numbers lie one past their range:
    // 4294967296 is 2^32 and 18446744073709551616 is 2^64. "12abc", "0x" and " 3" are texts that a
    // lenient number parser could accept in part.
    const std::vector<std::vector<std::wstring>> cases = {
        {},
        {L"frobnicate"},
        {L"request"},
        {L"request", L"--flag"},
        {L"request", L"--flag", L"Reboot"},
        {L"request", L"--flag", L"-1"},
        {L"request", L"--flag", L"4294967296"},
        {L"request", L"--flag", L"1", L"--deferments", L"-1"},
        {L"request", L"--flag", L"1", L"--deferments", L"4294967296"},
        {L"request", L"--flag", L"1", L"--minutes-to-defer", L"12abc"},
        {L"request", L"--flag", L"1", L"--deployment-flags", L"0x"},
        {L"request", L"--flag", L"1", L"--deployment-flags", L"18446744073709551616"},
        {L"request", L"--flag", L"1", L"--colour", L"red"},
        {L"request", L"--flag", L"1", L"--flag", L"2"},
        {L"request", L"--flag", L"1", L"stray"},
        {L"used"},
        {L"used", L"abc"},
        {L"used", L" 3"},
        {L"used", L"1", L"2"},
        {L"clear", L"now"},
        {L"init", L"--force"},
        {L"watch", L"--seconds", L"x"},
        {L"watch", L"--count"},
    };
    for (const auto& args : cases) {
        std::wstring joined;
        for (const auto& arg : args) joined += L"[" + arg + L"] ";
        // The brackets make blanks and missing arguments visible in a failure: [used] [ 3].
        SCOPED_TRACE(Narrow(joined));
        const RunResult run = RunSim(args);
        EXPECT_EQ(2u, run.exitCode);
        // Position 0: the error text has to begin with the program's name.
        EXPECT_EQ(0u, run.err.find("vantrel-agent-sim: ")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("--help")) << run.err;
        EXPECT_EQ("", run.out);
    }
    // Nothing was written by any of them.
    EXPECT_FALSE(KeyExists(kPatchRoot));
}

TEST_F(AgentSimTest, HelpExplainsTheRegistryProtocol) {
    const RunResult run = RunSim({L"--help"});
    EXPECT_EQ(0u, run.exitCode);
    // Help that was asked for goes to the output stream with exit code 0, whereas bad arguments
    // leave that stream empty.
    for (const char* part : {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Vantrel\\VantrelAgent\\Patch", "Agent\\Flag",
                             "Agent\\Parameters", "UI\\Parameters", "UI\\Flag", "Job\\State", "DisplayMessage",
                             "DeploymentFlags", "ActiveUserApproveOrDefer", "TotalDeferments",
                             "RegNotifyChangeKeyValue", "Exit codes"}) {
        EXPECT_NE(std::string::npos, run.out.find(part)) << part;
    }
}

}  // namespace
