// A fleet's folders read on several threads, and its rows as an engine loads them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "LogFixture.h"
#include "Summary.h"
#include "Workers.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

std::string Request(const std::string& stamp, const std::string& code) {
    return Line(stamp, "01m", "Information", "IPC control flag: " + code + " - ReadyStartPatching");
}

std::string Crash(const std::string& stamp) {
    return Line(stamp, "1uv", "Error", "Unhandled Exception Detected - Reason: Access Violation (0xc0000005)\n\n");
}

std::string RotationFailed(const std::string& stamp, int error) {
    return Line(stamp, "0rq", "Error",
                "The full log could not be archived (error " + std::to_string(error) + "); its lines are kept, archiving is tried again from the next minute on, and lines past 11534336 bytes are dropped until it succeeds.");
}

// Folders of every kind a collected fleet holds, good and bad, of different lengths: a worker
// that finishes a short folder takes the next while another still reads a long one.
std::vector<std::string> MakeFleet(const fs::path& root) {
    std::vector<std::string> folders;
    auto folder = [&](const std::string& name) {
        fs::create_directories(root / name);
        folders.push_back((root / name).string());
        return root / name;
    };
    for (int machine = 0; machine < 6; ++machine) {
        fs::path pc = folder("pc-0" + std::to_string(machine));
        std::string lines;
        for (int i = 0; i < 200 * (6 - machine); ++i)
            lines += Request("03/0" + std::to_string(1 + machine) + "/2024 9:" + std::to_string(10 + i % 50) +
                                 ":00.0000",
                             std::to_string(i % 7));
        Compress(Utf16(lines), pc / "Archive.0301240900.txt.7z");
        WriteBytes(pc / "VAgentUiLog.txt", Utf16(Crash("03/09/2024 8:00:00.0000")));
    }
    WriteBytes(folder("utf8") / "VAgentUiLog.txt", Line("03/07/2024 9:00:00.0000", "01m", "Information", "x"));
    folder("empty");
    folders.push_back((root / "missing").string());
    fs::path cut = folder("cut");
    Compress(Utf16(Request("03/06/2024 9:00:00.0000", "2")), cut / "Archive.0306240900.txt.7z");
    std::string archive = ReadBytes(cut / "Archive.0306240900.txt.7z");
    WriteBytes(cut / "Archive.0306240900.txt.7z", archive.substr(0, archive.size() / 2));
    WriteBytes(folder("unparsed") / "VAgentUiLog.txt",
               Utf16(Request("03/07/2024 9:00:00.0000", "1") + "no statement here\r\n" + "nor here\r\n"));
    fs::path patchOnly = folder("patch-only");
    WriteBytes(patchOnly / "PatchLog.txt", Utf16(Line("03/07/2024 9:00:00.0000", "p", "Information", "x")));
    fs::path sent = folder("sent");
    WriteBytes(sent / "VAgentUiLog (1).txt", Utf16(Request("03/08/2024 9:00:00.0000", "3")));
    folders.back() = (sent / "VAgentUiLog (1).txt").string();  // a single log a user sent
    return folders;
}

// Whatever the number of workers, the output is what one thread prints, byte for byte, on both
// streams, and so is the exit code; messages stay in the order of the folders.
TEST(FleetJobs, EveryNumberOfWorkersPrintsWhatOneThreadPrints) {
    TempFolder root;
    const std::vector<std::string> folders = MakeFleet(root.path());
    for (const char* form : {"", "--csv", "--json", "--json-lines"}) {
        std::vector<std::string> args = {"summary"};
        if (*form) args.push_back(form);
        args.insert(args.end(), folders.begin(), folders.end());
        std::vector<std::string> alone = args;
        alone.insert(alone.begin() + 1, {"--jobs", "1"});
        const ToolRun one = RunTool(alone);
        EXPECT_EQ(one.exitCode, 3) << one.err;
        ASSERT_GE(one.OutLines().size(), folders.size()) << one.out;
        // The reference itself says each folder's problems in the order given.
        size_t missingAt = one.err.find(folders[8]);  // "missing"
        size_t cutAt = one.err.find("Archive.0306240900.txt.7z");
        size_t unparsedAt = one.err.find("unparsed");
        ASSERT_NE(missingAt, std::string::npos) << one.err;
        EXPECT_LT(missingAt, cutAt) << one.err;
        EXPECT_LT(cutAt, unparsedAt) << one.err;
        for (const char* jobs : {"2", "3", "16"}) {
            SCOPED_TRACE(std::string(form) + " --jobs " + jobs);
            std::vector<std::string> several = args;
            several.insert(several.begin() + 1, {"--jobs", jobs});
            const ToolRun run = RunTool(several);
            EXPECT_EQ(run.exitCode, one.exitCode);
            EXPECT_EQ(run.out, one.out);
            EXPECT_EQ(run.err, one.err);
        }
        // Without --jobs, one worker a core: the same again.
        const ToolRun cores = RunTool(args);
        EXPECT_EQ(cores.out, one.out);
        EXPECT_EQ(cores.err, one.err);
        EXPECT_EQ(cores.exitCode, one.exitCode);
    }
    // One folder alone, and one that cannot be read, keep their own exit codes.
    for (const auto& [folder, code] : std::map<std::string, int>{{folders[0], 0}, {folders[8], 4}, {folders[10], 2}}) {
        SCOPED_TRACE(folder);
        const ToolRun one = RunTool({"summary", "--jobs", "1", folder});
        const ToolRun many = RunTool({"summary", "--jobs", "4", folder});
        EXPECT_EQ(one.exitCode, code) << one.err;
        EXPECT_EQ(many.exitCode, code);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
    }
}

TEST(FleetJobs, TheNumberOfWorkersIsChecked) {
    TempFolder folder;
    WriteBytes(folder.path() / "VAgentUiLog.txt", Utf16(Request("03/07/2024 9:00:00.0000", "1")));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"summary", "--jobs", "2", folder.str()}, 0, ""},
        {{"summary", "--jobs", "256", folder.str()}, 0, ""},
        {{"summary", "--jobs", "0", folder.str()}, 1, "--jobs: '0' is not a number of folders read at a time (1-256)"},
        {{"summary", "--jobs", "257", folder.str()}, 1, "(1-256)"},
        {{"summary", "--jobs", "-2", folder.str()}, 1, "'-2' is not a number"},
        {{"summary", "--jobs", "2x", folder.str()}, 1, "'2x' is not a number"},
        {{"summary", "--jobs", "", folder.str()}, 1, "'' is not a number"},
        {{"summary", "--jobs", "2", "--jobs", "3", folder.str()}, 1, "--jobs is given twice"},
        {{"summary", folder.str(), "--jobs"}, 1, "--jobs needs a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : ""));
        ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// The items' results are used in order although a later one is done first.
TEST(FleetJobs, ResultsAreUsedInOrderWhateverFinishesFirst) {
    std::atomic<bool> lastDone{false};
    std::vector<int> results(5, -1);
    std::vector<size_t> used;
    RunInOrder(
        results.size(), 2,
        [&](size_t i) {
            // The first item waits until the last is done: a second worker must have taken the others.
            if (i == 0)
                while (!lastDone.load()) std::this_thread::yield();
            results[i] = static_cast<int>(i * i);
            if (i + 1 == results.size()) lastDone.store(true);
        },
        [&](size_t i) {
            EXPECT_EQ(results[i], static_cast<int>(i * i));
            used.push_back(i);
        });
    EXPECT_EQ(used, (std::vector<size_t>{0, 1, 2, 3, 4}));

    // A failure is thrown where its result would have been used: those before it were used, none after.
    for (unsigned jobs : {1u, 3u}) {
        used.clear();
        EXPECT_THROW(RunInOrder(
                         6, jobs,
                         [](size_t i) {
                             if (i == 3) throw std::runtime_error("item 3");
                         },
                         [&](size_t i) { used.push_back(i); }),
                     std::runtime_error);
        EXPECT_EQ(used, (std::vector<size_t>{0, 1, 2})) << jobs;
    }
}

// Where the main log's next file begins, it was rotated; a rotation that failed says so in the
// log begun anew. The JSON rows carry the last one, and each day's counts.
TEST(FleetRows, LastRotationAndDaysInTheRows) {
    TempFolder root;
    fs::create_directories(root.path() / "rotated");
    fs::create_directories(root.path() / "failed");
    fs::create_directories(root.path() / "never");
    Compress(Utf16(Request("03/07/2024 9:00:00.0000", "1")), root.path() / "rotated" / "Archive.0307241000.txt.7z");
    WriteBytes(root.path() / "rotated" / "VAgentUiLog.txt",
               Utf16(Request("03/07/2024 10:00:01.0020", "2") + Crash("03/08/2024 8:00:00.0000")));
    // An earlier rotation went well, the last one failed.
    Compress(Utf16(Request("03/07/2024 9:00:00.0000", "1")), root.path() / "failed" / "Archive.0307241000.txt.7z");
    WriteBytes(root.path() / "failed" / "VAgentUiLog.txt",
               Utf16(RotationFailed("03/08/2024 11:00:00.0000", 9) + Request("03/08/2024 11:00:00.0000", "2")));
    WriteBytes(root.path() / "never" / "VAgentUiLog.txt", Utf16(Request("03/07/2024 9:00:00.0000", "1")));
    ToolRun run = RunTool({"summary", "--json-lines", (root.path() / "rotated").string(),
                           (root.path() / "failed").string(), (root.path() / "never").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> rows = run.OutLines();
    ASSERT_EQ(rows.size(), 3u) << run.out;
    auto after = [](const std::string& row, const std::string& key) {
        size_t at = row.find("\"" + key + "\":");
        return at == std::string::npos ? std::string("(none)") : row.substr(at + key.size() + 3);
    };
    EXPECT_EQ(after(rows[0], "last_rotation").rfind("{\"time\":\"2024-03-07T10:00:01.020\",\"failed\":false},", 0), 0u)
        << rows[0];
    EXPECT_EQ(after(rows[0], "days"),
              "[{\"date\":\"2024-03-07\",\"lines\":2,\"requests\":2,\"answers\":0,\"errors\":0,\"warnings\":0,\"crashes\":0},"
              "{\"date\":\"2024-03-08\",\"lines\":1,\"requests\":0,\"answers\":0,\"errors\":1,\"warnings\":0,\"crashes\":1}]}");
    EXPECT_EQ(after(rows[1], "last_rotation").rfind("{\"time\":\"2024-03-08T11:00:00.000\",\"failed\":true,\"error\":9},", 0),
              0u)
        << rows[1];
    EXPECT_EQ(after(rows[2], "last_rotation").rfind("null,", 0), 0u) << rows[2];
}

// The output of a command run by the shell.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "(popen failed)";
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// A small fleet's rows, made per machine and over the collected folders, loaded by the engines a
// support team uses: python's json line by line, and sqlite3 with its JSON functions, asked which
// machines' last rotation failed and how many crashes each day saw.
TEST(FleetRows, EnginesLoadTheRowsAndAnswerFleetQuestions) {
    TempFolder root;
    const fs::path collected = root.path() / "collected";
    const fs::path perMachine = root.path() / "rows";
    fs::create_directories(perMachine);
    struct Machine {
        std::string name;
        std::string archive;  // content of one archive, when rotated once well
        std::string log;
    } machines[] = {
        {"pc-0412", Request("12/14/2026 9:00:00.0000", "2"),
         Request("12/14/2026 10:00:00.0000", "2") + Crash("12/15/2026 21:47:40.0000")},
        {"pc-0413", Request("12/13/2026 9:00:00.0000", "2"),
         RotationFailed("12/15/2026 8:00:00.0000", 5) + Crash("12/15/2026 9:00:00.0000") + Crash("12/16/2026 9:00:00.0000")},
        {"pc-0414", "", RotationFailed("12/14/2026 8:00:00.0000", 9) + Crash("12/16/2026 1:00:00.0000")},
        {"pc-0415", "", Request("12/16/2026 9:00:00.0000", "0")},
        // Its logs lost to a rotation that failed, then rotated well again: the last one counts.
        {"pc-0416", RotationFailed("12/14/2026 8:00:00.0000", 5) + Request("12/14/2026 9:00:00.0000", "2"),
         Request("12/15/2026 8:30:00.0000", "2")},
    };
    for (const Machine& m : machines) {
        const fs::path folder = collected / m.name / "VantrelAgent";
        fs::create_directories(folder);
        if (!m.archive.empty()) Compress(Utf16(m.archive), folder / "Archive.1214260900.txt.7z");
        WriteBytes(folder / "VAgentUiLog.txt", Utf16(m.log));
        // On the machine: its own rows, in a file named after it.
        ToolRun own = RunTool({"summary", "--json-lines", folder.string()});
        ASSERT_EQ(own.exitCode, 0) << own.err;
        WriteBytes(perMachine / (m.name + ".jsonl"), own.out);
    }
    // Over the collected folders: one file, the machine named by its folder.
    std::vector<std::string> args = {"summary", "--json-lines", "--jobs", "2"};
    for (const Machine& m : machines) args.push_back((collected / m.name / "VantrelAgent").string());
    ToolRun fleet = RunTool(args);
    ASSERT_EQ(fleet.exitCode, 0) << fleet.err;
    WriteBytes(root.path() / "fleet.jsonl", fleet.out);

    const std::string failed = "pc-0413 pc-0414\n";
    const std::string crashesPerDay = "2026-12-15 2\n2026-12-16 2\n";

    // python: each machine's file line by line, json.loads on each.
    const fs::path script = root.path() / "fleet.py";
    WriteBytes(script,
               "import collections, json, pathlib, sys\n"
               "rows = []\n"
               "for path in sorted(pathlib.Path(sys.argv[1]).glob(sys.argv[2])):\n"
               "    for line in open(path, encoding='utf-8'):\n"
               "        row = json.loads(line)\n"
               "        row['machine'] = path.stem if sys.argv[2] != 'fleet.jsonl' else row['folder'].split('/')[-2]\n"
               "        rows.append(row)\n"
               "failed = sorted(r['machine'] for r in rows if r['last_rotation'] and r['last_rotation']['failed'])\n"
               "print(' '.join(failed))\n"
               "crashes = collections.Counter()\n"
               "for r in rows:\n"
               "    for day in r['days']:\n"
               "        if day['crashes']: crashes[day['date']] += day['crashes']\n"
               "for date in sorted(crashes): print(date, crashes[date])\n");
    EXPECT_EQ(Output("python3 '" + script.string() + "' '" + perMachine.string() + "' '*.jsonl'"),
              failed + crashesPerDay);
    EXPECT_EQ(Output("python3 '" + script.string() + "' '" + root.str() + "' fleet.jsonl"), failed + crashesPerDay);

    // sqlite3: a row a line into a table (no field separator occurs in JSON text: controls are
    // escaped), the machine from the file's name; then the questions in SQL.
    std::string load = "CREATE TABLE rows(machine TEXT, row TEXT);\nCREATE TABLE raw(row TEXT);\n";
    for (const Machine& m : machines)
        load += ".mode ascii\n.separator \"\\037\" \"\\n\"\n.import '" + (perMachine / (m.name + ".jsonl")).string() +
                "' raw\nINSERT INTO rows SELECT '" + m.name + "', row FROM raw;\nDELETE FROM raw;\n";
    const std::string queries =
        ".mode list\n.separator ' '\n"
        "SELECT group_concat(machine, ' ') FROM (SELECT machine FROM rows\n"
        "  WHERE json_extract(row, '$.last_rotation.failed') = 1 ORDER BY machine);\n"
        "SELECT json_extract(day.value, '$.date'), sum(json_extract(day.value, '$.crashes'))\n"
        "  FROM rows, json_each(rows.row, '$.days') AS day\n"
        "  WHERE json_extract(day.value, '$.crashes') > 0 GROUP BY 1 ORDER BY 1;\n";
    WriteBytes(root.path() / "load.sql", load + queries);
    EXPECT_EQ(Output("sqlite3 -bail :memory: < '" + (root.path() / "load.sql").string() + "'"), failed + crashesPerDay);
    // The collected fleet's one file, the machine named by its folder.
    WriteBytes(root.path() / "collected.sql",
               "CREATE TABLE raw(row TEXT);\n.mode ascii\n.separator \"\\037\" \"\\n\"\n.import '" +
                   (root.path() / "fleet.jsonl").string() +
                   "' raw\nCREATE TABLE rows AS SELECT replace(replace(json_extract(row, '$.folder'), '" +
                   collected.string() + "/', ''), '/VantrelAgent', '') AS machine, row FROM raw;\n" + queries);
    EXPECT_EQ(Output("sqlite3 -bail :memory: < '" + (root.path() / "collected.sql").string() + "'"),
              failed + crashesPerDay);
}

}  // namespace
