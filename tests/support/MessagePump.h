// The message loop of the in-process tests: what the prompt's own loop would dispatch.
#pragma once

#include <windows.h>

namespace test_pump {

// Dispatches every queued message of this thread and returns how many were WM_TIMER. A WM_QUIT (of
// a destroyed main window) is taken and reported through quitSeen, never acted on.
inline size_t PumpMessages(bool* quitSeen = nullptr) {
    size_t timers = 0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            if (quitSeen != nullptr) *quitSeen = true;
            continue;
        }
        if (message.message == WM_TIMER) ++timers;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return timers;
}

// Pumps until the condition holds (painting comes through the message loop); false after a
// generous wait that only keeps a broken build from hanging.
template <typename Condition>
bool PumpUntil(Condition condition, bool* quitSeen = nullptr) {
    const ULONGLONG end = GetTickCount64() + 10000;
    for (;;) {
        PumpMessages(quitSeen);
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

}  // namespace test_pump
