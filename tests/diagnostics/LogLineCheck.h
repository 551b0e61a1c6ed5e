// Numbered statements written by many writers at once, and the check that every one of them
// reached the log whole: one line each, none torn, none interleaved, none lost, none twice.
#pragma once

#include <windows.h>

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <strsafe.h>

namespace vtest {

constexpr wchar_t kSharedLogName[] = L"Shared.txt";
constexpr wchar_t kNumberedToken[] = L"w01";

// "writer 3 line 00042 " and a tail whose length depends on the line, so lines differ in size.
inline std::wstring NumberedMessage(int writer, int line) {
    wchar_t head[64] = {};
    StringCchPrintfW(head, 64, L"writer %d line %05d ", writer, line);
    return std::wstring(head) + std::wstring(static_cast<size_t>(line % 4) * 10, static_cast<wchar_t>(L'a' + writer));
}

struct NumberedLines {
    size_t total = 0;
    size_t malformed = 0;
    size_t duplicates = 0;
    size_t writerSwitches = 0;  // how often consecutive lines came from different writers
    std::map<int, std::set<int>> seen;
    std::vector<std::wstring> firstMalformed;
};

// A log line: "MM/DD/YYYY H:MM:SS.FFFF [TID]"w01": Information: " and the numbered message.
inline bool ParseNumbered(const std::wstring& line, int* writer, int* number) {
    size_t at = 0;
    auto digits = [&](size_t count) {
        for (size_t i = 0; i < count; ++i, ++at) {
            if (at >= line.size() || !iswdigit(line[at])) return false;
        }
        return true;
    };
    auto literal = [&](const wchar_t* text) {
        const size_t length = wcslen(text);
        if (line.compare(at, length, text) != 0) return false;
        at += length;
        return true;
    };
    if (!digits(2) || !literal(L"/") || !digits(2) || !literal(L"/") || !digits(4) || !literal(L" ")) return false;
    size_t hourDigits = 0;
    while (at < line.size() && iswdigit(line[at])) ++at, ++hourDigits;
    if (hourDigits < 1 || hourDigits > 2) return false;
    if (!literal(L":") || !digits(2) || !literal(L":") || !digits(2) || !literal(L".") || !digits(4)) return false;
    if (!literal(L" [")) return false;
    size_t hex = 0;
    while (at < line.size() && iswxdigit(line[at]) && !iswlower(line[at])) ++at, ++hex;
    if (hex == 0 || !literal(L"]\"") || !literal(kNumberedToken) || !literal(L"\": Information: ")) return false;
    int w = -1;
    int n = -1;
    if (swscanf(line.c_str() + at, L"writer %d line %d ", &w, &n) != 2 || w < 0 || n < 0) return false;
    if (line.substr(at) != NumberedMessage(w, n)) return false;
    *writer = w;
    *number = n;
    return true;
}

inline NumberedLines CheckNumbered(const std::vector<std::wstring>& lines) {
    NumberedLines result;
    int previous = -1;
    for (const std::wstring& line : lines) {
        if (line.find(L"\"w01\"") == std::wstring::npos) continue;  // other statements of the run
        ++result.total;
        int writer = 0;
        int number = 0;
        if (!ParseNumbered(line, &writer, &number)) {
            ++result.malformed;
            if (result.firstMalformed.size() < 3) result.firstMalformed.push_back(line);
            continue;
        }
        if (!result.seen[writer].insert(number).second) ++result.duplicates;
        if (previous != -1 && previous != writer) ++result.writerSwitches;
        previous = writer;
    }
    return result;
}

}  // namespace vtest
