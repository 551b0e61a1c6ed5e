// Turns the bytes of a UTF-16LE log, fed in pieces of any size, into UTF-8 lines. Only CR LF
// ends a line: a statement's text may hold bare line feeds of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vlogs {

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

// The longest line handed over whole. The writer's statements are a few hundred characters and
// its buffers hold at most a few thousand; a line of 64 KiB is damage or a file that is no log,
// and keeping it whole would let a small archive fill memory with one endless line.
constexpr size_t kMaxLineBytes = 64 * 1024;

class Utf16Lines {
public:
    using LineSink = std::function<void(std::string_view line)>;
    // midFile: the bytes start after a line end inside a log, not at its byte order mark.
    explicit Utf16Lines(LineSink sink, bool midFile = false) : sink_(std::move(sink)), started_(midFile) {}

    // Returns false once the input is known not to be a UTF-16LE log; later calls do nothing.
    bool Feed(const uint8_t* data, size_t size);
    // Hands over a last line that has no CR LF.
    void Finish();

    bool Rejected() const { return rejected_; }
    // Set when the first bytes are not FF FE but the text still reads as UTF-16LE (a log whose
    // first line was appended without a byte order mark).
    bool MissingByteOrderMark() const { return missingBom_; }
    bool OddByteAtEnd() const { return finished_ && pendingByte_ >= 0; }
    // Unpaired surrogates, each replaced by U+FFFD.
    uint64_t InvalidUnits() const { return invalidUnits_; }
    std::string_view Problem() const { return problem_; }
    // Bytes fed up to and including the CR LF of the last line handed over.
    uint64_t BytesThroughLastLine() const { return lastLineEnd_; }
    // Lines longer than kMaxLineBytes: each was handed over cut, with a note of what was left out.
    uint64_t CutLines() const { return cutLines_; }
    // Whether the last line handed over had no CR LF (handed over by Finish).
    bool LastLineUnended() const { return lastUnended_; }

private:
    bool FeedBytes(const uint8_t* data, size_t size);
    void Unit(uint16_t unit);
    void Append(uint32_t codePoint) {
        if (line_.size() < kMaxLineBytes) AppendUtf8(line_, codePoint);
        else ++cutCharacters_;
    }
    void EndLine();

    LineSink sink_;
    std::string line_;
    std::string problem_;
    uint8_t head_[2] = {0, 0};
    size_t headBytes_ = 0;
    int pendingByte_ = -1;
    uint16_t pendingHigh_ = 0;
    bool pendingCr_ = false;
    bool started_ = false;
    bool rejected_ = false;
    bool missingBom_ = false;
    bool finished_ = false;
    bool lastUnended_ = false;
    uint64_t invalidUnits_ = 0;
    uint64_t cutCharacters_ = 0;  // of the current line
    uint64_t cutLines_ = 0;
    uint64_t fed_ = 0;          // bytes fed before the current Feed call
    uint64_t unitEnd_ = 0;      // offset just after the unit being handled
    uint64_t lastLineEnd_ = 0;
};

}  // namespace vlogs
