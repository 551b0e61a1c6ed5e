// Enter and Esc with the focus in the prompt, for every request that shows the window: which
// answer each key may give. Enter presses the button drawn as the default (Defer where it is
// shown, otherwise OK), never OK behind a default Defer; Esc presses Defer (or Cancel). The
// in-process and the end-to-end tests play the same table.
#pragma once

#include <windows.h>

#include <ostream>

namespace KeyCases {

struct KeyCase {
    const char* name;
    DWORD code;        // the agent's request
    WPARAM key;        // VK_RETURN or VK_ESCAPE
    bool okEvent;      // the key answers OK (or Reboot Now)
    bool deferEvent;   // the key answers Defer (or Cancel)
};
// The button whose answer the key gives, 0 for none.
inline int AnsweringButton(const KeyCase& c) { return c.okEvent ? IDOK : c.deferEvent ? IDCANCEL : 0; }

// Whether a push button is drawn as the dialog's default (the heavy border).
inline bool DrawnAsDefault(HWND button) { return (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

// Listed by its name, not its bytes.
inline void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

inline const KeyCase kAll[] = {
    {"ReadyStartPatchingEnter", 0, VK_RETURN, false, true},
    {"ReadyStartPatchingEsc", 0, VK_ESCAPE, false, true},
    {"PatchingInProgressEnter", 1, VK_RETURN, false, false},
    {"PatchingInProgressEsc", 1, VK_ESCAPE, false, false},
    {"RebootRequiredEnter", 2, VK_RETURN, false, true},
    {"RebootRequiredEsc", 2, VK_ESCAPE, false, true},
    {"RebootCountdownEnter", 3, VK_RETURN, true, false},
    {"RebootCountdownEsc", 3, VK_ESCAPE, false, false},
    {"FinishedWithMessageEnter", 4, VK_RETURN, true, false},
    {"FinishedWithMessageEsc", 4, VK_ESCAPE, false, false},
    {"RebootConfirmationEnter", 6, VK_RETURN, false, true},
    {"RebootConfirmationEsc", 6, VK_ESCAPE, false, true},
    {"RebootCountdownConfirmationEnter", 7, VK_RETURN, false, true},
    {"RebootCountdownConfirmationEsc", 7, VK_ESCAPE, false, true},
    {"RebootRequiredAfterPatchWindowEnter", 8, VK_RETURN, false, false},
    {"RebootRequiredAfterPatchWindowEsc", 8, VK_ESCAPE, false, false},
};

}  // namespace KeyCases
