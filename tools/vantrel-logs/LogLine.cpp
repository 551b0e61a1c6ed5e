#include "LogLine.h"

#include <array>
#include <cstdio>

#include "TraceLevelNames.h"

namespace vlogs {
namespace {

// The writer's own table, in the narrow form the lines are read in.
const std::array<std::string, kLevelCount> kLevelNames = [] {
    static_assert(kLevelCount == vantrel::kTraceLevelCount, "one table of levels");
    std::array<std::string, kLevelCount> names;
    for (int level = 0; level < kLevelCount; ++level)
        for (const wchar_t* c = vantrel::kTraceLevelNames[level]; *c; ++c) names[level] += static_cast<char>(*c);
    return names;
}();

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

bool IsValidDate(const LocalTime& t) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= kDays[t.month - 1] && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 60 && t.millis <= 999;
}

}  // namespace

std::string_view LevelName(int level) {
    return level >= 0 && level < kLevelCount ? kLevelNames[static_cast<size_t>(level)] : kLevelNames[2];
}

std::optional<int> ParseLevel(std::string_view s) {
    if (s.size() == 1 && IsDigit(s[0]) && s[0] - '0' < kLevelCount) return s[0] - '0';
    for (int i = 0; i < kLevelCount; ++i)
        if (EqualNoCase(s, kLevelNames[static_cast<size_t>(i)])) return i;
    return std::nullopt;
}

int64_t LocalTime::Key() const {
    return ((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100000 +
           second * 1000 + millis;
}

namespace {
// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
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

std::optional<LocalTime> ParseTimeBound(std::string_view s, bool upper) {
    LocalTime t;
    if (upper) {
        t.hour = 23;
        t.minute = 59;
        t.second = 59;
        t.millis = 999;
    }
    size_t pos = 0;
    if (!ReadNumber(s, pos, 4, 4, t.year) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, 2, t.month) ||
        !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, 2, t.day))
        return std::nullopt;
    if (pos < s.size()) {
        if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
        ++pos;
        if (!ReadNumber(s, pos, 1, 2, t.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, t.minute))
            return std::nullopt;
        if (pos < s.size()) {
            if (!Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, t.second)) return std::nullopt;
            if (pos < s.size()) {
                // Fewer than three digits are a fraction: ".5" is 500 ms.
                size_t start = pos + 1;
                if (!Expect(s, pos, '.') || !ReadNumber(s, pos, 1, 3, t.millis)) return std::nullopt;
                for (size_t digits = pos - start; digits < 3; ++digits) t.millis *= 10;
            } else if (upper) {
                t.millis = 999;
            }
        } else if (upper) {
            t.second = 59;
            t.millis = 999;
        } else {
            t.second = 0;
        }
        if (pos != s.size()) return std::nullopt;
    }
    if (!IsValidDate(t)) return std::nullopt;
    return t;
}

std::optional<LogRecord> ParseLogLine(std::string_view s) {
    LogRecord r;
    size_t pos = 0;
    // Date stamp: "%02d/%02d/%04d %d:%02d:%02d.%04d"
    if (!ReadNumber(s, pos, 2, 2, r.time.month) || !Expect(s, pos, '/') || !ReadNumber(s, pos, 2, 2, r.time.day) ||
        !Expect(s, pos, '/') || !ReadNumber(s, pos, 4, 4, r.time.year) || !Expect(s, pos, ' ') ||
        !ReadNumber(s, pos, 1, 2, r.time.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, r.time.minute) ||
        !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, 2, r.time.second) || !Expect(s, pos, '.') ||
        !ReadNumber(s, pos, 4, 4, r.time.millis) || !Expect(s, pos, ' ') || !Expect(s, pos, '['))
        return std::nullopt;
    if (!IsValidDate(r.time)) return std::nullopt;
    // Statement prefix: "[%lX]\"%s\": %s: "
    size_t hexStart = pos;
    uint64_t thread = 0;
    while (pos < s.size() && pos - hexStart < 8) {
        char c = s[pos];
        int digit = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        thread = thread * 16 + static_cast<uint64_t>(digit);
        ++pos;
    }
    if (pos == hexStart || !Expect(s, pos, ']') || !Expect(s, pos, '"')) return std::nullopt;
    r.thread = static_cast<uint32_t>(thread);
    // The token is any text; it ends at the first "\": " that is followed by a level name and ": ".
    for (size_t close = s.find("\": ", pos); close != std::string_view::npos; close = s.find("\": ", close + 1)) {
        size_t nameStart = close + 3;
        size_t nameEnd = s.find(": ", nameStart);
        if (nameEnd == std::string_view::npos) break;
        std::string_view name = s.substr(nameStart, nameEnd - nameStart);
        for (int level = 0; level < kLevelCount; ++level) {
            if (name == kLevelNames[static_cast<size_t>(level)]) {
                r.token.assign(s.substr(pos, close - pos));
                r.level = level;
                r.text.assign(s.substr(nameEnd + 2));
                return r;
            }
        }
    }
    return std::nullopt;
}

std::string ThreadHex(uint32_t thread) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(thread));
    return buffer;
}

}  // namespace vlogs
