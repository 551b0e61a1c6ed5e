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

#include "PromptLikeWindow.h"

namespace {

constexpr int kLogoResourceId = 129;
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

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX commonControls = {sizeof(commonControls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&commonControls);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    HMODULE richEdit = LoadLibraryExW(L"MSFTEDIT.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    g_logo = LoadLogo(instance);

    HWND window = PromptLikeWindow::Create(instance, Procedure, L"VantrelBenchMinimalWindow", L"Minimal");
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
