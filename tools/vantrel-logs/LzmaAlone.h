// Streaming decoder of the log archives: the LZMA-alone container (5 property bytes, the
// uncompressed size in 8 little-endian bytes, one raw LZMA stream) read with the LZMA SDK's own
// decoder. Only a small input buffer, an output buffer and the decoder's window are held, never
// the whole archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace vlogs {

struct LzmaAloneResult {
    bool complete = false;       // the whole declared content was decoded
    std::string problem;         // empty when complete and nothing else was wrong
    uint64_t declaredSize = 0;   // UINT64_MAX when the header leaves it open
    uint64_t decodedSize = 0;
};

// The most content read from one archive. The writer archives a log when it reaches 10 MiB, or
// 25 MiB at the Debug level, and a statement may carry it a little beyond; 64 MiB leaves room for
// that and stops a small, hostile archive that declares gigabytes.
constexpr uint64_t kMaxArchiveContent = 64ull << 20;

// Decodes one archive as its reader asks for the bytes: a reader that merges several logs keeps
// one of these per log and decodes each only as far as its next line.
class LzmaAloneReader {
public:
    // Reads the header and makes the decoder; a header that is no archive's ends the reader at once.
    LzmaAloneReader(std::istream& in, uint64_t maxContent = kMaxArchiveContent);
    ~LzmaAloneReader();
    LzmaAloneReader(const LzmaAloneReader&) = delete;
    LzmaAloneReader& operator=(const LzmaAloneReader&) = delete;
    // The next decoded bytes, at most size of them, into out; 0 once the archive has ended (then
    // Result says how).
    size_t Read(uint8_t* out, size_t size);
    bool Ended() const { return ended_; }
    const LzmaAloneResult& Result() const { return result_; }

private:
    void Finish();
    struct Decoder;
    std::istream& in_;
    uint64_t maxContent_;
    LzmaAloneResult result_;
    std::unique_ptr<Decoder> decoder_;
    std::vector<uint8_t> input_;
    size_t inPos_ = 0, inSize_ = 0;
    bool inputEnded_ = false;
    bool ended_ = false;
};

// sink receives the decoded bytes in order; it returns false to stop early (then the result is
// not complete and problem stays empty). Decoding stops with a problem after maxContent bytes.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;
LzmaAloneResult DecodeLzmaAlone(std::istream& in, const ByteSink& sink, uint64_t maxContent = kMaxArchiveContent);

}  // namespace vlogs
