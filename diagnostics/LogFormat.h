// The files the prompt's log writer leaves and the layout of their lines, for the writer that
// makes them and for the support tool that finds and reads them back: where the logs lie, their
// names and their archives' names, a line's stamp, prefix and end, and the trace levels as the
// lines name them. Plain data: no Windows header, so the tool's portable core uses it too.
#pragma once

#include <cstddef>
#include <cstdint>

// The names and folders as string literals, narrow; a wide one is L"" PART.

// The user's own logs: below the local application-data folder (CSIDL_LOCAL_APPDATA).
#define VANTREL_PROFILE_LOG_FOLDER "Vantrel\\VantrelAgent"
#define VANTREL_MAIN_LOG_NAME "VAgentUiLog.txt"
// The statements whose text begins with the marker go to the patch log as well.
#define VANTREL_PATCH_LOG_NAME "PatchLog.txt"
#define VANTREL_PATCH_LOG_MARKER "Patch:"
// The shared places, each user's logs in a folder of their own named by the user's SID: the
// fallback for a log that cannot be opened, and the folder of a statement made before the logger
// chose the profile's log. The main log is called Log.txt there; the patch log keeps its name.
#define VANTREL_FALLBACK_LOG_FOLDER "%windir%\\Logs\\VantrelAgent"
#define VANTREL_DEFAULT_LOG_FOLDER "%ProgramData%\\Vantrel\\VantrelAgent"
#define VANTREL_SHARED_MAIN_LOG_NAME "Log.txt"
// The crash dumps: a folder of this name in the default log's folder.
#define VANTREL_MINIDUMP_FOLDER_NAME "minidump"
#define VANTREL_MINIDUMP_FOLDER VANTREL_DEFAULT_LOG_FOLDER "\\" VANTREL_MINIDUMP_FOLDER_NAME

// The archives of a full log, beside it: "Archive." (the patch log's: "Patch.Archive."), the local
// time of the rotation as MMDDYYHHMM, then ".txt.7z".
#define VANTREL_MAIN_ARCHIVE_PREFIX "Archive."
#define VANTREL_PATCH_ARCHIVE_PREFIX "Patch.Archive."
#define VANTREL_ARCHIVE_SUFFIX ".txt.7z"
// An archive is written under its name with a random part before ".txt" and the last character
// replaced by '~', and renamed when complete.
#define VANTREL_PARTIAL_ARCHIVE_SUFFIX ".txt.7~"
// The time in the name, as strftime writes it.
#define VANTREL_ARCHIVE_TIME_FORMAT "%m%d%y%H%M"

// A line of a log, UTF-16LE after the file's byte order mark:
//   MM/DD/YYYY H:MM:SS.FFFF [THREAD]"token": Level: text CR LF
// the time stamp (kLogStampFields), a blank, the statement prefix, the statement's text, which may
// hold line feeds of its own, and CR LF, which only ends a line. The prefix: the thread id in
// upper-case hexadecimal without leading zeros in brackets, the token in quotes, the level's
// name (kTraceLevelNames), each of the last two followed by ": ".
#define VANTREL_LOG_STAMP_END " "
#define VANTREL_LOG_THREAD_OPEN "["
#define VANTREL_LOG_THREAD_CLOSE "]"
#define VANTREL_LOG_TOKEN_OPEN "\""
#define VANTREL_LOG_TOKEN_CLOSE "\": "
#define VANTREL_LOG_LEVEL_CLOSE ": "
#define VANTREL_LOG_LINE_END "\r\n"
// The prefix as the writer's printf formats it from the thread id, the token and the level's name.
#define VANTREL_LOG_PREFIX_FORMAT                                                                      \
    VANTREL_LOG_THREAD_OPEN "%lX" VANTREL_LOG_THREAD_CLOSE VANTREL_LOG_TOKEN_OPEN "%s" VANTREL_LOG_TOKEN_CLOSE \
                            "%s" VANTREL_LOG_LEVEL_CLOSE

// The trace levels, 0 (None) to 6 (Debug): a statement is written when its level is at most the
// active level. One list makes the writer's names (TraceError, ...) and the names the lines carry.
#define VANTREL_TRACE_LEVELS(X) X(None) X(System) X(Error) X(Warning) X(Information) X(Verbose) X(Debug)

enum TraceLevel : int32_t {
#define VANTREL_TRACE_LEVEL_VALUE(name) Trace##name,
    VANTREL_TRACE_LEVELS(VANTREL_TRACE_LEVEL_VALUE)
#undef VANTREL_TRACE_LEVEL_VALUE
};

namespace vantrel {

// Every log begins with it.
constexpr uint8_t kLogByteOrderMark[2] = {0xFF, 0xFE};

// Indexed by the level; the narrow names for readers that read the lines as UTF-8.
constexpr const wchar_t* kTraceLevelNames[] = {
#define VANTREL_TRACE_LEVEL_NAME(name) L"" #name,
    VANTREL_TRACE_LEVELS(VANTREL_TRACE_LEVEL_NAME)
#undef VANTREL_TRACE_LEVEL_NAME
};
constexpr const char* kTraceLevelNarrowNames[] = {
#define VANTREL_TRACE_LEVEL_NAME(name) #name,
    VANTREL_TRACE_LEVELS(VANTREL_TRACE_LEVEL_NAME)
#undef VANTREL_TRACE_LEVEL_NAME
};
constexpr int32_t kTraceLevelCount = static_cast<int32_t>(sizeof(kTraceLevelNames) / sizeof(kTraceLevelNames[0]));

// Any level outside the table is written as "Error".
inline const wchar_t* TraceLevelNameOf(int32_t level) {
    return level >= 0 && level < kTraceLevelCount ? kTraceLevelNames[level] : kTraceLevelNames[TraceError];
}

// The thread id of a line is a 32-bit number: at most this many hexadecimal digits.
constexpr size_t kLogThreadMaxDigits = 8;

// The parts of a line's time stamp, as SYSTEMTIME holds them.
enum class StampPart { month, day, year, hour, minute, second, milliseconds, count };
constexpr size_t kStampParts = static_cast<size_t>(StampPart::count);

// The stamp's fields in the order written: the part, the character before it (none before the
// first), and its digits: the writer pads the value with zeros to minDigits and writes as many as
// it needs, a reader takes minDigits to maxDigits. The last field holds the milliseconds in four
// digits ("0042" is 42 ms), as the stored logs have them.
struct StampField {
    StampPart part;
    char before;
    uint8_t minDigits;
    uint8_t maxDigits;
};
constexpr StampField kLogStampFields[] = {
    {StampPart::month, '\0', 2, 2},  {StampPart::day, '/', 2, 2},    {StampPart::year, '/', 4, 4},
    {StampPart::hour, ' ', 1, 2},    {StampPart::minute, ':', 2, 2}, {StampPart::second, ':', 2, 2},
    {StampPart::milliseconds, '.', 4, 4},
};
static_assert(sizeof(kLogStampFields) / sizeof(kLogStampFields[0]) == kStampParts, "every part once");

// Writes the stamp of the parts (indexed by StampPart, none negative) into out with its
// terminating zero: its length, or 0 when it does not fit into capacity characters.
template <typename Char>
size_t WriteLogStamp(const unsigned (&parts)[kStampParts], Char* out, size_t capacity) {
    size_t length = 0;
    for (const StampField& field : kLogStampFields) {
        if (field.before != '\0') {
            if (length + 1 >= capacity) return 0;
            out[length++] = static_cast<Char>(field.before);
        }
        const unsigned value = parts[static_cast<size_t>(field.part)];
        size_t digits = 1;
        for (unsigned rest = value / 10; rest != 0; rest /= 10) ++digits;
        if (digits < field.minDigits) digits = field.minDigits;
        if (length + digits >= capacity) return 0;
        unsigned rest = value;
        for (size_t i = digits; i > 0; --i, rest /= 10) out[length + i - 1] = static_cast<Char>('0' + rest % 10);
        length += digits;
    }
    out[length] = Char{0};
    return length;
}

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
