// The names of the trace levels as every log line carries them, for the log writer and for the
// support tool that reads the lines back. Plain data: no Windows header.
#pragma once

#include <cstdint>

namespace vantrel {

// Indexed by the level, 0 (None) to 6 (Debug).
constexpr const wchar_t* kTraceLevelNames[] = {L"None", L"System", L"Error", L"Warning",
                                               L"Information", L"Verbose", L"Debug"};
constexpr int32_t kTraceLevelCount = 7;

// Any level outside the table is written as "Error".
inline const wchar_t* TraceLevelNameOf(int32_t level) {
    return level >= 0 && level < kTraceLevelCount ? kTraceLevelNames[level] : kTraceLevelNames[2];
}

}  // namespace vantrel
