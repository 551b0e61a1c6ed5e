// libFuzzer target: an archive file, decoded as a stream and split into lines as show reads it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "LogLine.h"
#include "LzmaAlone.h"
#include "Utf16Lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vlogs::Utf16Lines lines([](std::string_view line) { (void)vlogs::ParseLogLine(line); });
    // The tool's own bound on an archive's content keeps a tiny input from decoding gigabytes.
    vlogs::DecodeLzmaAlone(in, [&](const uint8_t* bytes, size_t count) { return lines.Feed(bytes, count); });
    lines.Finish();
    return 0;
}
