// Several logs in one timeline: folders of several machines, a folder's main and patch logs, the
// fallback log beside the main log. Checked on small folders made for each rule, and on larger ones
// against the host's own xz and iconv with the lines sorted by time.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "LogFixture.h"
#include "Timeline.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

// Builds one log line stamped on 12/16/2026 in the hour after 9:00, so a case needs to give just
// minute and second: At(0, 5, "a3") is stamped "12/16/2026 9:00:05.0000". The hour has no leading
// zero, minute and second have two digits. Times across a case compare directly because the date
// and hour are fixed here.
std::string At(int minute, int second, const std::string& token, const std::string& text = "x",
               const std::string& level = "Information") {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "12/16/2026 9:%02d:%02d.0000", minute, second);
    return Line(stamp, token, level, text);
}

// Joins the pieces with nothing between them, so a piece must bring its own line ending. That is
// why the hand-written "the rest of a3\r\n" below ends as it does.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// Two machines' folders of one name, as support keeps them: a/VantrelAgent and b/VantrelAgent.
struct TwoMachines {
    // root must stay declared before a and b: members are initialised in declaration order, and
    // both paths are built from root.path().
    TempFolder root;
    fs::path a = root.path() / "a" / "VantrelAgent", b = root.path() / "b" / "VantrelAgent";
    TwoMachines() {
        // The parents a and b do not exist yet, so this needs create_directories; create_directory
        // makes just the last level. Both folders exist in every case, even where a case writes
        // into one of them.
        fs::create_directories(a);
        fs::create_directories(b);
    }
};

TEST(MergedTimeline, OneTimelineFromSeveralLogs) {
    struct Case {
        const char* what;
        // make and args are functions because the temporary paths are unknown until the loop below
        // has built a TwoMachines for the case.
        std::function<void(TwoMachines&)> make;
        std::function<std::vector<std::string>(TwoMachines&)> args;
        std::vector<std::string> out;
        // In this table 2 goes with a line that does not parse, 3 with a folder that cannot be
        // listed, and 0 with an empty stderr.
        int exitCode = 0;
        std::string err;  // a part of stderr, or "" for none at all
    };
    // Machine a: an archive and the live log, with a line that continues its statement; machine b
    // writes at the same seconds as a.
    auto machines = [](TwoMachines& m) {
        Compress(Utf16(Lines({At(0, 1, "a1"), At(0, 3, "a2")})), m.a / "Archive.1216260900.txt.7z");
        WriteBytes(m.a / "VAgentUiLog.txt", Utf16(Lines({At(0, 5, "a3", "three\nof a"), "the rest of a3\r\n",
                                                         At(0, 9, "a4", "four", "Warning")})));
        // b2 ties with a3 at 9:00:05 and b3 with a4 at 9:00:09; the order of the folders on the
        // command line has to settle both.
        WriteBytes(m.b / "VAgentUiLog.txt", Utf16(Lines({At(0, 2, "b1"), At(0, 5, "b2", "two", "Warning"),
                                                         At(0, 9, "b3")})));
    };
    // Makes the args function of a case: the options, then the folders in the order of which,
    // where 0 is machine a, 1 is machine b and any other number is a folder that was never
    // created. That order is what decides ties, so {0, 1} and {1, 0} are different tests.
    auto show = [](std::vector<std::string> options, std::vector<int> which) {
        // Captures by copy: the returned function runs long after show has returned, when
        // references to options and which would dangle.
        return [=](TwoMachines& m) {
            std::vector<std::string> args = options;
            for (int w : which) args.push_back(w == 0 ? m.a.string() : w == 1 ? m.b.string() : (m.root.path() / "none").string());
            return args;
        };
    };
    const std::string a3 = "12/16/2026 9:00:05.0000 [1A2C]\"a3\": Information: three";
    // The expected names depend on which folders are given together. Two VantrelAgent folders need
    // the level above, "a/VantrelAgent"; beside the missing "none" the last part alone is
    // distinct, so b is just "VantrelAgent". The CMTrace form writes the thread in decimal: 1A2C
    // is 6700.
    const std::vector<Case> cases = {
        {"two folders of one name: named by the folder above, ties in the order given, a continuation"
         " with its statement",
         machines, show({"show"}, {0, 1}),
         {"[a/VantrelAgent] 12/16/2026 9:00:01.0000 [1A2C]\"a1\": Information: x",
          "[b/VantrelAgent] 12/16/2026 9:00:02.0000 [1A2C]\"b1\": Information: x",
          "[a/VantrelAgent] 12/16/2026 9:00:03.0000 [1A2C]\"a2\": Information: x",
          "[a/VantrelAgent] " + a3, "  of a", "[a/VantrelAgent] the rest of a3",
          "[b/VantrelAgent] 12/16/2026 9:00:05.0000 [1A2C]\"b2\": Warning: two",
          "[a/VantrelAgent] 12/16/2026 9:00:09.0000 [1A2C]\"a4\": Warning: four",
          "[b/VantrelAgent] 12/16/2026 9:00:09.0000 [1A2C]\"b3\": Information: x"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"the other order: ties the other way, the continuation still with its statement",
         machines, show({"show"}, {1, 0}),
         {"[a/VantrelAgent] 12/16/2026 9:00:01.0000 [1A2C]\"a1\": Information: x",
          "[b/VantrelAgent] 12/16/2026 9:00:02.0000 [1A2C]\"b1\": Information: x",
          "[a/VantrelAgent] 12/16/2026 9:00:03.0000 [1A2C]\"a2\": Information: x",
          "[b/VantrelAgent] 12/16/2026 9:00:05.0000 [1A2C]\"b2\": Warning: two",
          "[a/VantrelAgent] " + a3, "  of a", "[a/VantrelAgent] the rest of a3",
          "[b/VantrelAgent] 12/16/2026 9:00:09.0000 [1A2C]\"b3\": Information: x",
          "[a/VantrelAgent] 12/16/2026 9:00:09.0000 [1A2C]\"a4\": Warning: four"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"a filter: the continuation follows its own statement, not the other log's line before it",
         machines, show({"show", "--level", "Warning"}, {1, 0}),
         {"[b/VantrelAgent] 12/16/2026 9:00:05.0000 [1A2C]\"b2\": Warning: two",
          "[a/VantrelAgent] 12/16/2026 9:00:09.0000 [1A2C]\"a4\": Warning: four"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"JSON names the log", machines, show({"show", "--json", "--level", "=Warning"}, {0, 1}),
         {"{\"time\":\"2026-12-16T09:00:05.000\",\"thread\":\"1A2C\",\"token\":\"b2\",\"level\":\"Warning\","
          "\"text\":\"two\",\"source\":\"VAgentUiLog.txt\",\"log\":\"b/VantrelAgent\"}",
          "{\"time\":\"2026-12-16T09:00:09.000\",\"thread\":\"1A2C\",\"token\":\"a4\",\"level\":\"Warning\","
          "\"text\":\"four\",\"source\":\"VAgentUiLog.txt\",\"log\":\"a/VantrelAgent\"}"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"the trace viewer's file names the log", machines, show({"export", "--cmtrace", "--token", "a1,b1"}, {0, 1}),
         {"<![LOG[x]LOG]!><time=\"09:00:01.000+000\" date=\"12-16-2026\" component=\"a1\" context=\"\" type=\"1\" "
          "thread=\"6700\" file=\"a/VantrelAgent/Archive.1216260900.txt.7z\">",
          "<![LOG[x]LOG]!><time=\"09:00:02.000+000\" date=\"12-16-2026\" component=\"b1\" context=\"\" type=\"1\" "
          "thread=\"6700\" file=\"b/VantrelAgent/VAgentUiLog.txt\">"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"a missing folder among others is skipped and said", machines, show({"show", "--token", "b1"}, {2, 1}),
         {"[VantrelAgent] 12/16/2026 9:00:02.0000 [1A2C]\"b1\": Information: x"}, 3, "none: cannot list the folder"},
        {"one folder alone has no name, as before",
         machines, show({"show", "--token", "b1"}, {1}), {"12/16/2026 9:00:02.0000 [1A2C]\"b1\": Information: x"}, 0,
         ""},
        {"each log's clock on its own: one log behind the other is no clock set back",
         [](TwoMachines& m) {
             // Log b lies wholly inside the gap in a: a1 at 9:00, b1 at 9:10, b2 at 9:20, a2 at
             // 9:30. Going from a's last line to b's first would look like a step back of 20
             // minutes if the logs shared one clock, so stderr must stay empty.
             WriteBytes(m.a / "VAgentUiLog.txt", Utf16(Lines({At(0, 0, "a1"), At(30, 0, "a2")})));
             WriteBytes(m.b / "VAgentUiLog.txt", Utf16(Lines({At(10, 0, "b1"), At(20, 0, "b2")})));
         },
         show({"show"}, {0, 1}),
         {"[a/VantrelAgent] 12/16/2026 9:00:00.0000 [1A2C]\"a1\": Information: x",
          "[b/VantrelAgent] 12/16/2026 9:10:00.0000 [1A2C]\"b1\": Information: x",
          "[b/VantrelAgent] 12/16/2026 9:20:00.0000 [1A2C]\"b2\": Information: x",
          "[a/VantrelAgent] 12/16/2026 9:30:00.0000 [1A2C]\"a2\": Information: x"},
         0, ""},
        {"a folder's main and patch logs, each with its archive",
         [](TwoMachines& m) {
             // m1 is written identically to the main and the patch archive, and m3 to both live
             // logs. Both copies must appear, main before patch at the same second: the merge
             // orders lines and drops no duplicates.
             Compress(Utf16(At(0, 1, "m1", "Patch: one")), m.a / "Archive.1216260900.txt.7z");
             Compress(Utf16(At(0, 1, "m1", "Patch: one")), m.a / "Patch.Archive.1216260900.txt.7z");
             WriteBytes(m.a / "VAgentUiLog.txt", Utf16(Lines({At(0, 2, "m2"), At(0, 3, "m3", "Patch: three")})));
             WriteBytes(m.a / "PatchLog.txt", Utf16(At(0, 3, "m3", "Patch: three")));
         },
         show({"show", "--with-patch"}, {0}),
         {"[main] 12/16/2026 9:00:01.0000 [1A2C]\"m1\": Information: Patch: one",
          "[patch] 12/16/2026 9:00:01.0000 [1A2C]\"m1\": Information: Patch: one",
          "[main] 12/16/2026 9:00:02.0000 [1A2C]\"m2\": Information: x",
          "[main] 12/16/2026 9:00:03.0000 [1A2C]\"m3\": Information: Patch: three",
          "[patch] 12/16/2026 9:00:03.0000 [1A2C]\"m3\": Information: Patch: three"},
         0, ""},
        {"main and patch of two folders", machines, show({"show", "--with-patch", "--token", "b1,a1"}, {0, 1}),
         {"[a/VantrelAgent/main] 12/16/2026 9:00:01.0000 [1A2C]\"a1\": Information: x",
          "[b/VantrelAgent/main] 12/16/2026 9:00:02.0000 [1A2C]\"b1\": Information: x"},
         2, "VAgentUiLog.txt: line 2 does not parse"},
        {"the fallback log beside the main log joins it by time, without a name",
         [](TwoMachines& m) {
             // The name is written "log.TXT" here and "Log.txt" in the last case; both must be
             // found, so the lookup may not depend on letter case even where the file system does.
             WriteBytes(m.a / "VAgentUiLog.txt", Utf16(Lines({At(0, 1, "v1"), At(0, 5, "v2")})));
             WriteBytes(m.a / "log.TXT", Utf16(Lines({At(0, 3, "f1"), At(0, 7, "f2")})));
         },
         show({"show"}, {0}),
         {"12/16/2026 9:00:01.0000 [1A2C]\"v1\": Information: x", "12/16/2026 9:00:03.0000 [1A2C]\"f1\": Information: x",
          "12/16/2026 9:00:05.0000 [1A2C]\"v2\": Information: x", "12/16/2026 9:00:07.0000 [1A2C]\"f2\": Information: x"},
         0, ""},
        {"the fallback log alone is the main log, as before",
         [](TwoMachines& m) { WriteBytes(m.a / "Log.txt", Utf16(At(0, 3, "f1"))); }, show({"show"}, {0}),
         {"12/16/2026 9:00:03.0000 [1A2C]\"f1\": Information: x"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pair of folders for each case, so files left by one case cannot turn up in the
        // next one's timeline.
        TwoMachines m;
        c.make(m);
        ToolRun run = RunTool(c.args(m));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // Compares the whole output, so a wrong order, a wrong name and a surplus line all fail.
        EXPECT_EQ(run.OutLines(), c.out);
        // An empty err demands a silent stderr; otherwise a part is enough, since messages may
        // contain the temporary path, which differs from run to run.
        if (c.err.empty()) EXPECT_EQ(run.err, "");
        else EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

TEST(MergedTimeline, EachLogNamedByWhatTellsItFromTheOthers) {
    struct Case {
        std::vector<std::string> folders;
        bool mainAndPatch;
        std::vector<std::string> names;
    };
    // Names grow from the end of the path until they differ. A name that is already distinct stays
    // short, as "pc" does beside "m1/VantrelAgent"; "t/a" and "u/a" need three parts because two
    // are still equal. A trailing "/" or "/." does not count as a part. The same path given twice
    // can never be told apart this way, so the second gets " (2)". The kind, main or patch, goes
    // after the folder's name, or stands alone for a single folder.
    const std::vector<Case> cases = {
        {{"/x/logs"}, false, {""}},
        {{"/x/logs"}, true, {"main", "patch"}},
        {{"/x/pc1", "/x/pc2"}, false, {"pc1", "pc2"}},
        {{"/x/pc1/", "/y/pc2/."}, false, {"pc1", "pc2"}},
        {{"/m1/VantrelAgent", "/m2/VantrelAgent", "/m3/pc"}, false, {"m1/VantrelAgent", "m2/VantrelAgent", "pc"}},
        {{"/t/a/VantrelAgent", "/u/a/VantrelAgent"}, false, {"t/a/VantrelAgent", "u/a/VantrelAgent"}},
        {{"/x/logs", "/x/logs"}, false, {"logs", "logs (2)"}},
        {{"/m1/logs", "/m2/logs"}, true, {"m1/logs/main", "m1/logs/patch", "m2/logs/main", "m2/logs/patch"}},
        {{"/x/VAgentUiLog.txt", "/y/VAgentUiLog (1).txt"}, false, {"VAgentUiLog.txt", "VAgentUiLog (1).txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.folders));
        std::vector<fs::path> folders(c.folders.begin(), c.folders.end());
        std::vector<std::string> names;
        // The logs come back in the order of the folders, main before patch within each, and the
        // comparison below depends on that order. With mainAndPatch there are two names per
        // folder.
        for (const TimelineLog& log : LogsToRead(folders, LogKind::Main, c.mainAndPatch)) names.push_back(log.name);
        EXPECT_EQ(names, c.names);
    }
}

// Three machines' folders of archives and live logs whose times interleave, with equal times
// across them: the merged timeline is what the host's xz and iconv decode, each line named, sorted
// by time and, at equal times, by the order the folders were given (each log's own lines keep
// their order, as each log's times only go forward).
TEST(MergedTimeline, AgreesWithXzAndIconvSortedByTime) {
    TempFolder root;
    const std::vector<std::string> names = {"pc1", "pc2", "pc3"};
    // pipefail makes a pipeline fail when an earlier part such as iconv fails, not just its last
    // command. It is a reason the script is run with bash below. After the cd, all paths in the
    // script are relative to the temporary folder.
    std::string script = "set -eo pipefail\ncd '" + root.str() + "'\n";
    for (size_t m = 0; m < names.size(); ++m) {
        // Each log: 3 pieces (2 archives, the live log) of 4000 lines, a line every 0.3 s at an offset
        // of its own; machine 2 keeps to whole seconds, so it ties with the others often.
        std::string step = m == 1 ? "1000" : std::to_string(300 + 7 * m);
        // The steps are 300, 1000 and 314 ms for pc1, pc2 and pc3. pc1 therefore meets pc2 every 3
        // s. pc1's 12000 lines end just before 10:00, while pc2 runs on to 12:19:59, so the merge
        // also has to go on after the other logs are exhausted.
        script += "mkdir " + names[m] + "\n";
        for (int piece = 0; piece < 3; ++piece) {
            // The archive names end in 00 and 01, so the shell's sorted expansion of Archive.*.7z
            // below reads the pieces in the order they were written.
            std::string file = piece < 2 ? "Archive.121626090" + std::to_string(piece) + ".txt" : "VAgentUiLog.txt";
            // iconv writes no byte order mark for UTF-16LE, so printf puts one before each piece.
            // Time runs on across pieces through p * 4000 + i, which keeps a machine's log going
            // forward. The text holds i and p, and the token holds m, so no two lines are equal
            // and a swapped pair shows up.
            script += "{ printf '\\xff\\xfe'; awk -v m=" + std::to_string(m) + " -v p=" + std::to_string(piece) + " -v step=" + step +
                      " 'BEGIN { for (i = 0; i < 4000; i++) { t = (p * 4000 + i) * step;"
                      " s = int(t / 1000); printf \"12/16/2026 %d:%02d:%02d.%04d [%X]\\\"t%d\\\": Information: line %d"
                      " of %d\\r\\n\", 9 + int(s / 3600), int(s / 60) % 60, s % 60, t % 1000, 4096 + m, m, i, p } }'"
                      " | iconv -f UTF-8 -t UTF-16LE; } > " + names[m] + "/" + file + "\n";
            // The first two pieces are compressed in the lzma format under a .7z name and their
            // plain files removed; the third stays plain as the live log.
            if (piece < 2)
                script += "xz --format=lzma -c " + names[m] + "/" + file + " > " + names[m] + "/" + file + ".7z && rm " +
                          names[m] + "/" + file + "\n";
        }
        // The independent reading: decode, convert, key each line by its time, its folder and its place.
        script += "{ for f in " + names[m] + "/Archive.*.7z; do xz --format=lzma -dc \"$f\"; done; cat " + names[m] +
                  "/VAgentUiLog.txt; } | iconv -f UTF-16LE -t UTF-8 | tr -d '\\r' | sed 's/^\\xEF\\xBB\\xBF//'"
                  " | awk -v m=" + std::to_string(m) + " -v name=" + names[m] +
                  " '{ split($1, d, \"/\"); split($2, c, \"[:.]\");"
                  " printf \"%s%s%s%02d%s%s%s\\t%d\\t%09d\\t[%s] %s\\n\", d[3], d[1], d[2], c[1], c[2], c[3], c[4],"
                  " m, NR, name, $0 }' >> keyed\n";
    }
    // The first key is the stamp as fixed-width digits, 9:00:03.0000 giving 202612160900030000.
    // The hour is padded to two digits for it, or "9" would sort after "10" as text. Then come the
    // machine's index for ties and the line's place in its log. LC_ALL=C compares bytes whatever
    // the host's locale, and cut removes the three keys again.
    script += "LC_ALL=C sort -t '\t' -k1,1 -k2,2n -k3,3n keyed | cut -f4- > expected\n";
    WriteBytes(root.path() / "make.sh", script);
    // Stops the test on failure, because without the expected file there is nothing to compare
    // with.
    ASSERT_EQ(std::system(("bash '" + (root.path() / "make.sh").string() + "'").c_str()), 0) << script;
    std::vector<std::string> args = {"show"};
    // The same order as the index m in the sort keys; another order would settle ties differently
    // from the expected file.
    for (const std::string& name : names) args.push_back((root.path() / name).string());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string expected = ReadBytes(root.path() / "expected");
    // 3 machines, 3 pieces, 4000 lines each. This keeps two equally empty or truncated texts from
    // passing as agreement.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 36000);
    // A plain bool check: EXPECT_EQ would put both texts of 36000 lines into the failure message.
    EXPECT_TRUE(run.out == expected) << "the merged timeline differs from the sorted decode";
}

// --follow over two logs, as the command runs it: one follower per log, polled in turn, each line
// printed as it arrives with its log's name; the history is the last lines of each.
TEST(MergedTimeline, FollowPrintsEachLogsLinesAsTheyArrive) {
    TwoMachines m;
    WriteBytes(m.a / "VAgentUiLog.txt", Utf16(Lines({At(0, 1, "a1"), At(0, 2, "a2"), At(0, 3, "a3")})));
    WriteBytes(m.b / "VAgentUiLog.txt", Utf16(Lines({At(5, 0, "b1")})));
    std::ostringstream out, err;
    Problems problems(err);
    // The followers are given references to the printers. Holding them by unique_ptr keeps their
    // addresses fixed while the vector grows, and declaring printers first means the followers are
    // destroyed before them.
    std::vector<std::unique_ptr<TimelinePrinter>> printers;
    std::vector<std::unique_ptr<LogFollower>> followers;
    std::vector<TimelineLog> logs = LogsToRead({m.a, m.b}, LogKind::Main, false);
    for (size_t i = 0; i < logs.size(); ++i) {
        // All printers write to the same stream, so out shows the order in which lines arrived
        // across the logs.
        printers.push_back(std::make_unique<TimelinePrinter>(out, OutputForm::Text, LineFilter{}));
        // The 2 is the length of the history: a has three lines, and the first poll must show a2
        // and a3 but not a1.
        followers.push_back(std::make_unique<LogFollower>(logs[i].folder, logs[i].kind, *printers.back(), problems, 2,
                                                          logs[i].name, i));
    }
    auto poll = [&] {
        for (auto& follower : followers) follower->Poll();
    };
    // Rereads the whole output each time, so the expected lists are cumulative. A line becomes its
    // log's name and token, such as "a/VantrelAgent a2", or "?" for a line that does not parse.
    auto tokens = [&] {
        std::vector<std::string> seen;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            // The first "] " closes the log's name. The thread's bracket cannot be mistaken for
            // it, as a quote follows that one directly.
            size_t end = line.find("] ");
            std::optional<LogRecord> record = ParseLogLine(line.substr(end + 2));
            seen.push_back(line.substr(1, end - 1) + " " + (record ? record->token : "?"));
        }
        return seen;
    };
    poll();
    EXPECT_EQ(tokens(), (std::vector<std::string>{"a/VantrelAgent a2", "a/VantrelAgent a3", "b/VantrelAgent b1"}));
    // b writes first, then a, at a time before b's: printed in the order they arrive.
    WriteBytes(m.b / "VAgentUiLog.txt", Utf16(At(6, 0, "b2"), false), true);
    // This poll between the two writes is needed: with a single poll after both, a would be
    // visited first and a4 printed before b2.
    poll();
    // Appended without a byte order mark, as the file already begins with one. a4 is stamped
    // 9:00:04, almost six minutes before b2, yet must be printed after it: following does not
    // sort.
    WriteBytes(m.a / "VAgentUiLog.txt", Utf16(At(0, 4, "a4"), false), true);
    poll();
    EXPECT_EQ(tokens(), (std::vector<std::string>{"a/VantrelAgent a2", "a/VantrelAgent a3", "b/VantrelAgent b1",
                                                  "b/VantrelAgent b2", "a/VantrelAgent a4"}));
    // Each log's clock is its own: a behind b is no clock set back.
    EXPECT_EQ(err.str(), "");
}

}  // namespace
