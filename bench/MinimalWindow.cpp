// The floor of the prompt's benchmarks: the smallest Win32 program that loads the same parts as the
// prompt and uses them the same way, and nothing of the prompt's own work (no log, no registry, no
// threads of its own). Its parts: common controls 6 (the same manifest), GDI+ started and drawing
// the same PNG logo, the rich edit DLL with the prompt's three rich edits, its statics and buttons,
// and a balloon tooltip on a button, in a topmost captioned window of the prompt's size in the
// bottom-right corner. It shows itself as soon as it is made, like a prompt started with a request
// waiting; the benchmark hides it the way the prompt hides: the window only, nothing given back.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr int kLogoResourceId = 129;
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 330;
Gdiplus::Bitmap* g_logo = nullptr;

Gdiplus::Bitmap* LoadLogo(HINSTANCE instance) {
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(kLogoResourceId), L"PNG");
    if (resource == nullptr) return nullptr;
    const DWORD size = SizeofResource(instance, resource);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return nullptr;
    std::memcpy(GlobalLock(block), LockResource(LoadResource(instance, resource)), size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) return nullptr;
    return new Gdiplus::Bitmap(stream, FALSE);  // the stream stays with the picture
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DRAWITEM) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (g_logo != nullptr) {
            Gdiplus::Graphics graphics(item->hDC);
            graphics.DrawImage(g_logo, static_cast<INT>(item->rcItem.left), static_cast<INT>(item->rcItem.top),
                               static_cast<INT>(item->rcItem.right - item->rcItem.left),
                               static_cast<INT>(item->rcItem.bottom - item->rcItem.top));
        }
        return TRUE;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Child {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    RECT place;  // x, y, width, height at 96 DPI
};

// The prompt's children, in its creation order.
const Child kChildren[] = {
    {L"STATIC", L"", SS_OWNERDRAW, {20, 20, 120, 40}},
    {L"RICHEDIT50W", L"", ES_READONLY, {155, 32, 175, 20}},
    {L"STATIC", L"", SS_RIGHT, {155, 30, 175, 20}},
    {L"RICHEDIT50W", L"Patches are ready to install.", ES_READONLY | ES_MULTILINE, {20, 80, 310, 65}},
    {L"RICHEDIT50W", L"Your administrator scheduled security updates for this computer.",
     WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, {20, 145, 310, 136}},
    {L"STATIC", L"00:00", SS_CENTER | SS_CENTERIMAGE, {20, 275, 60, 35}},
    {L"STATIC", L"until the restart", 0, {87, 275, 229, 35}},
    {L"BUTTON", L"OK", WS_TABSTOP, {173, 287, 75, 23}},
    {L"BUTTON", L"Defer", WS_TABSTOP | BS_DEFPUSHBUTTON, {255, 287, 75, 23}},
    {L"BUTTON", L"Minimize Window", WS_TABSTOP, {210, 287, 120, 23}},
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX commonControls = {sizeof(commonControls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&commonControls);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    HMODULE richEdit = LoadLibraryExW(L"MSFTEDIT.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    g_logo = LoadLogo(instance);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = L"VantrelBenchMinimalWindow";
    RegisterClassExW(&windowClass);
    RECT area = {0, 0, 800, 600};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT frame = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, WS_CAPTION, FALSE, WS_EX_STATICEDGE | WS_EX_TOPMOST);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HWND window = CreateWindowExW(WS_EX_STATICEDGE | WS_EX_TOPMOST, windowClass.lpszClassName, L"Minimal", WS_CAPTION,
                                  area.right - width, area.bottom - height, width, height, nullptr, nullptr, instance,
                                  nullptr);
    HWND lastButton = nullptr;
    int id = 1000;
    for (const Child& child : kChildren) {
        HWND control = CreateWindowExW(0, child.className, child.text, WS_CHILD | WS_VISIBLE | child.style,
                                       child.place.left, child.place.top, child.place.right, child.place.bottom,
                                       window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(++id)), instance, nullptr);
        if (std::wcscmp(child.className, L"BUTTON") == 0) lastButton = control;
    }
    HWND tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V1_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(lastButton);
    tool.lpszText = const_cast<wchar_t*>(L"Defer the installation");
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ShowWindow(window, SW_SHOW);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    delete g_logo;
    Gdiplus::GdiplusShutdown(gdiplusToken);
    FreeLibrary(richEdit);
    return 0;
}
