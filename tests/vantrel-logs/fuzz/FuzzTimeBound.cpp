// libFuzzer target: any text as --since or --until, read against a fixed now. A time read is a
// real calendar time, and a text read as both bounds never gives an upper one before the lower.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LogLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vlogs::LocalTime now;
    now.year = 2024, now.month = 2, now.day = 29, now.hour = 23, now.minute = 59, now.second = 59, now.millis = 999;
    auto lower = vlogs::ParseTimeBound(text, false, now);
    auto upper = vlogs::ParseTimeBound(text, true, now);
    if (lower.has_value() != upper.has_value()) std::abort();
    if (!lower) return 0;
    for (const vlogs::LocalTime& t : {*lower, *upper}) {
        if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
            t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60 || t.millis < 0 ||
            t.millis > 999)
            std::abort();
        (void)t.Iso8601();
    }
    if (upper->Key() < lower->Key()) std::abort();
    return 0;
}
