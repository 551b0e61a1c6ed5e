// Enter and Esc with the focus in the prompt, for every request that shows the window: which
// answer each key may give. Enter presses the button drawn as the default (Defer where it is
// shown, otherwise OK), never OK behind a default Defer; Esc presses Defer (or Cancel). The
// in-process tests play every row; the real program plays one row per outcome (Defer, Cancel by
// Esc, OK, nothing with the buttons shown), which its own message loop must route the same way.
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
    bool endToEnd;
};
// The button whose answer the key gives, 0 for none.
inline int AnsweringButton(const KeyCase& c) { return c.okEvent ? IDOK : c.deferEvent ? IDCANCEL : 0; }

// Whether a push button is drawn as the dialog's default (the heavy border).
inline bool DrawnAsDefault(HWND button) { return (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }

// Listed by its name, not its bytes.
inline void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

inline const KeyCase kAll[] = {
    {"ReadyStartPatchingEnter", 0, VK_RETURN, false, true, true},
    {"ReadyStartPatchingEsc", 0, VK_ESCAPE, false, true, true},
    {"PatchingInProgressEnter", 1, VK_RETURN, false, false, false},
    {"PatchingInProgressEsc", 1, VK_ESCAPE, false, false, false},
    {"RebootRequiredEnter", 2, VK_RETURN, false, true, false},
    {"RebootRequiredEsc", 2, VK_ESCAPE, false, true, false},
    {"RebootCountdownEnter", 3, VK_RETURN, true, false, true},
    {"RebootCountdownEsc", 3, VK_ESCAPE, false, false, true},
    {"FinishedWithMessageEnter", 4, VK_RETURN, true, false, false},
    {"FinishedWithMessageEsc", 4, VK_ESCAPE, false, false, false},
    {"RebootConfirmationEnter", 6, VK_RETURN, false, true, false},
    {"RebootConfirmationEsc", 6, VK_ESCAPE, false, true, false},
    {"RebootCountdownConfirmationEnter", 7, VK_RETURN, false, true, false},
    {"RebootCountdownConfirmationEsc", 7, VK_ESCAPE, false, true, false},
    {"RebootRequiredAfterPatchWindowEnter", 8, VK_RETURN, false, false, false},
    {"RebootRequiredAfterPatchWindowEsc", 8, VK_ESCAPE, false, false, false},
};

}  // namespace KeyCases
