// `summary`: what the prompt did, per day, read from the main log and its archives; or, for a
// fleet's folders, one row per folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LogLine.h"

namespace vlogs {

// Json: one array of the folders' rows; JsonLines: one row object per line.
enum class SummaryForm { Text, Json, JsonLines, Csv };

struct TimedText {
    LocalTime time;
    std::string text;
};

struct TokenCount {
    uint64_t count = 0;
    LocalTime first, last;
};

struct CrashSeen {
    LocalTime time;
    std::string statement;   // the crash statement's text, line feeds removed
    std::string dumpPath;    // as the log names it; empty when no dump was named
    std::string dumpFound;   // where the dump is in the folder; empty when it is not there
    bool dumpFailed = false; // the log says the dump could not be written
};

// What a day keeps is bounded whatever the log holds: counts, and the first and last few of each
// list (a hostile log can hold millions of distinct tokens, requests or crashes in one day).
struct DaySummary {
    std::map<std::string, std::pair<uint64_t, LocalTime>> requests;  // "2 ReadyStartPatching" -> count, last
    std::vector<TimedText> answers;  // the first few
    uint64_t answerCount = 0;
    std::optional<TimedText> lastAnswer;
    std::optional<TimedText> defermentsLeft;
    std::map<std::string, TokenCount> errors, warnings;  // the last entry of a full map gathers the rest
    std::vector<CrashSeen> crashes;  // the first few, then the latest in the last place
    uint64_t crashCount = 0;
    uint64_t lines = 0;
};

// A rotation of the main log seen in it: a new file begun after an archive was made, or the
// writer's statement that the full log could not be archived.
struct RotationSeen {
    LocalTime time;
    bool failed = false;
    std::string error;  // the writer's error number, when it failed
};

struct FolderSummary {
    std::string folder;
    // "ok", or what kept the folder from being read: "missing: ...", "unreadable: ...", "partial: ...".
    std::string status = "ok";
    std::map<std::string, DaySummary> days;  // by ISO date, the latest ones
    uint64_t linesOfDaysLeftOut = 0;         // statements of older days beyond what is kept
    std::optional<TimedText> lastRequest, lastAnswer, defermentsLeft;
    std::optional<RotationSeen> lastRotation;
    uint64_t errors = 0, warnings = 0, crashes = 0, lines = 0;
    int exitCode = 0;
};

// Feeds one statement into the summary; public for the tests.
void AddToSummary(FolderSummary& summary, const LogRecord& record);
// A file of the log begun at `time` after an archive of it was made.
void AddRotation(FolderSummary& summary, const LocalTime& time);
FolderSummary SummarizeFolder(const std::filesystem::path& folder, std::ostream& err);

// The summaries in a form: one folder's days, or a row per folder.
void WriteSummaries(const std::vector<FolderSummary>& summaries, SummaryForm form, std::ostream& out);

// The folders are read by `jobs` workers side by side (one folder each at a time); what is
// printed, on out and err, is what one would print reading them in turn.
int PrintSummary(const std::vector<std::filesystem::path>& folders, SummaryForm form, std::ostream& out,
                 std::ostream& err, unsigned jobs = 1);

}  // namespace vlogs
