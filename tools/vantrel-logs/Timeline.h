// What `show` and `export` print: filtered lines of a folder's logs in one of three forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LogFolder.h"
#include "Printable.h"

namespace vlogs {

struct LineFilter {
    std::optional<int64_t> since;  // LocalTime::Key, inclusive
    std::optional<int64_t> until;  // LocalTime::Key, inclusive
    std::optional<int> maxLevel;
    std::vector<std::string> tokens;
    std::vector<uint32_t> threads;   // any of them
    std::vector<std::string> greps;  // plain texts, case-sensitive, any of them in the statement's text

    bool Active() const;
    bool Accepts(const LogRecord& record) const;
};

enum class OutputForm { Text, Json, CmTrace };

// The bias the log's "Timezone is" statement states (minutes from local time to UTC, the
// system's sign: 300 for "(UTC-05:00)"), or nullopt for any other text.
std::optional<int> StatedBias(std::string_view text);

// Prints lines as they arrive. A line that does not parse follows the fate of the statement
// before it (it is most often the rest of that statement's text), and is shown on its own when no
// filter is set.
class TimelinePrinter {
public:
    TimelinePrinter(std::ostream& out, OutputForm form, LineFilter filter)
        : out_(out), form_(form), filter_(std::move(filter)) {}
    void Line(const LineView& line);
    uint64_t Printed() const { return printed_; }

private:
    std::ostream& out_;
    OutputForm form_;
    LineFilter filter_;
    bool lastAccepted_ = true;
    int bias_ = 0;  // as the last "Timezone is" statement stated; UTC before the first
    uint64_t printed_ = 0;
    std::string buffer_;
};

// The whole of show and export: every source of the folder, oldest first.
void PrintTimeline(const std::filesystem::path& folder, LogKind kind, TimelinePrinter& printer, Problems& problems);

// --follow: after the folder has been printed, Poll prints what the live log gained since, and
// follows it across a rotation by reading the new archive's tail first.
class LogFollower {
public:
    LogFollower(std::filesystem::path folder, LogKind kind, TimelinePrinter& printer, Problems& problems);
    // Prints everything there is now (the first call prints the whole folder).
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

    std::filesystem::path folder_;
    LogKind kind_;
    TimelinePrinter& printer_;
    Problems& problems_;
    bool started_ = false;
    std::optional<ArchiveState> newest_;
    std::optional<ArchiveState> unfinished_;  // a new archive that decoded short at the last poll
    int unchangedPolls_ = 0;                  // since it last changed
    std::unique_ptr<LiveLogReader> live_;  // the live log as far as it was read
    // After a rotation has been read from its archive, the live log is read again only once it has
    // been recreated (smaller than what the archive held).
    std::optional<uint64_t> awaitRecreateBelow_;
};

}  // namespace vlogs
