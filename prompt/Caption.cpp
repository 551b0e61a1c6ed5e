#include "DialogWindow.h"
// PLACEHOLDER: the custom caption is being written (window issue).
void PaintCaption(HWND window, WPARAM wParam, LPARAM lParam) { DefWindowProcW(window, WM_NCPAINT, wParam, lParam); }
bool CaptionMinimizeEnabled() { return false; }
void PaintCaptionMinimizeButton(HWND, HDC) {}
bool IsOverCaptionMinimizeButton(HWND, LPARAM) { return false; }
void StartCaptionMouseTracking(HWND) {}
void StopCaptionMouseTracking(HWND) {}
LRESULT HitTestCaption(HWND window, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(window, WM_NCHITTEST, wParam, lParam); }
