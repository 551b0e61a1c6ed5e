// A logger for in-process tests: keeps every statement (token, level, formatted text) in memory.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "AgentUiLogger.h"

#include <strsafe.h>

// Formats each traced statement on arrival and appends it to one vector, which the queries scan
// afresh by exact, case-sensitive token.
struct LoggedStatement {
    std::wstring token;
    int32_t level;
    std::wstring text;
};

class RecordingLogger final : public IUILogger {
public:
    uint32_t Initialize() override { return 0; }
    // Leaves the statements in place, so a test can still read them after shutdown.
    void Shutdown() override {}
    int32_t Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) override {
        wchar_t text[4096] = {};
        va_list args;
        va_start(args, format);
        // Text beyond 4095 characters is cut but still null-terminated, and the cut statement is
        // recorded like the others.
        StringCchVPrintfW(text, ARRAYSIZE(text), format, args);
        va_end(args);
        statements.push_back({token, level, text});
        return 0;
    }

    size_t Count(const std::wstring& token) const {
        size_t n = 0;
        for (const auto& s : statements) n += s.token == token ? 1 : 0;
        return n;
    }
    size_t Count(const std::wstring& token, const std::wstring& text) const {
        size_t n = 0;
        for (const auto& s : statements) n += (s.token == token && s.text == text) ? 1 : 0;
        return n;
    }
    // The text of the last statement with the token, empty when there is none.
    std::wstring Last(const std::wstring& token) const {
        // Statements are appended in call order, so the first match from the back is the latest.
        for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
            if (it->token == token) return it->text;
        }
        // A statement whose own text is empty gives the same result; Has tells the two apart.
        return L"";
    }
    bool Has(const std::wstring& token) const { return Count(token) != 0; }
    void Clear() { statements.clear(); }

    std::vector<LoggedStatement> statements;
};
