#include "Summary.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

#include "LogFolder.h"
#include "Printable.h"
#include "Timeline.h"
#include "Workers.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

// The statements the summary reads, known by their tokens; a value is read from where the
// statement's text puts it.
constexpr std::string_view kRequestToken = "01m";    // IPC control flag: <code> - <name>
constexpr std::string_view kUiValueToken = "00u";    // Set a registry value <name> : <value>
constexpr std::string_view kAnswerValue = "ActiveUserApproveOrDefer";
constexpr std::string_view kAllowableToken = "01n";  // Allowable Deferments: <n>; ...
constexpr std::string_view kRemainingToken = "01x";  // UserResponseTimeout g_numDefermentsRemaining: <n>, ...
constexpr std::string_view kReducingToken = "9hs";   // Patch: Reducing total deferments to <n> ...
// Unhandled exception (with and without its record) and invalid parameter.
constexpr std::string_view kCrashTokens[] = {"1uv", "1uu", "1uw"};
constexpr std::string_view kCreatingDumpToken = "0uo";  // Creating minidump file <path> with crash details.
constexpr std::string_view kDumpFailedToken = "0ga";    // Failed to create minidump file <path>.
constexpr std::string_view kCreatingDump = "Creating minidump file ";
constexpr std::string_view kDumpSuffix = " with crash details.";
constexpr std::string_view kDumpFailed = "Failed to create minidump file ";
// The writer's word that a full log could not be archived (the log is kept and archived later):
// "The full log could not be archived (error <n>); its lines are kept, archiving is tried again ..."
constexpr std::string_view kRotationFailedToken = "0rq";
constexpr std::string_view kRotationError = "(error ";

constexpr int kError = 2;
constexpr int kWarning = 3;
constexpr size_t kListedPerDay = 6;
// The bounds of what is kept. The prompt sends about ten kinds of request and writes a few
// hundred tokens in all; real days stay far inside these. A year of days is as much as ten
// archives of a quiet log span.
constexpr size_t kMaxDays = 366;
constexpr size_t kMaxRequestKinds = 32;
constexpr size_t kMaxTokensPerDay = 32;
constexpr size_t kMaxCrashesKept = kListedPerDay + 1;
constexpr size_t kMaxKeptText = 320;  // a Windows path of 260 characters fits
constexpr char kOtherTokens[] = "(other tokens)";
constexpr char kOtherRequests[] = "(other requests)";

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text after its label ("label: value"), or all of it when it has none.
std::string_view AfterLabel(std::string_view s) {
    size_t colon = s.find(": ");
    return colon == std::string_view::npos ? s : s.substr(colon + 2);
}

// The text from its first digit on.
std::string_view FromFirstDigit(std::string_view s) {
    size_t first = s.find_first_of("0123456789");
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// The decimal number at the start of s, written without leading zeros (JSON allows none), or
// empty when s does not start with one or it has more digits than a count can have.
std::string LeadingNumber(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > 18) return {};
    return std::to_string(std::stoull(std::string(s.substr(0, n))));
}

// A text kept for the summary, cut to a bounded length at a character boundary.
std::string Kept(std::string text) {
    if (text.size() <= kMaxKeptText) return text;
    size_t end = kMaxKeptText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "...";
}

// The user's answer as the registry value's number says it.
std::string AnswerName(std::string_view number) {
    if (number == "0") return "None";
    if (number == "1") return "Ok";
    if (number == "2") return "Ignore";
    if (number == "3") return "Defer";
    return "response " + std::string(number);
}

std::string OneLine(std::string_view text) {
    std::string out(text.substr(0, 4 * kMaxKeptText));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// The dump's file name from the path the crash handler logged (a Windows path).
std::string DumpFileName(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void Count(std::map<std::string, TokenCount>& counts, const LogRecord& r) {
    auto found = counts.find(r.token);
    if (found == counts.end())
        found = counts.emplace(counts.size() + 1 < kMaxTokensPerDay ? Kept(r.token) : kOtherTokens, TokenCount{}).first;
    TokenCount& c = found->second;
    if (c.count++ == 0) c.first = r.time;
    c.last = r.time;
}

std::string TimedOrEmpty(const std::optional<TimedText>& t, bool text) {
    if (!t) return {};
    return text ? t->text : t->time.Iso8601();
}

}  // namespace

namespace {

// The day a statement belongs to, or null when it is older than every day kept and no room is left.
DaySummary* DayOf(FolderSummary& s, const LocalTime& time) {
    std::string date = time.Date();
    auto found = s.days.find(date);
    if (found != s.days.end()) return &found->second;
    if (s.days.size() >= kMaxDays) {
        if (date < s.days.begin()->first) return nullptr;
        s.linesOfDaysLeftOut += s.days.begin()->second.lines;
        s.days.erase(s.days.begin());
    }
    return &s.days[date];
}

}  // namespace

void AddToSummary(FolderSummary& s, const LogRecord& r) {
    ++s.lines;
    DaySummary scratch;  // what a day left out would have kept; its counts still go to the totals
    DaySummary* kept = DayOf(s, r.time);
    if (!kept) ++s.linesOfDaysLeftOut;
    DaySummary& day = kept ? *kept : scratch;
    ++day.lines;
    std::string_view text = r.text;
    const std::string_view token = r.token;
    if (token == kRequestToken) {
        std::string request = Kept(OneLine(AfterLabel(text)));
        size_t dash = request.find(" - ");
        if (dash != std::string::npos) request.replace(dash, 3, " ");
        if (day.requests.size() + 1 >= kMaxRequestKinds && day.requests.count(request) == 0) request = kOtherRequests;
        auto& entry = day.requests[request];
        ++entry.first;
        entry.second = r.time;
        s.lastRequest = TimedText{r.time, request};
    } else if (token == kUiValueToken && text.find(kAnswerValue) != std::string_view::npos) {
        TimedText answer{r.time, AnswerName(LeadingNumber(FromFirstDigit(text)))};
        if (day.answers.size() < kListedPerDay) day.answers.push_back(answer);
        ++day.answerCount;
        day.lastAnswer = answer;
        s.lastAnswer = answer;
    } else if (token == kAllowableToken || token == kRemainingToken || token == kReducingToken) {
        std::string number = LeadingNumber(FromFirstDigit(text));
        if (!number.empty()) {
            day.defermentsLeft = TimedText{r.time, number};
            s.defermentsLeft = day.defermentsLeft;
        }
    }
    auto addCrash = [&](CrashSeen crash) {
        if (day.crashes.size() == kMaxCrashesKept) day.crashes.back() = std::move(crash);
        else day.crashes.push_back(std::move(crash));
        ++day.crashCount;
        ++s.crashes;
    };
    const bool crashStatement =
        std::find(std::begin(kCrashTokens), std::end(kCrashTokens), token) != std::end(kCrashTokens);
    if (crashStatement) {
        addCrash(CrashSeen{r.time, Kept(OneLine(text)), {}, {}, false});
    } else if (token == kCreatingDumpToken || token == kDumpFailedToken) {
        bool failed = token == kDumpFailedToken;
        std::string_view words = failed ? kDumpFailed : kCreatingDump;
        std::string path = OneLine(StartsWith(text, words) ? text.substr(words.size()) : text);
        if (!failed && path.size() >= kDumpSuffix.size() &&
            path.compare(path.size() - kDumpSuffix.size(), kDumpSuffix.size(), kDumpSuffix) == 0)
            path.resize(path.size() - kDumpSuffix.size());
        if (failed && !path.empty() && path.back() == '.') path.pop_back();
        if (day.crashes.empty()) addCrash(CrashSeen{r.time, "(crash statement not in the log)", {}, {}, false});
        CrashSeen& crash = day.crashes.back();
        if (failed) crash.dumpFailed = true;
        else crash.dumpPath = Kept(path);
    }
    if (token == kRotationFailedToken) {
        size_t error = text.find(kRotationError);
        std::string number =
            error == std::string_view::npos ? std::string() : LeadingNumber(text.substr(error + kRotationError.size()));
        s.lastRotation = RotationSeen{r.time, true, number};
    }
    if (r.level == kError) {
        Count(day.errors, r);
        ++s.errors;
    } else if (r.level == kWarning) {
        Count(day.warnings, r);
        ++s.warnings;
    }
}

void AddRotation(FolderSummary& s, const LocalTime& time) { s.lastRotation = RotationSeen{time, false, {}}; }

namespace {

// What the row of a folder says about how it was read.
std::string FolderStatus(const fs::path& folder, const Problems& problems) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return "missing: no such folder";
    bool file = fs::is_regular_file(folder, ec);  // a single log or archive a user sent
    if (!file && !fs::is_directory(folder, ec)) return "unreadable: neither a folder nor a file";
    if (problems.NothingRead()) {
        if (file) return "unreadable: " + problems.First();
        if (!problems.Skipped()) {
            bool patch = fs::exists(LiveLogPath(folder, LogKind::Patch), ec);
            return patch ? "missing: no main log, only the patch log" : "missing: no main log and no archive of it";
        }
        return "unreadable: " + problems.First();
    }
    if (problems.Skipped()) return "partial: " + problems.First();
    return "ok";
}

}  // namespace

FolderSummary SummarizeFolder(const fs::path& folder, std::ostream& err) {
    FolderSummary summary;
    summary.folder = PathText(folder);
    Problems problems(err);
    // The writer begins the log anew after each rotation with the statement that found it full:
    // where the main log's next file begins, the log was rotated. A failed rotation says so in
    // its first statement, which AddToSummary reads.
    const LogSource* lastSource = nullptr;
    ReadMerged(FindLogSources(folder, LogKind::Main, problems),
               [&](const LineView& line) {
                   if (!line.record) return;
                   if (line.source->stream == 0 && line.source != lastSource) {
                       if (lastSource) AddRotation(summary, line.record->time);
                       lastSource = line.source;
                   }
                   AddToSummary(summary, *line.record);
               },
               problems);
    // The dumps support collects beside the logs: in the folder itself or in its minidump folder.
    for (auto& [date, day] : summary.days) {
        for (CrashSeen& crash : day.crashes) {
            if (crash.dumpPath.empty()) continue;
            std::string name = DumpFileName(crash.dumpPath);
            for (const fs::path& candidate : {folder / fs::u8path(name), folder / "minidump" / fs::u8path(name)}) {
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) {
                    crash.dumpFound = PathText(candidate);
                    break;
                }
            }
        }
    }
    problems.Finish();
    summary.exitCode = problems.ExitCode();
    summary.status = FolderStatus(folder, problems);
    return summary;
}

namespace {

uint64_t Total(const std::map<std::string, TokenCount>& counts) {
    uint64_t total = 0;
    for (const auto& [token, c] : counts) total += c.count;
    return total;
}

uint64_t Total(const std::map<std::string, std::pair<uint64_t, LocalTime>>& requests) {
    uint64_t total = 0;
    for (const auto& [name, entry] : requests) total += entry.first;
    return total;
}

void PrintCounts(std::ostream& out, const char* label, const std::map<std::string, TokenCount>& counts) {
    uint64_t total = Total(counts);
    if (total == 0) return;
    std::vector<std::pair<std::string, TokenCount>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    out << "  " << label << ' ' << total << ':';
    size_t shown = 0;
    for (const auto& [token, c] : sorted) {
        if (shown++ == kListedPerDay) {
            out << " ... and " << (sorted.size() - kListedPerDay) << " more tokens";
            break;
        }
        out << (shown > 1 ? ", " : " ") << '"' << Escaped(token) << "\" x" << c.count << ' ' << c.first.Clock();
        if (c.count > 1) out << ".." << c.last.Clock();
    }
    out << '\n';
}

void PrintDays(const FolderSummary& s, std::ostream& out) {
    out << Escaped(s.folder) << '\n';
    if (s.status != "ok") out << "  status: " << Escaped(s.status) << '\n';
    if (s.days.empty()) out << "  no statements\n";
    if (s.linesOfDaysLeftOut > 0)
        out << "  " << s.linesOfDaysLeftOut << " statements of earlier days left out (the latest " << kMaxDays
            << " days are shown)\n";
    for (const auto& [date, day] : s.days) {
        out << date << '\n';
        if (!day.requests.empty()) {
            out << "  requests received " << Total(day.requests) << ':';
            bool first = true;
            for (const auto& [name, entry] : day.requests) {
                out << (first ? " " : ", ") << Escaped(name) << " x" << entry.first << " (last " << entry.second.Clock() << ')';
                first = false;
            }
            out << '\n';
        }
        if (day.answerCount > 0) {
            out << "  answers written " << day.answerCount << ':';
            for (size_t i = 0; i < day.answers.size(); ++i)
                out << (i ? ", " : " ") << day.answers[i].text << ' ' << day.answers[i].time.Clock();
            if (day.answerCount > day.answers.size())
                out << " ... and " << (day.answerCount - day.answers.size()) << " more, the last "
                    << day.lastAnswer->text << ' ' << day.lastAnswer->time.Clock();
            out << '\n';
        }
        if (day.defermentsLeft)
            out << "  deferments left " << day.defermentsLeft->text << " (at " << day.defermentsLeft->time.Clock()
                << ")\n";
        PrintCounts(out, "errors", day.errors);
        PrintCounts(out, "warnings", day.warnings);
        for (size_t i = 0; i < day.crashes.size(); ++i) {
            const CrashSeen& crash = day.crashes[i];
            if (i + 1 == day.crashes.size() && day.crashCount > day.crashes.size())
                out << "  ... and " << (day.crashCount - day.crashes.size()) << " more crashes, the last:\n";
            out << "  crash " << crash.time.Clock() << ' ' << Escaped(crash.statement) << '\n';
            if (crash.dumpFailed) out << "    the minidump could not be written\n";
            else if (!crash.dumpFound.empty()) out << "    dump " << Escaped(crash.dumpFound) << '\n';
            else if (!crash.dumpPath.empty()) out << "    dump " << Escaped(crash.dumpPath) << " (not in this folder)\n";
        }
    }
}

}  // namespace

int PrintSummary(const std::vector<fs::path>& folders, SummaryForm form, std::ostream& out, std::ostream& err,
                 unsigned jobs) {
    std::vector<FolderSummary> summaries(folders.size());
    // Each folder's messages are held until the folders before it have said theirs.
    std::vector<std::string> messages(folders.size());
    int exitCode = 0;
    RunInOrder(
        folders.size(), jobs,
        [&](size_t i) {
            std::ostringstream said;
            summaries[i] = SummarizeFolder(folders[i], said);
            messages[i] = said.str();
        },
        [&](size_t i) {
            err << messages[i];
            err.flush();
            std::string().swap(messages[i]);
            // The worst outcome decides, except that a fleet with some unreadable folders still
            // reports skipped input rather than nothing read.
            int code = summaries[i].exitCode;
            if (folders.size() > 1 && code == kExitNothingRead) code = kExitSkipped;
            exitCode = std::max(exitCode, code);
        });
    WriteSummaries(summaries, form, out);
    return exitCode;
}

void WriteSummaries(const std::vector<FolderSummary>& summaries, SummaryForm form, std::ostream& out) {
    if (form == SummaryForm::Text && summaries.size() == 1) {
        PrintDays(summaries[0], out);
        return;
    }
    if (form == SummaryForm::Csv)
        out << "folder,status,last_request_time,last_request,last_answer_time,last_answer,deferments_left,errors,"
               "warnings,crashes\n";
    if (form == SummaryForm::Text)
        out << "folder\tstatus\tlast request\tlast answer\tdeferments left\terrors\twarnings\tcrashes\n";
    // One JSON document a reader takes whole: the rows in an array, one a line.
    if (form == SummaryForm::Json) out << '[';
    bool first = true;
    for (const FolderSummary& s : summaries) {
        if (form == SummaryForm::Json) out << (first ? "\n" : ",\n");
        first = false;
        switch (form) {
            case SummaryForm::Csv:
                out << CsvField(s.folder) << ',' << CsvField(s.status) << ',' << TimedOrEmpty(s.lastRequest, false) << ','
                    << CsvField(TimedOrEmpty(s.lastRequest, true)) << ',' << TimedOrEmpty(s.lastAnswer, false) << ','
                    << CsvField(TimedOrEmpty(s.lastAnswer, true)) << ',' << TimedOrEmpty(s.defermentsLeft, true)
                    << ',' << s.errors << ',' << s.warnings << ',' << s.crashes << '\n';
                break;
            case SummaryForm::Json:
            case SummaryForm::JsonLines: {
                auto timed = [](const std::optional<TimedText>& t) {
                    return t ? "{\"time\":\"" + t->time.Iso8601() + "\",\"value\":\"" + JsonEscape(t->text) + "\"}"
                             : std::string("null");
                };
                out << "{\"folder\":\"" << JsonEscape(s.folder) << "\",\"status\":\"" << JsonEscape(s.status)
                    << "\",\"last_request\":" << timed(s.lastRequest)
                    << ",\"last_answer\":" << timed(s.lastAnswer) << ",\"deferments_left\":"
                    << (s.defermentsLeft ? s.defermentsLeft->text : std::string("null")) << ",\"errors\":" << s.errors
                    << ",\"warnings\":" << s.warnings << ",\"crashes\":" << s.crashes << ",\"last_rotation\":";
                if (s.lastRotation) {
                    out << "{\"time\":\"" << s.lastRotation->time.Iso8601()
                        << "\",\"failed\":" << (s.lastRotation->failed ? "true" : "false");
                    if (!s.lastRotation->error.empty()) out << ",\"error\":" << s.lastRotation->error;
                    out << '}';
                } else {
                    out << "null";
                }
                // The days kept, as counts an engine sums over a fleet.
                out << ",\"days\":[";
                bool firstDay = true;
                for (const auto& [date, day] : s.days) {
                    out << (firstDay ? "" : ",") << "{\"date\":\"" << date << "\",\"lines\":" << day.lines
                        << ",\"requests\":" << Total(day.requests) << ",\"answers\":" << day.answerCount
                        << ",\"errors\":" << Total(day.errors) << ",\"warnings\":" << Total(day.warnings)
                        << ",\"crashes\":" << day.crashCount << '}';
                    firstDay = false;
                }
                out << "]}";
                if (form == SummaryForm::JsonLines) out << '\n';
                break;
            }
            case SummaryForm::Text: {
                auto timed = [](const std::optional<TimedText>& t) {
                    return t ? t->time.Iso8601().substr(0, 19) + ' ' + TableCell(t->text) : std::string("-");
                };
                out << TableCell(s.folder) << '\t' << TableCell(s.status) << '\t' << timed(s.lastRequest) << '\t' << timed(s.lastAnswer) << '\t'
                    << (s.defermentsLeft ? s.defermentsLeft->text : std::string("-")) << '\t' << s.errors << '\t'
                    << s.warnings << '\t' << s.crashes << '\n';
                break;
            }
        }
    }
    if (form == SummaryForm::Json) out << (summaries.empty() ? "]\n" : "\n]\n");
}

}  // namespace vlogs
