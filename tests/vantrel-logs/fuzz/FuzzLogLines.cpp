// libFuzzer target: bytes of a log file, fed in two pieces, through the UTF-16 line splitter and
// the line parser, and the line as UTF-8 straight into the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LogLine.h"
#include "Utf16Lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlogs::ParseLogLine(std::string_view(reinterpret_cast<const char*>(data), size));
    vlogs::Utf16Lines lines([](std::string_view line) {
        if (auto record = vlogs::ParseLogLine(line)) (void)record->time.Iso8601();
    });
    size_t split = size == 0 ? 0 : data[0] % (size + 1);
    lines.Feed(data, split);
    lines.Feed(data + split, size - split);
    lines.Finish();
    return 0;
}
