// Enter and Esc with the focus in the prompt, for every request that shows the window: which
// answer each key may give. Enter presses the button drawn as the default (Defer where it is
// shown, otherwise OK), never OK behind a default Defer; Esc presses Defer (or Cancel). The
// in-process tests play every row; the real program plays one row per outcome (Defer, Cancel by
// Esc, OK, nothing with the buttons shown), which its own message loop must route the same way.
//
// Plain data, no Windows header: the core's tests play the table natively too.
#pragma once

#include <cstdint>
#include <ostream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace KeyCases {

// The keys by their virtual-key codes (kEnter, VK_ESCAPE), and the buttons by their dialog ids
// (IDOK, IDCANCEL).
constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kEsc = 0x1B;
constexpr int kOkButton = 1;
constexpr int kDeferButton = 2;

struct KeyCase {
    const char* name;
    uint32_t code;     // the agent's request
    uint32_t key;      // kEnter or kEsc
    bool okEvent;      // the key answers OK (or Reboot Now)
    bool deferEvent;   // the key answers Defer (or Cancel)
    bool endToEnd;
};
// The button whose answer the key gives, 0 for none.
inline int AnsweringButton(const KeyCase& c) { return c.okEvent ? kOkButton : c.deferEvent ? kDeferButton : 0; }

// Listed by its name, not its bytes.
inline void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

inline const KeyCase kAll[] = {
    {"ReadyStartPatchingEnter", 0, kEnter, false, true, true},
    {"ReadyStartPatchingEsc", 0, kEsc, false, true, true},
    {"PatchingInProgressEnter", 1, kEnter, false, false, false},
    {"PatchingInProgressEsc", 1, kEsc, false, false, false},
    {"RebootRequiredEnter", 2, kEnter, false, true, false},
    {"RebootRequiredEsc", 2, kEsc, false, true, false},
    {"RebootCountdownEnter", 3, kEnter, true, false, true},
    {"RebootCountdownEsc", 3, kEsc, false, false, true},
    {"FinishedWithMessageEnter", 4, kEnter, true, false, false},
    {"FinishedWithMessageEsc", 4, kEsc, false, false, false},
    {"RebootConfirmationEnter", 6, kEnter, false, true, false},
    {"RebootConfirmationEsc", 6, kEsc, false, true, false},
    {"RebootCountdownConfirmationEnter", 7, kEnter, false, true, false},
    {"RebootCountdownConfirmationEsc", 7, kEsc, false, true, false},
    {"RebootRequiredAfterPatchWindowEnter", 8, kEnter, false, false, false},
    {"RebootRequiredAfterPatchWindowEsc", 8, kEsc, false, false, false},
};

#ifdef _WIN32
// Whether a push button is drawn as the dialog's default (the heavy border).
inline bool DrawnAsDefault(HWND button) { return (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }
#endif

}  // namespace KeyCases
