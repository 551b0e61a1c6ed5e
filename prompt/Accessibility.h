// What screen readers find of the prompt beyond its child controls (MSAA, oleacc).
#pragma once

#include <windows.h>

namespace vprompt {

// WM_GETOBJECT: the title bar (OBJID_TITLEBAR) as an object of our own whose child is the
// caption's minimize button; the alerts' ids (Announcements.h) as alerts named with their words;
// every other object is the system's.
LRESULT AnswerGetObject(HWND window, WPARAM wParam, LPARAM lParam);
// The caption minimize button's MSAA state: invisible and unavailable where it is not offered.
DWORD CaptionMinimizeAccessibleState();

}  // namespace vprompt
