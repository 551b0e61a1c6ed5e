/*
 * Decodes bytes into text with state that outlives each call, so a unit, a surrogate pair or a CR
 * LF may be split between two pieces. FeedBytes checks the first two bytes once, then pairs bytes
 * into units; Unit pairs surrogates and finds line ends; EndLine passes the gathered line_ to the
 * sink. Finish belongs after the last Feed, since a carriage return or high surrogate is held back
 * until the next unit settles it.
 */
#include "Utf16Lines.h"

#include "LogFormat.h"

namespace vlogs {

// Lines end where the writer ends them: CR LF, the two units this splitter looks for.
static_assert(sizeof(VANTREL_LOG_LINE_END) == 3 && VANTREL_LOG_LINE_END[0] == 0x0D && VANTREL_LOG_LINE_END[1] == 0x0A,
              "the writer's line end");

bool Utf16Lines::Feed(const uint8_t* data, size_t size) {
    if (rejected_) return false;
    bool fed = FeedBytes(data, size);
    // Added only after FeedBytes, which computes stream offsets as fed_ plus its index in this
    // piece.
    fed_ += size;
    return fed;
}

bool Utf16Lines::FeedBytes(const uint8_t* data, size_t size) {
    size_t i = 0;
    // With midFile, started_ is true from construction and the first bytes are taken as text.
    if (!started_) {
        while (headBytes_ < 2 && i < size) head_[headBytes_++] = data[i++];
        if (headBytes_ < 2) return true;
        started_ = true;
        if (head_[0] == vantrel::kLogByteOrderMark[0] && head_[1] == vantrel::kLogByteOrderMark[1]) {
            // the byte order mark: not part of the text
        } else if (head_[1] == 0 && head_[0] >= 0x20 && head_[0] < 0x7F) {
            // Printable ASCII in UTF-16LE: a log that lost its mark still reads.
            missingBom_ = true;
            unitEnd_ = fed_ + i;
            Unit(static_cast<uint16_t>(head_[0]));
        } else {
            rejected_ = true;
            if (head_[0] == 0xFE && head_[1] == 0xFF)
                problem_ = "UTF-16 big-endian, not the log's UTF-16LE";
            else if (head_[0] == 0xEF && head_[1] == 0xBB)
                problem_ = "UTF-8, not the log's UTF-16LE";
            else
                problem_ = "not UTF-16LE text (no FF FE byte order mark)";
            return false;
        }
    }
    // Low byte left over from an earlier piece: 0x41 held and 0x00 arriving now give unit 0x0041.
    if (pendingByte_ >= 0 && i < size) {
        unitEnd_ = fed_ + i + 1;
        Unit(static_cast<uint16_t>(pendingByte_ | (data[i++] << 8)));
        pendingByte_ = -1;
    }
    for (; i + 1 < size; i += 2) {
        uint16_t unit = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
        // The common case, an ASCII character inside a line, without the general path's checks.
        if (unit >= 0x20 && unit < 0x80 && !pendingCr_ && pendingHigh_ == 0 && line_.size() < kMaxLineBytes) {
            // unitEnd_ can stay stale here: EndLine alone reads it, and the line feed's unit or
            // Finish sets it first.
            line_.push_back(static_cast<char>(unit));
            continue;
        }
        unitEnd_ = fed_ + i + 2;
        Unit(unit);
    }
    if (i < size) pendingByte_ = data[i];
    return true;
}

void Utf16Lines::Unit(uint16_t unit) {
    if (pendingCr_) {
        pendingCr_ = false;
        if (unit == 0x0A) {
            EndLine();
            return;
        }
        // No return: the current unit still needs handling. In CR CR LF the first CR becomes text,
        // the second is held and the LF ends the line.
        Append(0x0D);  // a carriage return alone is part of the text
    }
    if (pendingHigh_ != 0) {
        uint16_t high = pendingHigh_;
        pendingHigh_ = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            Append(0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        ++invalidUnits_;
        Append(0xFFFD);
    }
    if (unit == 0x0D) {
        pendingCr_ = true;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHigh_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        ++invalidUnits_;
        Append(0xFFFD);
    } else {
        Append(unit);
    }
}

// Six bits go in each continuation byte: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void Utf16Lines::EndLine() {
    lastLineEnd_ = unitEnd_;
    if (cutCharacters_ > 0) {
        // Appended directly, past the kMaxLineBytes check in Append, so a cut line ends up longer
        // than that limit.
        line_ += " [line cut: " + std::to_string(cutCharacters_) + " more characters]";
        cutCharacters_ = 0;
        ++cutLines_;
    }
    sink_(line_);
    line_.clear();
}

void Utf16Lines::Finish() {
    if (finished_) return;
    finished_ = true;
    if (rejected_) return;
    // Empty input has headBytes_ 0 and is not rejected.
    if (!started_ && headBytes_ == 1) {
        rejected_ = true;
        problem_ = "a single byte, not UTF-16LE text";
        return;
    }
    if (pendingHigh_ != 0) {
        pendingHigh_ = 0;
        ++invalidUnits_;
        Append(0xFFFD);
    }
    if (pendingCr_) {
        pendingCr_ = false;
        Append(0x0D);
    }
    unitEnd_ = fed_;
    // After a closing CR LF line_ is empty, so no extra blank line is handed over.
    if (!line_.empty() || cutCharacters_ > 0) {
        lastUnended_ = true;
        EndLine();
    }
}

}  // namespace vlogs
