/*
 * Turns a command line into one run of the log tool and returns its exit code. RunCommand looks at
 * the first argument, answers help and version itself, and hands the whole argument list to Show
 * (for show and export), SummaryCommand or DumpCommand. Those read their options from index 1,
 * refuse wrong combinations through Usage, and only then start printing logs, a summary or a dump.
 * Results go to out or to the file of -o, notes and errors to err, so a redirected result stays
 * free of them. ParseShowOptions and ParseJobs return an error text, empty on success, and leave
 * it to their caller to print it.
 */
#include "Cli.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <tuple>

#include "LogFolder.h"
#include "LogFormat.h"
#include "Minidump.h"
#include "Pattern.h"
#include "Printable.h"
#include "Summary.h"
#include "Timeline.h"
#include "VantrelVersion.h"
#include "Workers.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

// The pieces are joined at compile time, so file and folder names follow the macros by themselves.
// Numbers and words are typed by hand: the 10 lines of -n must be kept equal to
// ShowOptions::history, and the exit codes to the kExit constants.
constexpr char kHelp[] =
    "vantrel-logs " VANTREL_VERSION_STRING " - reads the Vantrel agent UI's logs, archives and crash dumps\n"
    "\n"
    "usage:\n"
    "  vantrel-logs show [options] FOLDER...   the main log and its archives, oldest first, as UTF-8;\n"
    "                                          several folders merged into one timeline by time,\n"
    "                                          each line named by its folder: [NAME] TEXT\n"
    "  vantrel-logs export --cmtrace [-o FILE] [options] FOLDER...\n"
    "                                          the same lines in the ConfigMgr trace viewer's format\n"
    "  vantrel-logs summary [--json|--json-lines|--csv [--bom]] [--jobs N] FOLDER...\n"
    "                                          what happened, per day; one row per folder for several\n"
    "                                          (--json: one array of rows, --json-lines: a row a line);\n"
    "                                          N folders read at a time, one a core unless given\n"
    "  vantrel-logs dump [--exe FILE] [--symbols FOLDER] FILE.mdmp\n"
    "                                          exception, faulting thread, modules, the thread's stack\n"
    "A single log or archive a user sent (however renamed; an archive's name ends in .7z) may stand\n"
    "for the FOLDER of show, export and summary.\n"
    "  vantrel-logs --version | --help\n"
    "\n"
    "options of show and export:\n"
    "  --patch            the patch log and its archives instead of the main log\n"
    "  --with-patch       the main log and the patch log merged into one timeline, their lines\n"
    "                     named main and patch (with several folders NAME/main, NAME/patch)\n"
    "  --since TIME       lines at or after TIME, in the log's local time: 2024-03-07 or\n"
    "                     \"2024-03-07 09:05[:03[.042]]\" (a T may stand for the blank), the log's\n"
    "                     own stamp pasted (\"12/16/2026 0:35:12.0206\"), a time alone (09:05,\n"
    "                     today's), today, yesterday, now, or -10m (also s, h, d: that long ago)\n"
    "  --until TIME       lines at or before TIME; what it leaves out counts to its end, so a day\n"
    "                     alone takes in the whole day\n"
    "  --level LEVEL      lines of LEVEL or worse: None System Error Warning Information Verbose\n"
    "                     Debug, or 0-6; =LEVEL (as --level =Warning) lines of LEVEL only\n"
    "  --token TOKEN      lines of this statement token; repeat it or separate tokens by commas\n"
    "  --thread ID        lines of this thread: in hexadecimal as the log prints it (1A2C, 0x1A2C)\n"
    "                     or in decimal as the trace viewer shows it (6700); digits alone are read\n"
    "                     both ways; given twice, lines of either\n"
    "  --grep REGEX       lines whose text holds a match of REGEX (ECMAScript regular expression);\n"
    "                     given twice, lines that hold either; on a terminal the matches are\n"
    "                     highlighted, unless NO_COLOR is set\n"
    "  --grep-not REGEX   leaves out lines whose text holds a match of REGEX; may be given again\n"
    "  -i, --ignore-case  --grep and --grep-not ignore the letter case\n"
    "  -o FILE            (export) write FILE, UTF-8 with its byte order mark, instead of stdout\n"
    "  --json             (show) one JSON object per line: time, thread, token, level, text, source\n"
    "                     (the file), and log (the name of a merged log)\n"
    "  --follow           keep printing the live log as it grows, also across its rotation,\n"
    "                     after the last lines already there; waits for a folder or log not there yet.\n"
    "                     Several logs are followed each, their lines printed as they arrive\n"
    "  -n, --lines N      (with --follow) how many lines already there to print first, of each\n"
    "                     log: 10 unless given, all for every one\n"
    "--since, --until, --level and -n are given once each.\n"
    "A line that does not parse is printed as it is, with the statement before it.\n"
    "A statement's own line feeds begin lines indented by two blanks.\n"
    "A " VANTREL_SHARED_MAIN_LOG_NAME " beside " VANTREL_MAIN_LOG_NAME
    " (the fallback, copied in) is merged into the main log by time.\n"
    "Names of logs and archives are read in any letter case.\n"
    "\n"
    "options of dump:\n"
    "  --exe FILE         a program file of the process (VantrelAgentUI.exe); one of the dump's\n"
    "                     build only (its size and link time): its unwind data walks the stack\n"
    "  --symbols FOLDER   where program files and their NAME.debug files lie; the dump's own\n"
    "                     folder is looked in too. Function names come from their symbol tables;\n"
    "                     a module with neither is walked by searching the stack (\"guess\")\n"
    "\n"
    "exit codes:\n"
    "  0  everything was read\n"
    "  1  the command line is wrong\n"
    "  2  every file was read, but some lines did not parse (shown as they are, counted on stderr)\n"
    "  3  a file or the rest of one could not be read and was skipped (said on stderr); the\n"
    "     others were read\n"
    "  4  nothing could be read: no such folder, no log in it, or not a minidump\n"
    "\n"
    "where the prompt writes its files, on the user's machine:\n"
    "  main log, every statement      %LOCALAPPDATA%\\" VANTREL_PROFILE_LOG_FOLDER "\\" VANTREL_MAIN_LOG_NAME "\n"
    "  patch log, \"" VANTREL_PATCH_LOG_MARKER "\" statements %LOCALAPPDATA%\\" VANTREL_PROFILE_LOG_FOLDER
    "\\" VANTREL_PATCH_LOG_NAME "\n"
    "  rotated logs (at 10 MiB)       the same folder: " VANTREL_MAIN_ARCHIVE_PREFIX "*" VANTREL_ARCHIVE_SUFFIX
    ", " VANTREL_PATCH_ARCHIVE_PREFIX "*" VANTREL_ARCHIVE_SUFFIX "\n"
    "  fallback when a log cannot     " VANTREL_FALLBACK_LOG_FOLDER "\\" VANTREL_SHARED_MAIN_LOG_NAME
    ", " VANTREL_PATCH_LOG_NAME "\n"
    "  be opened\n"
    "  minidumps of crashes           " VANTREL_MINIDUMP_FOLDER "\\\n"
    "On Windows, show, export and summary without a folder read the first of these folders (the\n"
    "current user's) and say so.\n"
    "\n"
    "examples:\n"
    "  vantrel-logs show --since -1h --level Warning \"%LOCALAPPDATA%\\" VANTREL_PROFILE_LOG_FOLDER "\"\n"
    "  vantrel-logs show --follow -i --grep \"reboot|deferr\" LOGS\n"
    "  vantrel-logs dump --exe VantrelAgentUI.exe \"" VANTREL_MINIDUMP_FOLDER "\\X.mdmp\"\n";

// what names what it was given (a folder, an option, a time), and names lists what it found,
// one a line: any of them may hold what a terminal obeys, and is escaped.
int Usage(std::ostream& err, const std::string& what, const std::vector<std::string>& names = {}) {
    // Escaping happens here, once, so callers pass the raw argument inside their message and must
    // not escape it first.
    err << "vantrel-logs: " << Escaped(what);
    for (const std::string& name : names) err << "\n  " << Escaped(name);
    err << "\n(vantrel-logs --help lists the commands)\n";
    // The code is returned so that a caller can report and leave in one statement: return
    // Usage(err, ...).
    return kExitUsage;
}

// Arguments are taken as UTF-8 on every platform. On Windows a path built straight from a
// std::string would be read in the ANSI code page, and names outside it would not be found.
fs::path PathArg(const std::string& utf8) { return fs::u8path(utf8); }

// What ParseShowOptions collects for Show. Options that exclude each other may both be set here;
// Show refuses them once the whole command line is known, so their order does not matter.
struct ShowOptions {
    LogKind kind = LogKind::Main;
    bool mainAndPatch = false;
    LineFilter filter;
    OutputForm form = OutputForm::Text;
    bool follow = false;
    std::string outputFile;  // export -o
    // The default must stand here, because the parser touches this field only when -n or --lines
    // is given.
    std::optional<size_t> history = 10;  // lines --follow prints first; nullopt for all
    // history holds 10 from the start, so its value cannot tell whether the user gave a number.
    // This flag does, for the check against a second -n and for the one that ties -n to --follow.
    bool historyGiven = false;
    // Kept apart from form, so that Show can refuse --cmtrace without export, and export without
    // --cmtrace, each with its own message.
    bool cmtrace = false;
    std::vector<std::string> folders;
    std::vector<std::string> greps, grepsNot;  // compiled once -i is known, wherever it stands
    bool ignoreCase = false;
};

// A thread id as the log prints it (hexadecimal) or as the trace viewer shows it (decimal). Digits
// alone could be either: both are taken, as a thread given twice.
std::vector<uint32_t> ParseThreadIds(const std::string& v) {
    // Each character is checked by hand because strtoull would also take leading blanks, a sign or
    // a second 0x prefix.
    auto parse = [](const std::string& digits, int base) -> std::optional<uint32_t> {
        // Ten digits are enough for the largest id in decimal, 4294967295, and ten hexadecimal
        // digits are 40 bits, so strtoull cannot overflow below. Leading zeros count towards the
        // ten.
        if (digits.empty() || digits.size() > 10) return std::nullopt;
        for (char c : digits)
            if (!(c >= '0' && c <= '9') && !(base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))
                return std::nullopt;
        unsigned long long id = std::strtoull(digits.c_str(), nullptr, base);
        // Checked before the cast, which would otherwise cut a larger number down to the id of
        // some other thread.
        if (id > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(id);
    };
    // Holds no id, one or two. "1A2C" gives 6700 only, as it is no decimal number; "6700" gives
    // 26368 (read as 0x6700) and 6700; "5" is the same both ways and gives one. Empty means that v
    // is not an id.
    std::vector<uint32_t> ids;
    // The prefix settles the base, so the decimal reading is not tried. A bare "0x" is too short
    // for this branch and fails both readings below on its x.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        if (auto id = parse(v.substr(2), 16)) ids.push_back(*id);
        return ids;
    }
    if (auto id = parse(v, 16)) ids.push_back(*id);
    // The hexadecimal reading may have failed where the decimal one succeeds: 4294967295 has more
    // than 32 bits when read as hexadecimal. So ids is tested for empty before ids[0] is compared.
    if (auto id = parse(v, 10); id && (ids.empty() || *id != ids[0])) ids.push_back(*id);
    return ids;
}

// Parses the options common to show and export; returns an error text or an empty one.
std::string ParseShowOptions(const std::vector<std::string>& args, size_t first, const LocalTime& now, ShowOptions& o) {
    // The index also moves inside the body: an option with a value takes the next argument through
    // the lambda below, and the loop then goes on behind it.
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, which is what lets "--since -10m" work
        // although the value begins with a dash. Returns false, leaving i and v alone, when the
        // option is the last argument.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--patch") {
            o.kind = LogKind::Patch;
        } else if (a == "--with-patch") {
            o.mainAndPatch = true;
        } else if (a == "--json") {
            o.form = OutputForm::Json;
        } else if (a == "--cmtrace") {
            o.cmtrace = true;
        } else if (a == "--follow") {
            o.follow = true;
        } else if (a == "-o") {
            // An empty name is refused because an empty outputFile stands for "no -o given", here
            // and in Show.
            if (!value(v) || v.empty()) return "-o needs a file";
            if (!o.outputFile.empty()) return "-o is given twice; give one file";
            o.outputFile = v;
        } else if (a == "-n" || a == "--lines") {
            if (!value(v)) return a + " needs a number of lines";
            if (o.historyGiven) return a + " is given twice; give one number";
            o.historyGiven = true;
            char* end = nullptr;
            // strtoull skips blanks and accepts a sign, turning "-1" into a huge number, so the
            // test below also wants a digit first. end must have reached the terminating zero,
            // which refuses "10x". A number too large for the type comes back as its maximum and
            // fails the limit of 1000000.
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            // Tested before the number check, which would refuse the word. An empty optional
            // stands for every line, whereas 0 is a valid number of its own and means none.
            if (v == "all") o.history.reset();
            else if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || n > 1000000)
                return a + ": '" + v + "' is not a number of lines (0-1000000) nor all";
            else o.history = static_cast<size_t>(n);
        } else if (a == "--since" || a == "--until") {
            if (!value(v)) return a + " needs a time";
            if (a == "--since" ? o.filter.since.has_value() : o.filter.until.has_value())
                return a + " is given twice; give one time";
            // The second argument tells whether this is the upper bound: the help promises that
            // what --until leaves out counts to its end, so the same text can give two different
            // moments. now comes from the caller, so that -10m and today in both bounds rest on
            // one clock reading.
            auto t = ParseTimeBound(v, a == "--until", now);
            if (!t)
                return a + ": '" + v + "' is not a time such as 2024-03-07, \"2024-03-07 09:05:03\", 09:05, " +
                       "today, yesterday or -10m";
            int64_t key = t->Key();
            (a == "--since" ? o.filter.since : o.filter.until) = key;
        } else if (a == "--level") {
            if (!value(v)) return "--level needs a level";
            // Both fields are looked at, so "--level Warning --level =Error" is refused as well: a
            // threshold and an exact level never stand together.
            if (o.filter.maxLevel || o.filter.exactLevel) return "--level is given twice; give one level";
            // "=Warning" sets exactLevel and "Warning" sets maxLevel. The sign is cut off before
            // ParseLevel sees the name.
            bool exact = !v.empty() && v[0] == '=';
            auto level = ParseLevel(exact ? std::string_view(v).substr(1) : std::string_view(v));
            if (!level)
                return "--level: '" + v + "' is none of None System Error Warning Information Verbose Debug 0-6" +
                       " (=LEVEL for that level only)";
            (exact ? o.filter.exactLevel : o.filter.maxLevel) = *level;
        } else if (a == "--token") {
            if (!value(v)) return "--token needs a token";
            size_t start = 0;
            // Splits at the commas and skips empty pieces: "a,,b," gives a and b. The loop adds
            // what stands before each comma; the line after it adds what follows the last one.
            for (size_t comma; (comma = v.find(',', start)) != std::string::npos; start = comma + 1)
                if (comma > start) o.filter.tokens.push_back(v.substr(start, comma - start));
            if (start < v.size()) o.filter.tokens.push_back(v.substr(start));
        } else if (a == "--thread") {
            if (!value(v)) return "--thread needs an id";
            std::vector<uint32_t> ids = ParseThreadIds(v);
            if (ids.empty()) return "--thread: '" + v + "' is not a thread id in hexadecimal or decimal";
            // Appended, not assigned: a repeated --thread widens the choice, and both readings of
            // an ambiguous id go in side by side.
            o.filter.threads.insert(o.filter.threads.end(), ids.begin(), ids.end());
        } else if (a == "--grep" || a == "--grep-not") {
            if (!value(v)) return a + " needs a regular expression";
            (a == "--grep" ? o.greps : o.grepsNot).push_back(v);
        } else if (a == "-i" || a == "--ignore-case") {
            o.ignoreCase = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            // Two leading dashes make an argument an option, so a mistyped one is reported and not
            // looked for as a folder. An argument with one dash that matched nothing above is
            // taken as a folder name.
            return "unknown option " + a;
        } else {
            o.folders.push_back(a);
        }
    }
    // Runs after the loop since -i may follow the expressions it applies to. Each tuple pairs the
    // texts with the list their patterns go to and with the option's name, so the error names the
    // option the user typed.
    for (auto [texts, patterns, option] : {std::make_tuple(&o.greps, &o.filter.greps, "--grep"),
                                           std::make_tuple(&o.grepsNot, &o.filter.grepsNot, "--grep-not")}) {
        for (const std::string& text : *texts) {
            std::string why;
            std::optional<TextPattern> pattern = TextPattern::Compile(text, o.ignoreCase, &why);
            if (!pattern) return std::string(option) + ": '" + text + "' is not a regular expression: " + why;
            patterns->push_back(std::move(*pattern));
        }
    }
    return {};
}

// Serves show and export, which differ in the form of the lines and in the options they allow.
// Options are checked first, then folders, then the output file is opened, so a refused command
// line never empties an existing file. Without --follow it prints once and returns the code that
// problems has gathered; with it, it stays in the polling loop.
int Show(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool exporting,
         const Environment& environment) {
    ShowOptions o;
    // Read once: every bound of one command counts from the same moment.
    LocalTime now = environment.now ? environment.now() : SystemLocalNow();
    std::string error = ParseShowOptions(args, 1, now, o);
    if (!error.empty()) return Usage(err, error);
    // A folder on the command line always goes before the default one. The note goes to err, so
    // that piped or exported lines are not mixed with it.
    if (o.folders.empty() && !environment.defaultFolder.empty()) {
        o.folders.push_back(environment.defaultFolder);
        err << "vantrel-logs: reading " << Escaped(environment.defaultFolder) << ", the current user's log folder\n";
    }
    // args[0] is the command word, so the message names show or export, whichever was typed.
    if (o.folders.empty()) return Usage(err, args[0] + " needs a folder");
    if (o.mainAndPatch && o.kind == LogKind::Patch) return Usage(err, "--patch and --with-patch: give one of them");
    if (exporting) {
        if (!o.cmtrace) return Usage(err, "export needs a format: --cmtrace");
        // Must come before the next assignment, which overwrites the form that --json has set.
        if (o.form == OutputForm::Json) return Usage(err, "export takes no --json");
        o.form = OutputForm::CmTrace;
    } else if (o.cmtrace) {
        return Usage(err, "--cmtrace belongs to export");
    } else if (!o.outputFile.empty()) {
        return Usage(err, "-o belongs to export");
    }
    if (o.historyGiven && !o.follow) return Usage(err, "-n and --lines belong to --follow");
    std::vector<fs::path> folders;
    for (const std::string& given : o.folders) {
        // With the error code, the query reports a path that cannot be examined as "not a regular
        // file" and does not throw. A folder that does not exist yet therefore passes, and
        // --follow can wait for it.
        std::error_code fileError;
        if (o.follow && fs::is_regular_file(PathArg(given), fileError))
            return Usage(err, "--follow takes a folder: it follows the live log across its rotation");
        // A shared folder holds one folder per user: one log is one user's.
        const std::vector<fs::path> toRead = FoldersToRead(PathArg(given), o.kind);
        if (toRead.size() > 1) {
            std::vector<std::string> users;
            for (const fs::path& user : toRead) users.push_back(PathText(user));
            return Usage(err, given + " holds the logs of several users, one folder each; name one:", users);
        }
        // front() needs at least one path from FoldersToRead, also for a folder that does not
        // exist; more than one has been refused above.
        folders.push_back(toRead.front());
    }
    const std::vector<TimelineLog> logs = LogsToRead(folders, o.kind, o.mainAndPatch);
    std::ofstream file;
    if (!o.outputFile.empty()) {
        // Binary keeps Windows from turning each line feed into two characters. An existing file
        // is replaced.
        file.open(PathArg(o.outputFile), std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "vantrel-logs: " << Escaped(o.outputFile) << ": cannot be written\n";
            return kExitUsage;
        }
        // UTF-8 with its byte order mark, written by the tool itself: a shell's redirection may
        // re-encode the text (PowerShell's does), and the viewer reads a marked file as UTF-8.
        file << "\xEF\xBB\xBF";
    }
    // A reference to a local stream or to the caller's, so file has to be declared ahead of the
    // printers and followers that write through it and outlive them.
    std::ostream& sink = o.outputFile.empty() ? out : file;
    Problems problems(err);
    // Colours only where a person reads them: never in a file, a pipe or the other forms.
    bool highlight = environment.colour && o.outputFile.empty() && o.form == OutputForm::Text;
    TimelinePrinter printer(sink, o.form, o.filter, highlight);
    if (!o.follow) {
        PrintTimeline(logs, printer, problems);
        // Flushed before Finish, so that the lines are out ahead of whatever it adds on err when
        // both streams share a terminal.
        sink.flush();
        problems.Finish();
        return problems.ExitCode();
    }
    // Each log followed on its own, its lines printed as they arrive: a merge by time would have
    // to hold every line back until each of the others has written a later one.
    if (logs.size() > 1) problems.AmongOthers();
    // One printer for each follower. Held by pointer, a printer keeps its address when the vector
    // grows, and since this vector is declared first, it is destroyed after the followers that
    // were given its printers.
    std::vector<std::unique_ptr<TimelinePrinter>> printers;
    std::vector<std::unique_ptr<LogFollower>> followers;
    // The last argument below is 2 * i: three logs get 0, 2 and 4, which leaves every follower a
    // pair of numbers of its own. A follower with a third stream would need a wider step.
    for (size_t i = 0; i < logs.size(); ++i) {
        printers.push_back(std::make_unique<TimelinePrinter>(sink, o.form, o.filter, highlight));
        // Two streams each: the log, and a fallback log beside it that its history merges in.
        followers.push_back(std::make_unique<LogFollower>(logs[i].folder, logs[i].kind, *printers.back(), problems,
                                                          o.history, logs[i].name, 2 * i));
    }
    // Has no end of its own: it returns when nothing could be read, and otherwise runs until the
    // process is stopped.
    for (;;) {
        // The followers take turns on this one thread, so their lines cannot mix within a line.
        // One flush after the round brings them to the reader; without it they could sit in the
        // stream's buffer through the wait.
        for (auto& follower : followers) follower->Poll();
        sink.flush();
        if (problems.NothingRead()) return kExitNothingRead;
        // How often the live log is looked at: a person reads along, a quarter second is plenty.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// --jobs N: how many folders are read at a time. Returns an error text or an empty one.
std::string ParseJobs(const std::string* value, std::optional<unsigned>& jobs) {
    // Each worker holds one decoder window (up to 16 MiB): a bound keeps a typing slip from
    // asking for thousands of them.
    constexpr unsigned long kMaxJobs = 256;
    // The caller passes null when --jobs is the last argument.
    if (!value) return "--jobs needs a number";
    // The optional itself shows whether a number was given; having no default, it needs no
    // separate flag as history does.
    if (jobs) return "--jobs is given twice; give one number";
    char* end = nullptr;
    // Checked as in -n: a digit first, since strtoul would accept "-1" and wrap it, and nothing
    // behind the number. 1 and 256 pass; 0, 257 and "4x" do not, and an overflowing number comes
    // back as the maximum and is refused too.
    unsigned long n = std::strtoul(value->c_str(), &end, 10);
    if (value->empty() || (*value)[0] < '0' || (*value)[0] > '9' || *end != '\0' || n < 1 || n > kMaxJobs)
        return "--jobs: '" + *value + "' is not a number of folders read at a time (1-" +
               std::to_string(kMaxJobs) + ")";
    jobs = static_cast<unsigned>(n);
    return {};
}

// Reads its options in one pass, then checks what depends on several of them. Where Show refuses a
// shared folder with several users, this adds each user's folder, as a summary can give every one
// a row.
int SummaryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const Environment& environment) {
    // Each form option overwrites this, so the last one given counts: "--json --csv" prints CSV.
    SummaryForm form = SummaryForm::Text;
    bool bom = false;
    std::optional<unsigned> jobs;
    std::vector<fs::path> folders;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") form = SummaryForm::Json;
        else if (args[i] == "--json-lines") form = SummaryForm::JsonLines;
        else if (args[i] == "--csv") form = SummaryForm::Csv;
        else if (args[i] == "--bom") bom = true;
        else if (args[i] == "--jobs") {
            // The index moves on only when there is a next argument; otherwise ParseJobs gets null
            // and words the error.
            std::string error = ParseJobs(i + 1 < args.size() ? &args[++i] : nullptr, jobs);
            if (!error.empty()) return Usage(err, error);
        }
        else if (args[i].rfind("--", 0) == 0) return Usage(err, "unknown option " + args[i]);
        else {
            // A shared folder stands for the folders of its users.
            for (const fs::path& folder : FoldersToRead(PathArg(args[i]), LogKind::Main)) folders.push_back(folder);
        }
    }
    if (folders.empty() && !environment.defaultFolder.empty()) {
        folders.push_back(PathArg(environment.defaultFolder));
        // On err, because out may carry JSON or CSV that another program reads.
        err << "vantrel-logs: reading " << Escaped(environment.defaultFolder) << ", the current user's log folder\n";
    }
    if (folders.empty()) return Usage(err, "summary needs at least one folder");
    // Checked after the loop, so --bom may stand before or after --csv.
    if (bom && form != SummaryForm::Csv) return Usage(err, "--bom belongs to --csv");
    // A spreadsheet opens a CSV file as UTF-8 only when it begins with the byte order mark.
    if (bom) out << "\xEF\xBB\xBF";
    // The default is asked for only when --jobs was not given; a given number is already known to
    // be from 1 to 256.
    return PrintSummary(folders, form, out, err, jobs ? *jobs : DefaultJobs());
}

// Sorts the arguments into three lists and leaves the reading to PrintDump, whose exit code it
// passes on. --exe and --symbols may be repeated, and their values add up in the order given.
int DumpCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<fs::path> exes;
    std::vector<fs::path> symbolFolders;
    std::vector<fs::path> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--exe") {
            if (i + 1 >= args.size()) return Usage(err, "--exe needs a program file");
            exes.push_back(PathArg(args[++i]));
        } else if (args[i] == "--symbols") {
            if (i + 1 >= args.size()) return Usage(err, "--symbols needs a folder");
            symbolFolders.push_back(PathArg(args[++i]));
        } else if (args[i].rfind("--", 0) == 0) {
            // rfind with position 0 can match only at the start, so a file name with two dashes
            // further on is still a file.
            return Usage(err, "unknown option " + args[i]);
        } else {
            files.push_back(PathArg(args[i]));
        }
    }
    // Refuses none as well as several, which also makes files[0] valid below.
    if (files.size() != 1) return Usage(err, "dump takes one minidump file");
    return PrintDump(files[0], exes, symbolFolders, out, err);
}

// The bare word "help" counts only in the place of the command. RunCommand does not look for it
// further on, where it may be the name of a folder.
bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

}  // namespace

// args begins with the command word, not with the program's name. The streams and the environment
// come from the caller, so nothing here touches the standard streams itself.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Environment environment) {
    if (args.empty()) return Usage(err, "no command given");
    const std::string& command = args[0];
    // Help is asked for the same way after any command: "show --help" as well as "--help".
    bool help = IsHelp(command);
    // Looks through the arguments before any option is parsed, so help is printed even when the
    // rest of the line is wrong. Only the four known commands are searched: "foo --help" ends as
    // an unknown command.
    for (size_t i = 1; i < args.size() && !help && (command == "show" || command == "export" ||
                                                     command == "summary" || command == "dump"); ++i)
        help = args[i] == "--help" || args[i] == "-h";
    if (help) {
        // Help that was asked for is a result: it goes to out with the code for success, while
        // Usage writes to err.
        out << kHelp;
        return kExitOk;
    }
    if (command == "--version") {
        out << "vantrel-logs " VANTREL_VERSION_STRING "\n";
        return kExitOk;
    }
    if (command == "show") return Show(args, out, err, false, environment);
    if (command == "export") return Show(args, out, err, true, environment);
    if (command == "summary") return SummaryCommand(args, out, err, environment);
    if (command == "dump") return DumpCommand(args, out, err);
    return Usage(err, "unknown command " + command);
}

}  // namespace vlogs
