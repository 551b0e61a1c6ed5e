// libFuzzer target: what the writers print of hostile content. The input's lines become
// statements (parsed, or made from the raw bytes when they do not parse) for show's three forms,
// the summary's four outputs and CSV cells; its bytes are also read as a minidump for the dump
// printer. Each output is checked for what its reader would obey: control characters, bytes that
// are not UTF-8, cells that a spreadsheet runs, and viewer entries beyond one per line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "LogFolder.h"
#include "Minidump.h"
#include "Printable.h"
#include "Summary.h"
#include "Timeline.h"

namespace {

// The format characters that turn or hide text most often: zero-width characters and marks
// (U+200B-U+200F), the line and paragraph separators and the direction embeddings and overrides
// (U+2028-U+202E), the joiners and isolates (U+2060-U+206F), the byte order mark.
bool FormatCharacter(std::string_view text, size_t i) {
    if (i + 3 > text.size()) return false;
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (b(0) == 0xEF) return b(1) == 0xBB && b(2) == 0xBF;
    if (b(0) != 0xE2) return false;
    return (b(1) == 0x80 && ((b(2) >= 0x8B && b(2) <= 0x8F) || (b(2) >= 0xA8 && b(2) <= 0xAE))) ||
           (b(1) == 0x81 && b(2) >= 0xA0 && b(2) <= 0xAF && b(2) != 0xA5);
}

// No C0 control but tab (and line feed where allowed), no DEL, no C1, none of those format
// characters, valid UTF-8 only.
bool Printable(std::string_view text, bool lineFeeds) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && !(lineFeeds && c == '\n')) || c == 0x7F) return false;
            ++i;
            continue;
        }
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (c < 0xC2 || c > 0xF4 || i + n > text.size() || FormatCharacter(text, i)) return false;
        if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Lines of the text form that begin as a statement or a line of a log would: not indented.
size_t UnindentedLines(std::string_view text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at, 2) != "  ") ++n;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return n;
}

size_t Count(const std::string& text, std::string_view marker) {
    size_t n = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    vlogs::LogSource source;
    source.name = std::string(input.substr(0, 24));  // a file name may hold anything
    vlogs::FolderSummary summary;
    summary.folder = source.name;
    summary.status = std::string(input.substr(0, 40));
    std::ostringstream text, json, cmtrace;
    vlogs::TimelinePrinter toText(text, vlogs::OutputForm::Text, {});
    vlogs::TimelinePrinter toJson(json, vlogs::OutputForm::Json, {});
    vlogs::TimelinePrinter toCmTrace(cmtrace, vlogs::OutputForm::CmTrace, {});
    // --grep's highlighting: the same lines as without it once its colours are taken out. The
    // patterns match at many places, overlap, and match empty at each text's end.
    vlogs::LineFilter grep;
    for (const char* expression : {"e|\\d+|.{3}", "[a-z]{2,}e", "\\b.", "$"})
        grep.greps.push_back(*vlogs::TextPattern::Compile(expression, true, nullptr));
    std::ostringstream marked, unmarked;
    vlogs::TimelinePrinter toMarked(marked, vlogs::OutputForm::Text, grep, true);
    vlogs::TimelinePrinter toUnmarked(unmarked, vlogs::OutputForm::Text, grep, false);
    uint64_t lineNumber = 0;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find("\r\n", start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view raw = input.substr(start, end - start);
        std::optional<vlogs::LogRecord> record = vlogs::ParseLogLine(raw);
        vlogs::LineView line;
        line.source = &source;
        line.lineNumber = ++lineNumber;
        line.raw = raw;
        line.record = record ? &*record : nullptr;
        toText.Line(line);
        toJson.Line(line);
        toCmTrace.Line(line);
        toMarked.Line(line);
        toUnmarked.Line(line);
        if (record) vlogs::AddToSummary(summary, *record);
        start = end + 2;
    }
    Check(Printable(text.str(), true));
    // A statement's own line feeds begin continuation lines: one line of the log, one line that
    // reads as one.
    Check(UnindentedLines(text.str()) <= lineNumber);
    Check(Printable(json.str(), true));
    Check(Printable(cmtrace.str(), true));
    std::string colourless = marked.str();
    for (std::string_view sgr : {std::string_view("\x1b[1;31m"), std::string_view("\x1b[0m")})
        for (size_t at; (at = colourless.find(sgr)) != std::string::npos;) colourless.erase(at, sgr.size());
    Check(colourless == unmarked.str());
    Check(Printable(colourless, true));
    // One entry per line, and no entry marker inside a text.
    Check(Count(cmtrace.str(), "<![LOG[") == lineNumber && Count(cmtrace.str(), "]LOG]!>") == lineNumber);

    for (vlogs::SummaryForm form : {vlogs::SummaryForm::Text, vlogs::SummaryForm::Json, vlogs::SummaryForm::JsonLines,
                                     vlogs::SummaryForm::Csv}) {
        for (size_t folders : {1, 2}) {
            std::ostringstream out;
            vlogs::WriteSummaries(std::vector<vlogs::FolderSummary>(folders, summary), form, out);
            Check(Printable(out.str(), true));
        }
    }
    std::string cell = vlogs::CsvField(input);
    Check(Printable(cell, false));
    Check(cell.empty() || std::string_view("=+-@").find(cell[0]) == std::string_view::npos);
    Check(cell.find_first_of(";\t") == std::string::npos || cell[0] == '"');

    vlogs::MemoryBytes dump(data, size);
    std::string problem;
    if (auto info = vlogs::ReadMinidump(dump, problem)) {
        std::ostringstream out;
        vlogs::WriteDump(*info, out);
        Check(Printable(out.str(), true));
    }
    return 0;
}
