#include "Summary.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <system_error>

#include "LogFolder.h"
#include "Timeline.h"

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

constexpr int kError = 2;
constexpr int kWarning = 3;
constexpr size_t kListedPerDay = 6;

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text from its first digit on.
std::string_view FromFirstDigit(std::string_view s) {
    size_t first = s.find_first_of("0123456789");
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string LeadingNumber(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return std::string(s.substr(0, n));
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
    std::string out(text);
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
    TokenCount& c = counts[r.token];
    if (c.count++ == 0) c.first = r.time;
    c.last = r.time;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string TimedOrEmpty(const std::optional<TimedText>& t, bool text) {
    if (!t) return {};
    return text ? t->text : t->time.Iso8601();
}

}  // namespace

void AddToSummary(FolderSummary& s, const LogRecord& r) {
    ++s.lines;
    DaySummary& day = s.days[r.time.Date()];
    std::string_view text = r.text;
    const std::string_view token = r.token;
    if (token == kRequestToken) {
        std::string request = OneLine(FromFirstDigit(text));
        size_t dash = request.find(" - ");
        if (dash != std::string::npos) request.replace(dash, 3, " ");
        auto& entry = day.requests[request];
        ++entry.first;
        entry.second = r.time;
        s.lastRequest = TimedText{r.time, request};
    } else if (token == kUiValueToken && text.find(kAnswerValue) != std::string_view::npos) {
        TimedText answer{r.time, AnswerName(LeadingNumber(FromFirstDigit(text)))};
        day.answers.push_back(answer);
        s.lastAnswer = answer;
    } else if (token == kAllowableToken || token == kRemainingToken || token == kReducingToken) {
        std::string number = LeadingNumber(FromFirstDigit(text));
        if (!number.empty()) {
            day.defermentsLeft = TimedText{r.time, number};
            s.defermentsLeft = day.defermentsLeft;
        }
    }
    const bool crashStatement =
        std::find(std::begin(kCrashTokens), std::end(kCrashTokens), token) != std::end(kCrashTokens);
    if (crashStatement) {
        day.crashes.push_back(CrashSeen{r.time, OneLine(text), {}, {}, false});
        ++s.crashes;
    } else if (token == kCreatingDumpToken || token == kDumpFailedToken) {
        bool failed = token == kDumpFailedToken;
        std::string_view words = failed ? kDumpFailed : kCreatingDump;
        std::string path = OneLine(StartsWith(text, words) ? text.substr(words.size()) : text);
        if (!failed && path.size() >= kDumpSuffix.size() &&
            path.compare(path.size() - kDumpSuffix.size(), kDumpSuffix.size(), kDumpSuffix) == 0)
            path.resize(path.size() - kDumpSuffix.size());
        if (failed && !path.empty() && path.back() == '.') path.pop_back();
        if (day.crashes.empty()) {
            day.crashes.push_back(CrashSeen{r.time, "(crash statement not in the log)", {}, {}, false});
            ++s.crashes;
        }
        CrashSeen& crash = day.crashes.back();
        if (failed) crash.dumpFailed = true;
        else crash.dumpPath = path;
    }
    if (r.level == kError) {
        Count(day.errors, r);
        ++s.errors;
    } else if (r.level == kWarning) {
        Count(day.warnings, r);
        ++s.warnings;
    }
}

FolderSummary SummarizeFolder(const fs::path& folder, std::ostream& err) {
    FolderSummary summary;
    summary.folder = PathText(folder);
    Problems problems(err);
    for (const LogSource& source : FindLogSources(folder, LogKind::Main, problems)) {
        ReadLogSource(
            source, 0, false, [&](const LineView& line) { if (line.record) AddToSummary(summary, *line.record); },
            problems);
    }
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
    return summary;
}

namespace {

void PrintCounts(std::ostream& out, const char* label, const std::map<std::string, TokenCount>& counts) {
    uint64_t total = 0;
    for (const auto& [token, c] : counts) total += c.count;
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
        out << (shown > 1 ? ", " : " ") << '"' << token << "\" x" << c.count << ' ' << c.first.Clock();
        if (c.count > 1) out << ".." << c.last.Clock();
    }
    out << '\n';
}

void PrintDays(const FolderSummary& s, std::ostream& out) {
    out << s.folder << '\n';
    if (s.days.empty()) out << "  no statements\n";
    for (const auto& [date, day] : s.days) {
        out << date << '\n';
        if (!day.requests.empty()) {
            uint64_t total = 0;
            for (const auto& [name, entry] : day.requests) total += entry.first;
            out << "  requests received " << total << ':';
            bool first = true;
            for (const auto& [name, entry] : day.requests) {
                out << (first ? " " : ", ") << name << " x" << entry.first << " (last " << entry.second.Clock() << ')';
                first = false;
            }
            out << '\n';
        }
        if (!day.answers.empty()) {
            out << "  answers written " << day.answers.size() << ':';
            for (size_t i = 0; i < day.answers.size(); ++i) {
                if (i == kListedPerDay) {
                    out << " ... and " << (day.answers.size() - kListedPerDay) << " more, the last "
                        << day.answers.back().text << ' ' << day.answers.back().time.Clock();
                    break;
                }
                out << (i ? ", " : " ") << day.answers[i].text << ' ' << day.answers[i].time.Clock();
            }
            out << '\n';
        }
        if (day.defermentsLeft)
            out << "  deferments left " << day.defermentsLeft->text << " (at " << day.defermentsLeft->time.Clock()
                << ")\n";
        PrintCounts(out, "errors", day.errors);
        PrintCounts(out, "warnings", day.warnings);
        for (const CrashSeen& crash : day.crashes) {
            out << "  crash " << crash.time.Clock() << ' ' << crash.statement << '\n';
            if (crash.dumpFailed) out << "    the minidump could not be written\n";
            else if (!crash.dumpFound.empty()) out << "    dump " << crash.dumpFound << '\n';
            else if (!crash.dumpPath.empty()) out << "    dump " << crash.dumpPath << " (not in this folder)\n";
        }
    }
}

}  // namespace

int PrintSummary(const std::vector<fs::path>& folders, SummaryForm form, std::ostream& out, std::ostream& err) {
    std::vector<FolderSummary> summaries;
    int exitCode = 0;
    for (const fs::path& folder : folders) {
        summaries.push_back(SummarizeFolder(folder, err));
        // The worst outcome decides, except that a fleet with some unreadable folders still
        // reports skipped input rather than nothing read.
        int code = summaries.back().exitCode;
        if (folders.size() > 1 && code == kExitNothingRead) code = kExitSkipped;
        exitCode = std::max(exitCode, code);
    }
    if (form == SummaryForm::Text && folders.size() == 1) {
        PrintDays(summaries[0], out);
        return exitCode;
    }
    if (form == SummaryForm::Csv)
        out << "folder,last_request_time,last_request,last_answer_time,last_answer,deferments_left,errors,warnings,"
               "crashes\n";
    if (form == SummaryForm::Text)
        out << "folder\tlast request\tlast answer\tdeferments left\terrors\twarnings\tcrashes\n";
    for (const FolderSummary& s : summaries) {
        switch (form) {
            case SummaryForm::Csv:
                out << CsvField(s.folder) << ',' << TimedOrEmpty(s.lastRequest, false) << ','
                    << CsvField(TimedOrEmpty(s.lastRequest, true)) << ',' << TimedOrEmpty(s.lastAnswer, false) << ','
                    << CsvField(TimedOrEmpty(s.lastAnswer, true)) << ',' << TimedOrEmpty(s.defermentsLeft, true)
                    << ',' << s.errors << ',' << s.warnings << ',' << s.crashes << '\n';
                break;
            case SummaryForm::Json: {
                auto timed = [](const std::optional<TimedText>& t) {
                    return t ? "{\"time\":\"" + t->time.Iso8601() + "\",\"value\":\"" + JsonEscape(t->text) + "\"}"
                             : std::string("null");
                };
                out << "{\"folder\":\"" << JsonEscape(s.folder) << "\",\"last_request\":" << timed(s.lastRequest)
                    << ",\"last_answer\":" << timed(s.lastAnswer) << ",\"deferments_left\":"
                    << (s.defermentsLeft ? s.defermentsLeft->text : std::string("null")) << ",\"errors\":" << s.errors
                    << ",\"warnings\":" << s.warnings << ",\"crashes\":" << s.crashes << "}\n";
                break;
            }
            case SummaryForm::Text: {
                auto timed = [](const std::optional<TimedText>& t) {
                    return t ? t->time.Iso8601().substr(0, 19) + ' ' + t->text : std::string("-");
                };
                out << s.folder << '\t' << timed(s.lastRequest) << '\t' << timed(s.lastAnswer) << '\t'
                    << (s.defermentsLeft ? s.defermentsLeft->text : std::string("-")) << '\t' << s.errors << '\t'
                    << s.warnings << '\t' << s.crashes << '\n';
                break;
            }
        }
    }
    return exitCode;
}

}  // namespace vlogs
