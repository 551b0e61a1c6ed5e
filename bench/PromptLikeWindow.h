// The prompt's window parts for the benchmark's programs: the prompt's children in its creation
// order and with its ids, in a hidden topmost captioned window of the prompt's size in the
// bottom-right corner of the work area, and a balloon tooltip on the last button.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cwchar>

namespace PromptLikeWindow {

// Builds one window from a fixed table. Create registers the class, derives the outer size from
// the client size, makes the window, then walks kChildren to make the controls and remembers the
// last button for the tooltip, so the order of the rows decides which button gets it. RICHEDIT50W
// belongs to Msftedit.dll, so that library has to be loaded before Create runs.
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 330;
constexpr int kLogoId = 1000;
constexpr int kTimeId = 1001;
// RequestLatency.h looks the message up by the same number through its own kMessageControl, so the
// two have to change together.
constexpr int kMessageId = 1002;
constexpr int kDescriptionId = 1012;

struct Child {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    RECT place;  // x, y, width, height at 96 DPI
};

// Places overlap: 1005 spans x 210 to 330, across IDOK (173 to 248) and IDCANCEL (255 to 330), and
// every row is created visible, so whoever wants one set of buttons hides the other. The window
// procedure gets WM_DRAWITEM for the SS_OWNERDRAW row.
inline const Child kChildren[] = {
    {kLogoId, L"STATIC", L"", SS_OWNERDRAW, {20, 20, 120, 40}},
    {1006, L"RICHEDIT50W", L"", ES_READONLY, {155, 32, 175, 20}},
    {kTimeId, L"STATIC", L"", SS_RIGHT, {155, 30, 175, 20}},
    {kMessageId, L"RICHEDIT50W", L"Patches are ready to install.", ES_READONLY | ES_MULTILINE, {20, 80, 310, 65}},
    {kDescriptionId, L"RICHEDIT50W", L"Your administrator scheduled security updates for this computer.",
     WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, {20, 145, 310, 136}},
    {1003, L"STATIC", L"00:00", SS_CENTER | SS_CENTERIMAGE, {20, 275, 60, 35}},
    {1004, L"STATIC", L"until the restart", 0, {87, 275, 229, 35}},
    {IDOK, L"BUTTON", L"OK", WS_TABSTOP, {173, 287, 75, 23}},
    {IDCANCEL, L"BUTTON", L"Defer", WS_TABSTOP | BS_DEFPUSHBUTTON, {255, 287, 75, 23}},
    {1005, L"BUTTON", L"Minimize Window", WS_TABSTOP, {210, 287, 120, 23}},
};

// Registers the class and makes the window with its children; the caller shows it.
inline HWND Create(HINSTANCE instance, WNDPROC procedure, const wchar_t* className, const wchar_t* title) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    RECT area = {0, 0, 800, 600};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame = {0, 0, kClientWidth, kClientHeight};
    // These styles have to match the ones given to CreateWindowExW, or the client area would not
    // come out as 350 by 330. Left and top turn negative, hence the subtractions below.
    AdjustWindowRectEx(&frame, WS_CAPTION, FALSE, WS_EX_STATICEDGE | WS_EX_TOPMOST);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND window = CreateWindowExW(WS_EX_STATICEDGE | WS_EX_TOPMOST, className, title, WS_CAPTION,
                                  area.right - width, area.bottom - height, width, height, nullptr, nullptr, instance,
                                  nullptr);
    HWND lastButton = nullptr;
    for (const Child& child : kChildren) {
        HWND control = CreateWindowExW(0, child.className, child.text, WS_CHILD | WS_VISIBLE | child.style,
                                       child.place.left, child.place.top, child.place.right, child.place.bottom,
                                       window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.id)), instance,
                                       nullptr);
        if (std::wcscmp(child.className, L"BUTTON") == 0) lastButton = control;
    }
    HWND tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
    TOOLINFOW tool = {};
    // The shorter V1 size is accepted by version 5 of the common controls as well as version 6;
    // version 5 rejects the full structure and the tip would never appear.
    tool.cbSize = TTTOOLINFOW_V1_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(lastButton);
    tool.lpszText = const_cast<wchar_t*>(L"Defer the installation");
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    return window;
}

}  // namespace PromptLikeWindow
