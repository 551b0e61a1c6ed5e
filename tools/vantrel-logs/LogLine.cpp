/*
 * Turns log lines and the user's time bounds into values, and values back into text. One cursor,
 * pos, runs through the input: each small reader checks the text there, moves it on and returns
 * false on a mismatch, and ParseLogLine and ParseTimeBound then give up with nullopt. Digits are
 * read first and their ranges checked afterwards by IsValidDate. Arithmetic on times goes through
 * a count of milliseconds since 1970 that knows nothing of zones or daylight saving. No state is
 * kept between calls.
 */
#include "LogLine.h"

#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>

#include "LogFormat.h"

namespace vlogs {
namespace {

// The writer's own table, in the narrow form the lines are read in.
static_assert(kLevelCount == vantrel::kTraceLevelCount, "one table of levels");
const auto& kLevelNames = vantrel::kTraceLevelNarrowNames;

// The separators of a line's prefix, as the writer writes them.
constexpr std::string_view kStampEnd = VANTREL_LOG_STAMP_END;
constexpr std::string_view kThreadOpen = VANTREL_LOG_THREAD_OPEN;
constexpr std::string_view kThreadClose = VANTREL_LOG_THREAD_CLOSE;
constexpr std::string_view kTokenOpen = VANTREL_LOG_TOKEN_OPEN;
constexpr std::string_view kTokenClose = VANTREL_LOG_TOKEN_CLOSE;
constexpr std::string_view kLevelClose = VANTREL_LOG_LEVEL_CLOSE;

// Folds ASCII letters alone, so the result does not depend on the locale and UTF-8 bytes compare
// as they are.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between minDigits and maxDigits decimal digits at pos.
bool ReadNumber(std::string_view s, size_t& pos, size_t minDigits, size_t maxDigits, int& value) {
    // Reaching maxDigits ends the reading without failing: with a limit of 2, "123" gives 12 and
    // leaves pos at the 3, where the next Expect trips. After a failure pos and value may already
    // have changed, so callers return at once.
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < maxDigits && IsDigit(s[pos])) value = value * 10 + (s[pos++] - '0');
    return pos - start >= minDigits;
}

bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

bool Expect(std::string_view s, size_t& pos, std::string_view text) {
    // substr throws when pos is past the end; pos cannot get there, as it moves only over
    // characters that matched.
    if (s.substr(pos, text.size()) != text) return false;
    pos += text.size();
    return true;
}

// The line's time stamp, field by field as the writer writes them.
bool ReadStamp(std::string_view s, size_t& pos, LocalTime& t) {
    for (const vantrel::StampField& field : vantrel::kLogStampFields) {
        if (field.before != '\0' && !Expect(s, pos, field.before)) return false;
        int* value = nullptr;
        switch (field.part) {
            case vantrel::StampPart::month: value = &t.month; break;
            case vantrel::StampPart::day: value = &t.day; break;
            case vantrel::StampPart::year: value = &t.year; break;
            case vantrel::StampPart::hour: value = &t.hour; break;
            case vantrel::StampPart::minute: value = &t.minute; break;
            case vantrel::StampPart::second: value = &t.second; break;
            case vantrel::StampPart::milliseconds: value = &t.millis; break;
            // Not a field of the stamp; returning here also keeps a null value from being
            // dereferenced below.
            case vantrel::StampPart::count: return false;
        }
        if (!ReadNumber(s, pos, field.minDigits, field.maxDigits, *value)) return false;
    }
    return true;
}

bool IsValidDate(const LocalTime& t) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays. February passes with 29 days in any year, and
    // second 60 passes as a leap second. Negative values need no test for the clock fields,
    // because ReadNumber takes no sign.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= kDays[t.month - 1] && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 60 && t.millis <= 999;
}

}  // namespace

std::string_view LevelName(int level) {
    return level >= 0 && level < kLevelCount ? kLevelNames[static_cast<size_t>(level)] : kLevelNames[TraceError];
}

std::optional<int> ParseLevel(std::string_view s) {
    // A digit from kLevelCount up, such as "7", falls through to the names and ends as nullopt.
    if (s.size() == 1 && IsDigit(s[0]) && s[0] - '0' < kLevelCount) return s[0] - '0';
    for (int i = 0; i < kLevelCount; ++i)
        if (EqualNoCase(s, kLevelNames[static_cast<size_t>(i)])) return i;
    return std::nullopt;
}

int64_t LocalTime::Key() const {
    // 2024-03-07 09:05:03.042 becomes 20240307090503042. The last factor is 100000 because seconds
    // and milliseconds take five digits together. Keys serve for ordering; their difference is no
    // duration, which is what MillisBetween is for.
    return ((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100000 +
           second * 1000 + millis;
}

namespace {
// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from March, so that the leap day falls at its end and does not shift the
    // months before it.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted first to round down.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: y is 1969, era 4,
    // yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}
int64_t Millis(const LocalTime& t) {
    return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millis;
}
}  // namespace

int64_t MillisBetween(const LocalTime& earlier, const LocalTime& later) { return Millis(later) - Millis(earlier); }

std::string LocalTime::Iso8601() const {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour, minute,
                  second, millis);
    return buffer;
}

std::string LocalTime::Date() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

std::string LocalTime::Clock() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, second);
    return buffer;
}

namespace {
// The date of a day count since 1970-01-01 (the inverse of DaysFromCivil).
void CivilFromDays(int64_t z, LocalTime& t) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, which keeps yoe within 0 to 399 even on the
    // era's last day.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 10 and 11 are January and February; these belong to the
    // next calendar year, which the line below adds.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
}

constexpr int64_t kMillisPerDay = 86400000;

LocalTime AddMillis(const LocalTime& t, int64_t millis) {
    int64_t total = Millis(t) + millis;
    // Rounds down, so that rest is a time within the day also before 1970: a total of -1 gives day
    // -1 and rest 86399999, which is 23:59:59.999.
    int64_t days = (total >= 0 ? total : total - kMillisPerDay + 1) / kMillisPerDay;
    int64_t rest = total - days * kMillisPerDay;
    LocalTime out;
    CivilFromDays(days, out);
    out.hour = static_cast<int>(rest / 3600000);
    out.minute = static_cast<int>(rest / 60000 % 60);
    out.second = static_cast<int>(rest / 1000 % 60);
    out.millis = static_cast<int>(rest % 1000);
    return out;
}

// "H:MM", "H:MM:SS", "H:MM:SS.f" from pos to the text's end. One to three digits after the point
// are a fraction of a second (".5" is 500 ms); four are the log's own field, which counts
// milliseconds ("0206" is 206 ms), so that a stamp pasted from a line reads as the line's time.
bool ReadClock(std::string_view s, size_t pos, bool upper, LocalTime& t) {
    if (!ReadNumber(s, pos, 1, 2, t.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, t.minute)) return false;
    // Set before the optional parts are read, so whatever the text leaves out keeps its fill: as
    // an upper bound "9:05" is 9:05:59.999 and "9:05:03" is 9:05:03.999.
    t.second = upper ? 59 : 0;
    t.millis = upper ? 999 : 0;
    if (pos == s.size()) return true;
    if (!Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, t.second)) return false;
    if (pos == s.size()) return true;
    size_t start = pos + 1;
    if (!Expect(s, pos, '.') || !ReadNumber(s, pos, 1, 4, t.millis)) return false;
    // Four digits are not scaled, so ".1500" stays 1500 and is refused later by the range check in
    // ParseTimeBound.
    for (size_t digits = pos - start; digits < 3; ++digits) t.millis *= 10;
    return pos == s.size();
}
}  // namespace

std::optional<LocalTime> ParseTimeBound(std::string_view s, bool upper, const LocalTime& now) {
    // A day alone: its start, or for an upper bound its end.
    auto wholeDay = [upper](LocalTime t) {
        t.hour = upper ? 23 : 0;
        t.minute = upper ? 59 : 0;
        t.second = upper ? 59 : 0;
        t.millis = upper ? 999 : 0;
        return t;
    };
    auto valid = [](const LocalTime& t) -> std::optional<LocalTime> {
        // The year needs its own test because going back can leave the calendar's four digits:
        // "-999999d" from 2024 lands before year 1.
        if (t.year < 1 || t.year > 9999 || !IsValidDate(t)) return std::nullopt;
        return t;
    };
    if (s == "now") return valid(now);
    if (s == "today") return valid(wholeDay(now));
    if (s == "yesterday") return valid(wholeDay(AddMillis(now, -kMillisPerDay)));
    size_t pos = 0;
    if (!s.empty() && s[0] == '-') {
        // "-10m": that long before now, in s, m, h or d.
        int amount = 0;
        pos = 1;
        // Exactly one character must remain after the digits, which also makes s[pos] below valid.
        // In "-10m" pos stops at 3 of 4.
        if (!ReadNumber(s, pos, 1, 6, amount) || pos + 1 != s.size()) return std::nullopt;
        int64_t unit = s[pos] == 's' ? 1000 : s[pos] == 'm' ? 60000 : s[pos] == 'h' ? 3600000 : s[pos] == 'd' ? kMillisPerDay : 0;
        if (unit == 0) return std::nullopt;
        // An exact moment, so upper plays no part. The product is computed in 64 bits, as amount
        // can reach 999999 days.
        return valid(AddMillis(now, -amount * unit));
    }
    // Starting from now supplies the date for a time alone; a date in the text overwrites it.
    // "3/7/2024" matches neither date form and fails in ReadClock at the missing colon.
    LocalTime t = now;
    if (s.size() >= 5 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) && s[4] == '-') {
        // 2024-03-07, then a blank or a T before the time.
        if (!ReadNumber(s, pos, 4, 4, t.year) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, 2, t.month) ||
            !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, 2, t.day))
            return std::nullopt;
        if (pos == s.size()) return valid(wholeDay(t));
        if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
        ++pos;
    } else if (s.size() >= 3 && IsDigit(s[0]) && IsDigit(s[1]) && s[2] == '/') {
        // The log's own stamp: 03/07/2024, then a blank before the time.
        if (!ReadNumber(s, pos, 2, 2, t.month) || !Expect(s, pos, '/') || !ReadNumber(s, pos, 2, 2, t.day) ||
            !Expect(s, pos, '/') || !ReadNumber(s, pos, 4, 4, t.year))
            return std::nullopt;
        if (pos == s.size()) return valid(wholeDay(t));
        if (!Expect(s, pos, ' ')) return std::nullopt;
    }
    // A time alone is today's.
    if (!ReadClock(s, pos, upper, t)) return std::nullopt;
    return valid(t);
}

LocalTime SystemLocalNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // A leap second is folded into 59.
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    // Uses the same clock reading as the seconds, so both parts describe one moment.
    t.millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

std::optional<LogRecord> ParseLogLine(std::string_view s) {
    LogRecord r;
    size_t pos = 0;
    if (!ReadStamp(s, pos, r.time) || !Expect(s, pos, kStampEnd) || !Expect(s, pos, kThreadOpen))
        return std::nullopt;
    // A line with the right shape but an impossible date, such as month 13, counts as not parsed.
    if (!IsValidDate(r.time)) return std::nullopt;
    // The statement prefix: the thread in upper-case hexadecimal, the token, the level's name.
    size_t hexStart = pos;
    uint64_t thread = 0;
    // Lower-case letters end the number, and digits beyond the limit stay unread; either way the
    // thread's close does not match next and the line is refused.
    while (pos < s.size() && pos - hexStart < vantrel::kLogThreadMaxDigits) {
        char c = s[pos];
        int digit = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        thread = thread * 16 + static_cast<uint64_t>(digit);
        ++pos;
    }
    if (pos == hexStart || !Expect(s, pos, kThreadClose) || !Expect(s, pos, kTokenOpen)) return std::nullopt;
    r.thread = static_cast<uint32_t>(thread);
    // The token is any text; it ends at the first token close that is followed by a level name
    // and the level's close.
    for (size_t close = s.find(kTokenClose, pos); close != std::string_view::npos;
         close = s.find(kTokenClose, close + 1)) {
        size_t nameStart = close + kTokenClose.size();
        size_t nameEnd = s.find(kLevelClose, nameStart);
        // With no level close from here on, a later token close cannot have one either.
        if (nameEnd == std::string_view::npos) break;
        std::string_view name = s.substr(nameStart, nameEnd - nameStart);
        for (int level = 0; level < kLevelCount; ++level) {
            // The case must match exactly here, unlike in ParseLevel. For a token holding a": b
            // before Error, the first close yields a name that is no level, so the search goes on
            // and the token keeps its inner quote.
            if (name == kLevelNames[static_cast<size_t>(level)]) {
                r.token.assign(s.substr(pos, close - pos));
                r.level = level;
                // The first match wins, so a similar sequence further on stays part of the text,
                // as do line feeds.
                r.text.assign(s.substr(nameEnd + kLevelClose.size()));
                return r;
            }
        }
    }
    return std::nullopt;
}

std::string ThreadHex(uint32_t thread) {
    char buffer[12];
    // A 32-bit number needs at most eight digits and the terminator; thread 0 prints as "0".
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(thread));
    return buffer;
}

}  // namespace vlogs
