#include "Printable.h"

#include <cstdint>
#include <cstdio>

namespace vlogs {
namespace {

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the bytes are not UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8Sequence(std::string_view s, size_t i, uint32_t& codePoint) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        codePoint = c;
        return 1;
    }
    size_t n;
    uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; codePoint = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; codePoint = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; codePoint = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (t & 0x3F);
    }
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return n;
}

void AppendHexByte(std::string& out, const char* form, unsigned char byte) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, form, static_cast<unsigned>(byte));
    out += buffer;
}

bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

}  // namespace

std::string Escaped(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {  // the common case
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        size_t n = Utf8Sequence(text, i, codePoint);
        bool kept = n > 0 && (!IsControl(codePoint) || c == '\t' || (c == '\n' && keepLineFeeds));
        if (kept) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // A C1 control is two bytes of UTF-8; both are shown, as they stand in the file.
            size_t bytes = n == 0 ? 1 : n;
            for (size_t k = 0; k < bytes; ++k) AppendHexByte(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
            i += bytes;
        }
    }
    return out;
}

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        uint32_t codePoint = 0;
        size_t n = Utf8Sequence(text, i, codePoint);
        if (n == 0) {
            AppendHexByte(out, "\\\\x%02x", static_cast<unsigned char>(c));
            ++i;
        } else if (IsControl(codePoint)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(codePoint));
            out += buffer;
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string CsvField(std::string_view text) {
    std::string cell = Escaped(text);
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    if (cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ShellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string PowerShellQuoted(std::string_view text) {
    static constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
    std::string out = "'";
    for (size_t i = 0; i < text.size();) {
        bool quote = false;
        for (std::string_view q : kQuotes) {
            if (text.substr(i, q.size()) == q) {
                out.append(q).append(q);
                i += q.size();
                quote = true;
                break;
            }
        }
        if (!quote) out += text[i++];
    }
    return out + "'";
}

}  // namespace vlogs
