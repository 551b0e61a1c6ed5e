// The one owner of the prompt's state. The window procedure turns messages into events; the
// controller lets the core decide (PromptCore.h) and carries out what it returns: the registry
// reads and writes, the session query, the window timers, the statements, the view. It is the only
// code that touches both the state and the window.
#pragma once

#include <windows.h>

#include "PromptCore.h"
#include "PromptView.h"

namespace vprompt {

class PromptController {
public:
    PromptController() = default;
    PromptController(const PromptController&) = delete;
    PromptController& operator=(const PromptController&) = delete;

    // The event, decided and carried out, with everything it needs brought in between.
    void Handle(EventKind kind);
    // The agent's Flag changed: the request, with the alert of a replaced question and the
    // session's end held or released for it.
    void HandleRequest();
    // The answer-due timer fired: the warning needs the prompt on the screen.
    void HandleAnswerDue(bool windowVisible);

    // Room for the administrator's longest texts, taken once at start-up so that no request
    // fails for memory; false when there is none.
    bool ReserveTexts();

    const PromptState& State() const { return state_; }
    // For test programs, which set up the state a case starts from: the window's view follows
    // the state at each Refresh.
    PromptState& MutableState() { return state_; }
    void Reset() {
        state_ = PromptState{};
        Refresh();
    }
    // The window's view (g_dialog.view) made from the state as it stands.
    void Refresh();

private:
    void Carry(Outcome outcome);
    void Run(const Step& step);
    Input Bring(const Outcome& outcome);

    PromptState state_;
};

// The process's one controller.
PromptController& Controller();

// The window timer's id for each of the prompt's timers.
UINT_PTR WindowTimerId(TimerId timer);
// The session as Terminal Services answers it now.
SessionAnswer QuerySession();

}  // namespace vprompt
