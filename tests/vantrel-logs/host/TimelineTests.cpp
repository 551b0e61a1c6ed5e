// show, export and --follow over folders made like the product's: live log plus archives.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include "LogFixture.h"
#include "Timeline.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

// Builds the writer's stamp: the hour has no leading zero and the milliseconds fill four digits.
// Stamp(12, 31, 2023, 23, 59, 59, 999) gives "12/31/2023 23:59:59.0999", which the filters know as
// 23:59:59.999.
std::string Stamp(int month, int day, int year, int hour, int minute, int second = 0, int millis = 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %d:%02d:%02d.%04d", month, day, year, hour, minute, second,
                  millis);
    return buffer;
}

// Rotations at the year's end, across midnight, and twice within one minute (the second archive
// of a minute replaces the first, as the writer names them to the minute).
class RotatedFolder : public ::testing::Test {
protected:
    void SetUp() override { Populate(folder.path()); }
    // Static and with the folder as a parameter, so that a test can also fill further folders of
    // its own before it damages them.
    static void Populate(const fs::path& dir) {
        // Joins the lines into one text and compresses it as a whole, the way a full log becomes
        // one archive.
        auto Archive = [&](const std::string& name, const std::vector<std::string>& lines) {
            std::string text;
            for (const std::string& l : lines) text += l;
            Compress(Utf16(text), dir / name);
        };
        // The digits of an archive's name are month, day, year, hour and minute: 1231232358 is
        // 12/31/2023 23:58. Tokens run a01 to a07 in the order of time, so the expected lists in
        // the tests can be read as an order.
        Archive("Archive.1231232358.txt.7z", {Line(Stamp(12, 31, 2023, 23, 58, 1), "a01", "Information", "one")});
        Archive("Archive.1231232359.txt.7z", {Line(Stamp(12, 31, 2023, 23, 59, 59, 999), "a02", "Warning", "two")});
        Archive("Archive.0101240000.txt.7z", {Line(Stamp(1, 1, 2024, 0, 0, 1), "a03", "Error", "three", "BEEF")});
        Archive("Archive.0101240905.txt.7z", {Line(Stamp(1, 1, 2024, 9, 5, 1), "a04", "Verbose", "four"),
                                              Line(Stamp(1, 1, 2024, 9, 5, 2), "a05", "Debug", "five")});
        // The live log continues in the same minute as the last archive.
        WriteBytes(dir / "VAgentUiLog.txt",
                   Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Information", "six: Patch: no") +
                         Line(Stamp(1, 1, 2024, 9, 5, 4), "a07", "Information", "Patch: seven")));
        // The patch log has an archive of its own under a prefixed name. Its token p01 occurs
        // nowhere else, so its showing up in the main timeline would be noticed.
        Archive("Patch.Archive.0101240000.txt.7z", {Line(Stamp(1, 1, 2024, 0, 0, 2), "p01", "Information", "Patch: p1")});
        WriteBytes(dir / "PatchLog.txt",
                   Utf16(Line(Stamp(1, 1, 2024, 9, 5, 4), "a07", "Information", "Patch: seven")));
        // Neither a live log nor an archive by its name, so a run over the folder must pass it by
        // without a message.
        WriteBytes(dir / "unrelated.txt", "not a log");
    }
public:
    // Turns the tool's text output back into tokens by parsing every printed line, so it also
    // checks that the lines are still valid statements. A line that does not parse is kept whole
    // behind a "?", which lets a test expect it by its text. It is public because tests outside
    // this fixture call it too.
    static std::vector<std::string> Tokens(const ToolRun& run) {
        std::vector<std::string> tokens;
        for (const std::string& line : run.OutLines()) {
            auto record = ParseLogLine(line);
            tokens.push_back(record ? record->token : "?" + line);
        }
        return tokens;
    }

protected:
    TempFolder folder;
};

TEST_F(RotatedFolder, ShowsArchivesOldestFirstThenTheLiveLog) {
    ToolRun run = RunTool({"show", folder.str()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Sorting the names as text would fail here: they start with the month, so 0101240000 of
    // January 2024 would come before 1231232358 of December 2023. The year has to be compared
    // first.
    EXPECT_EQ(Tokens(run), (std::vector<std::string>{"a01", "a02", "a03", "a04", "a05", "a06", "a07"}));
    // The lines are printed exactly as written, in UTF-8 without CR.
    EXPECT_EQ(run.OutLines()[2], "01/01/2024 0:00:01.0000 [BEEF]\"a03\": Error: three");
}

TEST_F(RotatedFolder, PatchShowsThePatchLogAndItsArchives) {
    ToolRun run = RunTool({"show", "--patch", folder.str()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The statement a07 is in both logs with the same time and text; with --patch it must come
    // from the patch log, after the line of the patch archive.
    EXPECT_EQ(Tokens(run), (std::vector<std::string>{"p01", "a07"}));
}

TEST_F(RotatedFolder, EveryFilter) {
    // Different options narrow each other, while a repeated --grep, --token or --thread widens the
    // choice. An end time covers the whole unit it names: "9:05" still takes in a07 at 9:05:04,
    // and a bare date its whole day. Level 5 is Verbose, so it drops the Debug line a05 alone.
    // Lines whose thread is not given have 1A2C, and 1*4096 + 10*256 + 2*16 + 12 is the 6700 that
    // matches them. A filter that leaves nothing is no failure: the exit code stays 0.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> tokens;
    } cases[] = {
        {{"--since", "2024-01-01"}, {"a03", "a04", "a05", "a06", "a07"}},
        {{"--until", "2023-12-31"}, {"a01", "a02"}},  // a day alone takes in the whole day
        {{"--since", "2023-12-31 23:59:59.999", "--until", "2024-01-01 00:00:01"}, {"a02", "a03"}},
        {{"--until", "2024-01-01 9:05"}, {"a01", "a02", "a03", "a04", "a05", "a06", "a07"}},
        {{"--since", "2024-01-01T09:05:02", "--until", "2024-01-01 09:05:03"}, {"a05", "a06"}},
        {{"--level", "Warning"}, {"a02", "a03"}},
        {{"--level", "5"}, {"a01", "a02", "a03", "a04", "a06", "a07"}},
        {{"--level", "none"}, {}},
        {{"--token", "a02"}, {"a02"}},
        {{"--token", "a02,a05", "--token", "a07"}, {"a02", "a05", "a07"}},
        {{"--thread", "beef"}, {"a03"}},
        {{"--grep", "Patch:"}, {"a06", "a07"}},
        {{"--grep", "patch:"}, {}},
        {{"--level", "Information", "--grep", "e", "--since", "2024-01-01"}, {"a03", "a07"}},
        // Given twice, a text or a thread takes in lines of either.
        {{"--grep", "seven", "--grep", "one"}, {"a01", "a07"}},
        {{"--thread", "BEEF", "--thread", "1a2c", "--level", "Warning"}, {"a02", "a03"}},
        // The trace viewer's decimal id; digits alone are read both ways (6700 is 0x1A2C).
        {{"--thread", "48879"}, {"a03"}},
        {{"--thread", "0xbeef"}, {"a03"}},
        {{"--thread", "6700"}, {"a01", "a02", "a04", "a05", "a06", "a07"}},
        // Regular expressions, letter case ignored on request, and the lines they leave out.
        {{"--grep", "^six|seven$"}, {"a06", "a07"}},
        {{"--grep", "^Patch"}, {"a07"}},
        {{"--grep", "PATCH:", "-i"}, {"a06", "a07"}},
        {{"--ignore-case", "--grep", "t[wh]"}, {"a02", "a03"}},
        {{"--grep-not", "Patch"}, {"a01", "a02", "a03", "a04", "a05"}},
        {{"--grep", "Patch", "--grep-not", "^six"}, {"a07"}},
        {{"--grep-not", "o", "--grep-not", "e"}, {}},
        // A level alone, or this level and worse.
        {{"--level", "=Warning"}, {"a02"}},
        {{"--level", "=information"}, {"a01", "a06", "a07"}},
        {{"--level", "=5"}, {"a04"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The folder follows the options, so each case also shows that no option's value is taken
        // for the folder or the other way round.
        args.push_back(folder.str());
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Tokens(run), c.tokens) << ::testing::PrintToString(c.options);
    }
}

// A single file a user sent, renamed as mail and downloads rename them, is read alone.
TEST_F(RotatedFolder, ASingleLogOrArchiveIsReadAlone) {
    // The copies go to a folder of their own, where nothing else could add lines: a file given by
    // its path must bring just its own statements.
    TempFolder sent;
    fs::copy_file(folder.path() / "VAgentUiLog.txt", sent.path() / "VAgentUiLog (1).txt");
    fs::copy_file(folder.path() / "Archive.0101240905.txt.7z", sent.path() / "from user.TXT.7Z");
    // The kind of file has to be recognised from names the writer would not give: a live log with
    // " (1)" in it, and an archive that has lost its time stamp and has its extension in capitals.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> tokens;
    } cases[] = {
        {{"show", (sent.path() / "VAgentUiLog (1).txt").string()}, {"a06", "a07"}},
        {{"show", "--level", "Verbose", (sent.path() / "from user.TXT.7Z").string()}, {"a04"}},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Tokens(run), c.tokens) << ::testing::PrintToString(c.args);
    }
    ToolRun cmtrace = RunTool({"export", "--cmtrace", (sent.path() / "from user.TXT.7Z").string()});
    EXPECT_EQ(cmtrace.exitCode, 0) << cmtrace.err;
    EXPECT_EQ(cmtrace.OutLines().size(), 2u);
    ToolRun summary = RunTool({"summary", (sent.path() / "VAgentUiLog (1).txt").string(), folder.str()});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.OutLines().at(1).find("\tok\t"), std::string::npos) << summary.out;
    // Not a log: said, and nothing read.
    ToolRun other = RunTool({"show", (folder.path() / "unrelated.txt").string()});
    EXPECT_EQ(other.exitCode, 4);
    EXPECT_NE(other.err.find("unrelated.txt"), std::string::npos) << other.err;
    // Following needs a folder, because a rotation shows itself by files beside the live log; a
    // single file is refused as wrong usage.
    EXPECT_EQ(RunTool({"show", "--follow", (sent.path() / "VAgentUiLog (1).txt").string()}).exitCode, 1);
}

// Times relative to the clock the command is given (set here), and the log's stamp pasted.
TEST_F(RotatedFolder, TimesCountFromTheCommandsClock) {
    vlogs::Environment environment;
    // The command's clock stands at 2024-01-01 9:06:02, so the expected tokens do not depend on
    // the day the test runs.
    environment.now = [] {
        LocalTime t;
        t.year = 2024, t.month = 1, t.day = 1, t.hour = 9, t.minute = 6, t.second = 2;
        return t;
    };
    // A minute back from 9:06:02 is 9:05:02, exactly the time of a05, and the limit itself is
    // included. An hour back as an end is 8:06:02, after a03 and before a04. A time without a date
    // means today, "yesterday" as an end covers that whole day, and "now" lies after the last
    // line, so nothing is left.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> tokens;
    } cases[] = {
        {{"--since", "-1m"}, {"a05", "a06", "a07"}},
        {{"--since", "-1d", "--until", "-1h"}, {"a01", "a02", "a03"}},
        {{"--since", "yesterday", "--until", "0:00:01"}, {"a01", "a02", "a03"}},
        {{"--since", "today"}, {"a03", "a04", "a05", "a06", "a07"}},
        {{"--until", "yesterday"}, {"a01", "a02"}},
        {{"--since", "01/01/2024 9:05:02.0000", "--until", "9:05:03"}, {"a05", "a06"}},
        {{"--since", "now"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(folder.str());
        std::ostringstream out, err;
        ToolRun run;
        // RunCommand is called directly because the clock is handed over in the environment. The
        // output is put into a ToolRun so that Tokens can read it.
        run.exitCode = RunCommand(args, out, err, environment);
        run.out = out.str();
        EXPECT_EQ(run.exitCode, 0) << err.str();
        EXPECT_EQ(Tokens(run), c.tokens) << ::testing::PrintToString(c.options);
    }
}

// On a terminal what --grep found is marked in colour, in the statement's text only; the escape
// sequences are the tool's own, the log's controls stay escaped.
TEST_F(RotatedFolder, MatchesAreHighlightedOnATerminalOnly) {
    WriteBytes(folder.path() / "VAgentUiLog.txt",
               Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Information", "Patch 0 seven \x1b]0;title\x07 Patch")));
    // The colour flag stands in for a terminal, since the output goes to a string stream here. The
    // folder is read anew on each call, with the live log written above.
    auto Show = [&](std::vector<std::string> options, bool colour) {
        std::vector<std::string> args = {"show"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(folder.str());
        std::ostringstream out, err;
        vlogs::Environment environment;
        environment.colour = colour;
        EXPECT_EQ(RunCommand(args, out, err, environment), 0) << err.str();
        return out.str();
    };
    const std::string on = "\x1b[1;31m", off = "\x1b[0m";
    // The start time leaves one line, a06. Both patterns are marked, but the zeros in the stamp
    // are not, nor is the 0 in the printed "\x07": the search runs over the statement's raw text,
    // and the control characters are spelled out afterwards. The 0 after the escaped "\x1b]" is a
    // real character of the text and is marked.
    EXPECT_EQ(Show({"--grep", "Patch|0", "--grep", "sev", "--since", "2024-01-01 09:05:03"}, true),
              "01/01/2024 9:05:03.0000 [1A2C]\"a06\": Information: " + on + "Patch" + off + " " + on + "0" + off +
                  " " + on + "sev" + off + "en \\x1b]" + on + "0" + off + ";title\\x07 " + on + "Patch" + off + "\n");
    // Not piped, not with --json, not without a --grep.
    std::string plain = Show({"--grep", "Patch"}, false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(Show({"--grep", "Patch", "--json"}, true).find('\x1b'), std::string::npos);
    // Lines kept by --grep-not hold no match to point at, so even with colour on no escape
    // sequence may appear.
    EXPECT_EQ(Show({"--grep-not", "Patch"}, true).find('\x1b'), std::string::npos);
    EXPECT_NE(Show({"--grep", "patch", "-i"}, true).find("Information: " + on + "Patch" + off), std::string::npos);
}

TEST_F(RotatedFolder, JsonLinesReadByAJsonParser) {
    // A text with every character JSON must escape.
    WriteBytes(folder.path() / "VAgentUiLog.txt",
               Utf16(Line(Stamp(1, 1, 2024, 9, 6), "q\"t", "Error", "quote \" backslash \\ tab \t bell \x07 ü\n\n")));
    ToolRun run = RunTool({"show", "--json", folder.str()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The output is written after the run, so it cannot be among the files that run read. Of the
    // six rows expected, five come from the archives and the last from the rewritten live log.
    fs::path out = folder.path() / "out.jsonl";
    WriteBytes(out, run.out);
    // Python's own JSON parser reads every line back; the last one must give the fields exactly.
    std::string script =
        "import json,sys\n"
        "rows=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n"
        "assert len(rows)==6, len(rows)\n"
        "last=rows[-1]\n"
        "assert last=={'time':'2024-01-01T09:06:00.000','thread':'1A2C','token':'q\"t','level':'Error',"
        "'text':'quote \" backslash \\\\ tab \\t bell \\x07 \\u00fc\\n\\n','source':'VAgentUiLog.txt'}, last\n"
        "assert rows[0]=={'time':'2023-12-31T23:58:01.000','thread':'1A2C','token':'a01','level':'Information',"
        "'text':'one','source':'Archive.1231232358.txt.7z'}, rows[0]\n";
    // The script goes into a file rather than onto the command line, because its many quotes and
    // backslashes would have to be escaped for the shell as well.
    fs::path check = folder.path() / "check.py";
    WriteBytes(check, script);
    EXPECT_EQ(std::system(("python3 '" + check.string() + "' '" + out.string() + "'").c_str()), 0);
}

TEST_F(RotatedFolder, CmTraceLinesCarryTimeDateAndType) {
    ToolRun run = RunTool({"export", "--cmtrace", folder.str()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = run.OutLines();
    ASSERT_EQ(lines.size(), 7u);
    // The whole line has to fit this pattern. Its groups are, in order: the text, the time, the
    // date as month-day-year, the component, the type, the thread and the file.
    std::regex format(
        R"re(<!\[LOG\[(.*)\]LOG\]!><time="(\d\d:\d\d:\d\d\.\d\d\d)\+000" date="(\d\d-\d\d-\d{4})" component="([^"]*)" context="" type="([123])" thread="(\d+)" file="([^"]*)">)re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[2], m, format)) << lines[2];
    EXPECT_EQ(m[1], "three");
    EXPECT_EQ(m[2], "00:00:01.000");
    EXPECT_EQ(m[3], "01-01-2024");
    EXPECT_EQ(m[4], "a03");
    EXPECT_EQ(m[5], "3");  // Error
    EXPECT_EQ(m[6], "48879");  // thread BEEF in decimal
    EXPECT_EQ(m[7], "Archive.0101240000.txt.7z");
    std::vector<std::string> types;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        types.push_back(m[5]);
    }
    // Information, Warning, Error, Verbose, Debug, Information, Information.
    EXPECT_EQ(types, (std::vector<std::string>{"1", "2", "3", "1", "1", "1", "1"}));
}

// Each run of the prompt states its zone; the trace viewer gets that bias for the run's lines.
TEST(CmTraceExport, EachRunsLinesCarryTheZoneItStated) {
    // Two zones east and west of UTC and then UTC itself, with lines before and after each
    // statement, show from which line on a zone applies.
    TempFolder folder;
    WriteBytes(folder.path() / "VAgentUiLog.txt",
               Utf16(Line(Stamp(1, 1, 2024, 9, 0), "a", "Information", "before any zone") +
                     Line(Stamp(1, 1, 2024, 9, 1), "8j3", "Information", "Timezone is (UTC-05:00)") +
                     Line(Stamp(1, 1, 2024, 9, 2), "b", "Information", "New York") +
                     Line(Stamp(1, 1, 2024, 9, 3), "8j3", "Information", "Timezone is (UTC+05:30)") +
                     Line(Stamp(1, 1, 2024, 9, 4), "c", "Information", "Kolkata") +
                     Line(Stamp(1, 1, 2024, 9, 5), "8j3", "Information", "Timezone is UTC") +
                     Line(Stamp(1, 1, 2024, 9, 6), "d", "Information", "London")));
    ToolRun run = RunTool({"export", "--cmtrace", folder.str()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> biases;
    // The bias is three digits with a sign, directly after the milliseconds.
    std::regex time(R"re(time="\d\d:\d\d:\d\d\.\d\d\d([+-]\d\d\d)")re");
    for (const std::string& line : run.OutLines()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, time)) << line;
        biases.push_back(m[1]);
    }
    // The bias is in minutes with the sign turned round: UTC-05:00 gives +300, and UTC+05:30 gives
    // -(5*60 + 30), that is -330. A zone statement's own line already has the new bias, and lines
    // before the first statement get +000.
    EXPECT_EQ(biases, (std::vector<std::string>{"+000", "+300", "+300", "-330", "-330", "+000", "+000"}));
}

// -o writes the file itself, with the byte order mark, byte for byte what stdout would carry.
TEST_F(RotatedFolder, ExportWritesItsFileAsUtf8WithItsMark) {
    fs::path file = folder.path() / "out" / "VantrelAgentUI.log";
    // The folder for the output file has to be there already; the last check of this test shows
    // that missing folders are not created and the run ends with 1.
    fs::create_directory(file.parent_path());
    ToolRun toFile = RunTool({"export", "--cmtrace", "-o", file.string(), "--level", "Warning", folder.str()});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    ToolRun toStdout = RunTool({"export", "--cmtrace", "--level", "Warning", folder.str()});
    EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBF" + toStdout.out);
    // Warning and worse leaves a02 and a03. Without this count two empty outputs would pass the
    // comparison above as well.
    EXPECT_EQ(toStdout.OutLines().size(), 2u);
    EXPECT_EQ(RunTool({"export", "--cmtrace", "-o", (folder.path() / "no" / "such" / "x.log").string(), folder.str()})
                  .exitCode,
              1);
}

TEST_F(RotatedFolder, BadInputIsNamedTheRestIsReadAndTheExitCodeSaysSo) {
    // Taken from the fixture's intact folder, so that the first case can write a shortened copy
    // elsewhere.
    std::string archive = ReadBytes(folder.path() / "Archive.0101240905.txt.7z");
    // Each case damages a fresh copy of the folder.
    struct Case {
        // The exit codes fall into three groups. An input that cannot be read, or not to its end,
        // gives 3, and the lines of the other files are still printed. A line that does not parse
        // gives 2 and is itself printed. A last line without its end and an archive name without a
        // time are just mentioned and leave 0; that archive is placed before all dated ones.
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* message;
        int exitCode;
        std::vector<std::string> tokens;
    } cases[] = {
        {"truncated archive",
         [&](const fs::path& f) { WriteBytes(f / "Archive.0101240905.txt.7z", archive.substr(0, 20)); },
         "Archive.0101240905.txt.7z: truncated archive", 3, {"a01", "a02", "a03", "a06", "a07"}},
        {"wrong header",
         [&](const fs::path& f) { WriteBytes(f / "Archive.0101240000.txt.7z", "PK\x03\x04"); },
         "Archive.0101240000.txt.7z: not an LZMA-alone archive", 3, {"a01", "a02", "a04", "a05", "a06", "a07"}},
        {"archive of a UTF-8 file",
         [&](const fs::path& f) { Compress("01/01/2024 0:00:01.0000 [1]\"x\": Error: utf8\r\n", f / "Archive.0101240000.txt.7z"); },
         "Archive.0101240000.txt.7z: not UTF-16LE text", 3, {"a01", "a02", "a04", "a05", "a06", "a07"}},
        {"live log in UTF-8",
         [&](const fs::path& f) { WriteBytes(f / "VAgentUiLog.txt", Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Error", "x")); },
         "VAgentUiLog.txt: not UTF-16LE text", 3, {"a01", "a02", "a03", "a04", "a05"}},
        {"a line that does not parse",
         [&](const fs::path& f) {
             WriteBytes(f / "VAgentUiLog.txt",
                        Utf16("not a statement\r\n" + Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Error", "x")));
         },
         "VAgentUiLog.txt: line 1 does not parse", 2, {"a01", "a02", "a03", "a04", "a05", "?not a statement", "a06"}},
        {"the live log's last line still being written",
         [&](const fs::path& f) {
             // The live log may be read while the writer is in the middle of a line, so a cut last
             // line is shown and mentioned but is not an error.
             WriteBytes(f / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Error", "x") + "01/01/2024 9:0"));
         },
         "VAgentUiLog.txt: the last line has no line end yet", 0,
         {"a01", "a02", "a03", "a04", "a05", "a06", "?01/01/2024 9:0"}},
        {"an archive name without a time",
         [&](const fs::path& f) { Compress(Utf16(Line(Stamp(1, 1, 2020, 1, 1), "z", "Error", "x")), f / "Archive.latest.txt.7z"); },
         "Archive.latest.txt.7z: the name holds no valid time", 0, {"z", "a01", "a02", "a03", "a04", "a05", "a06", "a07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder damaged;
        // A new folder is filled for each case, so the damage of one case does not reach the next.
        Populate(damaged.path());
        c.damage(damaged.path());
        ToolRun run = RunTool({"show", damaged.str()});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Tokens(run), c.tokens);
    }
}

TEST(ShowCommandLine, NothingToReadAndWrongUsage) {
    TempFolder empty;
    ToolRun none = RunTool({"show", empty.str()});
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_NE(none.err.find("no main log"), std::string::npos) << none.err;
    EXPECT_EQ(RunTool({"show", (empty.path() / "missing").string()}).exitCode, 4);
    // Each command line breaks one rule: an unknown or missing command, a missing folder or output
    // form, options that exclude each other, a value that cannot be read, an option given twice
    // that may stand once, or one that belongs to another command or needs --follow. The "x"
    // stands for a folder; the exit code expected is 1, not the 4 of a folder that is missing, so
    // the usage has to be checked first.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"show"},
             {"show", "--patch", "--with-patch", "x"},
             {"show", "--level", "Loud", "x"},
             {"show", "--since", "tomorrow", "x"},
             {"show", "--until", "-10", "x"},
             {"show", "--thread", "xyz", "x"},
             {"show", "--thread", "0x", "x"},
             {"show", "--thread", "99999999999", "x"},
             {"show", "--grep", "(unclosed", "x"},
             {"show", "--grep-not", "[z-a]", "x"},
             {"show", "--level", "=Loud", "x"},
             {"show", "--level", "=Error", "--level", "Error", "x"},
             {"show", "--cmtrace", "x"},
             {"export", "x"},
             {"export", "--cmtrace", "--json", "x"},
             {"show", "--bogus", "x"},
             {"show", "--level", "1", "--level", "2", "x"},
             {"show", "--since", "2024-01-01", "--since", "2024-01-02", "x"},
             {"export", "--cmtrace", "--until", "2024-01-01", "--until", "2024-01-02", "x"},
             {"show", "-n", "5", "x"},
             {"show", "-o", "out.log", "x"},
             {"export", "--cmtrace", "-o", "a.log", "-o", "b.log", "x"},
             {"show", "--follow", "-n", "ten", "x"},
             {"show", "--follow", "-n", "1", "--lines", "2", "x"},
         }) {
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(args);
        EXPECT_NE(run.err, "");
    }
    // Without a folder the current user's log folder, where the platform knows it, is read and named.
    TempFolder home;
    // The level is Error so that the token also turns up in the summary, which names tokens for
    // its errors and warnings but not for lines of level Information.
    WriteBytes(home.path() / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Error", "x")));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"show"}, {"summary"}, {"export", "--cmtrace"}}) {
        vlogs::Environment environment;
        environment.defaultFolder = home.str();
        std::ostringstream out, err;
        EXPECT_EQ(RunCommand(args, out, err, environment), 0) << err.str();
        // The note about the folder chosen goes to the error stream and is compared whole, so it
        // must be the one message there and the output stays free for the log's lines.
        EXPECT_EQ(err.str(), "vantrel-logs: reading " + home.str() + ", the current user's log folder\n");
        EXPECT_NE(out.str().find("a06"), std::string::npos) << ::testing::PrintToString(args);
    }
    // Help says where each file is written, and shows a command of each kind.
    std::string help = RunTool({"--help"}).out;
    for (const char* where : {"VAgentUiLog.txt", "PatchLog.txt", "Archive.*.txt.7z", "\\Logs\\VantrelAgent\\Log.txt",
                              "minidump\\", "examples:\n  vantrel-logs show", "  vantrel-logs dump --exe"})
        EXPECT_NE(help.find(where), std::string::npos) << where;
    // A request for help wins over everything else on the command line, even over a level that
    // would otherwise be refused.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"show", "--help"}, {"export", "-h"}, {"summary", "--help"}, {"dump", "-h"},
             {"show", "--level", "Loud", "--help"}}) {
        ToolRun help = RunTool(args);
        EXPECT_EQ(help.exitCode, 0) << ::testing::PrintToString(args);
        EXPECT_NE(help.out.find("exit codes"), std::string::npos);
    }
    // A folder whose only log cannot be read at all gave nothing: 4, as for an empty folder.
    TempFolder utf8;
    WriteBytes(utf8.path() / "VAgentUiLog.txt", Line(Stamp(1, 1, 2024, 9, 5, 3), "a06", "Error", "x"));
    // The same damage gave 3 in the test above, where archives could still be read; here nothing
    // is left, which makes it 4.
    EXPECT_EQ(RunTool({"show", utf8.str()}).exitCode, 4);
    ToolRun folderAsDump = RunTool({"dump", utf8.str()});
    EXPECT_EQ(folderAsDump.exitCode, 4);
    EXPECT_NE(folderAsDump.err.find("is a folder"), std::string::npos) << folderAsDump.err;
    ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vantrel-logs \\d+\\.\\d+\\.\\d+\n"))) << version.out;
}

// One --follow run, polled by the test: what it printed and said.
struct Following {
    // Connects a follower to string streams. Without a history number the run starts with
    // everything already in the folder.
    explicit Following(const fs::path& folder, OutputForm form = OutputForm::Text,
                       std::optional<size_t> history = std::nullopt)
        : problems(err), printer(out, form, LineFilter{}), follower(folder, LogKind::Main, printer, problems, history) {}
    void Poll() { follower.Poll(); }
    // Parses the whole output since the start of the run, so the tests compare everything printed
    // so far, and a line printed twice shows up in any later comparison. It fits the text form, as
    // the JSON form does not parse as statements.
    std::vector<std::string> Tokens() const {
        std::vector<std::string> tokens;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            tokens.push_back(ParseLogLine(line) ? ParseLogLine(line)->token : "?");
        return tokens;
    }
    // Members are built in this order: the streams come first because the problems and the printer
    // are given them, and the follower last because it is given both of those. Reordering them
    // would hand out objects that are not yet built.
    std::ostringstream out, err;
    Problems problems;
    TimelinePrinter printer;
    LogFollower follower;
};

// --follow, driven poll by poll: a growing live log, then a rotation as the writer does it
// (archive of the full log first, then the log recreated with the statement that crossed the limit).
TEST(Follow, PrintsEachLineOnceAcrossARotation) {
    TempFolder folder;
    fs::path live = folder.path() / "VAgentUiLog.txt";
    Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 0), "old", "Information", "archived")),
             folder.path() / "Archive.0101240900.txt.7z");
    // This string is kept equal to the live log's content, byte for byte, so that it can later be
    // compressed into the archive the way a rotation does it.
    std::string log = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "first"));
    WriteBytes(live, log);
    Following run(folder.path());
    run.Poll();
    EXPECT_EQ(run.Tokens(), (std::vector<std::string>{"old", "l01"}));

    // Half a line written: nothing until its CR LF is there.
    std::string second = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 2), "l02", "Information", "second"), false);
    // Eleven bytes end in the middle of a two-byte UTF-16 character, so the follower has to keep
    // half a character as well as half a line until the rest arrives.
    WriteBytes(live, second.substr(0, 11), true);
    run.Poll();
    EXPECT_EQ(run.Tokens().size(), 2u);
    WriteBytes(live, second.substr(11), true);
    log += second;
    run.Poll();
    EXPECT_EQ(run.Tokens(), (std::vector<std::string>{"old", "l01", "l02"}));

    // A line not yet seen, then the rotation in the same minute as the content.
    std::string unseen = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "l03", "Information", "third"), false);
    // This line is written and rotated away without a poll in between, so the follower first sees
    // it when the archive is already there.
    WriteBytes(live, unseen, true);
    log += unseen;
    Compress(log, folder.path() / "Archive.0101240905.txt.7z");
    run.Poll();  // the archive is there, the log not yet recreated: nothing twice
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 4), "l04", "Information", "after")));
    run.Poll();
    // A further poll with nothing changed must print nothing.
    run.Poll();
    EXPECT_EQ(run.Tokens(), (std::vector<std::string>{"old", "l01", "l02", "l03", "l04"}));

    // A second rotation within the same minute replaces the archive of that name.
    std::string next = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 4), "l04", "Information", "after") +
                             Line(Stamp(1, 1, 2024, 9, 5, 5), "l05", "Information", "fifth"));
    Compress(next, folder.path() / "Archive.0101240905.txt.7z");
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 6), "l06", "Information", "sixth")));
    run.Poll();
    EXPECT_EQ(run.Tokens(), (std::vector<std::string>{"old", "l01", "l02", "l03", "l04", "l05", "l06"}));
    // An ordinary rotation must pass without any message.
    EXPECT_EQ(run.err.str(), "");
}

// Follow when the rotation's archive is damaged: it is said, and the new live log is printed from
// its start, without a fragment of the archive's cut line.
TEST(Follow, GoesOnFromTheNewLogAfterADamagedArchive) {
    TempFolder folder;
    fs::path live = folder.path() / "VAgentUiLog.txt";
    std::string log = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "first"));
    WriteBytes(live, log);
    Following run(folder.path());
    run.Poll();
    // The long text of this line puts the end of the archive inside it, so what can still be
    // unpacked from the cut archive stops within l02.
    std::string unseen = Utf16(Line(Stamp(1, 1, 2024, 9, 5, 2), "l02", "Information", std::string(3000, 'x')), false);
    log += unseen;
    Compress(log, folder.path() / "Archive.0101240905.txt.7z");
    std::string archive = ReadBytes(folder.path() / "Archive.0101240905.txt.7z");
    WriteBytes(folder.path() / "Archive.0101240905.txt.7z", archive.substr(0, archive.size() - 40));
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 3), "l03", "Information", "after")));
    // Repeated polls must neither print l03 again nor bring out a piece of l02.
    for (int poll = 0; poll < 12; ++poll) run.Poll();
    // A line added to the new log shows that the follower keeps its place there after the damage.
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 4), "l04", "Information", "later"), false), true);
    run.Poll();
    std::vector<std::string> tokens = run.Tokens();
    // The line l02 was in the damaged archive alone and is missing from the output; the message
    // about the archive is what tells of it.
    EXPECT_EQ(tokens, (std::vector<std::string>{"l01", "l03", "l04"})) << run.out.str();
    EXPECT_NE(run.err.str().find("Archive.0101240905.txt.7z: truncated archive"), std::string::npos) << run.err.str();
}

// --follow --json numbers a line that does not parse by its place in the file, whatever the poll.
TEST(Follow, LineNumbersCountPerFileAcrossPolls) {
    TempFolder folder;
    fs::path live = folder.path() / "VAgentUiLog.txt";
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "first") +
                           Line(Stamp(1, 1, 2024, 9, 5, 2), "l02", "Information", "second")));
    Following run(folder.path(), OutputForm::Json);
    run.Poll();
    // The first poll read two lines and this is the third, so the count has to be kept from one
    // poll to the next. A count that began anew with each poll would say 1 here.
    WriteBytes(live, Utf16("not a statement\r\n", false), true);
    run.Poll();
    WriteBytes(live, Utf16("nor this\r\n", false), true);
    run.Poll();
    EXPECT_NE(run.out.str().find("{\"unparsed\":\"not a statement\",\"source\":\"VAgentUiLog.txt\",\"line\":3}"),
              std::string::npos) << run.out.str();
    EXPECT_NE(run.out.str().find("{\"unparsed\":\"nor this\",\"source\":\"VAgentUiLog.txt\",\"line\":4}"),
              std::string::npos) << run.out.str();
}

// The clock set back an hour between two rotations: the later archive's name sorts first. The
// times the files were written keep the order; copies made in one go do not, and then the names do.
TEST(ClockSetBack, ArchivesAreReadInTheOrderTheyWereWritten) {
    // By name the archives are in the order 9:30, 10:00; by the times set below they were written
    // in the order 10:00, 9:30.
    TempFolder folder;
    Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 59), "w1", "Information", "written first")),
             folder.path() / "Archive.0101241000.txt.7z");
    Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 29), "w2", "Information", "written second")),
             folder.path() / "Archive.0101240930.txt.7z");
    WriteBytes(folder.path() / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 31), "w3", "Information", "live")));
    auto now = fs::file_time_type::clock::now();
    // The times are set by hand, because files made one after the other by the test would lie too
    // close together to count as an order of writing.
    fs::last_write_time(folder.path() / "Archive.0101241000.txt.7z", now - std::chrono::hours(2));
    fs::last_write_time(folder.path() / "Archive.0101240930.txt.7z", now - std::chrono::hours(1));
    ToolRun run = RunTool({"show", folder.str()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(RotatedFolder::Tokens(run), (std::vector<std::string>{"w1", "w2", "w3"}));
    // Both departures are reported, the files against their names and the lines against the clock,
    // and the exit code still stays 0.
    EXPECT_NE(run.err.find("not in the order they were written"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the clock goes back from 2024-01-01T09:59:00.000 to 2024-01-01T09:29:00.000"),
              std::string::npos) << run.err;
    ToolRun summary = RunTool({"summary", folder.str()});
    EXPECT_NE(summary.err.find("the clock goes back"), std::string::npos) << summary.err;

    // Copied in one go, in the reverse order: a millisecond apart says nothing of the writing.
    fs::last_write_time(folder.path() / "Archive.0101241000.txt.7z", now - std::chrono::milliseconds(1));
    fs::last_write_time(folder.path() / "Archive.0101240930.txt.7z", now);
    run = RunTool({"show", folder.str()});
    EXPECT_EQ(RotatedFolder::Tokens(run), (std::vector<std::string>{"w2", "w1", "w3"}));
    EXPECT_EQ(run.err.find("not in the order they were written"), std::string::npos) << run.err;
}

TEST(ClockSetBack, FollowPrintsARotationWhoseNameSortsFirst) {
    TempFolder folder;
    fs::path live = folder.path() / "VAgentUiLog.txt";
    Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 59), "old", "Information", "archived")),
             folder.path() / "Archive.0101241000.txt.7z");
    // Dated an hour back, so that the archive made later in the test is clearly the newer one by
    // its file time.
    fs::last_write_time(folder.path() / "Archive.0101241000.txt.7z",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::string log = Utf16(Line(Stamp(1, 1, 2024, 10, 0, 1), "l01", "Information", "first"));
    WriteBytes(live, log);
    Following run(folder.path());
    run.Poll();
    // Set back to 9:30, the log gains a line and rotates.
    log += Utf16(Line(Stamp(1, 1, 2024, 9, 30, 1), "l02", "Information", "second"), false);
    // The new archive's name sorts before the one that was there at the start. A follower that
    // looked for names after the last one it knew would miss it and lose l02.
    Compress(log, folder.path() / "Archive.0101240930.txt.7z");
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 30, 2), "l03", "Information", "third")));
    run.Poll();
    run.Poll();
    std::vector<std::string> tokens = run.Tokens();
    // Lines come out in the order they were written, though l02 and l03 have earlier stamps than
    // l01.
    EXPECT_EQ(tokens, (std::vector<std::string>{"old", "l01", "l02", "l03"})) << run.out.str();
}

// Bytes this process has read from files so far, as the kernel counts them.
uint64_t BytesReadByThisProcess() {
    // Linux lists pairs of a name with its colon and a number here. The entry "rchar:" counts the
    // bytes passed through read calls, whether or not they came from the disk. The result is 0
    // where the entry is not found.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

// A live log that ends in a long unended line: each poll reads what the log gained, not the tail
// again, and the line is handed over once, when its end arrives.
TEST(Follow, KeepsItsPlaceInAnUnendedTail) {
    TempFolder folder;
    fs::path live = folder.path() / "VAgentUiLog.txt";
    // The size in bytes, 8388608. The line is given half as many characters, since each takes two
    // bytes in UTF-16.
    constexpr size_t kTail = 8 << 20;
    WriteBytes(live, Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "first") +
                           "01/01/2024 9:05:02.0000 [1]\"l02\": Information: " + std::string(kTail / 2, 't')));
    Following run(folder.path());
    run.Poll();
    // Taken after the first poll, which has to read the whole log once and must not count.
    uint64_t before = BytesReadByThisProcess();
    for (int poll = 0; poll < 10; ++poll) {
        WriteBytes(live, Utf16("u", false), true);
        run.Poll();
    }
    // The ten polls together add 20 bytes to the log. Reading the tail again even once would alone
    // reach the limit, so the margin is wide enough for other small reads.
    EXPECT_LT(BytesReadByThisProcess() - before, kTail);
    WriteBytes(live, Utf16(" end\r\n", false), true);
    run.Poll();
    std::vector<std::string> lines;
    std::istringstream in(run.out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("l02\": Information: tttt"), std::string::npos);
    // The line is millions of characters long, so it is printed shortened, with a mark that says
    // so, and still as one line.
    EXPECT_NE(lines[1].find(" [line cut: "), std::string::npos);
}

// As tail -F: the last lines already there first, and a folder that is not there yet is waited for.
TEST(Follow, StartsWithTheLastLinesAndWaitsForTheFolder) {
    TempFolder parent;
    fs::path folder = parent.path() / "VantrelAgent";
    // The history counts lines over the archive and the live log together: there are four, so 10
    // gives the same as no number at all, and 2 gives the last two of the live log. With 0 nothing
    // old is printed.
    struct Case {
        std::optional<size_t> history;
        std::vector<std::string> first;
    } cases[] = {
        {2, {"l02", "l03"}},
        {0, {}},
        {10, {"old", "l01", "l02", "l03"}},
        {std::nullopt, {"old", "l01", "l02", "l03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history ? std::to_string(*c.history) : "all");
        // The case before has left the folder filled, and each case has to begin without it.
        fs::remove_all(folder);
        Following run(folder, OutputForm::Text, c.history);
        run.Poll();
        run.Poll();
        EXPECT_EQ(run.out.str(), "");
        EXPECT_NE(run.err.str().find("no such folder yet; waiting for it"), std::string::npos) << run.err.str();
        // Waiting for the folder does not count as a run that found nothing to read.
        EXPECT_FALSE(run.problems.NothingRead());
        fs::create_directory(folder);
        Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 0), "old", "Information", "archived")),
                 folder / "Archive.0101240900.txt.7z");
        WriteBytes(folder / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "a") +
                                                     Line(Stamp(1, 1, 2024, 9, 5, 2), "l02", "Information", "b") +
                                                     Line(Stamp(1, 1, 2024, 9, 5, 3), "l03", "Information", "c")));
        run.Poll();
        EXPECT_EQ(run.Tokens(), c.first);
        WriteBytes(folder / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 5, 4), "l04", "Information", "d"), false),
                   true);
        run.Poll();
        std::vector<std::string> all = c.first;
        // The history number limits what is there at the first reading. A line added later is
        // printed in every case, also with 0.
        all.push_back("l04");
        EXPECT_EQ(run.Tokens(), all);
    }
}

// A fallback log copied in beside the live log is part of the history --follow starts with, by
// time among the archives, and the last lines counted over both.
TEST(Follow, HistoryTakesInAFallbackLogBesideTheLiveLog) {
    // The two files overlap in time: the archive has 9:00 and 9:02, the fallback log 9:01 and
    // 9:03. The expected order can come about just by merging line by line, not by putting one
    // file after the other. The last two lines are then taken from the merged order, one from each
    // log.
    struct Case {
        std::optional<size_t> history;
        std::vector<std::string> first;
    } cases[] = {
        {std::nullopt, {"old", "fb1", "mid", "fb2", "l01"}},
        {2, {"fb2", "l01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history ? std::to_string(*c.history) : "all");
        TempFolder folder;
        Compress(Utf16(Line(Stamp(1, 1, 2024, 9, 0), "old", "Information", "archived") +
                       Line(Stamp(1, 1, 2024, 9, 2), "mid", "Information", "archived")),
                 folder.path() / "Archive.0101240902.txt.7z");
        WriteBytes(folder.path() / "Log.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 1), "fb1", "Warning", "fallback") +
                                                    Line(Stamp(1, 1, 2024, 9, 3), "fb2", "Warning", "fallback")));
        WriteBytes(folder.path() / "VAgentUiLog.txt", Utf16(Line(Stamp(1, 1, 2024, 9, 5, 1), "l01", "Information", "a")));
        Following run(folder.path(), OutputForm::Text, c.history);
        run.Poll();
        EXPECT_EQ(run.Tokens(), c.first);
        EXPECT_EQ(run.err.str(), "");
        // After the history the run goes on with the live log, and the fallback log's lines must
        // not come again.
        WriteBytes(folder.path() / "VAgentUiLog.txt",
                   Utf16(Line(Stamp(1, 1, 2024, 9, 5, 2), "l02", "Information", "b"), false), true);
        run.Poll();
        std::vector<std::string> all = c.first;
        all.push_back("l02");
        EXPECT_EQ(run.Tokens(), all);
    }
}

// A folder copied from Windows to Linux keeps whatever letter case the copy gave its names; the
// writer's names ignore case, and so does every command (show, its patch form, follow, summary).
TEST_F(RotatedFolder, NamesInAnyLetterCase) {
    TempFolder copied;
    // Changes the case in the prefix, the word txt and the extension, in both live logs and all
    // archives, so that each part of a name is compared without regard to case.
    const std::pair<const char*, const char*> renames[] = {
        {"Archive.1231232358.txt.7z", "archive.1231232358.TXT.7z"},
        {"Archive.1231232359.txt.7z", "ARCHIVE.1231232359.txt.7Z"},
        {"Archive.0101240000.txt.7z", "Archive.0101240000.Txt.7z"},
        {"Archive.0101240905.txt.7z", "archive.0101240905.txt.7z"},
        {"VAgentUiLog.txt", "vagentuilog.TXT"},
        {"Patch.Archive.0101240000.txt.7z", "PATCH.ARCHIVE.0101240000.TXT.7Z"},
        {"PatchLog.txt", "patchlog.txt"},
    };
    for (const auto& r : renames) fs::copy_file(folder.path() / r.first, copied.path() / r.second);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> tokens;
    } cases[] = {
        {{"show", copied.str()}, {"a01", "a02", "a03", "a04", "a05", "a06", "a07"}},
        {{"show", "--patch", copied.str()}, {"p01", "a07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A name not recognised would show as missing tokens, and one recognised in part as a
        // message; neither may happen.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Tokens(run), c.tokens);
    }
    // Three lines of history reach back from the live log into the newest archive, so the follower
    // has to find both under their changed names.
    Following follow(copied.path(), OutputForm::Text, 3);
    follow.Poll();
    EXPECT_EQ(follow.Tokens(), (std::vector<std::string>{"a05", "a06", "a07"})) << follow.err.str();
    ToolRun summary = RunTool({"summary", "--csv", copied.str(), folder.str()});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    ASSERT_EQ(summary.OutLines().size(), 3u) << summary.out;
    // Both rows alike but for the folder's name.
    EXPECT_EQ(summary.OutLines()[1].substr(summary.OutLines()[1].find(',')),
              summary.OutLines()[2].substr(summary.OutLines()[2].find(','))) << summary.out;
}

}  // namespace
