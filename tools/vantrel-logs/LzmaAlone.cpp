#include "LzmaAlone.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "LzmaDec.h"

namespace vlogs {
namespace {

void* SdkAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void SdkFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAllocator = {SdkAlloc, SdkFree};

constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr size_t kInputChunk = 1 << 16;
constexpr size_t kOutputChunk = 1 << 18;
constexpr uint64_t kSizeNotGiven = ~0ull;
// The log archives use a 16 MiB window. The header of a damaged or foreign file may ask for up to
// 4 GiB, which this reader will not allocate.
constexpr uint32_t kLargestWindow = 256u << 20;

struct DecoderOwner {
    CLzmaDec state;
    bool allocated = false;
    DecoderOwner() { LzmaDec_CONSTRUCT(&state); }
    ~DecoderOwner() {
        if (allocated) LzmaDec_Free(&state, &kAllocator);
    }
};

std::string Describe(uint64_t decoded, uint64_t declared) {
    std::string text = std::to_string(decoded) + " bytes";
    if (declared != kSizeNotGiven) text += " of " + std::to_string(declared);
    return text;
}

}  // namespace

LzmaAloneResult DecodeLzmaAlone(std::istream& in, const ByteSink& sink, uint64_t maxContent) {
    LzmaAloneResult result;
    uint8_t header[kHeaderSize];
    in.read(reinterpret_cast<char*>(header), kHeaderSize);
    if (static_cast<size_t>(in.gcount()) != kHeaderSize) {
        result.problem = "not an LZMA-alone archive: shorter than its 13-byte header";
        return result;
    }
    for (int i = 7; i >= 0; --i) result.declaredSize = (result.declaredSize << 8) | header[LZMA_PROPS_SIZE + i];

    // The window never needs to be larger than the content: a 10 MiB log costs 10 MiB, not the
    // 16 MiB the header asks for, and a tiny archive costs almost nothing.
    uint8_t props[LZMA_PROPS_SIZE];
    for (size_t i = 0; i < LZMA_PROPS_SIZE; ++i) props[i] = header[i];
    uint32_t dictionary = props[1] | (props[2] << 8) | (props[3] << 16) | (static_cast<uint32_t>(props[4]) << 24);
    if (result.declaredSize != kSizeNotGiven && result.declaredSize < dictionary) {
        uint32_t reduced = static_cast<uint32_t>(result.declaredSize < 4096 ? 4096 : result.declaredSize);
        if (reduced < dictionary) dictionary = reduced;
        for (int i = 0; i < 4; ++i) props[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
    }

    if (dictionary > kLargestWindow) {
        result.problem = "not a log archive: it asks for a " + std::to_string(dictionary >> 20) +
                         " MiB window, more than the " + std::to_string(kLargestWindow >> 20) + " MiB allowed";
        return result;
    }

    DecoderOwner decoder;
    SRes allocated = LzmaDec_Allocate(&decoder.state, props, LZMA_PROPS_SIZE, &kAllocator);
    if (allocated != SZ_OK) {
        result.problem = allocated == SZ_ERROR_UNSUPPORTED ? "not an LZMA-alone archive: invalid properties byte"
                                                           : "out of memory for the decoder's window";
        return result;
    }
    decoder.allocated = true;
    LzmaDec_Init(&decoder.state);

    std::vector<uint8_t> input(kInputChunk);
    std::vector<uint8_t> output(kOutputChunk);
    size_t inPos = 0, inSize = 0;
    bool inputEnded = false;
    // The writer puts nothing after the stream; anything there is worth a word.
    auto finish = [&]() {
        result.complete = true;
        bool more = inPos < inSize;
        if (!more && !inputEnded) more = in.peek() != std::char_traits<char>::eof();
        if (more) result.problem = "data after the end of the LZMA stream ignored";
        return result;
    };
    for (;;) {
        if (result.declaredSize != kSizeNotGiven && result.decodedSize == result.declaredSize) return finish();
        if (inPos == inSize && !inputEnded) {
            in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
            inSize = static_cast<size_t>(in.gcount());
            inPos = 0;
            if (inSize == 0) inputEnded = true;
        }
        if (result.decodedSize >= maxContent) {
            result.problem = "more than " + std::to_string(maxContent >> 20) +
                             " MiB of content, more than any log holds";
            return result;
        }
        SizeT outLen = output.size();
        if (result.declaredSize != kSizeNotGiven && result.declaredSize - result.decodedSize < outLen)
            outLen = static_cast<SizeT>(result.declaredSize - result.decodedSize);
        if (maxContent - result.decodedSize < outLen) outLen = static_cast<SizeT>(maxContent - result.decodedSize);
        SizeT inLen = inSize - inPos;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        SRes res = LzmaDec_DecodeToBuf(&decoder.state, output.data(), &outLen, input.data() + inPos, &inLen,
                                       LZMA_FINISH_ANY, &status);
        inPos += inLen;
        result.decodedSize += outLen;
        if (outLen > 0 && !sink(output.data(), outLen)) return result;
        if (res != SZ_OK) {
            result.problem = "damaged LZMA data after " + Describe(result.decodedSize, result.declaredSize);
            return result;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            if (result.declaredSize == kSizeNotGiven || result.decodedSize == result.declaredSize) return finish();
            result.problem = "the LZMA stream ends after " + Describe(result.decodedSize, result.declaredSize);
            return result;
        }
        if (inLen == 0 && outLen == 0 && inputEnded) {
            result.problem = "truncated archive: it ends after " + Describe(result.decodedSize, result.declaredSize);
            return result;
        }
    }
}

}  // namespace vlogs
