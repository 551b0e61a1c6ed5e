// The UI logger: its life cycle, the first statement of a run, and the messages it formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"

using namespace vtest;

namespace {

// A logger that is down refuses statements with 1013 and leaves no trace of them, on both sides of
// its life: before Initialize nothing reaches the debug output, and after Shutdown neither the
// debug output nor the two log files change.
TEST(LoggerLifecycle, TraceBeforeInitializeAndAfterShutdownReturns1013AndWritesNothing) {
    TempFolder logs;
    DebugOutputCapture debug;
    CAgentUiLogger logger;
    EXPECT_EQ(1013, logger.Trace(L"b01", TraceInformation, L"before %d", 1));
    EXPECT_EQ(1013, logger.Trace(L"b02", TraceNone, L"Patch: before"));
    EXPECT_TRUE(debug.Take().empty()) << "not even debug output";

    // Initialize picks the logs in the user's own folder, so both are redirected to the temporary
    // folder before the next Trace. The statement b03 would otherwise land in the real logs.
    ASSERT_EQ(0u, logger.Initialize());
    ASSERT_EQ(0u, SetLogFile(logs.path().c_str(), L"VAgentUiLog.txt", true));
    ASSERT_EQ(0u, SetPatchLogFolder(logs.path().c_str()));
    EXPECT_EQ(0, logger.Trace(L"b03", TraceInformation, L"Patch: while up"));
    logger.Shutdown();
    // Drops the debug output made while the logger was up, so the later check for emptiness sees
    // only b04 and b05.
    debug.Take();
    // Both files are kept byte for byte after Shutdown and compared again at the end, which would
    // also show a change that adds no whole line.
    const std::vector<uint8_t> main = ReadBytes(logs / L"VAgentUiLog.txt");
    const std::vector<uint8_t> patch = ReadBytes(logs / L"PatchLog.txt");

    EXPECT_EQ(1013, logger.Trace(L"b04", TraceInformation, L"after"));
    EXPECT_EQ(1013, logger.Trace(L"b05", TraceNone, L"Patch: after"));
    EXPECT_TRUE(debug.Take().empty());
    EXPECT_EQ(main, ReadBytes(logs / L"VAgentUiLog.txt"));
    EXPECT_EQ(patch, ReadBytes(logs / L"PatchLog.txt"));
    // The single line is b03. The trace level statement was written during Initialize, before the
    // redirection, and so is not in this file.
    EXPECT_EQ(1u, ReadLogLines(logs / L"VAgentUiLog.txt").size());
}

TEST(LoggerLifecycle, FirstStatementOfEveryRunIsTheTraceLevelChange) {
    // The real per-user log, as the program uses it. Other processes may write to it as well,
    // so this run's lines are told apart by a thread id that no real thread has.
    const std::wstring folder = UserLogFolder();
    const std::wstring mainLog = folder + L"\\VAgentUiLog.txt";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Run 0 pins the thread id 0xF00D0 and run 1 pins 0xF00D1, printed in the log as [F00D0]
        // and [F00D1]. The tag further down rebuilds that text from the run number, so marker and
        // tag must change together.
        const DWORD marker = 0xF00D0 + run;
        PinnedStamp stamp(WorkedExampleTime(), marker);
        // The size is taken before Initialize, because the level statement is appended during that
        // call and must be among the lines read from this offset.
        const uint64_t before = FileSize(mainLog);
        DebugOutputCapture debug;
        CAgentUiLogger logger;
        ASSERT_EQ(0u, logger.Initialize());
        logger.Trace(L"f01", TraceInformation, L"second statement");
        logger.Shutdown();

        EXPECT_EQ(mainLog, g_diagnostics.LogFilePath);
        EXPECT_EQ(folder + L"\\", g_diagnostics.LogFolderPath);
        EXPECT_EQ(folder + L"\\PatchLog.txt", g_diagnostics.PatchLogFilePath);
        EXPECT_EQ(folder + L"\\", g_diagnostics.PatchLogFolderPath);

        std::vector<std::wstring> ours;
        const std::wstring tag = L"[F00D" + std::to_wstring(run) + L"]";
        for (const std::wstring& line : ReadLogLinesFrom(mainLog, before)) {
            if (line.find(tag) != std::wstring::npos) ours.push_back(line);
        }
        ASSERT_EQ(2u, ours.size());
        // The statement is written even though the old and the new level are both "Verbose".
        EXPECT_EQ(L"03/07/2024 9:05:03.0042 " + tag + L"\"1p7\": None: Setting trace level from \"Verbose\" to \"Verbose\".",
                  ours[0]);
        EXPECT_NE(std::wstring::npos, ours[1].find(L"\"f01\": Information: second statement"));

        const std::vector<std::wstring> output = debug.Take();
        ASSERT_EQ(2u, output.size());
        // The debug output carries the same statement with the source position in front, the
        // function name between time and thread id, and a line end of its own.
        EXPECT_EQ(L"TraceHelper(1029) : 03/07/2024 9:05:03.0042 CTraceHelper::SetActiveTraceLevel(0)  " + tag +
                      L"\"1p7\": None: Setting trace level from \"Verbose\" to \"Verbose\".\r\n",
                  output[0]);
    }
}

TEST(LoggerLifecycle, SecondInitializeAndSecondShutdownChangeNothing) {
    TempFolder logs;
    CAgentUiLogger logger;
    ASSERT_EQ(0u, logger.Initialize());
    ASSERT_EQ(0u, SetLogFile(logs.path().c_str(), L"VAgentUiLog.txt", true));
    EXPECT_EQ(0u, logger.Initialize());
    EXPECT_EQ(logs / L"VAgentUiLog.txt", g_diagnostics.LogFilePath) << "a second Initialize chose nothing";
    // SetLogFile stores the path without making the file, so a missing file proves that nothing
    // was traced since.
    EXPECT_FALSE(Exists(logs / L"VAgentUiLog.txt")) << "and wrote no second level statement";
    logger.Shutdown();
    logger.Shutdown();
    EXPECT_FALSE(logger.Initialized);
    EXPECT_FALSE(g_diagnostics.Ready.load());
    EXPECT_EQ(1013, logger.Trace(L"s01", TraceInformation, L"x"));
}

class LoggerMessageTest : public LoggerFixture {
protected:
    // Returns the text behind the token and level of the newest line in the main log. Trouble
    // comes back as a placeholder text instead of a failure, so the caller's comparison shows
    // whether no line was there or one with another token or level.
    std::wstring LastMessage(const wchar_t* token) {
        const std::vector<std::wstring> lines = ReadLogLines(MainLog());
        if (lines.empty()) return L"<no line>";
        const std::wstring marker = std::wstring(L"\"") + token + L"\": Information: ";
        const size_t at = lines.back().find(marker);
        if (at == std::wstring::npos) return L"<other line>";
        return lines.back().substr(at + marker.size());
    }
};

TEST_F(LoggerMessageTest, MessagesOfEveryLengthAreWrittenWhole) {
    // 1023 characters fill the stack buffer with its terminator; from 1024 on the heap is used.
    for (size_t length : {1u, 1022u, 1023u, 1024u, 1025u, 4096u, 70000u}) {
        SCOPED_TRACE(length);
        std::wstring message;
        // The letters repeat every 23 characters, which does not divide the buffer size: 1024 is
        // 44 rounds and 12 letters. A block lost or written twice at a buffer boundary shifts the
        // letters after it and breaks the comparison.
        for (size_t i = 0; i < length; ++i) message.push_back(static_cast<wchar_t>(L'A' + i % 23));
        EXPECT_EQ(0, logger_.Trace(L"m01", TraceInformation, L"%s", message.c_str()));
        EXPECT_EQ(message, LastMessage(L"m01"));
    }
}

TEST_F(LoggerMessageTest, FormattedArgumentsAcrossTheStackBoundary) {
    const std::wstring head(1000, L'h');
    // The arguments add 21 characters to the 1000 of the head, so 1021 still fit the stack buffer.
    // The next statement has 1030 + 2 = 1032 and needs the heap. Both paths must read the same
    // kinds of arguments correctly.
    logger_.Trace(L"m02", TraceInformation, L"%s|%d|%S|%u", head.c_str(), -5, "narrow", 4000000000u);
    EXPECT_EQ(head + L"|-5|narrow|4000000000", LastMessage(L"m02"));
    logger_.Trace(L"m03", TraceInformation, L"%s|%d", std::wstring(1030, L'k').c_str(), 7);
    EXPECT_EQ(std::wstring(1030, L'k') + L"|7", LastMessage(L"m03"));
}

TEST_F(LoggerMessageTest, PercentSignsInTheTextReachTheLogUnchanged) {
    // These texts would change, or read arguments that were never passed, if the finished message
    // were used as a format again or had its environment variables expanded.
    const wchar_t* texts[] = {L"100% done", L"%s %d %S %n %%", L"%", L"Patch: 50% of %windir%"};
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(Narrow(text));
        logger_.Trace(L"m04", TraceInformation, L"Admin text: %s", text);
        EXPECT_EQ(std::wstring(L"Admin text: ") + text, LastMessage(L"m04"));
    }
    // An administrator's text that begins with the marker goes to the patch log unchanged as well.
    logger_.Trace(L"m05", TraceInformation, L"%s", L"Patch: 50% of %windir%");
    const std::vector<std::wstring> patch = ReadLogLines(PatchLog());
    // Only m05 counts here. The last text of the loop also holds the marker, but behind "Admin
    // text: ", and a message goes to the patch log only when it begins with it.
    ASSERT_EQ(1u, patch.size());
    EXPECT_NE(std::wstring::npos, patch[0].find(L"\"m05\": Information: Patch: 50% of %windir%"));
}

TEST_F(LoggerMessageTest, NonAsciiTextIsWrittenAsUtf16) {
    // The last character lies outside the basic plane and takes two wchar_t on Windows, so the
    // surrogate pair has to survive along with the accented, punctuation and Japanese characters.
    const std::wstring text = L"Mise \u00e0 jour \u2013 \u65e5\u672c \U0001F512";
    logger_.Trace(L"m06", TraceInformation, L"%s", text.c_str());
    EXPECT_EQ(text, LastMessage(L"m06"));
}

}  // namespace
