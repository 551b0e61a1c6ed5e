// Text from users' machines made safe to print. Log texts, file names and module names reach a
// terminal, a spreadsheet, a JSON reader, the trace viewer or a shell when a command is pasted;
// each of those reads some characters as commands. Every output form escapes through here.
#pragma once

#include <string>
#include <string_view>

namespace vlogs {

// C0 controls, DEL, C1 controls and bytes that are not UTF-8 as \xNN (as journalctl prints them);
// a tab stays, and line feeds stay when keepLineFeeds (a statement's text may hold its own).
std::string Escaped(std::string_view text, bool keepLineFeeds = false);

// A JSON string's content: quotes, backslashes and controls escaped; bytes that are not UTF-8
// are written as the text \xNN, so any file name gives valid JSON.
std::string JsonEscape(std::string_view text);

// One spreadsheet cell: escaped, a leading = + - @ tab or CR made text by a ' (a spreadsheet
// would run the cell as a formula), quoted when it holds a comma, quote or line break.
std::string CsvField(std::string_view text);

// A word for a POSIX shell, in single quotes, and one for PowerShell (whose single-quoted strings
// also end at the typographic quotes, each doubled here).
std::string ShellQuoted(std::string_view text);
std::string PowerShellQuoted(std::string_view text);

}  // namespace vlogs
