/*
 * Decodes an LZMA-alone stream piece by piece from an istream. The constructor reads the header,
 * settles the window size and makes the SDK decoder; each Read then refills the input buffer when
 * it is used up and returns as soon as there is some output. Progress, errors and completion
 * gather in one result, and once ended_ is set every later Read returns 0. DecodeLzmaAlone drives
 * a reader in a loop and hands each piece to a sink.
 */
#include "LzmaAlone.h"

#include <memory>
#include <new>
#include <vector>

#include "LzmaDec.h"

namespace vlogs {
namespace {

// The decoder's window comes from the same allocator as everything else the tool holds, so that
// what measures the tool's memory sees it.
void* SdkAlloc(ISzAllocPtr, size_t size) { return ::operator new(size, std::nothrow); }
void SdkFree(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kAllocator = {SdkAlloc, SdkFree};

constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr size_t kInputChunk = 1 << 16;
constexpr size_t kOutputChunk = 1 << 18;
constexpr uint64_t kSizeNotGiven = ~0ull;
// The log archives use a 16 MiB window. The header of a damaged or foreign file may ask for up to
// 4 GiB, which this reader will not allocate.
constexpr uint32_t kLargestWindow = 256u << 20;

std::string Describe(uint64_t decoded, uint64_t declared) {
    std::string text = std::to_string(decoded) + " bytes";
    if (declared != kSizeNotGiven) text += " of " + std::to_string(declared);
    return text;
}

}  // namespace

// Owns the SDK's decoder state. allocated is set only after LzmaDec_Allocate has succeeded, so the
// destructor frees nothing when the allocation failed.
struct LzmaAloneReader::Decoder {
    CLzmaDec state;
    bool allocated = false;
    Decoder() { LzmaDec_CONSTRUCT(&state); }
    ~Decoder() {
        if (allocated) LzmaDec_Free(&state, &kAllocator);
    }
};

LzmaAloneReader::LzmaAloneReader(std::istream& in, uint64_t maxContent) : in_(in), maxContent_(maxContent) {
    ended_ = true;  // until the header has been read and the decoder made
    uint8_t header[kHeaderSize];
    in_.read(reinterpret_cast<char*>(header), kHeaderSize);
    if (static_cast<size_t>(in_.gcount()) != kHeaderSize) {
        result_.problem = "not an LZMA-alone archive: shorter than its 13-byte header";
        return;
    }
    // Builds the little-endian size from its top byte down: bytes 00 00 A0 00 and four zeros give
    // 0xA00000, 10 MiB. Eight FF bytes give kSizeNotGiven, and then only an end mark can complete
    // the stream.
    for (int i = 7; i >= 0; --i) result_.declaredSize = (result_.declaredSize << 8) | header[LZMA_PROPS_SIZE + i];

    // The window never needs to be larger than the content: a 10 MiB log costs 10 MiB, not the
    // 16 MiB the header asks for, and a tiny archive costs almost nothing.
    uint8_t props[LZMA_PROPS_SIZE];
    for (size_t i = 0; i < LZMA_PROPS_SIZE; ++i) props[i] = header[i];
    uint32_t dictionary = props[1] | (props[2] << 8) | (props[3] << 16) | (static_cast<uint32_t>(props[4]) << 24);
    if (result_.declaredSize != kSizeNotGiven && result_.declaredSize < dictionary) {
        // LZMA's smallest window is 4096 bytes, so a declared size of 100 still gets that much.
        // The cast loses no bits, because the declared size is below a 32-bit value here. The new
        // size must go back into props, which is where the SDK takes the window from.
        uint32_t reduced = static_cast<uint32_t>(result_.declaredSize < 4096 ? 4096 : result_.declaredSize);
        if (reduced < dictionary) dictionary = reduced;
        for (int i = 0; i < 4; ++i) props[1 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
    }

    // Tested after the reduction, so a header that asks for a huge window but declares little
    // content is still accepted.
    if (dictionary > kLargestWindow) {
        result_.problem = "not a log archive: it asks for a " + std::to_string(dictionary >> 20) +
                          " MiB window, more than the " + std::to_string(kLargestWindow >> 20) + " MiB allowed";
        return;
    }

    decoder_ = std::make_unique<Decoder>();
    SRes allocated = LzmaDec_Allocate(&decoder_->state, props, LZMA_PROPS_SIZE, &kAllocator);
    if (allocated != SZ_OK) {
        result_.problem = allocated == SZ_ERROR_UNSUPPORTED ? "not an LZMA-alone archive: invalid properties byte"
                                                            : "out of memory for the decoder's window";
        return;
    }
    decoder_->allocated = true;
    LzmaDec_Init(&decoder_->state);
    input_.resize(kInputChunk);
    // Cleared last: every return above leaves the reader ended with its problem set, so Read never
    // reaches a missing decoder.
    ended_ = false;
}

LzmaAloneReader::~LzmaAloneReader() = default;

// The writer puts nothing after the stream; anything there is worth a word.
void LzmaAloneReader::Finish() {
    ended_ = true;
    result_.complete = true;
    // Leftover bytes may sit in the buffer or still in the stream; peek looks at the stream
    // without consuming anything. The result stays complete even when a problem is set here.
    bool more = inPos_ < inSize_;
    if (!more && !inputEnded_) more = in_.peek() != std::char_traits<char>::eof();
    if (more) result_.problem = "data after the end of the LZMA stream ignored";
}

size_t LzmaAloneReader::Read(uint8_t* out, size_t size) {
    // The decoder can take input without producing output, so the loop goes round until there are
    // bytes to return or the archive has ended. Returning 0 any earlier would tell the caller that
    // it is over.
    for (;;) {
        if (ended_) return 0;
        if (result_.declaredSize != kSizeNotGiven && result_.decodedSize == result_.declaredSize) {
            Finish();
            return 0;
        }
        if (inPos_ == inSize_ && !inputEnded_) {
            in_.read(reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(input_.size()));
            inSize_ = static_cast<size_t>(in_.gcount());
            inPos_ = 0;
            if (inSize_ == 0) inputEnded_ = true;
        }
        if (result_.decodedSize >= maxContent_) {
            result_.problem = "more than " + std::to_string(maxContent_ >> 20) + " MiB of content, more than any log holds";
            ended_ = true;
            return 0;
        }
        // outLen goes in as the room and comes out as the bytes written. With room for 262144,
        // 300000 declared and 262144 already decoded, the next call is cut to 37856.
        SizeT outLen = size;
        if (result_.declaredSize != kSizeNotGiven && result_.declaredSize - result_.decodedSize < outLen)
            outLen = static_cast<SizeT>(result_.declaredSize - result_.decodedSize);
        if (maxContent_ - result_.decodedSize < outLen) outLen = static_cast<SizeT>(maxContent_ - result_.decodedSize);
        SizeT inLen = inSize_ - inPos_;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        SRes res = LzmaDec_DecodeToBuf(&decoder_->state, out, &outLen, input_.data() + inPos_, &inLen, LZMA_FINISH_ANY,
                                       &status);
        inPos_ += inLen;
        result_.decodedSize += outLen;
        if (res != SZ_OK) {
            result_.problem = "damaged LZMA data after " + Describe(result_.decodedSize, result_.declaredSize);
            ended_ = true;
            // Bytes decoded before the damage are still handed over; the next Read returns 0.
            return outLen;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            if (result_.declaredSize == kSizeNotGiven || result_.decodedSize == result_.declaredSize) {
                Finish();
            } else {
                result_.problem = "the LZMA stream ends after " + Describe(result_.decodedSize, result_.declaredSize);
                ended_ = true;
            }
            return outLen;
        }
        if (outLen > 0) return outLen;
        if (inLen == 0 && inputEnded_) {
            result_.problem = "truncated archive: it ends after " + Describe(result_.decodedSize, result_.declaredSize);
            ended_ = true;
            return 0;
        }
    }
}

LzmaAloneResult DecodeLzmaAlone(std::istream& in, const ByteSink& sink, uint64_t maxContent) {
    LzmaAloneReader reader(in, maxContent);
    std::vector<uint8_t> output(reader.Ended() ? 0 : kOutputChunk);
    while (size_t got = reader.Read(output.data(), output.size())) {
        if (!sink(output.data(), got)) {
            // Stopped by the sink: not complete, and nothing wrong with the archive said.
            LzmaAloneResult stopped;
            stopped.declaredSize = reader.Result().declaredSize;
            stopped.decodedSize = reader.Result().decodedSize;
            return stopped;
        }
    }
    return reader.Result();
}

}  // namespace vlogs
