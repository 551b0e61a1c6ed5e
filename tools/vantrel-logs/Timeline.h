// What `show` and `export` print: filtered lines of a folder's logs in one of three forms.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LogFolder.h"
#include "Pattern.h"
#include "Printable.h"

namespace vlogs {

struct LineFilter {
    std::optional<int64_t> since;  // LocalTime::Key, inclusive
    std::optional<int64_t> until;  // LocalTime::Key, inclusive
    std::optional<int> maxLevel;    // this level or worse (a lower number)
    std::optional<int> exactLevel;  // this level only
    std::vector<std::string> tokens;
    std::vector<uint32_t> threads;        // any of them
    std::vector<TextPattern> greps;       // any of them found in the statement's text
    std::vector<TextPattern> grepsNot;    // none of them found there

    bool Active() const;
    bool Accepts(const LogRecord& record) const;
};

enum class OutputForm { Text, Json, CmTrace };

// The bias the log's "Timezone is" statement states (minutes from local time to UTC, the
// system's sign: 300 for "(UTC-05:00)"), or nullopt for any other text.
std::optional<int> StatedBias(std::string_view text);

// Prints lines as they arrive. A line that does not parse follows the fate of the statement
// before it in its stream (it is most often the rest of that statement's text), and is shown on
// its own when no filter is set. A line of a named log (LogSource::log, in a merged timeline)
// says which: "[name] " before the text, "log" in JSON, "name/FILE" as the viewer's file. A
// statement's own line feeds begin indented lines in the text form (LineFeeds::Indent), so
// that none reads as a statement, nor as another log's.
class TimelinePrinter {
public:
    // highlight: the text form marks what --grep found with the terminal's colour (for a terminal only).
    TimelinePrinter(std::ostream& out, OutputForm form, LineFilter filter, bool highlight = false)
        : out_(out), form_(form), filter_(std::move(filter)), highlight_(highlight) {}
    void Line(const LineView& line);
    uint64_t Printed() const { return printed_; }
    // From now on keeps only the last n lines it would print, until ReleaseHeld prints them: the
    // history --follow starts with, as tail does.
    void HoldLast(size_t n);
    void ReleaseHeld();

private:
    std::ostream& out_;
    OutputForm form_;
    LineFilter filter_;
    bool highlight_;
    struct StreamState {
        bool lastAccepted = true;
        int bias = 0;  // as the stream's last "Timezone is" statement stated; UTC before the first
    };
    std::vector<StreamState> streams_;  // by LogSource::stream: each machine and run states its own
    uint64_t printed_ = 0;
    std::string buffer_;
    std::optional<size_t> holdLast_;
    std::deque<std::string> held_;
    size_t heldBytes_ = 0;
};

// One log of a timeline: a folder's (or a single file's) main or patch log, and its name in the
// output when several are merged.
struct TimelineLog {
    std::filesystem::path folder;
    LogKind kind = LogKind::Main;
    std::string name;
    // The patch log beside the main log: a folder without one is read without a word (the writer
    // makes it with the first "Patch:" statement).
    bool mayBeMissing = false;
};

// The logs show and export read: each folder's log of the kind, or both its logs. One log alone
// has no name. Several are named by their folders' names, each with as many of the folders above
// it as tell it from the others ("a/VantrelAgent", "b/VantrelAgent"); the two logs of one folder
// are "main" and "patch", of several folders "NAME/main" and "NAME/patch".
std::vector<TimelineLog> LogsToRead(const std::vector<std::filesystem::path>& folders, LogKind kind,
                                    bool mainAndPatch);

// The whole of show and export: every source of every log, oldest first, merged by time when
// there are several (a folder's fallback log beside its main log is merged in too).
void PrintTimeline(const std::vector<TimelineLog>& logs, TimelinePrinter& printer, Problems& problems);

// --follow: after the folder has been printed, Poll prints what the live log gained since, and
// follows it across a rotation by reading the new archive's tail first.
class LogFollower {
public:
    // history: how many of the lines already there the first poll prints; all when not given.
    // log and stream name what it prints when it follows one of several logs; a fallback log
    // beside the live one is stream + 1 in the history.
    LogFollower(std::filesystem::path folder, LogKind kind, TimelinePrinter& printer, Problems& problems,
                std::optional<size_t> history = std::nullopt, std::string log = {}, size_t stream = 0);
    // Prints what there is now: the first call the folder's last lines (once the folder holds a
    // log: until then it waits, as tail -F does), later calls what was added since.
    void Poll();

private:
    struct ArchiveState {
        std::string name;
        uintmax_t size = 0;
        std::filesystem::file_time_type written{};
        bool operator==(const ArchiveState& o) const {
            return name == o.name && size == o.size && written == o.written;
        }
    };
    std::optional<ArchiveState> NewestArchive() const;
    void CloseLive();
    void PollLive(const LogSource& live, const LineHandler& handler);
    LogSource Named(LogSource source) const;

    std::filesystem::path folder_;
    LogKind kind_;
    TimelinePrinter& printer_;
    Problems& problems_;
    std::optional<size_t> history_;
    std::string log_;
    size_t stream_ = 0;
    bool started_ = false;
    bool waitSaid_ = false;
    std::optional<ArchiveState> newest_;
    std::optional<ArchiveState> unfinished_;  // a new archive that decoded short at the last poll
    int unchangedPolls_ = 0;                  // since it last changed
    std::unique_ptr<LiveLogReader> live_;  // the live log as far as it was read
    // After a rotation has been read from its archive, the live log is read again only once it has
    // been recreated (smaller than what the archive held).
    std::optional<uint64_t> awaitRecreateBelow_;
};

}  // namespace vlogs
