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

// The characters no output shows as they are: the controls (C0, DEL, C1); the format characters
// of Unicode 15 (category Cf), which turn the order text is shown in (U+202E shows what follows
// right to left), hide text or join it invisibly; and the line and paragraph separators, which
// some readers take for line ends.
bool Unshown(uint32_t c) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
    if (c < 0xAD) return false;  // the common case
    static constexpr uint32_t kFormat[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}};
    for (const auto& range : kFormat)
        if (c >= range[0] && c <= range[1]) return true;
    return false;
}

}  // namespace

std::string Escaped(std::string_view text, LineFeeds lineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {  // the common case
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\n' && lineFeeds != LineFeeds::Escape) {
            out += '\n';
            if (lineFeeds == LineFeeds::Indent) out += kContinuationIndent;
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        size_t n = Utf8Sequence(text, i, codePoint);
        if (n > 0 && (!Unshown(codePoint) || c == '\t')) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // A C1 control is two bytes of UTF-8, a format character three or four; every byte
            // is shown, as they stand in the file.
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
        } else if (Unshown(codePoint)) {
            // Past U+FFFF, as JSON writes it: a pair of UTF-16 surrogates.
            char buffer[16];
            uint32_t above = codePoint - 0x10000;
            if (codePoint > 0xFFFF)
                std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (above >> 10)),
                              static_cast<unsigned>(0xDC00 + (above & 0x3FF)));
            else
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
    if (cell.find_first_of(",\";\t\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string TableCell(std::string_view text) {
    std::string cell;
    for (char c : Escaped(text)) {
        if (c == '\t') cell += "\\x09";
        else cell += c;
    }
    return cell;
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
