// The trace tokens of the product's sources: a token names one statement. A wide literal of three
// lower-case letters or digits is taken as a token wherever it stands (the first argument of
// Trace, the second of WriteTraceStatement, or a failure token handed to a helper); the statement
// it belongs to is what follows it in its call: the level (a TraceLevel name) and the text (the
// wide literals after it). A token used at several places must carry the same visible statement
// at each (the same failure met on two paths); a token of the catalogue (LogStatements.h) written
// out as literals must carry the catalogue's level and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LogStatements.h"

namespace {
namespace fs = std::filesystem;

struct Lexeme {
    enum Kind { wideString, otherString, word, punct } kind;
    std::string value;  // a string's contents with its escapes resolved
    int line;
};

char Escaped(char c) {
    switch (c) {
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case '0': return '\0';
        default: return c;  // \\ \" \' and the rest as themselves
    }
}

// The source cut into strings, words and punctuation, without comments and preprocessor breaks.
std::vector<Lexeme> Lex(const std::string& source) {
    std::vector<Lexeme> out;
    int line = 1;
    for (size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) ||
                   (c == '\\' && i + 1 < source.size() && source[i + 1] == '\n')) {
            ++i;
        } else if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
        } else if (source.compare(i, 2, "/*") == 0) {
            const size_t end = source.find("*/", i + 2);
            if (end == std::string::npos) break;
            line += static_cast<int>(std::count(source.begin() + static_cast<std::ptrdiff_t>(i),
                                                source.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
            i = end + 2;
        } else if (c == '"' || c == '\'' ||
                   (c == 'L' && i + 1 < source.size() && (source[i + 1] == '"' || source[i + 1] == '\''))) {
            const bool wide = c == 'L';
            const char quote = source[wide ? i + 1 : i];
            Lexeme lexeme{wide && quote == '"' ? Lexeme::wideString : Lexeme::otherString, {}, line};
            for (i += wide ? 2 : 1; i < source.size() && source[i] != quote; ++i) {
                if (source[i] == '\\' && i + 1 < source.size()) {
                    lexeme.value += Escaped(source[++i]);
                } else {
                    lexeme.value += source[i];
                }
            }
            ++i;
            out.push_back(lexeme);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            Lexeme lexeme{Lexeme::word, {}, line};
            while (i < source.size() && (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_'))
                lexeme.value += source[i++];
            out.push_back(lexeme);
        } else {
            out.push_back({Lexeme::punct, std::string(1, c), line});
            ++i;
        }
    }
    return out;
}

bool IsToken(const Lexeme& lexeme) {
    return lexeme.kind == Lexeme::wideString && lexeme.value.size() == 3 &&
           std::all_of(lexeme.value.begin(), lexeme.value.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool IsLevel(const std::string& word) {
    for (const char* name : vantrel::kTraceLevelNarrowNames)
        if (word == std::string("Trace") + name) return true;
    return false;
}

// A token as it stands in a source, with the statement that follows it there.
struct TokenUse {
    std::string where;  // file:line
    std::string token;
    std::string level;  // "TraceError", or empty when none follows
    std::string text;   // the wide literals that follow, joined
    bool hasText = false;
};

std::vector<TokenUse> TokenUses(const std::string& where, const std::string& source) {
    const std::vector<Lexeme> lexemes = Lex(source);
    std::vector<TokenUse> uses;
    for (size_t i = 0; i < lexemes.size(); ++i) {
        if (!IsToken(lexemes[i])) continue;
        TokenUse use{where + ":" + std::to_string(lexemes[i].line), lexemes[i].value, {}, {}, false};
        size_t next = i + 1;
        auto comma = [&] {
            return next + 1 < lexemes.size() && lexemes[next].kind == Lexeme::punct && lexemes[next].value == ",";
        };
        if (comma() && lexemes[next + 1].kind == Lexeme::word && IsLevel(lexemes[next + 1].value)) {
            use.level = lexemes[next + 1].value;
            next += 2;
        }
        if (comma() && lexemes[next + 1].kind == Lexeme::wideString) {
            use.hasText = true;
            for (++next; next < lexemes.size() && lexemes[next].kind == Lexeme::wideString; ++next)
                use.text += lexemes[next].value;
        }
        uses.push_back(use);
    }
    return uses;
}

struct CatalogueRow {
    const char* name;
    vantrel::NarrowLogStatement statement;
};
const CatalogueRow kCatalogue[] = {
#define VANTREL_LOG_STATEMENT(name, token, level, text) {#name, vantrel::narrow_statements::name},
    VANTREL_LOG_STATEMENTS(VANTREL_LOG_STATEMENT)
#undef VANTREL_LOG_STATEMENT
};

// What is wrong with the tokens of these uses, one finding a line; empty when nothing is.
std::vector<std::string> Findings(const std::vector<TokenUse>& uses) {
    std::vector<std::string> findings;
    std::map<std::string, std::vector<const TokenUse*>> byToken;
    for (const TokenUse& use : uses) byToken[use.token].push_back(&use);
    for (const auto& entry : byToken) {
        const std::string& token = entry.first;
        const std::vector<const TokenUse*>& sites = entry.second;
        const auto row = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                      [&](const CatalogueRow& r) { return token == r.statement.token; });
        if (row != std::end(kCatalogue)) {
            const std::string level = std::string("Trace") + vantrel::kTraceLevelNarrowNames[row->statement.level];
            for (const TokenUse* site : sites) {
                if (site->level != level || site->text != row->statement.text)
                    findings.push_back(site->where + ": \"" + token + "\" is the catalogue's statement " + row->name +
                                       ": pass vantrel::statements::" + row->name +
                                       ", or its level and text as the catalogue has them");
            }
            continue;
        }
        if (sites.size() < 2) continue;
        const TokenUse& first = *sites.front();
        const bool same = std::all_of(sites.begin(), sites.end(), [&](const TokenUse* site) {
            return site->hasText && site->level == first.level && site->text == first.text;
        });
        if (same) continue;
        std::string finding = "\"" + token + "\" names different statements (or one not visible at its call):";
        for (const TokenUse* site : sites) finding += " " + site->where;
        findings.push_back(finding);
    }
    return findings;
}

// The checker's rules on small sources, the way the product writes its statements.
TEST(StatementTokens, TheRulesOnSmallSources) {
    struct Case {
        const char* what;
        const char* source;
        size_t findings;
    } cases[] = {
        {"one statement each",
         R"(g_logger->Trace(L"0aa", TraceError, L"first"); g_logger->Trace(L"0ab", TraceError, L"second");)", 0},
        {"a token reused for another statement",
         R"(g_logger->Trace(L"0aa", TraceError, L"first"); g_logger->Trace(L"0aa", TraceError, L"second");)", 1},
        {"the same statement on two paths, its text split otherwise",
         "WriteTraceStatement(&a, L\"0aa\", TraceError, L\"Failed \" L\"to go %s.\\n\", x);\n"
         "WriteTraceStatement(&b, L\"0aa\", TraceError,\n    L\"Failed to go %s.\\n\", y);",
         0},
        {"one text at two levels", R"(Trace(L"0aa", TraceError, L"x"); Trace(L"0aa", TraceWarning, L"x");)", 1},
        {"a failure token handed on, its text beside it",
         R"(Record(Ok, L"0aa", L"Failed: %u"); Record(Ok, L"0aa", L"Failed: %u");)", 0},
        {"a failure token handed on twice without its statement", R"(Set(k, 1, L"0aa", key); Set(k, 0, L"0aa", key);)", 1},
        {"a catalogue statement written out as the catalogue has it",
         R"(g_logger->Trace(L"01m", TraceInformation, L"IPC control flag: %d - %s", code, name);)", 0},
        {"a catalogue statement written out with another text",
         R"(g_logger->Trace(L"01m", TraceInformation, L"IPC control flag %d - %s", code, name);)", 1},
        {"a catalogue token at another level", R"(g_logger->Trace(L"01m", TraceVerbose, L"IPC control flag: %d - %s");)", 1},
        {"a catalogue token for another statement", R"(Trace(L"0uo", TraceError, L"Dump written.");)", 1},
        {"tokens in comments and narrow strings are not uses",
         "// Trace(L\"0aa\", TraceError, L\"x\");\n/* L\"0aa\" */ const char* a = \"0aa\"; Trace(L\"0aa\", TraceError, L\"y\");",
         0},
        {"longer and upper-case literals are not tokens", R"(f(L"UTC"); f(L"UTC"); f(L"0aaa"); f(L"0aaa");)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> findings = Findings(TokenUses("case.cpp", c.source));
        EXPECT_EQ(c.findings, findings.size()) << ::testing::PrintToString(findings);
    }
}

// Every token of the product's own sources.
TEST(StatementTokens, EachTokenOfTheProductNamesOneStatement) {
    std::vector<TokenUse> uses;
    size_t files = 0;
    for (const char* folder : {"agent_channel", "base", "diagnostics", "prompt", "tools"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(VANTREL_SOURCE_ROOT) / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream source;
            source << in.rdbuf();
            const std::vector<TokenUse> found =
                TokenUses(fs::relative(entry.path(), VANTREL_SOURCE_ROOT).generic_string(), source.str());
            uses.insert(uses.end(), found.begin(), found.end());
            ++files;
        }
    }
    // The scan reads the sources it means to: the product traces from a hundred places and more.
    ASSERT_GT(files, 50u);
    ASSERT_GT(uses.size(), 80u);
    const std::vector<std::string> findings = Findings(uses);
    EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
}

}  // namespace
