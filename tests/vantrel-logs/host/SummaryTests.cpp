/*
 * Checks how a folder of logs is boiled down to a summary. Most tests write made log text into
 * temporary folders, run the tool on them and compare its rows, messages and exit code. Two others
 * skip the files: they parse single lines with ParseLogLine and hand the records to AddToSummary
 * one by one, so the FolderSummary that builds up is the state under test and the order of the
 * calls decides which dump belongs to which crash. The last tests cover a shared folder that holds
 * one subfolder per user.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "LogFixture.h"
#include "LogStatements.h"
#include "Summary.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

// A day of a prompt's life in the product's own statement texts, then a crash the next day.
std::string DayOfLogs() {
    // The figures expected below are counted from these lines, so a line changed here moves them:
    // two requests, two answers, four errors over two days, one warning and one crash.
    // ActiveConsoleExists shares the answer's statement text but must not count as an answer.
    // ActiveUserApproveOrDefer reads as Defer for 3 and as Ok for 1, and the deferments left go
    // from the allowed 3 to the 2 of the later statement.
    return Line("03/07/2024 9:00:00.0000", "01m", "Information", "IPC control flag: 2 - ReadyStartPatching") +
           Line("03/07/2024 9:00:00.0001", "01n", "Information", "Allowable Deferments: 3; Minutes to Defer: 60") +
           Line("03/07/2024 9:00:00.0002", "00u", "Information", "Set a registry value ActiveConsoleExists : 1") +
           Line("03/07/2024 9:10:00.0000", "00u", "Information", "Set a registry value ActiveUserApproveOrDefer : 3") +
           Line("03/07/2024 10:10:00.0000", "01x", "Information",
                "UserResponseTimeout g_numDefermentsRemaining: 2, Approve/Defer response: 3.") +
           Line("03/07/2024 10:11:00.0000", "01k", "Error", "Failed to read data from the registry") +
           Line("03/07/2024 10:12:00.0000", "01k", "Error", "Failed to read data from the registry") +
           Line("03/07/2024 10:13:00.0000", "0ry", "Warning", "Destination buffer is smaller than source") +
           Line("03/07/2024 11:00:00.0000", "01m", "Information", "IPC control flag: 6 - RebootConfirmation") +
           Line("03/07/2024 11:01:00.0000", "00u", "Information", "Set a registry value ActiveUserApproveOrDefer : 1") +
           Line("03/08/2024 8:00:00.0000", "1uv", "Error",
                "Unhandled Exception Detected - Reason: Access Violation (0xc0000005) at address 0x0000000140001234 "
                "read attempt to address 0x0000000000000000\n\n") +
           Line("03/08/2024 8:00:00.0001", "0uo", "Error",
                "Creating minidump file C:\\ProgramData\\Vantrel\\VantrelAgent\\minidump\\03082024800000001.mdmp with "
                "crash details.\n");
}

TEST(Summary, OneFolderPerDay) {
    TempFolder folder;
    WriteBytes(folder.path() / "VAgentUiLog.txt", Utf16(DayOfLogs()));
    fs::create_directory(folder.path() / "minidump");
    // The log names this dump by a path on the machine that crashed. The summary is expected to
    // find the file of the same name in this folder's own minidump directory and to print that
    // local path instead.
    WriteBytes(folder.path() / "minidump" / "03082024800000001.mdmp", "MDMP");
    ToolRun run = RunTool({"summary", folder.str()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = run.OutLines();
    // Repeated errors of one token collapse into a count with the first and last time, as for
    // "01k" at 10:11 and 10:12. Tokens are listed in their own order, not the log's: "0uo" stands
    // before "1uv" though it was written after it. The crash text loses the line feeds that end it
    // in the log.
    std::vector<std::string> expected = {
        folder.str(),
        "2024-03-07",
        "  requests received 2: 2 ReadyStartPatching x1 (last 09:00:00), 6 RebootConfirmation x1 (last 11:00:00)",
        "  answers written 2: Defer 09:10:00, Ok 11:01:00",
        "  deferments left 2 (at 10:10:00)",
        "  errors 2: \"01k\" x2 10:11:00..10:12:00",
        "  warnings 1: \"0ry\" x1 10:13:00",
        "2024-03-08",
        "  errors 2: \"0uo\" x1 08:00:00, \"1uv\" x1 08:00:00",
        "  crash 08:00:00 Unhandled Exception Detected - Reason: Access Violation (0xc0000005) at address "
        "0x0000000140001234 read attempt to address 0x0000000000000000",
        "    dump " + (folder.path() / "minidump" / "03082024800000001.mdmp").string(),
    };
    EXPECT_EQ(lines, expected);
}

TEST(Summary, SeveralFoldersOneRowEach) {
    TempFolder a, b, broken;
    WriteBytes(a.path() / "VAgentUiLog.txt", Utf16(DayOfLogs()));
    WriteBytes(b.path() / "VAgentUiLog.txt",
               Utf16(Line("03/09/2024 7:00:00.0000", "01m", "Information", "IPC control flag: 8 - RebootRequiredAfterPatchWindow")));
    // The third folder exists but is empty, which gives a row with a status and exit code 3 while
    // the other two rows are still complete.
    ToolRun csv = RunTool({"summary", "--csv", a.str(), b.str(), broken.str()});
    EXPECT_EQ(csv.exitCode, 3);  // the folder without logs is said, the others still summed up
    EXPECT_NE(csv.err.find("no main log"), std::string::npos);
    // What is not known stays an empty cell, while the counters are written as 0. The second
    // folder has a request but no answer, so three cells are empty before its counts; the folder
    // without logs has five. The first row ends in 2,4,1,1: deferments left, then errors, warnings
    // and crashes summed over both days.
    std::vector<std::string> expected = {
        "folder,status,last_request_time,last_request,last_answer_time,last_answer,deferments_left,errors,warnings,"
        "crashes",
        a.str() + ",ok,2024-03-07T11:00:00.000,6 RebootConfirmation,2024-03-07T11:01:00.000,Ok,2,4,1,1",
        b.str() + ",ok,2024-03-09T07:00:00.000,8 RebootRequiredAfterPatchWindow,,,,0,0,0",
        broken.str() + ",missing: no main log and no archive of it,,,,,,0,0,0",
    };
    EXPECT_EQ(csv.OutLines(), expected);

    // The log writes the number as it is given: JSON takes no leading zero.
    WriteBytes(b.path() / "VAgentUiLog.txt",
               Utf16(Line("03/09/2024 7:00:01.0000", "01n", "Information", "Allowable Deferments: 03; Minutes to Defer: 60"), false),
               true);
    // --json is one document (an array of rows); --json-lines the same rows, one a line.
    ToolRun json = RunTool({"summary", "--json", a.str(), b.str()});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    ToolRun jsonLines = RunTool({"summary", "--json-lines", a.str(), b.str()});
    EXPECT_EQ(jsonLines.exitCode, 0) << jsonLines.err;
    WriteBytes(a.path() / "rows.json", json.out);
    // Both outputs go to files so that Python can open them by name; these names are not log
    // names, so the later runs over the same folder still give the same rows.
    WriteBytes(a.path() / "rows.jsonl", jsonLines.out);
    std::string check = "python3 -c \"import json,sys; rows=json.load(open(sys.argv[1])); "
                        "assert rows==[json.loads(l) for l in open(sys.argv[2])]; "
                        "assert len(rows)==2; assert rows[0]['last_answer']['value']=='Ok'; "
                        "assert rows[0]['deferments_left']==2 and rows[1]['deferments_left']==3; "
                        "assert rows[1]['last_request']['value']=='8 RebootRequiredAfterPatchWindow'\" '" +
                        (a.path() / "rows.json").string() + "' '" + (a.path() / "rows.jsonl").string() + "'";
    // A failed assert ends Python with a nonzero status, which is what this line catches. The
    // check needs python3 on the path, and it includes the "03" of the log coming back as the
    // number 3.
    EXPECT_EQ(std::system(check.c_str()), 0);
    // One folder, and none readable, are arrays too.
    EXPECT_EQ(RunTool({"summary", "--json", (a.path() / "missing").string()}).out.substr(0, 3), "[\n{");

    ToolRun text = RunTool({"summary", a.str(), b.str()});
    EXPECT_EQ(text.OutLines().size(), 3u);  // a header and one row per folder

    // For a spreadsheet: the same rows after UTF-8's byte order mark.
    ToolRun marked = RunTool({"summary", "--csv", "--bom", a.str(), b.str()});
    EXPECT_EQ(marked.out, "\xEF\xBB\xBF" + RunTool({"summary", "--csv", a.str(), b.str()}).out);
    // The byte order mark goes with the CSV form; asked for together with JSON it is refused as
    // wrong usage, exit code 1.
    EXPECT_EQ(RunTool({"summary", "--json", "--bom", a.str()}).exitCode, 1);
}

// A machine whose logs could not be read must not look like a quiet, healthy one: its row says
// what was wrong, in every form.
TEST(Summary, EveryRowSaysWhetherItsFolderWasRead) {
    TempFolder fleet;
    // Makes the named subfolder and returns its path, so that a folder can be created and filled
    // in one expression, or created and left empty.
    auto folder = [&](const std::string& name) {
        fs::create_directory(fleet.path() / name);
        return fleet.path() / name;
    };
    WriteBytes(folder("healthy") / "VAgentUiLog.txt", Utf16(DayOfLogs()));
    WriteBytes(folder("utf8") / "VAgentUiLog.txt", Line("03/07/2024 9:00:00.0000", "01m", "Information", "x"));
    WriteBytes(folder("patch-only") / "PatchLog.txt", Utf16(Line("03/07/2024 9:00:00.0000", "p", "Information", "x")));
    folder("empty");
    WriteBytes(folder("cut") / "VAgentUiLog.txt", Utf16(DayOfLogs()));
    // The live log of this folder is whole and just its archive is cut in half, which must give
    // "partial" rather than "unreadable".
    Compress(Utf16(DayOfLogs()), fleet.path() / "cut" / "Archive.0306240900.txt.7z");
    std::string archive = ReadBytes(fleet.path() / "cut" / "Archive.0306240900.txt.7z");
    WriteBytes(fleet.path() / "cut" / "Archive.0306240900.txt.7z", archive.substr(0, archive.size() / 2));
    // The order of the rows is the order of the arguments and of the output lines, which the loop
    // below relies on. The folder called "missing" is left uncreated on purpose.
    struct Row {
        std::string folder, status;
    } rows[] = {
        {"healthy", "ok"},
        {"utf8", "unreadable: VAgentUiLog.txt: not UTF-16LE text"},
        {"patch-only", "missing: no main log, only the patch log"},
        {"empty", "missing: no main log and no archive of it"},
        {"missing", "missing: no such folder"},
        {"cut", "partial: Archive.0306240900.txt.7z: truncated archive"},
    };
    std::vector<std::string> args = {"summary", "--json-lines"};
    for (const Row& row : rows) args.push_back((fleet.path() / row.folder).string());
    ToolRun json = RunTool(args);
    EXPECT_EQ(json.exitCode, 3);
    std::vector<std::string> lines = json.OutLines();
    // Stops here when the number of lines is wrong, because the loop indexes the lines by row.
    ASSERT_EQ(lines.size(), std::size(rows)) << json.out;
    args[1] = "--csv";
    ToolRun csv = RunTool(args);
    // Removes the form option, so the same folders are now summed up in the plain text table.
    args.erase(args.begin() + 1);
    ToolRun text = RunTool(args);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].folder);
        // The closing quote is left out, so a status that goes on with more detail still matches.
        std::string quoted = "\"status\":\"" + rows[i].status;
        EXPECT_NE(lines[i].find(quoted), std::string::npos) << lines[i];
        // The cell begins with the status, after the quote of a quoted cell.
        const std::string row = csv.OutLines().at(i + 1);
        EXPECT_TRUE(row.find("," + rows[i].status) != std::string::npos ||
                    row.find(",\"" + rows[i].status) != std::string::npos)
            << row;
        EXPECT_NE(text.OutLines().at(i + 1).find("\t" + rows[i].status), std::string::npos) << text.OutLines().at(i + 1);
    }
    // One folder alone says it too, not only on stderr.
    ToolRun alone = RunTool({"summary", (fleet.path() / "missing").string()});
    // With a single folder that gave nothing the exit code is 4. In the run above it was 3, since
    // other folders could be read.
    EXPECT_EQ(alone.exitCode, 4);
    EXPECT_NE(alone.out.find("status: missing: no such folder"), std::string::npos) << alone.out;
}

TEST(Summary, DumpThatCouldNotBeWrittenOrIsElsewhere) {
    FolderSummary s;
    // ParseLogLine takes a line without its line end, so the two characters of the CR LF are cut
    // off first. The parsed record is used unchecked, which holds as long as the lines given here
    // are well formed.
    auto add = [&](const std::string& line) { AddToSummary(s, *ParseLogLine(line.substr(0, line.size() - 2))); };
    add(Line("03/08/2024 8:00:00.0000", "1uu", "Error", "Unhandled Exception Detected - Reason: Breakpoint Encountered (0x80000003) at address 0x0000000140001234\n\n"));
    add(Line("03/08/2024 8:00:00.0001", "0uo", "Error", "Creating minidump file C:\\d\\1.mdmp with crash details.\n"));
    add(Line("03/08/2024 8:00:00.0002", "0ga", "Error", "Failed to create minidump file C:\\d\\1.mdmp.\n"));
    // The three error lines tell of one crash: the exception opens it, the next statement gives it
    // a dump path, and the failure marks that dump. The size is asserted because the next line
    // takes element 0.
    ASSERT_EQ(s.days["2024-03-08"].crashes.size(), 1u);
    const CrashSeen& crash = s.days["2024-03-08"].crashes[0];
    EXPECT_EQ(crash.dumpPath, "C:\\d\\1.mdmp");
    EXPECT_TRUE(crash.dumpFailed);
    EXPECT_EQ(s.crashes, 1u);
    // Each of the three lines has level Error and counts as an error, though together they make
    // one crash.
    EXPECT_EQ(s.errors, 3u);
}

// The statements summary reads, formatted from the writer's catalogue by the host's printf (their
// texts take numbers and strings), one after the other into one summary.
TEST(Summary, ReadsEachStatementOfTheCatalogue) {
    namespace said = vantrel::narrow_statements;
    FolderSummary s;
    // The arguments go through printf's variable arguments unchecked by the lambda, so their types
    // must fit the statement's format; that is why unsigned and long values are written with their
    // suffixes.
    auto add = [&s](const vantrel::NarrowLogStatement& statement, auto... args) {
        char text[512];
        std::snprintf(text, sizeof text, statement.text, args...);
        const std::string line =
            Line("03/07/2024 9:00:00.0000", statement.token, std::string(LevelName(statement.level)), text);
        std::optional<LogRecord> record = ParseLogLine(line.substr(0, line.size() - 2));
        // A failed ASSERT here leaves the lambda but not the test, so the unparsed record is not
        // used and the checks after the call still run.
        ASSERT_TRUE(record) << line;
        AddToSummary(s, *record);
    };
    add(said::kRequestFlag, 7, "RebootConfirmation");
    ASSERT_TRUE(s.lastRequest);
    EXPECT_EQ(s.lastRequest->text, "7 RebootConfirmation");
    add(said::kUiValueSet, "ActiveUserApproveOrDefer", 1);
    // The value 3 would read as Defer if the registry value's name were ignored; the answer must
    // stay the Ok of the call before.
    add(said::kUiValueSet, "ActiveConsoleExists", 3);
    ASSERT_TRUE(s.lastAnswer);
    EXPECT_EQ(s.lastAnswer->text, "Ok");
    struct {
        const vantrel::NarrowLogStatement& statement;
        unsigned count;
    } deferments[] = {{said::kAllowableDeferments, 5}, {said::kReducedDeferments, 4}, {said::kRemainingDeferments, 3}};
    // The counts fall from 5 to 3, so a statement that is not recognised leaves the number of the
    // one before it and the comparison fails.
    for (const auto& row : deferments) {
        SCOPED_TRACE(row.statement.token);
        add(row.statement, row.count, 60u);
        ASSERT_TRUE(s.defermentsLeft);
        EXPECT_EQ(s.defermentsLeft->text, std::to_string(row.count));
    }
    // From here on each crash statement is followed by its own dump statements, because a dump is
    // put down to the crash seen last. The second dump fails, and this must not touch the first
    // crash.
    add(said::kAccessViolation, "Access Violation", 0xc0000005u, static_cast<void*>(nullptr), "");
    add(said::kCreatingDump, "C:\\d\\1.mdmp");
    add(said::kInvalidParameter, "f", "x.cpp", 7, "e");
    add(said::kCreatingDump, "C:\\d\\2.mdmp");
    add(said::kDumpFailed, "C:\\d\\2.mdmp");
    // The helper stamps every line with the same time, so the two crashes can be told apart by the
    // order of the calls alone.
    const std::vector<CrashSeen>& crashes = s.days["2024-03-07"].crashes;
    ASSERT_EQ(crashes.size(), 2u);
    EXPECT_EQ(crashes[0].dumpPath, "C:\\d\\1.mdmp");
    EXPECT_FALSE(crashes[0].dumpFailed);
    EXPECT_EQ(crashes[1].statement, "Invalid parameter detected in function f. File: x.cpp Line: 7 Expression: e");
    EXPECT_TRUE(crashes[1].dumpFailed);
    add(said::kRotationFailed, 112ul, 11534336ul);
    ASSERT_TRUE(s.lastRotation);
    EXPECT_TRUE(s.lastRotation->failed);
    EXPECT_EQ(s.lastRotation->error, "112");
}

}  // namespace

// The shared fallback folder as the writer leaves it now, one folder per user named by the SID,
// beside the shared log of an earlier version: each is read as a folder of its own.
namespace {
using namespace vlogs;
using namespace vlogs_test;

// Gives a log of a single request whose code tells the tests which file a line came from.
std::string OneRequest(const std::string& code) {
    return Line("03/09/2024 7:00:00.0000", "01m", "Information", "IPC control flag: " + code + " - Request");
}

TEST(SharedFolder, EachUsersFolderIsReadOnItsOwn) {
    TempFolder shared;
    const fs::path first = shared.path() / "S-1-5-21-1-2-3-1001";
    const fs::path second = shared.path() / "S-1-5-21-1-2-3-1002";
    fs::create_directory(first);
    fs::create_directory(second);
    // A subfolder without logs that does not belong to a user must add no row and no failure: the
    // run still ends with 0 and has a header and two rows.
    fs::create_directory(shared.path() / "minidump");
    WriteBytes(first / "Log.txt", Utf16(OneRequest("1")));
    WriteBytes(second / "Log.txt", Utf16(OneRequest("2")));

    ToolRun summary = RunTool({"summary", "--csv", shared.str()});
    EXPECT_EQ(summary.exitCode, 0) << summary.err;
    const std::vector<std::string> rows = summary.OutLines();
    ASSERT_EQ(rows.size(), 3u) << summary.out;
    // Searching backwards from position 0 can match at the start alone, so this tests that the row
    // begins with the folder and its first cells. The counts after them are left open.
    EXPECT_EQ(rows[1].rfind(first.string() + ",ok,2024-03-09T07:00:00.000,1 Request", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind(second.string() + ",ok,2024-03-09T07:00:00.000,2 Request", 0), 0u) << rows[2];

    // One timeline is one user's: the tool names the folders to choose from.
    ToolRun several = RunTool({"show", shared.str()});
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_NE(several.err.find(first.string()), std::string::npos) << several.err;
    EXPECT_NE(several.err.find(second.string()), std::string::npos) << several.err;

    // With one user's folder left there is nothing to choose, and show reads it though it is given
    // the folder above.
    fs::remove_all(second);
    ToolRun one = RunTool({"show", shared.str()});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_NE(one.out.find("IPC control flag: 1 - Request"), std::string::npos) << one.out;
}

TEST(SharedFolder, TheSharedLogOfAnEarlierVersionIsStillRead) {
    TempFolder shared;
    fs::create_directory(shared.path() / "S-1-5-21-1-2-3-1001");
    WriteBytes(shared.path() / "S-1-5-21-1-2-3-1001" / "Log.txt", Utf16(OneRequest("1")));
    WriteBytes(shared.path() / "Log.txt", Utf16(OneRequest("0")));
    ToolRun run = RunTool({"show", shared.str()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("IPC control flag: 0 - Request"), std::string::npos) << run.out;
    // A log that lies directly in the folder given is the one read; the user's folder beside it is
    // not mixed in.
    EXPECT_EQ(run.out.find("IPC control flag: 1 - Request"), std::string::npos) << run.out;
}

}  // namespace
