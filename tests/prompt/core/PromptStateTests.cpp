// The prompt's enumerations, their logged names and the two groupings of request flags.
#include <gtest/gtest.h>

#include <string>

#include "PromptCore.h"
#include "RequestKinds.h"

using namespace vprompt;

namespace {

// Compares the prompt's name functions, its code conversion, its flag groupings and the starting
// record with tables written out by hand. The name tables are indexed by an enumerator's number,
// so they fix the order of the enumerations as well as the texts. The grouping tests pass a flag,
// or a new record holding a current and a previous flag, to the functions under test and compare
// the yes-or-no results. The tests share no state and can run in any order.
std::string Narrow(const wchar_t* text) {
    std::string out;
    // Each wide character is cut down to one char, which is faithful only for names in plain
    // ASCII.
    for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

TEST(PromptStateNames, AgentFlagNamesAsTheLogShowsThem) {
    // The position is the flag's number, so entry 4 belongs to code 4. A flag inserted in the
    // middle moves every later entry.
    const char* const expected[] = {
        "ReadyStartPatching",
        "PatchingInProgress",
        "RebootRequired",
        "RebootCountdown",
        "PatchingIsFinishedDisplayMesssage",  // three s, as every log of the agent has it
        "PatchingIsFinishedNoDisplayMessage",
        "RebootConfirmation",
        "RebootCountdownConfirmation",
        "RebootRequiredAfterPatchWindow",
        "NONE",
    };
    // The bound must equal the number of entries above, since a larger one reads past the array.
    // Narrow returns a std::string, so the texts are compared and not the pointers.
    for (uint32_t value = 0; value < 10; ++value) {
        EXPECT_EQ(expected[value], Narrow(AgentFlagName(static_cast<AgentFlag>(value)))) << value;
    }
}

TEST(PromptStateNames, ApplicationStateAndControlEventNames) {
    const char* const states[] = {"Show", "ShowOk", "ShowOkDefer", "Defer", "Hide"};
    for (int32_t value = 0; value < 5; ++value) {
        EXPECT_EQ(states[value], Narrow(ApplicationStateName(static_cast<ApplicationState>(value)))) << value;
    }
    const char* const events[] = {"None", "ReceivedNotificationFromAgent", "TimedOutWaitingOnUserDialogResponse",
                                  "UserRespondedOkayOnUserDialogResponse", "UserRespondedDeferOnUserDialogResponse"};
    for (int32_t value = 0; value < 5; ++value) {
        EXPECT_EQ(events[value], Narrow(ControlEventName(static_cast<ControlEvent>(value)))) << value;
    }
}

TEST(PromptStateNames, CodesFrom9UpwardAreNoRequest) {
    // Both sides of the limit: 8 is the last request and 9 is already none. The two largest codes
    // have the top bit set, so they would turn negative in a signed comparison and slip under a
    // check of the upper limit alone.
    const struct {
        uint32_t code;
        AgentFlag flag;
    } cases[] = {
        {0, AgentFlag::readyStartPatching}, {4, AgentFlag::patchingIsFinishedDisplayMessage},
        {8, AgentFlag::rebootRequiredAfterPatchWindow}, {9, AgentFlag::none}, {10, AgentFlag::none},
        {12, AgentFlag::none}, {0x80000000u, AgentFlag::none}, {0xFFFFFFFFu, AgentFlag::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.flag, AgentFlagFromCode(c.code)) << c.code;
        EXPECT_STREQ(AgentFlagName(c.flag), AgentFlagName(AgentFlagFromCode(c.code))) << c.code;
    }
    // The cast goes around AgentFlagFromCode, so the name function itself has to handle a value
    // outside its table.
    EXPECT_EQ("NONE", Narrow(AgentFlagName(static_cast<AgentFlag>(12))));
}

TEST(PromptStateGroupings, ConfirmationFlowAndNextDeferralView) {
    using F = AgentFlag;
    // A confirmation flow holds when either the current or the previous flag is a confirmation, so
    // readyStartPatching after rebootConfirmation is still inside one. The other two columns part
    // in a single row: rebootConfirmation after none shows the view but gets no refresh at the
    // timeout, while after rebootRequired it has both.
    const struct {
        AgentFlag flag;
        AgentFlag previous;
        bool confirmation;
        bool nextDeferralView;
        bool timeoutRefreshesText;  // narrower: never for a confirmation that came first
    } cases[] = {
        {F::rebootRequired, F::none, false, true, true},
        {F::rebootRequired, F::readyStartPatching, false, true, true},
        {F::rebootRequired, F::rebootConfirmation, true, true, true},
        {F::rebootConfirmation, F::none, true, true, false},  // the first request ever, flag 6
        {F::rebootConfirmation, F::rebootRequired, true, true, true},
        {F::rebootConfirmation, F::readyStartPatching, true, false, false},
        {F::rebootConfirmation, F::rebootConfirmation, true, false, false},
        {F::rebootCountdownConfirmation, F::rebootRequired, true, false, false},
        {F::readyStartPatching, F::rebootCountdownConfirmation, true, false, false},
        {F::readyStartPatching, F::rebootConfirmation, true, false, false},
        {F::readyStartPatching, F::rebootRequired, false, false, false},
        {F::rebootCountdown, F::rebootRequired, false, false, false},
        {F::none, F::none, false, false, false},
    };
    for (const auto& c : cases) {
        // A new record for each row leaves the two flags as the only values that differ from the
        // defaults.
        PromptState state;
        state.agentFlag = c.flag;
        state.previousAgentFlag = c.previous;
        // The expectations print only true or false, so the trace names the pair of flags that
        // failed.
        SCOPED_TRACE(Narrow(AgentFlagName(c.flag)) + " after " + Narrow(AgentFlagName(c.previous)));
        EXPECT_EQ(c.confirmation, InConfirmationFlow(state));
        EXPECT_EQ(c.nextDeferralView, ShowsNextDeferralView(state));
        EXPECT_EQ(c.timeoutRefreshesText, TimeoutRefreshesNextDeferralText(state));
    }
}

TEST(PromptStateGroupings, ConfirmationFlagsAndTheWideOkButton) {
    using F = AgentFlag;
    // Unlike the flow above, these answers depend on one flag alone. The columns differ for
    // rebootRequired, which has the wide button without being a confirmation;
    // rebootRequiredAfterPatchWindow has neither.
    const struct {
        AgentFlag flag;
        bool confirmation;
        bool wideOk;
    } cases[] = {
        {F::readyStartPatching, false, false},
        {F::patchingInProgress, false, false},
        {F::rebootRequired, false, true},
        {F::rebootCountdown, false, false},  // placed beside the countdown, whatever the width says
        {F::patchingIsFinishedDisplayMessage, false, false},
        {F::patchingIsFinishedNoDisplayMessage, false, false},
        {F::rebootConfirmation, true, true},
        {F::rebootCountdownConfirmation, true, true},
        {F::rebootRequiredAfterPatchWindow, false, false},
        {F::none, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(AgentFlagName(c.flag)));
        EXPECT_EQ(c.confirmation, IsConfirmationFlag(c.flag));
        EXPECT_EQ(c.wideOk, OkButtonIsWide(c.flag));
    }
}

TEST(PromptStateRecord, StartsWithNoRequestHiddenAndEveryTimerStopped) {
    const PromptState state;
    // Code 0 is a real request, readyStartPatching, so a record merely filled with zeros would
    // look as if one had arrived.
    EXPECT_EQ(AgentFlag::none, state.agentFlag);
    EXPECT_EQ(AgentFlag::none, state.previousAgentFlag);
    EXPECT_EQ(ApplicationState::hide, state.applicationState);
    EXPECT_EQ(UserResponse::None, state.approveOrDeferResponse);
    EXPECT_EQ(10u, state.restoreIntervalMinutes);
    // One sum stands for several fields, so a failure shows the total and not which field was set.
    EXPECT_EQ(0u, state.responseTimerStartedAt + state.minimizedAt + state.rebootDeadline + state.deferralStart +
                      state.deferralDeadline + state.deploymentFlags);
    EXPECT_EQ(0u, state.numDefermentsRemaining + state.numDefermentsAllowed + state.minutesToDefer);
    EXPECT_FALSE(state.requestSeen || state.minimizeAllowed || state.minimizedByDefer);
    EXPECT_EQ(0, state.rebootCountdownFormatLength);
    EXPECT_FALSE(state.windowShown);
    // The list is written by hand: a timer added to the record is checked only once it is added
    // here too.
    for (const Timer* timer : {&state.responseTimer, &state.rebootCountdownTimer, &state.timestampTimer,
                               &state.autoCloseTimer, &state.nextDeferralTimer, &state.answerDueTimer}) {
        EXPECT_FALSE(timer->running);
        EXPECT_EQ(0u, timer->interval);
    }
    // The widths the registry format and the log rely on.
    static_assert(sizeof(AgentFlag) == 4 && sizeof(UserResponse) == 4 && sizeof(ApplicationState) == 4 &&
                      sizeof(ControlEvent) == 4,
                  "32-bit enumerations");
    // Settled while compiling, so a changed limit stops the build before a test runs.
    static_assert(kAdminTextChars == 2048, "2048 characters of an administrator's text");
}

}  // namespace
