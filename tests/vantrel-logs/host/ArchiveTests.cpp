// Archives made by the host's xz, decoded by the tool's streaming decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "LogFixture.h"
#include "LzmaAlone.h"

namespace {
using namespace vlogs;
using namespace vlogs_test;

std::string Decode(const fs::path& archive, LzmaAloneResult& result) {
    std::ifstream in(archive, std::ios::binary);
    std::string out;
    result = DecodeLzmaAlone(in, [&](const uint8_t* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    return out;
}

// Content larger than the decoder's buffers, and not all alike, so that matches span pieces.
std::string SampleLog(size_t lines) {
    std::mt19937 random(7);
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += Line("03/07/2024 9:05:03.0042", "0" + std::to_string(random() % 100), "Information",
                     "statement " + std::to_string(random()));
    return Utf16(text);
}

TEST(ArchiveDecoding, GivesBackTheLogByteForByte) {
    TempFolder folder;
    for (size_t lines : {0, 1, 20000}) {
        std::string log = SampleLog(lines);
        fs::path archive = folder.path() / ("Archive." + std::to_string(lines));
        Compress(log, archive);
        LzmaAloneResult result;
        EXPECT_EQ(Decode(archive, result), log);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.problem, "");
        // xz writes no size into the header and ends the stream with a mark instead.
        EXPECT_EQ(result.declaredSize, ~0ull);
        EXPECT_EQ(result.decodedSize, log.size());
    }
}

TEST(ArchiveDecoding, DamageIsNamed) {
    TempFolder folder;
    std::string log = SampleLog(5000);
    fs::path good = folder.path() / "good";
    Compress(log, good);
    std::string bytes = ReadBytes(good);

    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;
        bool someDecoded;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2), "truncated archive", true},
        {"only a header", bytes.substr(0, 13), "truncated archive", false},
        {"short header", bytes.substr(0, 9), "shorter than its 13-byte header", false},
        {"bad properties", std::string(1, '\xFF') + bytes.substr(1), "invalid properties byte", false},
        // A damaged header may ask for a 4 GiB window; the reader refuses instead of allocating it.
        {"window of gigabytes", bytes.substr(0, 1) + std::string("\xFF\xFF\xFF\xFF", 4) + bytes.substr(5),
         "MiB window", false},
        {"trailing bytes", bytes + "tail", "data after the end", true},
        {"not LZMA at all", std::string(4096, 'x'), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path path = folder.path() / "case";
        WriteBytes(path, c.bytes);
        LzmaAloneResult result;
        std::string out = Decode(path, result);
        EXPECT_NE(result.problem, "");
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
        EXPECT_EQ(out, log.substr(0, out.size()));  // whatever came out is the log's own beginning
        if (c.someDecoded) EXPECT_GT(out.size(), 0u);
    }
}

TEST(ArchiveDecoding, ASinkCanStopTheDecoding) {
    TempFolder folder;
    fs::path archive = folder.path() / "a";
    Compress(SampleLog(20000), archive);
    std::ifstream in(archive, std::ios::binary);
    size_t calls = 0;
    LzmaAloneResult result = DecodeLzmaAlone(in, [&](const uint8_t*, size_t) { return ++calls < 2; });
    EXPECT_EQ(calls, 2u);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.problem, "");
}

}  // namespace
