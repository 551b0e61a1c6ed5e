// Flows that the in-process window tests and the end-to-end tests of the real program both play:
// one table each, every case played in process. The `endToEnd` column says which cases the real
// program plays too: each start of the program under Wine costs seconds, so it plays one case for
// each outcome the program's own process can show (its own loop, timers and start-up, a message
// sent from another process, the agent's flag seen from outside) and leaves the other rows of the
// same outcome to the in-process play, which runs the same product code.
#pragma once

#include <windows.h>

#include <ostream>

#include "SessionStandIn.h"

namespace FlowCases {

// ---------------------------------------------------------------- a period of zero minutes

// "MinutesToDefer" 0 (or absent) means no response period ends by itself: the prompt waits for
// the user, however long, and records Defer when it is pressed.
struct ZeroPeriodCase {
    const char* name;
    DWORD code;              // the agent's request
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
    DWORD code;
    LPARAM flags;
    bool recordsNone;
    bool endToEnd;
};
inline void PrintTo(const LogoffCase& c, std::ostream* out) { *out << c.name; }

inline const LogoffCase kLogoffs[] = {
    {"ReadyStartPatchingLogoff", 0, ENDSESSION_LOGOFF, true, true},
    {"RebootRequiredLogoff", 2, ENDSESSION_LOGOFF, true, false},
    {"ReadyStartPatchingCriticalLogoff", 0, ENDSESSION_LOGOFF | ENDSESSION_CRITICAL, false, true},
    {"RebootRequiredCloseAppLogoff", 2, ENDSESSION_LOGOFF | ENDSESSION_CLOSEAPP, false, false},
    {"ReadyStartPatchingShutdown", 0, 0, false, false},
    {"PatchingInProgressLogoff", 1, ENDSESSION_LOGOFF, false, false},
    {"RebootCountdownLogoff", 3, ENDSESSION_LOGOFF, false, false},
    {"FinishedWithMessageLogoff", 4, ENDSESSION_LOGOFF, false, false},
};

// ---------------------------------------------------------------- the session

// A ReadyStartPatching request in a session other than an active console: a remote session of
// another kind shows the controls without taking over (no "ActiveConsoleExists", no response
// period); a session query that fails changes nothing on screen and says which query failed.
struct SessionCase {
    const char* name;
    DWORD protocolType;
    SessionStandIn::FailingQuery failQuery;
    DWORD failError;             // the failing query's last error; 0: it fails without one
    const wchar_t* failureToken; // the statement that names the failed query, nullptr if none fails
    bool shown;                  // the prompt and its OK and Defer show
    bool endToEnd;
    SessionStandIn::Answers Answers() const {
        SessionStandIn::Answers answers;
        answers.protocolType = protocolType;
        answers.failQuery = failQuery;
        answers.failError = failError;
        return answers;
    }
};
inline void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

// The text of the statements that name a failed session query.
constexpr wchar_t kSessionQueryFailure[] =
    L"Failure in function that determines if the current process is in the session with an active console";

inline const SessionCase kSessions[] = {
    {"RemoteSessionOfAnotherKind", 1, SessionStandIn::FailingQuery::none, 0, nullptr, true, true},
    {"ProtocolTypeRefused", 0, SessionStandIn::FailingQuery::protocolType, ERROR_ACCESS_DENIED, L"009", false, false},
    {"ConnectStateRefused", 0, SessionStandIn::FailingQuery::connectState, ERROR_ACCESS_DENIED, L"00a", false, false},
    // Fails without an error code, as Wine 8 answers WTSConnectState.
    {"ConnectStateWithoutError", 0, SessionStandIn::FailingQuery::connectState, 0, L"00a", false, true},
    {"ProtocolTypeWithoutError", 0, SessionStandIn::FailingQuery::protocolType, 0, L"009", false, false},
};

// ---------------------------------------------------------------- what a request carries

// A ReadyStartPatching request whose values change what it shows, and then the end of its first
// response period with no answer: Ignore is recorded and a deferment goes.
struct RequestCase {
    const char* name;
    bool emptyMessage;           // the agent sent no message: the prompt stays hidden
    DWORD deferments;            // deferments the request allows
    DWORD usedBeforeLogon;       // used in earlier logged-in time (the job state's "TotalDeferments"), 0: none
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
