// The logs of one folder as the writer leaves them: the live log and its LZMA-alone archives,
// read oldest first into one sequence of lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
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
    std::filesystem::file_time_type written{};  // when the file was last written
    // Which log of a merged timeline the file belongs to: the files of one stream follow each
    // other, oldest first; the streams are merged by time. log names the stream in the output
    // (empty when there is only one log to name).
    size_t stream = 0;
    std::string log;
};

// Archives in the order they were written. Their names hold the local time, which goes back when
// the clock is set back or the zone changes; the file system's time of the last write does not.
// That order is taken when it differs from the names' and the writes lie apart as rotations do;
// files copied in one go lie milliseconds apart, and then the names decide. Returns whether the
// order differs from the names'.
bool SortArchivesAsWritten(std::vector<LogSource>& archives);

// Problems with the input, said once per file on the error stream and remembered for the exit code.
class Problems {
public:
    explicit Problems(std::ostream& err) : err_(err) {}
    // Something could not be read; skipped says that content was lost.
    void Report(const std::filesystem::path& file, std::string_view what, bool skipped);
    // Names the first few lines that do not parse by file and line number; all are counted.
    void UnparsedLine(const std::filesystem::path& file, uint64_t lineNumber);
    void SourceRead() { ++sourcesRead_; }
    void LineRead() { ++linesRead_; }
    // Each statement's time in the order read: a time well before the one before it is a clock
    // set back (or a zone changed), said for the first few.
    // Each stream of a merged timeline is watched on its own.
    void StatementTime(const std::filesystem::path& file, uint64_t lineNumber, const LocalTime& time,
                       size_t stream = 0);
    // No log at all where one was looked for; among other folders it only skips that one.
    void NothingToRead(std::string_view what);
    void AmongOthers() { amongOthers_ = true; }
    // Prints the count of lines that did not parse, if any.
    void Finish();
    int ExitCode() const;
    uint64_t UnparsedLines() const { return unparsedLines_; }
    bool Skipped() const { return skipped_; }
    // The first problem said, as "FILE NAME: what" (empty when there was none).
    const std::string& First() const { return first_; }
    bool NothingRead() const { return fatal_ || (skipped_ && sourcesRead_ == 0 && linesRead_ == 0); }

private:
    void Say(const std::string& text, const std::string& brief);

    std::ostream& err_;
    std::string first_;
    uint64_t unparsedLines_ = 0;
    uint64_t sourcesRead_ = 0;
    uint64_t linesRead_ = 0;
    std::vector<std::optional<LocalTime>> lastTimes_;  // per stream
    uint64_t clockJumps_ = 0;
    bool skipped_ = false;
    bool fatal_ = false;
    bool amongOthers_ = false;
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
// that `folder` holds, sorted; a symbolic link named like one is not a user's folder.
std::vector<std::filesystem::path> UserFolders(const std::filesystem::path& folder);

// Whether the folder itself holds a log or an archive of the kind.
bool HoldsLog(const std::filesystem::path& folder, LogKind kind);

// The folders to read for `folder`: the folder itself when it holds a log or archive of the kind
// (the profile's folder, a user's folder, a shared folder of an earlier version), otherwise the
// user folders in it, or the folder itself when it holds none.
std::vector<std::filesystem::path> FoldersToRead(const std::filesystem::path& folder, LogKind kind);

// The fallback log the writer uses when it cannot open its log ("Log.txt"), when it lies beside
// the main log in folder (a fallback folder copied into the log folder); empty otherwise.
// The patch log's fallback has the patch log's own name: beside it, there is none.
std::filesystem::path FallbackBeside(const std::filesystem::path& folder, LogKind kind);

// Archives oldest first, then the live log if it exists: stream 0. A fallback log beside the main
// log is stream 1, to be merged with them by time. Archive names without a valid time are
// reported and read first. A file instead of a folder is read alone, as a log or an archive.
std::vector<LogSource> FindLogSources(const std::filesystem::path& folder, LogKind kind, Problems& problems);

struct LineView {
    const LogSource* source = nullptr;
    uint64_t lineNumber = 0;  // counted from the file's first line
    bool partial = false;     // the file's last line, without its CR LF: still being written
    std::string_view raw;            // the line in UTF-8, without CR LF
    const LogRecord* record = nullptr;  // null when the line does not parse
};
using LineHandler = std::function<void(const LineView&)>;

// Reads one source, archive or log, from its decoded byte skipBytes on, where linesBefore lines
// lie before it. Lines are handed over whole; with completeLinesOnly a last line without CR LF is
// held back and the result says how many decoded bytes were consumed up to the last CR LF.
// Without it, such a line is handed over marked partial.
struct ReadOutcome {
    bool readable = false;
    bool complete = false;      // read to its end without damage
    uint64_t consumed = 0;      // decoded bytes handed over as lines, counted from the start
    uint64_t lines = 0;         // whole lines handed over, counted from the start
    uint64_t declaredSize = 0;  // of an archive
};
ReadOutcome ReadLogSource(const LogSource& source, uint64_t skipBytes, bool completeLinesOnly,
                          const LineHandler& handler, Problems& problems, bool reportIncomplete = true,
                          uint64_t linesBefore = 0);

struct ReadFrom {
    uint64_t skipBytes = 0;
    bool completeLinesOnly = false;
    bool reportIncomplete = true;
    uint64_t linesBefore = 0;
};

// One source read a line at a time, as its reader asks: the file is read and decoded in pieces of
// at most kReadChunk bytes, and only the lines of one piece are held. What ReadLogSource hands
// over, it hands over the same, in the same order, with the same problems said.
class SourceLineReader {
public:
    static constexpr size_t kReadChunk = 64 * 1024;
    SourceLineReader(LogSource source, Problems& problems, ReadFrom from = {});
    ~SourceLineReader();
    SourceLineReader(const SourceLineReader&) = delete;
    SourceLineReader& operator=(const SourceLineReader&) = delete;
    // The next line, valid until the next call; null at the source's end, when Outcome is final.
    const LineView* Next();
    const ReadOutcome& Outcome() const { return outcome_; }

private:
    struct State;
    bool Refill();
    void EndInput();
    void Close();
    LogSource source_;
    Problems& problems_;
    ReadFrom from_;
    std::unique_ptr<State> state_;
    ReadOutcome outcome_;
};

// Several streams of sources (LogSource::stream; the files of a stream in the order given) read
// as one timeline: each stream is read one line ahead, and the line with the earliest time goes
// first, a tie to the stream given first. A line that does not parse keeps its stream's last time
// and so follows the line before it. Memory is one reader per stream, whatever their length.
void ReadMerged(const std::vector<LogSource>& sources, const LineHandler& handler, Problems& problems);

// The live log read as it grows: the read position and the unended last line are kept between
// reads, so that each read costs what the log gained, not the whole of an unended tail.
class LiveLogReader {
public:
    LiveLogReader(LogSource source, LineHandler handler, Problems& problems);
    ~LiveLogReader();
    LiveLogReader(const LiveLogReader&) = delete;
    LiveLogReader& operator=(const LiveLogReader&) = delete;
    // Hands over the whole lines the file gained since the last read. False when it cannot be
    // read or is no UTF-16LE text (said once).
    bool ReadMore();
    // Says what was wrong with the text read, once the log is done with (rotated or recreated).
    void Close();
    uint64_t BytesRead() const { return read_; }
    uint64_t WholeLinesEnd() const;  // the file offset just after the last CR LF handed over
    uint64_t Lines() const;          // whole lines handed over

private:
    struct State;
    LogSource source_;
    LineHandler handler_;
    Problems& problems_;
    std::unique_ptr<State> state_;
    uint64_t read_ = 0;
};

// Whether a file found in folder may be read: a symbolic link is followed only to a file inside
// the folder, so a folder a user sent cannot make the tool read the reader's own files.
bool StaysInside(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace vlogs
