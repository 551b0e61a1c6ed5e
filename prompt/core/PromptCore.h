// What the prompt decides, without a window: its state, the events that change it and what each
// event asks to be done. No Windows header: the decisions compile and are tested on any host.
//
// The controller (PromptController.h) owns the one state, turns the window's messages into
// events, and carries out the steps in their order. Where a decision waits on the outside world
// (the agent's request, the session, whether an answer could be written) the outcome names what it
// needs, and the controller brings it back with Resume; no decision is taken on a guess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AgentValues.h"
#include "RequestKinds.h"

namespace vprompt {

// 100-ns units of the FILETIME scale.
constexpr uint64_t kTicksPerMillisecond = 10000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kTicksPerMinute = 600000000ULL;

constexpr size_t kMessageShownChars = 100;
constexpr size_t kDescriptionShownChars = 500;

constexpr uint32_t kOneSecondMs = 1000;
constexpr uint32_t kAutoCloseMs = 480000;  // 8 minutes
// The longest interval a window timer takes (USER_TIMER_MAXIMUM).
constexpr uint32_t kLongestTimerMs = 0x7FFFFFFF;
// The countdown's two forms, by their length.
constexpr int32_t kShortCountdownFormat = 5;  // "mm:ss"
constexpr int32_t kLongCountdownFormat = 8;   // "hh:mm:ss"

// The prompt's timers, each a due time on the window's clock; the window side gives them their ids.
enum class TimerId : uint8_t { response, rebootCountdown, timestamp, autoClose, nextDeferral, answerDue };
constexpr size_t kTimerCount = 6;

struct Timer {
    bool running = false;
    uint32_t interval = 0;  // milliseconds; a running timer fires every interval
};

// The trace levels of the statements the core asks for (the log's own numbering).
enum class Level : int32_t { error = 2, information = 4, debug = 6 };

struct PromptState {
    AgentFlag agentFlag = AgentFlag::none;
    AgentFlag previousAgentFlag = AgentFlag::none;
    ApplicationState applicationState = ApplicationState::hide;
    UserResponse approveOrDeferResponse = UserResponse::None;
    uint64_t responseTimerStartedAt = 0;
    uint64_t minimizedAt = 0;
    uint64_t rebootDeadline = 0;
    uint64_t deferralStart = 0;
    uint64_t deferralDeadline = 0;
    bool requestSeen = false;
    bool minimizeAllowed = false;
    bool minimizedByDefer = false;
    uint32_t numDefermentsRemaining = 0;
    uint32_t numDefermentsAllowed = 0;
    uint32_t minutesToDefer = 0;
    uint64_t deploymentFlags = 0;
    std::wstring message;
    std::wstring description;
    int32_t rebootCountdownFormatLength = 0;  // kShortCountdownFormat, kLongCountdownFormat, 0 before the first
    uint32_t restoreIntervalMinutes = 10;
    // The warning before a response period ends without an answer: when it is due and when that
    // period ends, by the clock; 0 when none is due.
    uint64_t answerDueAt = 0;
    uint64_t responsePeriodEnd = 0;
    // Whether the window is meant to be on the screen (minimized counts as on it).
    bool windowShown = false;
    Timer responseTimer;
    Timer rebootCountdownTimer;
    Timer timestampTimer;
    Timer autoCloseTimer;
    Timer nextDeferralTimer;
    Timer answerDueTimer;

    Timer& TimerOf(TimerId id);

    // Where a decision that waits on the outside world goes on (Resume); none between events.
    enum class Waiting : uint8_t { none, request, session, consoleWritten, usedDeferments, ignoreWritten, periodSession };
    Waiting waiting = Waiting::none;
    bool activeConsole = false;  // of the request being handled
};

// The agent's request as read from the registry.
struct RequestValues {
    uint32_t code = 0;
    std::wstring message;
    std::wstring description;
    uint32_t deferments = 0;
    uint32_t minutesToDefer = 0;
    uint32_t minutesRebootCountdown = 0;
    uint64_t deploymentFlags = 0;
};

// The session as Terminal Services answered: the protocol type, then the connection state; a
// failed query's error (never 0: a query that failed without a code gives one of its own).
struct SessionAnswer {
    uint32_t protocolError = 0;
    uint16_t protocolType = 0;
    uint32_t connectError = 0;
    uint32_t connectState = 0;
};

enum class EventKind : uint8_t {
    request,               // the agent's Flag changed
    ok,                    // OK (or Reboot Now), by click, Enter or its accessible action
    defer,                 // Defer (or Cancel), by click, Enter or Esc
    periodEnd,             // the response timer fired
    rebootCountdownTick,
    timestampTick,
    nextDeferralTick,
    autoClose,
    answerDueTick,
    logoff,                // the session asks to end with a plain logoff
    hidden,                // the window left the screen
    minimized,
    restored,
};

struct Event {
    EventKind kind = EventKind::request;
    bool windowVisible = false;  // answerDueTick: the prompt is on the screen
};

// What the core needs before it can go on.
enum class Need : uint8_t {
    nothing,
    request,         // the agent's request: Input::requestRead and request
    session,         // the session: Input::session
    writeResult,     // the result of the write in Outcome::write: Input::result
    usedDeferments,  // the deferments used in an earlier logon: Input::result and Input::count
};

struct Input {
    bool requestRead = false;
    RequestValues request;
    SessionAnswer session;
    uint32_t result = 0;  // 0 or the failure's error
    uint32_t count = 0;
};

enum class StepKind : uint8_t {
    say,                  // a statement: token, level, text
    writeAnswer,          // "ActiveUserApproveOrDefer" = answer; a failure is stated with failureToken/failureFormat
    armTimer,             // timer, ms: the window timer fires every ms from now
    stopTimer,            // timer
    pause,                // ms: the UI thread holds, its message loop stopped
    showView,             // the window shows ViewOf(state) as it is when the step runs
    minimize,
    restoreIfMinimized,   // a minimized prompt comes back; one on the screen keeps its focus
    bringToTop,           // topmost again, without taking the activation
    eraseCaptionMinimize, // the caption's minimize button goes until the caption is painted again
    captionChanged,       // the caption's minimize button may have come or gone
    captionPermissionChanged,  // the countdown let the caption's minimize button come or go: repainted
    layoutCountdown,      // the countdown's form changed: its box is measured again
    firstCountdownTick,   // the countdown's first tick, handled at once after this event
    countdownText,        // hours, minutes, seconds in the state's form
    announceCountdown,    // the countdown crossed a warning? (deadline, now)
    nextDeferralText,     // count, seconds to the next deferral; failureToken stated if the text fails
    timestampText,
    announceAnswerDue,    // count: the deferments left
};

struct Step {
    StepKind kind = StepKind::say;
    const wchar_t* token = nullptr;
    Level level = Level::information;
    std::wstring text;
    UserResponse answer = UserResponse::None;
    const wchar_t* failureFormat = nullptr;  // printf-style: the value's name (%s, when namesValue) and the error (%u)
    bool namesValue = true;
    TimerId timer = TimerId::response;
    uint32_t ms = 0;
    uint64_t hours = 0, minutes = 0, seconds = 0;
    uint64_t deadline = 0, now = 0;
    uint32_t count = 0;
};

// A registry value the core needs written before it goes on.
enum class WriteTarget : uint8_t { activeConsoleExists, approveOrDefer };
struct Write {
    WriteTarget target = WriteTarget::approveOrDefer;
    uint32_t value = 0;
};

struct Outcome {
    std::vector<Step> steps;
    Need need = Need::nothing;
    Write write;  // with Need::writeResult
};

// The one decision function: the state, an event and the time in, what to do out.
Outcome Decide(PromptState& state, const Event& event, uint64_t now);
// Goes on with a decision that needed something (Outcome::need), with what was brought.
Outcome Resume(PromptState& state, const Input& input, uint64_t now);

// A session query's error: the first query's that failed, 0 when both answered.
uint32_t SessionError(const SessionAnswer& session);
// The session has the active console: the console's or a remote desktop's, attached (active,
// connected or disconnected).
bool SessionIsActiveConsole(const SessionAnswer& session);

// The countdown's form for its deadline, chosen only when a countdown request comes: a countdown
// that starts with an hour or more keeps the long form down to zero. True when the form changed.
bool ChooseCountdownFormat(PromptState& state, uint64_t now);

// Milliseconds for a period of whole minutes, computed in 64 bits and clamped to what a window
// timer accepts (a 32-bit product overflows above 71,582 minutes).
uint32_t MinutesToTimerInterval(uint64_t minutes);
// Sum of a time and a span that saturates instead of wrapping around.
uint64_t SaturatingAdd(uint64_t time, uint64_t span);
// The time left to the next deferral, in seconds: the response periods are aligned to the start
// of the schedule. 0 when periods never end.
uint64_t SecondsToNextDeferral(const PromptState& state, uint64_t now);

struct HoursMinutesSeconds {
    uint64_t hours = 0;
    uint64_t minutes = 0;
    uint64_t seconds = 0;
};
HoursMinutesSeconds SplitSeconds(uint64_t totalSeconds);
// The time left to a deadline, split; nothing once it has passed.
HoursMinutesSeconds TimeLeftTo(uint64_t deadline, uint64_t now);

// The event and state names of the control statement.
const wchar_t* ApplicationStateName(ApplicationState state);

}  // namespace vprompt
