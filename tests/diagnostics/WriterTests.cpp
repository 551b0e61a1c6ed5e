// The log writer against real files: the line formats byte for byte, the byte order mark, the
// routing to the patch log, the level filter, the failure labels and the growth of the buffers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"

using namespace vtest;

namespace {

class WriterTest : public LoggerFixture {};

// Splits each character into two bytes, low byte first: L'a' (0x0061) gives 61 00. The masks keep
// 16 bits, enough where wchar_t is a UTF-16 unit, as on Windows.
std::vector<uint8_t> Utf16(const std::wstring& text) {
    std::vector<uint8_t> bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::vector<uint8_t> WithByteOrderMark(const std::wstring& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    const std::vector<uint8_t> body = Utf16(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A stamp pinned for one case hands the next case the program's own clock and thread id, the very
// functions it had before, also when an assertion ends the case early.
TEST_F(WriterTest, APinnedStampLeavesTheProgramsOwnStampToTheNextCase) {
    const auto clock = DiagnosticsSeam::LocalTime;
    const auto thread = DiagnosticsSeam::CurrentThreadId;
    // The macro runs the block in a function of its own and catches its fatal failure, so the
    // ASSERT leaves that block, destroys the stamp on the way out and lets this case go on to the
    // checks below. The block may not use local variables of the test.
    EXPECT_FATAL_FAILURE(
        {
            PinnedStamp stamp(WorkedExampleTime(), 0x1A2C);
            ASSERT_TRUE(false) << "a case that ends early";
        },
        "a case that ends early");
    EXPECT_EQ(clock, DiagnosticsSeam::LocalTime);
    EXPECT_EQ(thread, DiagnosticsSeam::CurrentThreadId);
}

// The time and the thread id are pinned because both stand in the line: 42 milliseconds become
// .0042 and 0x1A2C becomes [1A2C]. The file gets the short form, the debugger the same statement
// with source name, line and function added.
TEST_F(WriterTest, WorkedExampleLogLineAndDebugLineByteForByte) {
    PinnedStamp stamp(WorkedExampleTime(), 0x1A2C);
    DebugOutputCapture debug;
    EXPECT_EQ(0, logger_.Trace(L"00c", TraceInformation, L"Sample statement text"));

    EXPECT_EQ(WithByteOrderMark(L"03/07/2024 9:05:03.0042 [1A2C]\"00c\": Information: Sample statement text\r\n"),
              ReadBytes(MainLog()));
    const std::vector<std::wstring> lines = debug.Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"AgentUiLogger(107) : 03/07/2024 9:05:03.0042 CAgentUiLogger::TraceInternal(0)  [1A2C]\"00c\": "
              L"Information: Sample statement text\r\n",
              lines[0]);
    EXPECT_FALSE(Exists(PatchLog()));
}

// Month, day, minute and second take two digits, the year and the milliseconds four, while the
// hour stays as it is: year 999, hour 10 and 5 ms give 02/09/0999 10:07:08.0005, and midnight
// gives 0:00:00.0000.
TEST_F(WriterTest, DateStampPadsEverythingButTheHour) {
    struct Case {
        WORD year, month, day, hour, minute, second, milliseconds;
        const wchar_t* stamp;
    };
    const Case cases[] = {
        {2024, 12, 31, 23, 59, 59, 999, L"12/31/2024 23:59:59.0999"},
        {2025, 1, 1, 0, 0, 0, 0, L"01/01/2025 0:00:00.0000"},
        {999, 2, 9, 10, 7, 8, 5, L"02/09/0999 10:07:08.0005"},
    };
    for (const Case& c : cases) {
        SYSTEMTIME time = {};
        time.wYear = c.year;
        time.wMonth = c.month;
        time.wDay = c.day;
        time.wHour = c.hour;
        time.wMinute = c.minute;
        time.wSecond = c.second;
        time.wMilliseconds = c.milliseconds;
        PinnedStamp stamp(time, 0xABCDEF01);
        logger_.Trace(L"d01", TraceWarning, L"x");
        const std::vector<std::wstring> lines = ReadLogLines(MainLog());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::wstring(c.stamp) + L" [ABCDEF01]\"d01\": Warning: x", lines.back());
    }
}

TEST_F(WriterTest, DirectStatementCarriesItsOwnContextInTheDebugLine) {
    PinnedStamp stamp(WorkedExampleTime(), 0x7);
    DebugOutputCapture debug;
    TraceContext context;
    FillTraceContext(&context, "TraceHelper", 1029, "CTraceHelper::SetActiveTraceLevel");
    EXPECT_EQ(0u, context.InstanceId);
    EXPECT_EQ(0x7u, context.ThreadId);
    // Goes to the writer without the logger, so the name, line and function in the debug line come
    // from this context. In a wide format of the Microsoft runtime, %S takes a narrow string.
    WriteTraceStatement(&context, L"zz9", TraceNone, L"value %d and %S", -12, "narrow");
    const std::vector<std::wstring> lines = debug.Take();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(L"TraceHelper(1029) : 03/07/2024 9:05:03.0042 CTraceHelper::SetActiveTraceLevel(0)  [7]\"zz9\": None: "
              L"value -12 and narrow\r\n",
              lines[0]);
    EXPECT_EQ(L"03/07/2024 9:05:03.0042 [7]\"zz9\": None: value -12 and narrow", ReadLogLines(MainLog()).back());
}

// The mark depends on the file being empty, not on its first bytes: a missing or empty file gets
// FF FE and then the line, while a file that holds text is appended to as it is, even without a
// mark.
TEST_F(WriterTest, ByteOrderMarkOnlyAtTheStartOfAnEmptyFile) {
    PinnedStamp stamp(WorkedExampleTime(), 0x1);
    const std::wstring line = L"03/07/2024 9:05:03.0042 [1]\"b01\": Information: text\r\n";
    struct Case {
        const char* name;
        bool create;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };
    const std::vector<uint8_t> foreign = Utf16(L"no mark\r\n");
    std::vector<uint8_t> foreignThenLine = foreign;
    const std::vector<uint8_t> lineBytes = Utf16(line);
    foreignThenLine.insert(foreignThenLine.end(), lineBytes.begin(), lineBytes.end());
    std::vector<uint8_t> twoLines = WithByteOrderMark(line + line);
    const Case cases[] = {
        {"missing file", false, {}, WithByteOrderMark(line)},
        {"empty file", true, {}, WithByteOrderMark(line)},
        {"file without a mark", true, foreign, foreignThenLine},
        {"file with one line", true, WithByteOrderMark(line), twoLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(MainLog().c_str());
        if (c.create) WriteBytes(MainLog(), c.before.data(), c.before.size());
        logger_.Trace(L"b01", TraceInformation, L"text");
        EXPECT_EQ(c.after, ReadBytes(MainLog()));
    }
}

// The first six characters decide, in this exact case, with nothing in front and the colon
// included. Texts shorter than the prefix, such as Pat or an empty one, must count as no match.
TEST_F(WriterTest, OnlyMessagesStartingWithPatchColonReachThePatchLog) {
    struct Case {
        const wchar_t* message;
        bool patch;
    };
    const Case cases[] = {
        {L"Patch: User is logging off, record UI response as NONE.", true},
        {L"Patch:", true},
        {L"Patch:x", true},
        {L"Patch job message is empty, hiding patch dialog box.", false},
        {L"patch: lower case", false},
        {L"PATCH: upper case", false},
        {L"Patch; semicolon", false},
        {L" Patch: leading space", false},
        {L"Patch", false},
        {L"Pat", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.message));
        DeleteFileW(MainLog().c_str());
        DeleteFileW(PatchLog().c_str());
        // The text goes in through %s, so the routing has to look at the formatted message; the
        // format itself does not start with Patch:.
        logger_.Trace(L"r01", TraceInformation, L"%s", c.message);
        const std::vector<std::wstring> main = ReadLogLines(MainLog());
        ASSERT_EQ(1u, main.size());
        // Cut at the first quote, because the stamp in front of it is not pinned here and differs
        // from run to run.
        EXPECT_EQ(std::wstring(L"\"r01\": Information: ") + c.message,
                  main[0].substr(main[0].find(L'"')));
        if (c.patch) {
            EXPECT_EQ(ReadBytes(MainLog()), ReadBytes(PatchLog())) << "the same line, byte for byte";
        } else {
            EXPECT_FALSE(Exists(PatchLog()));
        }
    }
}

TEST_F(WriterTest, EmptyMessageEndsWithTheLevelName) {
    PinnedStamp stamp(WorkedExampleTime(), 0x1A2C);
    logger_.Trace(L"e01", TraceInformation, L"");
    EXPECT_EQ(WithByteOrderMark(L"03/07/2024 9:05:03.0042 [1A2C]\"e01\": Information: \r\n"), ReadBytes(MainLog()));
    EXPECT_FALSE(Exists(PatchLog()));
}

// The level in force here lets 0 to 5 through and drops 6 and above. A negative level passes the
// filter and is written under the name Error.
TEST_F(WriterTest, LevelFilterAndLevelNames) {
    struct Case {
        int32_t level;
        const wchar_t* name;  // null: dropped
    };
    const Case cases[] = {
        {0, L"None"},    {1, L"System"},  {2, L"Error"}, {3, L"Warning"}, {4, L"Information"},
        {5, L"Verbose"}, {6, nullptr},    {7, nullptr},  {100, nullptr},  {-1, L"Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DeleteFileW(MainLog().c_str());
        DeleteFileW(PatchLog().c_str());
        DebugOutputCapture debug;
        logger_.Trace(L"l01", c.level, L"Patch: level");
        if (c.name == nullptr) {
            EXPECT_FALSE(Exists(MainLog()));
            EXPECT_FALSE(Exists(PatchLog()));
            const std::vector<std::wstring> output = debug.Take();
            EXPECT_TRUE(output.empty()) << "a filtered statement leaves no trace at all: "
                                        << (output.empty() ? "" : Narrow(output[0]));
        } else {
            const std::vector<std::wstring> lines = ReadLogLines(MainLog());
            ASSERT_EQ(1u, lines.size());
            EXPECT_NE(std::wstring::npos, lines[0].find(std::wstring(L"\"l01\": ") + c.name + L": Patch: level"));
            EXPECT_EQ(1u, debug.Take().size());
        }
    }
}

// A change of the active level takes effect on a logger already running: g01 is written at Debug,
// and g02 is dropped after the switch to Verbose.
TEST_F(WriterTest, DebugLevelWritesDebugStatements) {
    g_diagnostics.ActiveTraceLevel.store(TraceDebug);
    logger_.Trace(L"g01", TraceDebug, L"seen at Debug");
    g_diagnostics.ActiveTraceLevel.store(TraceVerbose);
    logger_.Trace(L"g02", TraceDebug, L"not seen at Verbose");
    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\"g01\": Debug: seen at Debug"));
}

// Calls the writer directly after Shutdown. Readiness counts before the level filter: level 6,
// which a running writer drops silently, gives the same notice as 0, 2 and 5, and nothing reaches
// a file.
TEST_F(WriterTest, NotReadyWriterOnlyTellsTheDebugger) {
    logger_.Shutdown();
    DebugOutputCapture debug;
    for (int32_t level : {0, 2, 5, 6}) {
        TraceContext context;
        FillTraceContext(&context, "AgentUiLogger", 107, "CAgentUiLogger::TraceInternal");
        WriteTraceStatement(&context, L"n01", level, L"Patch: never written");
        const std::vector<std::wstring> lines = debug.Take();
        ASSERT_EQ(1u, lines.size()) << level;
        EXPECT_EQ(L"Logging/Diagnostic system not ready or was shutdown", lines[0]);
    }
    EXPECT_FALSE(Exists(MainLog()));
    EXPECT_FALSE(Exists(PatchLog()));
}

TEST_F(WriterTest, OverlongTokenDropsTheStatementWithItsLabel) {
    // The statement prefix has room for 64 characters: with the longest thread id and level name a
    // 36-character token still fits.
    PinnedStamp stamp(WorkedExampleTime(), 0xFFFFFFFF);
    DebugOutputCapture debug;
    // From the bracket on, [FFFFFFFF] has 10 characters, the quoted token 38 and the level name
    // with its colons and spaces 15, together 63, which leaves one of the 64 for a terminator. A
    // 37th token character takes that last place.
    const std::wstring fits(36, L't');
    logger_.Trace(fits.c_str(), TraceInformation, L"fits");
    const std::wstring tooLong(37, L't');
    logger_.Trace(tooLong.c_str(), TraceInformation, L"dropped");
    const std::vector<std::wstring> output = debug.Take();
    ASSERT_EQ(2u, output.size());
    EXPECT_EQ(L"Suffix[Log]", output[1]);
    const std::vector<std::wstring> lines = ReadLogLines(MainLog());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"\"" + fits + L"\": Information: fits"));
}

// The debug line of a statement through the logger is the debug prefix, the message and CR LF;
// EnsureTraceBuffers is asked for prefix + message + 3 characters.
class BufferGrowthTest : public WriterTest {
protected:
    // Measures the prefix by writing a one-character message and taking off 3 characters, the x
    // and CR LF. The length holds for a three-character token at the same level, as WriteNeeding
    // uses.
    size_t DebugPrefixLength() {
        DebugOutputCapture debug;
        logger_.Trace(L"bg0", TraceInformation, L"x");
        const std::vector<std::wstring> lines = debug.Take();
        // An EXPECT, because ASSERT cannot be used in a function that returns a value; the 0
        // returned on failure is stopped by the caller's ASSERT_GT.
        EXPECT_EQ(1u, lines.size());
        return lines.empty() ? 0 : lines[0].size() - 3;
    }
    // Writes a statement that asks for exactly `needed` characters and checks it arrived whole.
    void WriteNeeding(uint32_t needed, size_t prefix) {
        // Here the 3 stands for CR LF and the terminator: with a prefix of 100, a need of 1024
        // gives a message of 921 characters. A need below prefix + 3 would wrap the unsigned
        // subtraction.
        const size_t messageLength = needed - prefix - 3;
        std::wstring message;
        for (size_t i = 0; i < messageLength; ++i) message.push_back(static_cast<wchar_t>(L'a' + i % 26));
        logger_.Trace(L"bg1", TraceInformation, L"%s", message.c_str());
        const std::vector<std::wstring> lines = ReadLogLines(MainLog());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(L"\"bg1\": Information: " + message, lines.back().substr(lines.back().find(L'"')));
    }
};

TEST_F(BufferGrowthTest, BuffersGrowInSteps_of1024AboveTheNeed) {
    const size_t prefix = DebugPrefixLength();
    ASSERT_GT(prefix, 0u);
    const uint32_t start = g_diagnostics.BufferCapacity;
    ASSERT_EQ(0u, start % 1024);
    ASSERT_GT(start, prefix + 3);

    struct Step {
        uint32_t needed;
        uint32_t capacity;
    };
    const Step steps[] = {
        {start - 1, start},           // the debug line and its terminator fit with room to spare
        {start, start},               // exactly fills the buffers
        {start + 1, start + 1024},    // one more: the next multiple of 1024 above the need
        {start + 1024, start + 1024}, // fills the grown buffers exactly
        {start + 1025, start + 2048},
        {start + 1500, start + 2048},
        {start + 2049, start + 3072},
    };
    // The order of the rows matters, since the capacity carries over from row to row. The buffers
    // grow only when the need is above it: from 1024, a need of 1025 gives 2048, 2048 changes
    // nothing and 2049 gives 3072.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.needed);
        WriteNeeding(step.needed, prefix);
        EXPECT_EQ(step.capacity, g_diagnostics.BufferCapacity);
    }
}

// The buffers belong to the process, so start is whatever earlier tests left, or 0 if none has
// written yet.
TEST(EnsureTraceBuffers, NeverShrinksAndAlwaysExceedsTheNeed) {
    const uint32_t start = g_diagnostics.BufferCapacity;
    EXPECT_TRUE(EnsureTraceBuffers(1));
    EXPECT_EQ(start == 0 ? 1024u : start, g_diagnostics.BufferCapacity);
    const uint32_t now = g_diagnostics.BufferCapacity;
    EXPECT_TRUE(EnsureTraceBuffers(now * 4));
    // A need that is itself a multiple of 1024 still gets one step more: 1024 * 4 = 4096 gives
    // 5120.
    EXPECT_EQ(now * 4 + 1024, g_diagnostics.BufferCapacity);
    EXPECT_TRUE(EnsureTraceBuffers(10));
    EXPECT_EQ(now * 4 + 1024, g_diagnostics.BufferCapacity);
    // Rounding 4294967295 up to the next multiple of 1024 gives 2^32, which a 32-bit capacity
    // cannot hold; the refusal must leave the capacity as it was.
    EXPECT_FALSE(EnsureTraceBuffers(UINT32_MAX)) << "no capacity above 4 G characters exists";
    EXPECT_EQ(now * 4 + 1024, g_diagnostics.BufferCapacity);
}

}  // namespace
