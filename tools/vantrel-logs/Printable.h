// Text from users' machines made safe to print. Log texts, file names and module names reach a
// terminal, a spreadsheet, a JSON reader, the trace viewer or a shell when a command is pasted;
// each of those reads some characters as commands. Every output form escapes through here.
#pragma once

#include <string>
#include <string_view>

namespace vlogs {

// What a text's line feeds become. A statement's text may hold its own: the trace viewer reads
// its entries by their markers and takes them as they are (Keep); a reader of lines would take
// the line after one for a statement of its own, or another log's in a merged timeline, so
// there the line after it is indented (Indent). Anywhere else a line feed is escaped.
enum class LineFeeds { Escape, Keep, Indent };

// How a text's continuation lines begin with LineFeeds::Indent: no statement begins with a blank.
inline constexpr std::string_view kContinuationIndent = "  ";

// C0 controls, DEL, C1 controls, Unicode format characters (the direction overrides and
// isolates, zero-width characters, the byte order mark: category Cf), the line and paragraph
// separators, and bytes that are not UTF-8 as \xNN, each byte of the character (as journalctl
// prints them): each could make the text read other than it is. A tab stays.
std::string Escaped(std::string_view text, LineFeeds lineFeeds = LineFeeds::Escape);

// A JSON string's content: quotes, backslashes and what Escaped escapes as \uNNNN (the reader
// gets the character back; JavaScript took U+2028 and U+2029 for line ends); bytes that are not UTF-8
// are written as the text \xNN, so any file name gives valid JSON.
std::string JsonEscape(std::string_view text);

// One spreadsheet cell: escaped, a leading = + - @ tab or CR made text by a ' (a spreadsheet
// would run the cell as a formula), quoted when it holds a comma, quote, semicolon, tab or line
// break (spreadsheets in many locales split rows at semicolons or tabs).
std::string CsvField(std::string_view text);

// One cell of a tab-separated table: escaped, and its tabs as \x09 too, so that no text moves
// the columns of its row.
std::string TableCell(std::string_view text);

// A word for a POSIX shell, in single quotes, and one for PowerShell (whose single-quoted strings
// also end at the typographic quotes, each doubled here).
std::string ShellQuoted(std::string_view text);
std::string PowerShellQuoted(std::string_view text);

}  // namespace vlogs
