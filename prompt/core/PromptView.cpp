// What the window shows for a state.
#include "PromptView.h"

namespace vprompt {

// Joins the fixed table row of the current flag with what the state has gathered so far: the row
// says which controls and texts a request has, the state adds counts, messages and permissions. It
// changes nothing in the state, so a view has to be built again after each change that should
// show.
View ViewOf(const PromptState& state) {
    const RequestKind& kind = KindOf(state.agentFlag);
    const bool minimizeWindowForDefer = OffersMinimizeWindow(state);
    View view;
    view.flag = state.agentFlag;
    view.window = state.windowShown;
    view.ok = kind.ok;
    view.defer = kind.defer && !minimizeWindowForDefer;
    view.minimizeWindow = kind.minimizeWindow || minimizeWindowForDefer;
    view.rebootCountdown = kind.rebootCountdown;
    view.timestamp = kind.timestamp;
    view.nextDeferral = kind.nextDeferral;
    view.okText = kind.okText;
    view.deferText = kind.deferText;
    view.deferments = state.numDefermentsRemaining;
    view.okPlace = kind.okPlace;
    view.okAlone = state.applicationState == ApplicationState::showOk;
    view.wideOk = kind.wideOk;
    view.minimizeWindowForDefer = minimizeWindowForDefer;
    // Taken from view.defer rather than kind.defer: once Minimize Window has replaced Defer, Enter
    // must press OK.
    view.defaultButton = view.defer ? Button::defer : Button::ok;
    view.captionMinimize = (state.deploymentFlags & kCaptionMinimizeFlag) != 0 && CaptionMinimizeAllowed(state);
    view.answering = state.activeConsole;
    view.message = state.message;
    view.description = state.description;
    view.rebootDeadline = state.rebootDeadline;
    view.countdownFormat = state.rebootCountdownFormatLength;
    view.blocksShutdown = kind.blocksShutdown;
    return view;
}

}  // namespace vprompt
