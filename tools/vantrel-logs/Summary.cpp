#include "Summary.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

#include "LogFolder.h"
#include "LogStatements.h"
#include "Printable.h"
#include "Timeline.h"
#include "Workers.h"

namespace vlogs {
namespace fs = std::filesystem;

namespace {

// The statements the summary reads (the writer's catalogue), known by their tokens; a value is
// read from where the statement's text puts it.
namespace said = vantrel::narrow_statements;
// The value of the user's answer, among the values written for the agent.
constexpr std::string_view kAnswerValue = "ActiveUserApproveOrDefer";
// Unhandled exception (with and without its record) and invalid parameter.
constexpr const vantrel::NarrowLogStatement* kCrashStatements[] = {&said::kAccessViolation, &said::kUnhandledException,
                                                                   &said::kInvalidParameter};
// The statements whose first number is the count of deferments left.
constexpr const vantrel::NarrowLogStatement* kDefermentStatements[] = {
    &said::kAllowableDeferments, &said::kRemainingDeferments, &said::kReducedDeferments};

// The statement of the list that has the token, or null.
template <size_t N>
const vantrel::NarrowLogStatement* Among(const vantrel::NarrowLogStatement* const (&list)[N], std::string_view token) {
    for (const vantrel::NarrowLogStatement* statement : list)
        if (token == statement->token) return statement;
    return nullptr;
}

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
bool EndsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Line feeds and blanks that end a text: the crash statements end in line feeds of their own.
std::string_view WithoutTrailingBreaks(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

// The fixed parts of a statement's printf text: the text before, between and after its
// conversions ("%s", "%lu", ...); "%%" stands for itself.
std::vector<std::string> FixedParts(std::string_view format) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            parts.back() += format[i];
        } else if (i + 1 < format.size() && format[i + 1] == '%') {
            parts.back() += '%';
            ++i;
        } else {
            i = format.find_first_not_of("-+ #0123456789.hlLzjtI", i + 1);  // i stops on the conversion
            if (i == std::string_view::npos) break;
            parts.emplace_back();
        }
    }
    return parts;
}

// The values a statement's text holds at the conversions of its catalogue text, in order: the
// text between the fixed parts. Each fixed part is passed where the text has it, and the last one
// is looked for at its end, so that a text cut short still gives the values it holds; a value runs
// to the end of the text where the part after it is missing, and the values after it are absent.
std::vector<std::string_view> StatementValues(const vantrel::NarrowLogStatement& statement, std::string_view text) {
    const std::vector<std::string> parts = FixedParts(statement.text);
    text = WithoutTrailingBreaks(text);
    size_t pos = StartsWith(text, parts.front()) ? parts.front().size() : 0;
    std::vector<std::string_view> values;
    for (size_t i = 1; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string_view after = last ? WithoutTrailingBreaks(parts[i]) : std::string_view(parts[i]);
        size_t end = std::string_view::npos;
        if (!last) end = text.find(after, pos);
        else if (EndsWith(text, after) && text.size() - after.size() >= pos) end = text.size() - after.size();
        values.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + after.size();
    }
    return values;
}

// The value at `index` of a statement's text, or nothing.
std::string_view StatementValue(const vantrel::NarrowLogStatement& statement, std::string_view text, size_t index) {
    std::vector<std::string_view> values = StatementValues(statement, text);
    return index < values.size() ? values[index] : std::string_view();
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
    if (token == said::kRequestFlag.token) {
        // The flag's code and name: "2 ReadyStartPatching".
        const std::vector<std::string_view> values = StatementValues(said::kRequestFlag, text);
        std::string request(values.empty() ? text : values[0]);
        if (values.size() > 1) request.append(" ").append(values[1]);
        request = Kept(OneLine(request));
        if (day.requests.size() + 1 >= kMaxRequestKinds && day.requests.count(request) == 0) request = kOtherRequests;
        auto& entry = day.requests[request];
        ++entry.first;
        entry.second = r.time;
        s.lastRequest = TimedText{r.time, request};
    } else if (token == said::kUiValueSet.token && StatementValue(said::kUiValueSet, text, 0) == kAnswerValue) {
        TimedText answer{r.time, AnswerName(LeadingNumber(StatementValue(said::kUiValueSet, text, 1)))};
        if (day.answers.size() < kListedPerDay) day.answers.push_back(answer);
        ++day.answerCount;
        day.lastAnswer = answer;
        s.lastAnswer = answer;
    } else if (const vantrel::NarrowLogStatement* deferments = Among(kDefermentStatements, token)) {
        std::string number = LeadingNumber(StatementValue(*deferments, text, 0));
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
    if (Among(kCrashStatements, token)) {
        addCrash(CrashSeen{r.time, Kept(OneLine(text)), {}, {}, false});
    } else if (token == said::kCreatingDump.token || token == said::kDumpFailed.token) {
        bool failed = token == said::kDumpFailed.token;
        std::string path = OneLine(StatementValue(failed ? said::kDumpFailed : said::kCreatingDump, text, 0));
        if (day.crashes.empty()) addCrash(CrashSeen{r.time, "(crash statement not in the log)", {}, {}, false});
        CrashSeen& crash = day.crashes.back();
        if (failed) crash.dumpFailed = true;
        else crash.dumpPath = Kept(path);
    }
    if (token == said::kRotationFailed.token) {
        s.lastRotation = RotationSeen{r.time, true, LeadingNumber(StatementValue(said::kRotationFailed, text, 0))};
    }
    if (r.level == TraceError) {
        Count(day.errors, r);
        ++s.errors;
    } else if (r.level == TraceWarning) {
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
            for (const fs::path& candidate : {folder / fs::u8path(name), folder / VANTREL_MINIDUMP_FOLDER_NAME / fs::u8path(name)}) {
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
