// The names of the log archives, for the writer that makes and prunes them and for the support
// tool that finds and orders them: "Archive." (the patch log's: "Patch.Archive."), the local time
// of the rotation as MMDDYYHHMM, then ".txt.7z". Plain data: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

// The parts as string literals, narrow; a wide one is L"" PART.
#define VANTREL_MAIN_ARCHIVE_PREFIX "Archive."
#define VANTREL_PATCH_ARCHIVE_PREFIX "Patch.Archive."
#define VANTREL_ARCHIVE_SUFFIX ".txt.7z"
// An archive is written under its name with a random part before ".txt" and the last character
// replaced by '~', and renamed when complete.
#define VANTREL_PARTIAL_ARCHIVE_SUFFIX ".txt.7~"
// The time in the name, as strftime writes it.
#define VANTREL_ARCHIVE_TIME_FORMAT "%m%d%y%H%M"

namespace vantrel {

constexpr size_t kMainArchivePrefixChars = sizeof(VANTREL_MAIN_ARCHIVE_PREFIX) - 1;
constexpr size_t kPatchArchivePrefixChars = sizeof(VANTREL_PATCH_ARCHIVE_PREFIX) - 1;
constexpr size_t kArchiveTimeDigits = 10;  // MMDDYYHHMM
constexpr size_t kArchiveSortDigits = 10;  // YYMMDDHHMM

// The time an archive's name holds.
struct ArchiveTime {
    int month = 0;
    int day = 0;
    int year = 0;  // two digits
    int hour = 0;
    int minute = 0;
};

namespace archive_names_detail {
template <typename Char>
bool TwoDigits(const Char* text, int low, int high, int* value) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    *value = (text[0] - '0') * 10 + (text[1] - '0');
    return *value >= low && *value <= high;
}
}  // namespace archive_names_detail

// The time at the start of digits (at least kArchiveTimeDigits characters): every field two
// digits, each a valid part of a time. False for anything else.
template <typename Char>
bool ParseArchiveTime(const Char* digits, ArchiveTime* time) {
    using archive_names_detail::TwoDigits;
    return TwoDigits(digits, 1, 12, &time->month) && TwoDigits(digits + 2, 1, 31, &time->day) &&
           TwoDigits(digits + 4, 0, 99, &time->year) && TwoDigits(digits + 6, 0, 23, &time->hour) &&
           TwoDigits(digits + 8, 0, 59, &time->minute);
}

// The time as the archives are ordered, oldest first: YYMMDDHHMM (kArchiveSortDigits characters,
// no terminating zero). Two-digit years order as written: the names hold no century.
template <typename Char>
void WriteArchiveSortDigits(const ArchiveTime& time, Char* out) {
    const int fields[] = {time.year, time.month, time.day, time.hour, time.minute};
    for (int field : fields) {
        *out++ = static_cast<Char>('0' + field / 10);
        *out++ = static_cast<Char>('0' + field % 10);
    }
}

}  // namespace vantrel
