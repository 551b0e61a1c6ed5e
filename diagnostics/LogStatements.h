// The statements that more than one place knows: each one's token, level and text, for the call
// sites that write it and for the support tool's summary that recognises it by its token and reads
// its values from between the text's fixed parts. A text changed here changes both. Plain data:
// no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LogFormat.h"

// name, token, level, text (a printf format: the writer's wide one is L"" text). Tokens are three
// characters and name one statement each; a statement written from two places (the same failure
// met on two paths) is one row.
#define VANTREL_LOG_STATEMENTS(X)                                                                          \
    /* A request read from the agent: its flag's code and name. */                                        \
    X(kRequestFlag, "01m", TraceInformation, "IPC control flag: %d - %s")                                 \
    X(kAllowableDeferments, "01n", TraceInformation, "Allowable Deferments: %u; Minutes to Defer: %u")    \
    /* A response period ended: the deferments left and the answer recorded. */                           \
    X(kRemainingDeferments, "01x", TraceInformation,                                                       \
      "UserResponseTimeout g_numDefermentsRemaining: %u, Approve/Defer response: %u.")                    \
    X(kReducedDeferments, "9hs", TraceInformation,                                                         \
      "Patch: Reducing total deferments to %u as some have already been exercised in previous logged-in "  \
      "time.")                                                                                             \
    /* A value written for the agent: its name and number (the user's answer among them). */              \
    X(kUiValueSet, "00u", TraceInformation, "Set a registry value %s : %d")                                \
    /* A crash: the exception's reason, code and address (with what an access violation touched). */      \
    X(kUnhandledException, "1uu", TraceError,                                                              \
      "Unhandled Exception Detected - Reason: %s (0x%x) at address 0x%p\n\n")                              \
    X(kAccessViolation, "1uv", TraceError,                                                                 \
      "Unhandled Exception Detected - Reason: %s (0x%x) at address 0x%p %s\n\n")                           \
    X(kInvalidParameter, "1uw", TraceError,                                                                \
      "Invalid parameter detected in function %s. File: %s Line: %d Expression: %s\n")                     \
    /* The crash's dump: its path, and its loss. */                                                        \
    X(kCreatingDump, "0uo", TraceError, "Creating minidump file %s with crash details.\n")                 \
    X(kDumpFailed, "0ga", TraceError, "Failed to create minidump file %s.\n")                              \
    /* Appended to a full log whose archive could not be written: the error and the bound. */             \
    X(kRotationFailed, "0rq", TraceError,                                                                  \
      "The full log could not be archived (error %lu); its lines are kept, archiving is tried again from " \
      "the next minute on, and lines past %lu bytes are dropped until it succeeds.")                       \
    /* The keyboard hook could not be started, or its thread could not install it. */                     \
    X(kKeyboardHookFailed, "06a", TraceError, "ERROR: Failed to Set the hook.")

namespace vantrel {

template <typename Char>
struct BasicLogStatement {
    const Char* token;
    int32_t level;
    const Char* text;
};
// As the writer takes it, and as a reader of the lines in UTF-8 compares it.
using LogStatement = BasicLogStatement<wchar_t>;
using NarrowLogStatement = BasicLogStatement<char>;

namespace statements {
#define VANTREL_LOG_STATEMENT(name, token, level, text) constexpr LogStatement name{L"" token, level, L"" text};
VANTREL_LOG_STATEMENTS(VANTREL_LOG_STATEMENT)
#undef VANTREL_LOG_STATEMENT
}  // namespace statements

namespace narrow_statements {
#define VANTREL_LOG_STATEMENT(name, token, level, text) constexpr NarrowLogStatement name{token, level, text};
VANTREL_LOG_STATEMENTS(VANTREL_LOG_STATEMENT)
#undef VANTREL_LOG_STATEMENT
}  // namespace narrow_statements

// Every row, for checks over the whole catalogue.
constexpr NarrowLogStatement kLogStatements[] = {
#define VANTREL_LOG_STATEMENT(name, token, level, text) narrow_statements::name,
    VANTREL_LOG_STATEMENTS(VANTREL_LOG_STATEMENT)
#undef VANTREL_LOG_STATEMENT
};

namespace log_statements_detail {
constexpr size_t Length(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}
constexpr bool Same(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
constexpr bool EveryRowSound() {
    for (const NarrowLogStatement& row : kLogStatements) {
        if (Length(row.token) != 3 || row.level < TraceNone || row.level >= kTraceLevelCount) return false;
    }
    return true;
}
constexpr bool TokensUnique() {
    constexpr size_t count = sizeof(kLogStatements) / sizeof(kLogStatements[0]);
    for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (Same(kLogStatements[i].token, kLogStatements[j].token)) return false;
        }
    }
    return true;
}
}  // namespace log_statements_detail

static_assert(log_statements_detail::EveryRowSound(), "a token is three characters and a level one of the table's");
static_assert(log_statements_detail::TokensUnique(), "a token names one statement: give the new one a token of its own");

}  // namespace vantrel
