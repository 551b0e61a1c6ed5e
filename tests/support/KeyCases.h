// Enter and Esc with the focus in the prompt, for every request that shows the window: which
// answer each key may give. The in-process and the end-to-end tests play the same table.
#pragma once

#include <windows.h>

#include <ostream>

namespace KeyCases {

struct KeyCase {
    const char* name;
    DWORD code;        // the agent's request
    WPARAM key;        // VK_RETURN or VK_ESCAPE
    bool okEvent;      // Enter with OK offered
    bool deferEvent;   // Esc with Defer (or Cancel) offered
};
// Listed by its name, not its bytes.
inline void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

inline const KeyCase kAll[] = {
    {"ReadyStartPatchingEnter", 0, VK_RETURN, true, false},
    {"ReadyStartPatchingEsc", 0, VK_ESCAPE, false, true},
    {"PatchingInProgressEnter", 1, VK_RETURN, false, false},
    {"PatchingInProgressEsc", 1, VK_ESCAPE, false, false},
    {"RebootRequiredEnter", 2, VK_RETURN, true, false},
    {"RebootRequiredEsc", 2, VK_ESCAPE, false, true},
    {"RebootCountdownEnter", 3, VK_RETURN, true, false},
    {"RebootCountdownEsc", 3, VK_ESCAPE, false, false},
    {"FinishedWithMessageEnter", 4, VK_RETURN, true, false},
    {"FinishedWithMessageEsc", 4, VK_ESCAPE, false, false},
    {"RebootConfirmationEnter", 6, VK_RETURN, true, false},
    {"RebootConfirmationEsc", 6, VK_ESCAPE, false, true},
    {"RebootCountdownConfirmationEnter", 7, VK_RETURN, true, false},
    {"RebootCountdownConfirmationEsc", 7, VK_ESCAPE, false, true},
    {"RebootRequiredAfterPatchWindowEnter", 8, VK_RETURN, false, false},
    {"RebootRequiredAfterPatchWindowEsc", 8, VK_ESCAPE, false, false},
};

}  // namespace KeyCases
