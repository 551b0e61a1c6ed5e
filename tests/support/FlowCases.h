// Flows that the in-process window tests and the end-to-end tests of the real program both play:
// one table each, every case played in process. The `endToEnd` column says which cases the real
// program plays too: each start of the program under Wine costs seconds, so it plays one case for
// each outcome the program's own process can show (its own loop, timers and start-up, a message
// sent from another process, the agent's flag seen from outside) and leaves the other rows of the
// same outcome to the in-process play, which runs the same product code.
//
// Plain data, no Windows header: the core's tests play the tables natively too.
#pragma once

#include <cstdint>
#include <ostream>

namespace FlowCases {

// The flags of WM_QUERYENDSESSION (ENDSESSION_LOGOFF, ENDSESSION_CRITICAL, ENDSESSION_CLOSEAPP).
constexpr uint32_t kLogoff = 0x80000000u;
constexpr uint32_t kCritical = 0x40000000u;
constexpr uint32_t kCloseApp = 0x00000001u;

// The session query that the stand-in of Terminal Services fails (its FailQuery value).
enum class FailingQuery : uint32_t { none = 0, protocolType = 1, connectState = 2 };
// Errors as Windows numbers them.
constexpr uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED

// ---------------------------------------------------------------- a period of zero minutes

// "MinutesToDefer" 0 (or absent) means no response period ends by itself: the prompt waits for
// the user, however long, and records Defer when it is pressed.
struct ZeroPeriodCase {
    const char* name;
    uint32_t code;           // the agent's request
    bool valueMissing;       // "MinutesToDefer" absent instead of 0
    const wchar_t* deferText;
    bool endToEnd;
};
inline void PrintTo(const ZeroPeriodCase& c, std::ostream* out) { *out << c.name; }

inline const ZeroPeriodCase kZeroPeriods[] = {
    {"ReadyStartPatching", 0, false, L"Defer [3]", true},
    {"ReadyStartPatchingValueMissing", 0, true, L"Defer [3]", false},
    {"RebootRequired", 2, false, L"Defer [3]", false},
    {"RebootConfirmation", 6, false, L"Cancel", false},
};

// ---------------------------------------------------------------- the end of the session

// WM_QUERYENDSESSION: "None" is recorded once, for a plain logoff (no critical or close-app flag)
// while a request awaits an answer (ReadyStartPatching, RebootRequired), and never otherwise.
struct LogoffCase {
    const char* name;
    uint32_t code;
    uint32_t flags;
    bool recordsNone;
    bool endToEnd;
};
inline void PrintTo(const LogoffCase& c, std::ostream* out) { *out << c.name; }

inline const LogoffCase kLogoffs[] = {
    {"ReadyStartPatchingLogoff", 0, kLogoff, true, true},
    {"RebootRequiredLogoff", 2, kLogoff, true, false},
    {"ReadyStartPatchingCriticalLogoff", 0, kLogoff | kCritical, false, true},
    {"RebootRequiredCloseAppLogoff", 2, kLogoff | kCloseApp, false, false},
    {"ReadyStartPatchingShutdown", 0, 0, false, false},
    {"PatchingInProgressLogoff", 1, kLogoff, false, false},
    {"RebootCountdownLogoff", 3, kLogoff, false, false},
    {"FinishedWithMessageLogoff", 4, kLogoff, false, false},
};

// ---------------------------------------------------------------- the session

// A ReadyStartPatching request in a session other than an active console: a remote session of
// another kind shows the controls without taking over (no "ActiveConsoleExists", no response
// period); a session query that fails changes nothing on screen and says which query failed.
struct SessionCase {
    const char* name;
    uint32_t protocolType;
    FailingQuery failQuery;
    uint32_t failError;          // the failing query's last error; 0: it fails without one
    const wchar_t* failureToken; // the statement that names the failed query, nullptr if none fails
    bool shown;                  // the prompt and its OK and Defer show
    bool endToEnd;
};
inline void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

// The text of the statements that name a failed session query.
constexpr wchar_t kSessionQueryFailure[] =
    L"Failure in function that determines if the current process is in the session with an active console";

inline const SessionCase kSessions[] = {
    {"RemoteSessionOfAnotherKind", 1, FailingQuery::none, 0, nullptr, true, true},
    {"ProtocolTypeRefused", 0, FailingQuery::protocolType, kAccessDenied, L"009", false, false},
    {"ConnectStateRefused", 0, FailingQuery::connectState, kAccessDenied, L"00a", false, false},
    // Fails without an error code, as Wine 8 answers WTSConnectState.
    {"ConnectStateWithoutError", 0, FailingQuery::connectState, 0, L"00a", false, true},
    {"ProtocolTypeWithoutError", 0, FailingQuery::protocolType, 0, L"009", false, false},
};

// ---------------------------------------------------------------- what a request carries

// A ReadyStartPatching request whose values change what it shows, and then the end of its first
// response period with no answer: Ignore is recorded and a deferment goes.
struct RequestCase {
    const char* name;
    bool emptyMessage;           // the agent sent no message: the prompt stays hidden
    uint32_t deferments;         // deferments the request allows
    uint32_t usedBeforeLogon;       // used in earlier logged-in time (the job state's "TotalDeferments"), 0: none
    bool shown;
    const wchar_t* deferText;    // Defer's text while shown
    const wchar_t* token;        // the statement logged once at the request
    const wchar_t* statement;
    bool debugStatement;         // at the Debug level, which the program's own log leaves out
    const wchar_t* deferTextAfterPeriod;  // Defer's text once the period has ended, while shown
    bool endToEnd;
};
inline void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

inline const RequestCase kRequests[] = {
    {"EmptyMessageHidesButTheScheduleRuns", true, 3, 0, false, nullptr, L"01q",
     L"Patch job message is empty, hiding patch dialog box.", true, nullptr, true},
    {"UsedDefermentsAfterALogon", false, 5, 2, true, L"Defer [3]", L"9hs",
     L"Patch: Reducing total deferments to 3 as some have already been exercised in previous logged-in time.", false,
     L"Defer [2]", true},
};

}  // namespace FlowCases
