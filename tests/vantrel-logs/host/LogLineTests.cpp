/*
 * Checks how raw log bytes become fields and how a user's level and time arguments are read. Bytes
 * go through Utf16Lines, which hands each decoded line to a callback; ParseLogLine takes such a
 * line, without its CR LF, and gives back time, thread, token, level and text, or nothing.
 * ParseLevel and ParseTimeBound read the arguments. Nearly every test walks a table of inputs with
 * expected results, so a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogFixture.h"
#include "LogLine.h"
#include "Utf16Lines.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

// The four digits after the point are a count of milliseconds, not a decimal fraction: "0042" is
// 42 ms and prints as ".042". The thread is read as hexadecimal.
TEST(LogLineParse, TheWritersWorkedExample) {
    auto r = ParseLogLine("03/07/2024 9:05:03.0042 [1A2C]\"00c\": Information: Sample statement text");
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // on an empty one.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time.Iso8601(), "2024-03-07T09:05:03.042");
    EXPECT_EQ(r->thread, 0x1A2Cu);
    EXPECT_EQ(r->token, "00c");
    EXPECT_EQ(r->level, 4);
    EXPECT_EQ(r->text, "Sample statement text");
}

// The thread field runs from one hex digit to eight, which just fills 32 bits. The text may be
// empty, but the space after the level's colon is still there in that row. A level name that turns
// up later in the text changes nothing: the first one that fits decides, so "Warning: Level:
// Error: inside" is level 3.
TEST(LogLineParse, FieldsAtTheirEdges) {
    struct Case {
        const char* line;
        const char* iso;
        uint32_t thread;
        const char* token;
        int level;
        const char* text;
    } cases[] = {
        {"12/31/2023 23:59:59.0999 [FFFFFFFF]\"1uv\": Error: x", "2023-12-31T23:59:59.999", 0xFFFFFFFF, "1uv", 2, "x"},
        {"01/01/2024 0:00:00.0000 [0]\"0\": None: ", "2024-01-01T00:00:00.000", 0, "0", 0, ""},
        // The crash statements carry line feeds inside their text.
        {"02/29/2024 10:11:12.0013 [4]\"1uu\": Error: Reason\n\n", "2024-02-29T10:11:12.013", 4, "1uu", 2, "Reason\n\n"},
        // A token with the separator inside is taken up to the separator before a level name.
        {"03/07/2024 9:05:03.0042 [A]\"a\": b\": Debug: t: u", "2024-03-07T09:05:03.042", 10, "a\": b", 6, "t: u"},
        {"03/07/2024 9:05:03.0042 [A]\"tok\": Warning: Level: Error: inside", "2024-03-07T09:05:03.042", 10, "tok", 3,
         "Level: Error: inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = ParseLogLine(c.line);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->time.Iso8601(), c.iso);
        EXPECT_EQ(r->thread, c.thread);
        EXPECT_EQ(r->token, c.token);
        EXPECT_EQ(r->level, c.level);
        EXPECT_EQ(r->text, c.text);
    }
}

// Having the right shape is not enough. 30 February has valid digits but is no date, and 1000 fits
// the four-digit field but is past 999 ms. A level name must be whole and followed by a colon, so
// "Informational" does not pass as "Information".
TEST(LogLineParse, LinesThatAreNotStatements) {
    for (const char* line : {
             "",
             "garbage",
             "3/07/2024 9:05:03.0042 [1A2C]\"00c\": Information: one-digit month",
             "03/07/2024 09:05:03.042 [1A2C]\"00c\": Information: three-digit milliseconds",
             "13/07/2024 9:05:03.0042 [1A2C]\"00c\": Information: month 13",
             "02/30/2024 9:05:03.0042 [1A2C]\"00c\": Information: 30 February",
             "03/07/2024 24:05:03.0042 [1A2C]\"00c\": Information: hour 24",
             "03/07/2024 9:05:03.1000 [1A2C]\"00c\": Information: 1000 ms",
             "03/07/2024 9:05:03.0042 [1a2c]\"00c\": Information: lower-case thread",
             "03/07/2024 9:05:03.0042 [123456789]\"00c\": Information: nine hex digits",
             "03/07/2024 9:05:03.0042 []\"00c\": Information: no thread",
             "03/07/2024 9:05:03.0042 [1A2C]\"00c\": Informational: not a level",
             "03/07/2024 9:05:03.0042 [1A2C]\"00c\": Information",
             "03/07/2024 9:05:03.0042 [1A2C]00c: Information: no quotes",
         }) {
        EXPECT_FALSE(ParseLogLine(line)) << line;
    }
}

// Names match in any letter case but must be complete, so "Info" fails. Numbers stop at 6.
TEST(LevelsAndBounds, LevelByNameOrNumber) {
    EXPECT_EQ(ParseLevel("warning"), 3);
    EXPECT_EQ(ParseLevel("ERROR"), 2);
    EXPECT_EQ(ParseLevel("6"), 6);
    EXPECT_EQ(ParseLevel("Information"), 4);
    EXPECT_FALSE(ParseLevel("7"));
    EXPECT_FALSE(ParseLevel("Info"));
    EXPECT_FALSE(ParseLevel(""));
    EXPECT_EQ(LevelName(42), "Error");  // the writer prints any other number as Error
}

// Every form --since and --until take, read against one "now": 2024-03-01 00:04:30.250 local time,
// so that "-10m" and "yesterday" cross a day's end, a month's end and a leap day.
TEST(LevelsAndBounds, TimeBoundsFillWhatTheyLeaveOut) {
    // ParseTimeBound gets "now" as an argument, so these results do not depend on the clock. The
    // upper flag fills only the parts left out: "2024-03-07 09:05" becomes 09:05:00.000 as a lower
    // bound and 09:05:59.999 as an upper one, while "-10m" is a full instant and comes out the
    // same for both. In the dashed form the fraction is decimal, so ".5" is 500 ms.
    LocalTime now;
    now.year = 2024, now.month = 3, now.day = 1, now.hour = 0, now.minute = 4, now.second = 30, now.millis = 250;
    struct Case {
        const char* text;
        bool upper;
        const char* iso;
    } cases[] = {
        {"2024-03-07", false, "2024-03-07T00:00:00.000"},
        {"2024-03-07", true, "2024-03-07T23:59:59.999"},
        {"2024-03-07 09:05", false, "2024-03-07T09:05:00.000"},
        {"2024-03-07T9:05", true, "2024-03-07T09:05:59.999"},
        {"2024-03-07 09:05:03", true, "2024-03-07T09:05:03.999"},
        {"2024-03-07 09:05:03.5", false, "2024-03-07T09:05:03.500"},
        {"2024-03-07 09:05:03.042", true, "2024-03-07T09:05:03.042"},
        // The log's own stamp, pasted: four digits count milliseconds, as the writer prints them.
        {"12/16/2026 0:35:12.0206", false, "2026-12-16T00:35:12.206"},
        {"12/16/2026 0:35:12.0206", true, "2026-12-16T00:35:12.206"},
        {"12/16/2026 0:35", true, "2026-12-16T00:35:59.999"},
        {"12/16/2026", false, "2026-12-16T00:00:00.000"},
        {"12/16/2026", true, "2026-12-16T23:59:59.999"},
        // Relative to now.
        {"now", false, "2024-03-01T00:04:30.250"},
        {"-10m", false, "2024-02-29T23:54:30.250"},
        {"-10m", true, "2024-02-29T23:54:30.250"},
        {"-30s", false, "2024-03-01T00:04:00.250"},
        {"-2h", false, "2024-02-29T22:04:30.250"},
        {"-366d", false, "2023-03-01T00:04:30.250"},
        {"today", false, "2024-03-01T00:00:00.000"},
        {"today", true, "2024-03-01T23:59:59.999"},
        {"yesterday", false, "2024-02-29T00:00:00.000"},
        {"yesterday", true, "2024-02-29T23:59:59.999"},
        // A time alone is today's.
        {"9:05", false, "2024-03-01T09:05:00.000"},
        {"09:05", true, "2024-03-01T09:05:59.999"},
        {"23:59:59.9", false, "2024-03-01T23:59:59.900"},
    };
    for (const Case& c : cases) {
        auto t = ParseTimeBound(c.text, c.upper, now);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->Iso8601(), c.iso) << c.text << (c.upper ? " (upper)" : "");
    }
    // Near misses of accepted forms. The "T" separator belongs to the dashed date only, keywords
    // are case-sensitive, and minutes need two digits, so "9:5" fails where "9:05" passes. Going
    // back 999999 days, about 2,738 years, would land before year 1.
    for (const char* bad : {"07/03/2024x", "7/03/2024", "2024-3-07", "2024-02-30", "2024-03-07 25:00",
                            "2024-03-07 09:05:03.1234", "12/16/2026 0:35:12.1000", "2024-03-07 09", "12/16/2026T0:35",
                            "tomorrow", "Today", "-10", "-m", "-10y", "-1000000d", "10m", "-10m ago", "9", "9:5",
                            "24:00", "", " 9:05", "-999999d"})
        EXPECT_FALSE(ParseTimeBound(bad, false, now)) << bad;
}

// Feeds the bytes in runs of the given size, the last one possibly shorter, and copies each line
// into a string of its own. The size must be above zero or the loop would not advance.
std::vector<std::string> Split(const std::string& bytes, size_t piece, Utf16Lines** keep = nullptr) {
    std::vector<std::string> lines;
    Utf16Lines splitter([&](std::string_view line) { lines.emplace_back(line); });
    for (size_t i = 0; i < bytes.size(); i += piece)
        splitter.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + i, std::min(piece, bytes.size() - i));
    // Feed cannot know that no more bytes will come, so a last line without CR LF, like "last"
    // below, depends on this call.
    splitter.Finish();
    (void)keep;
    return lines;
}

// Size 1 and the odd sizes cut through 16-bit units; size 2 keeps units whole but parts each
// surrogate pair and each CR from its LF. 4096 takes the whole input at once, as the reference.
TEST(Utf16Decoding, PiecesOfAnySizeGiveTheSameLines) {
    // Non-ASCII text, a character outside the BMP (a surrogate pair), a bare LF and a bare CR
    // inside lines, and a last line without CR LF.
    std::string text = "Zürich ☃ 😀\r\nline with\nLF and \r CR\r\n\r\nlast";
    // Only CR LF together ends a line, two in a row give an empty line, and the byte order mark
    // does not show up in the first line.
    std::vector<std::string> expected = {"Zürich ☃ 😀", "line with\nLF and \r CR", "", "last"};
    std::string bytes = Utf16(text);
    for (size_t piece : {1, 2, 3, 5, 7, 4096}) EXPECT_EQ(Split(bytes, piece), expected) << "piece " << piece;
}

// A rejected input leaves the other findings unset, even the single byte, which is not reported as
// an odd one. The strings holding zero bytes need their explicit lengths, or they would be cut at
// the first zero. The literal "\x00\xD8" stands apart from "a" because a hex escape would
// otherwise swallow that letter as another digit.
TEST(Utf16Decoding, WhatIsNotALogIsRejectedOrNoted) {
    struct Case {
        std::string bytes;
        bool rejected;
        bool missingMark;
        bool oddByte;
        uint64_t invalid;
    } cases[] = {
        {std::string("03/07", 5), true, false, false, 0},                  // UTF-8 text
        {std::string("\xEF\xBB\xBF" "abc", 6), true, false, false, 0},    // UTF-8 with its mark
        {std::string("\xFE\xFF\0a", 4), true, false, false, 0},            // big-endian
        {std::string("\x01", 1), true, false, false, 0},                   // one byte
        {Utf16("ab\r\n", false), false, true, false, 0},                   // a log without its mark
        {Utf16("ab") + "c", false, false, true, 0},                        // half a character at the end
        {Utf16("") + std::string("\x00\xD8" "a\x00", 4), false, false, false, 1},  // lone high surrogate
        {Utf16("") + std::string("\x00\xDC", 2), false, false, false, 1},          // lone low surrogate
    };
    for (const Case& c : cases) {
        Utf16Lines splitter([](std::string_view) {});
        splitter.Feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // The findings are read after this call, since half a character or a high surrogate at the
        // very end is known to be incomplete only once the input is over.
        splitter.Finish();
        EXPECT_EQ(splitter.Rejected(), c.rejected);
        EXPECT_EQ(splitter.MissingByteOrderMark(), c.missingMark);
        EXPECT_EQ(splitter.OddByteAtEnd(), c.oddByte);
        EXPECT_EQ(splitter.InvalidUnits(), c.invalid);
    }
}

}  // namespace
