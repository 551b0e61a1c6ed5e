// summary over the log of the real prompt, driven end to end as the agent and a user drive it.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "AgentSide.h"
#include "DiagnosticsTestFiles.h"
#include "PromptProcess.h"
#include "SessionStandIn.h"
#include "ToolProcess.h"

namespace {

using namespace toolprocess;
// Runs the real prompt through two requests, each answered by a click, and then checks what the
// summary command makes of the log that the prompt wrote. Each step waits for its visible effect,
// a new log line or a change of the flag, before the next one starts, so the log holds the events
// in a known order. The prompt's session is ended before the tool runs. A second, nearly empty
// folder then joins the first to show one CSV row per folder.
constexpr int kOk = 1;
constexpr int kDefer = 2;
const wchar_t kReceived[] = L"Control event: ReceivedNotificationFromAgent;  Application state: ";

TEST(SummaryOfARealFlow, NamesTheRequestsAndTheAnswersOnePerFolderForSeveral) {
    PromptProcess::EndLeftover();
    ASSERT_EQ(ERROR_SUCCESS, SessionStandIn::Reset());
    AgentSide::ResetChannel();
    DeleteFileW(PromptProcess::LogFilePath().c_str());
    {
        PromptProcess::Prompt prompt(PromptProcess::ProgramPath(VANTREL_PROMPT_EXE));
        ASSERT_TRUE(prompt.Start(true));
        auto deliver = [&](DWORD code) {
            // Counted before the request is written: the wait below looks for a count above this
            // one, so a line left by an earlier request cannot satisfy it.
            const size_t before = PromptProcess::LogCount(kReceived);
            AgentSide::Request request;
            request.code = code;
            AgentSide::WriteRequest(request);
            ASSERT_TRUE(PromptProcess::WaitFor([&] { return PromptProcess::LogCount(kReceived) > before; }));
        };
        deliver(0);  // ReadyStartPatching: the user defers
        {
            // The watch exists before the click, so a change that follows the click at once still
            // falls within it.
            AgentSide::UiFlagWatch agent;
            prompt.Click(kDefer);
            ASSERT_TRUE(agent.Changed(PromptProcess::kWaitMs));
        }
        deliver(2);  // RebootRequired: the user agrees
        {
            AgentSide::UiFlagWatch agent;
            prompt.Click(kOk);
            ASSERT_TRUE(agent.Changed(PromptProcess::kWaitMs));
        }
        DWORD exitCode = 1;
        EXPECT_TRUE(prompt.EndSession(&exitCode));
    }
    std::wstring log = PromptProcess::LogFilePath();
    const std::wstring folder = log.substr(0, log.find_last_of(L'\\'));

    ToolRun summary = RunTool(L"summary " + Quoted(folder));
    EXPECT_EQ(0u, summary.exitCode) << summary.err;
    // The prompt reads the empty channel once at its start: "9 NONE" comes with the two requests.
    EXPECT_TRUE(std::regex_search(summary.out, std::regex("  requests received 3: 0 ReadyStartPatching x1 \\(last "
                                                          "\\d\\d:\\d\\d:\\d\\d\\), 2 RebootRequired x1 .*9 NONE x1")))
        << summary.out;
    EXPECT_TRUE(std::regex_search(summary.out, std::regex("  answers written 2: Defer \\d\\d:\\d\\d:\\d\\d, Ok ")))
        << summary.out;
    EXPECT_TRUE(std::regex_search(summary.out, std::regex("  deferments left 3 ")) ) << summary.out;

    // A fleet: the same machine's folder and one with a log of nothing but a start.
    const std::wstring other = testfiles::TempFolder(L"summary-fleet");
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows, here the "03" of the date.
    const std::wstring firstLine = L"\xFEFF" L"03/07/2024 9:05:03.0042 [1A2C]\"00c\": Information: started\r\n";
    testfiles::WriteBytes(other + L"\\VAgentUiLog.txt", firstLine.data(), firstLine.size() * sizeof(wchar_t));
    ToolRun rows = RunTool(L"summary --csv " + Quoted(folder) + L" " + Quoted(other));
    EXPECT_EQ(0u, rows.exitCode) << rows.err;
    std::vector<std::string> lines = rows.OutLines();
    // Three lines for two folders: the rows checked below are lines[1] and lines[2], in the order
    // the folders were given.
    ASSERT_EQ(3u, lines.size()) << rows.out;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(".*,2 RebootRequired,.*,Ok,3,\\d+,\\d+,0"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(".*summary-fleet,ok,,,,,,0,0,0"))) << lines[2];
    testfiles::RemoveTree(other);
}

}  // namespace
