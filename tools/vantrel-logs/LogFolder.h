// The logs of one folder as the writer leaves them: the live log and its LZMA-alone archives,
// read oldest first into one sequence of lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LogLine.h"

namespace vlogs {

enum class LogKind { Main, Patch };

struct LogSource {
    std::filesystem::path path;
    std::string name;   // the file name, as output shows where a line came from
    bool archive = false;
    std::string sortKey;  // YYMMDDHHMM + name for an archive, as the writer's pruning sorts them
};

// Problems with the input, said once per file on the error stream and remembered for the exit code.
class Problems {
public:
    explicit Problems(std::ostream& err) : err_(err) {}
    // Something could not be read; skipped says that content was lost.
    void Report(const std::filesystem::path& file, std::string_view what, bool skipped);
    void UnparsedLine() { ++unparsedLines_; }
    void SourceRead() { ++sourcesRead_; }
    void NothingToRead(std::string_view what);
    // Prints the count of lines that did not parse, if any.
    void Finish();
    int ExitCode() const;
    uint64_t UnparsedLines() const { return unparsedLines_; }
    bool Skipped() const { return skipped_; }

private:
    std::ostream& err_;
    uint64_t unparsedLines_ = 0;
    uint64_t sourcesRead_ = 0;
    bool skipped_ = false;
    bool fatal_ = false;
};

// Exit codes of the program; --help explains them.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitUnparsedLines = 2,  // every file was read, some lines did not parse and were shown as they are
    kExitSkipped = 3,        // a file, or the rest of one, could not be read and was skipped
    kExitNothingRead = 4,    // no log in the folder, no such folder, or not a minidump
};

// A path as UTF-8, the way every message and output names files.
std::string PathText(const std::filesystem::path& path);

// Whether a file name is one of the kind's archives ("Archive.*.txt.7z", "Patch.Archive.*.txt.7z").
bool IsArchiveName(std::string_view name, LogKind kind);

// The archive's time key as the writer's pruning computes it (YYMMDDHHMM + name), or nullopt
// when the name holds no valid time at its digit positions.
std::optional<std::string> ArchiveSortKey(std::string_view name, LogKind kind);

// The live log's file name (the fallback folder's name when only that exists).
std::filesystem::path LiveLogPath(const std::filesystem::path& folder, LogKind kind);

// In the shared places (the fallback folder under %windir%, the default log's folder under
// %ProgramData%) each user's logs lie in a folder of their own named by the user's SID
// ("S-1-5-21-..."); earlier versions wrote them into the shared folder itself. The user folders
// that `folder` holds, sorted.
std::vector<std::filesystem::path> UserFolders(const std::filesystem::path& folder);

// The folders to read for `folder`: the folder itself when it holds a log or archive of the kind
// (the profile's folder, a user's folder, a shared folder of an earlier version), otherwise the
// user folders in it, or the folder itself when it holds none.
std::vector<std::filesystem::path> FoldersToRead(const std::filesystem::path& folder, LogKind kind);

// Archives oldest first, then the live log if it exists. Archive names without a valid time are
// reported and read first.
std::vector<LogSource> FindLogSources(const std::filesystem::path& folder, LogKind kind, Problems& problems);

struct LineView {
    const LogSource* source = nullptr;
    uint64_t lineNumber = 0;
    std::string_view raw;            // the line in UTF-8, without CR LF
    const LogRecord* record = nullptr;  // null when the line does not parse
};
using LineHandler = std::function<void(const LineView&)>;

// Reads one source, archive or log, from its decoded byte skipBytes on. Lines are handed over
// whole; with completeLinesOnly a last line without CR LF is held back and the result says how
// many decoded bytes were consumed up to the last CR LF. Returns the decoded bytes consumed, or
// nullopt when the file could not be read at all.
struct ReadOutcome {
    bool readable = false;
    bool complete = false;      // read to its end without damage
    uint64_t consumed = 0;      // decoded bytes handed over as lines, counted from the start
    uint64_t declaredSize = 0;  // of an archive
};
ReadOutcome ReadLogSource(const LogSource& source, uint64_t skipBytes, bool completeLinesOnly,
                          const LineHandler& handler, Problems& problems, bool reportIncomplete = true);

}  // namespace vlogs
