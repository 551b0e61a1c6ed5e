// One line of the agent UI's logs, as the diagnostics writer prints it:
//   MM/DD/YYYY H:MM:SS.FFFF [THREAD]"token": Level: text
// The hour has no leading zero and the milliseconds have four digits. The text may itself hold
// line feeds (the crash statements end in two); only CR LF ends a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlogs {

// The writer's trace levels; any other number is printed as "Error".
constexpr int kLevelCount = 7;
std::string_view LevelName(int level);
// A level given by name (any letter case) or by number 0-6; nullopt for anything else.
std::optional<int> ParseLevel(std::string_view nameOrNumber);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // A number that orders times as they read: YYYYMMDDHHMMSSmmm.
    int64_t Key() const;
    std::string Iso8601() const;  // 2024-03-07T09:05:03.042, local time without an offset
    std::string Date() const;     // 2024-03-07
    std::string Clock() const;    // 09:05:03
};

// Milliseconds from later back to earlier (negative when earlier is the later one), by the
// calendar, so that a day's end and a year's end count as the moments they are.
int64_t MillisBetween(const LocalTime& earlier, const LocalTime& later);

// The one reader of the times --since and --until take, all in the log's local time:
// "2024-03-07", "2024-03-07 09:05", "2024-03-07T09:05:03", "2024-03-07 09:05:03.042"; the log's own
// stamp pasted as it is, "03/07/2024 9:05:03.0042" (or its date, or without seconds); a time alone,
// "9:05" or "09:05:03", today's; "today", "yesterday", "now"; "-10m", that long before now (s, m, h, d).
// What a bound leaves out is filled in from the start of the day, minute or second it names, or,
// for an upper bound, from its end: "--until 2024-03-07" takes in the whole day.
std::optional<LocalTime> ParseTimeBound(std::string_view text, bool upper, const LocalTime& now);

// The clock's time now, in the local time the log is written in. Only the entry to a command
// reads it; everything below is handed the time.
LocalTime SystemLocalNow();

struct LogRecord {
    LocalTime time;
    uint32_t thread = 0;
    std::string token;
    int level = 0;
    std::string text;
};

// The UTF-8 form of a line without its CR LF. nullopt when the line does not have the format.
std::optional<LogRecord> ParseLogLine(std::string_view line);

std::string ThreadHex(uint32_t thread);  // as the log prints it: upper case, no leading zeros

}  // namespace vlogs
