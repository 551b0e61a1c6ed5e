// libFuzzer target: several logs merged into one timeline. The input is cut into up to four files
// (two bytes of length before each, a flag byte: an archive, or a file that continues the stream
// before it), written to a scratch folder and merged. Each file's lines must come out exactly as
// that file alone gives them, in their order; when every stream's times only go forward, the
// merged times must too; the same time across streams keeps the order the streams were given.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "LogFolder.h"

namespace {

struct Seen {
    std::string raw;
    uint64_t lineNumber;
    bool parsed;
    int64_t key;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<vlogs::LogSource> sources;
    size_t at = 0;
    for (int i = 0; i < 4 && at + 3 <= size; ++i) {
        size_t length = data[at] | (data[at + 1] << 8);
        uint8_t flags = data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        vlogs::LogSource source;
        source.path = FuzzScratch("fuzz_merge") / ("file" + std::to_string(i));
        source.name = "file" + std::to_string(i);
        source.archive = flags & 1;
        source.stream = sources.empty() || !(flags & 2) ? static_cast<size_t>(i) : sources.back().stream;
        source.log = "log" + std::to_string(source.stream);
        std::ofstream out(source.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
        at += length;
        sources.push_back(source);
    }
    if (sources.empty()) return 0;

    std::ostringstream nowhere;
    // Each file alone.
    std::map<std::string, std::vector<Seen>> alone;
    for (const vlogs::LogSource& source : sources) {
        vlogs::Problems problems(nowhere);
        vlogs::ReadLogSource(source, 0, false, [&](const vlogs::LineView& line) {
            alone[source.name].push_back({std::string(line.raw), line.lineNumber, line.record != nullptr,
                                          line.record ? line.record->time.Key() : 0});
        }, problems);
    }
    bool forward = true;
    std::map<size_t, int64_t> lastOfStream;
    for (const vlogs::LogSource& source : sources)
        for (const Seen& seen : alone[source.name]) {
            if (!seen.parsed) continue;
            auto last = lastOfStream.find(source.stream);
            if (last != lastOfStream.end() && seen.key < last->second) forward = false;
            lastOfStream[source.stream] = seen.key;
        }

    // Merged.
    std::map<std::string, std::vector<Seen>> merged;
    int64_t lastKey = INT64_MIN;
    size_t lastStream = 0;
    vlogs::Problems problems(nowhere);
    vlogs::ReadMerged(sources, [&](const vlogs::LineView& line) {
        const vlogs::LogSource& source = *line.source;
        if (source.log != "log" + std::to_string(source.stream)) std::abort();
        merged[source.name].push_back({std::string(line.raw), line.lineNumber, line.record != nullptr,
                                       line.record ? line.record->time.Key() : 0});
        if (forward && line.record) {
            int64_t key = line.record->time.Key();
            if (key < lastKey || (key == lastKey && source.stream < lastStream)) std::abort();
            lastKey = key;
            lastStream = source.stream;
        }
    }, problems);
    for (const vlogs::LogSource& source : sources) {
        const std::vector<Seen>& a = alone[source.name];
        const std::vector<Seen>& m = merged[source.name];
        if (a.size() != m.size()) std::abort();
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].raw != m[i].raw || a[i].lineNumber != m[i].lineNumber || a[i].parsed != m[i].parsed) std::abort();
    }
    return 0;
}
