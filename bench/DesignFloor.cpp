// The floor of the prompt's benchmarks: the least program of the prompt's design, with nothing of
// the prompt's own rules. What the design asks of any program that does the prompt's job, and
// this one therefore does too, each the way the prompt does it:
//   - the window parts: common controls 6 (the same manifest), per-monitor DPI awareness, the
//     rich edit DLL with the prompt's controls, statics, buttons and a balloon tooltip, in a
//     hidden topmost captioned window of the prompt's size in the bottom-right corner;
//   - GDI+ started, and the same PNG logo decoded at the first paint of each show and given back
//     at each hide (the hidden prompt keeps no decoded picture);
//   - a log line appended at start to a file in the user's local application data folder;
//   - dbghelp loaded at start (a crash must not have to load it);
//   - wtsapi32 from the system folder and a session notification registered (unlock, connect);
//   - COM's taskbar list at each show (the prompt keeps its tab off the taskbar);
//   - oleacc and uiautomationcore, with an alert and a notification at each show (a screen
//     reader reads the prompt out when it appears);
//   - a waiter thread on the agent's Flag key that waits the designed 500 ms after a change and
//     posts to the window; one post at start for a request that is already waiting;
//   - a handler that reads the request and sets three texts (message, description, time), then
//     shows or hides the window;
//   - a low-level keyboard hook on its own thread, only while shown (Alt+Tab).
// It shows only when the agent's request asks for it, like the prompt; the benchmark measures
// both programs the same way.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <oleauto.h>
#include <process.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wtsapi32.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstring>
#include <string>

#include "AgentKeys.h"
#include "PromptLikeWindow.h"

#include <strsafe.h>

struct IRawElementProviderSimple;

namespace {

constexpr UINT kNotification = WM_APP + 1;
constexpr int kLogoResourceId = 129;
constexpr DWORD kDesignedDelayMs = 500;
constexpr DWORD kHiddenCode = 5;  // the agent's "finished, no message": no window
constexpr size_t kTextChars = 2048;
// The prompt's ids for the three texts, read from outside alike.
using PromptLikeWindow::kDescriptionId;
using PromptLikeWindow::kMessageId;
using PromptLikeWindow::kTimeId;

HWND g_window = nullptr;
HINSTANCE g_instance = nullptr;
Gdiplus::Bitmap* g_logo = nullptr;
IStream* g_logoStream = nullptr;

// ------------------------------------------------------------------ start-up's work

void AppendStartLine() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                folder))) {
        return;
    }
    StringCchCatW(folder, MAX_PATH, L"\\Vantrel");
    CreateDirectoryW(folder, nullptr);
    StringCchCatW(folder, MAX_PATH, L"\\VantrelBenchFloor");
    CreateDirectoryW(folder, nullptr);
    StringCchCatW(folder, MAX_PATH, L"\\Floor.txt");
    HANDLE file = CreateFileW(folder, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t line[128];
    StringCchPrintfW(line, ARRAYSIZE(line), L"%02u/%02u/%04u %u:%02u:%02u.%04u [%lX] started\r\n", now.wMonth,
                     now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                     GetCurrentThreadId());
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(wcslen(line) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

void MakeDpiAware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    auto set = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

void RegisterSessionNotifications(HWND window) {
    HMODULE wts = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto registerNotification = reinterpret_cast<decltype(&WTSRegisterSessionNotification)>(
        reinterpret_cast<void*>(GetProcAddress(wts, "WTSRegisterSessionNotification")));
    if (registerNotification != nullptr) registerNotification(window, NOTIFY_FOR_THIS_SESSION);
}

// ------------------------------------------------------------------ the waiter

unsigned __stdcall Waiter(void*) {
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentFlagKey, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
            Sleep(200);
            continue;
        }
        ResetEvent(changed);
        if (RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE) != ERROR_SUCCESS ||
            WaitForSingleObject(changed, INFINITE) != WAIT_OBJECT_0) {
            RegCloseKey(key);
            break;
        }
        Sleep(kDesignedDelayMs);
        PostMessageW(g_window, kNotification, 0, 0);
        RegCloseKey(key);
    }
    CloseHandle(changed);
    return 0;
}

// ------------------------------------------------------------------ the keyboard hook, while shown

HANDLE g_hookThread = nullptr;
DWORD g_hookThreadId = 0;

LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

unsigned __stdcall HookThread(void*) {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHook, g_instance, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    return 0;
}

void KeepHook(bool shown) {
    if (shown && g_hookThread == nullptr) {
        unsigned id = 0;
        g_hookThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, HookThread, nullptr, 0, &id));
        g_hookThreadId = id;
    } else if (!shown && g_hookThread != nullptr) {
        // The thread may not have its queue yet: the quit is posted until it is taken.
        while (!PostThreadMessageW(g_hookThreadId, WM_QUIT, 0, 0) &&
               WaitForSingleObject(g_hookThread, 1) == WAIT_TIMEOUT) {
        }
        WaitForSingleObject(g_hookThread, INFINITE);
        CloseHandle(g_hookThread);
        g_hookThread = nullptr;
    }
}

// ------------------------------------------------------------------ each show

void DecodeLogo() {
    if (g_logo != nullptr) return;
    HRSRC resource = FindResourceW(g_instance, MAKEINTRESOURCEW(kLogoResourceId), L"PNG");
    if (resource == nullptr) return;
    const DWORD size = SizeofResource(g_instance, resource);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return;
    std::memcpy(GlobalLock(block), LockResource(LoadResource(g_instance, resource)), size);
    GlobalUnlock(block);
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &g_logoStream))) return;
    g_logo = new Gdiplus::Bitmap(g_logoStream, FALSE);
}

void ReleaseLogo() {
    delete g_logo;
    g_logo = nullptr;
    if (g_logoStream != nullptr) g_logoStream->Release();
    g_logoStream = nullptr;
}

void RemoveTaskbarTab(HWND window) {
    const HRESULT com = CoInitialize(nullptr);
    ITaskbarList* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                   reinterpret_cast<void**>(&list)))) {
        if (SUCCEEDED(list->HrInit())) list->DeleteTab(window);
        list->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);
using HostProvider = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);

void Announce(HWND window, const wchar_t* message) {
    // Both stay loaded once used, as screen readers keep using what they were handed.
    static const HMODULE oleacc = LoadLibraryExW(L"oleacc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    static const HMODULE uia = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    (void)oleacc;
    NotifyWinEvent(EVENT_SYSTEM_ALERT, window, OBJID_CLIENT, CHILDID_SELF);
    auto raise = reinterpret_cast<RaiseNotification>(
        reinterpret_cast<void*>(GetProcAddress(uia, "UiaRaiseNotificationEvent")));
    auto host = reinterpret_cast<HostProvider>(reinterpret_cast<void*>(GetProcAddress(uia, "UiaHostProviderFromHwnd")));
    IRawElementProviderSimple* provider = nullptr;
    if (raise == nullptr || host == nullptr || FAILED(host(window, &provider)) || provider == nullptr) return;
    BSTR text = SysAllocString(message);
    BSTR activity = SysAllocString(L"VantrelBenchFloor");
    raise(provider, 4, 1, text, activity);
    SysFreeString(text);
    SysFreeString(activity);
    reinterpret_cast<IUnknown*>(provider)->Release();
}

// ------------------------------------------------------------------ the request

std::wstring ReadText(const wchar_t* name) {
    wchar_t text[kTextChars] = {};
    DWORD size = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAgentParametersKey, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    return text;
}

void HandleRequest(HWND window) {
    DWORD code = kNoRequestCode;
    DWORD size = sizeof(code);
    RegGetValueW(HKEY_LOCAL_MACHINE, kAgentFlagKey, kValueCode, RRF_RT_REG_DWORD, nullptr, &code, &size);
    const std::wstring message = ReadText(kValueDisplayMessage);
    const std::wstring description = ReadText(kValueDisplayDescription);
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t time[32];
    StringCchPrintfW(time, ARRAYSIZE(time), L"%02u/%02u/%04u %02u:%02u", now.wMonth, now.wDay, now.wYear, now.wHour,
                     now.wMinute);
    SetDlgItemTextW(window, kMessageId, message.c_str());
    SetDlgItemTextW(window, kDescriptionId, description.c_str());
    SetDlgItemTextW(window, kTimeId, time);

    const bool show = code < kNoRequestCode && code != kHiddenCode && !message.empty();
    if (show == (IsWindowVisible(window) != FALSE)) return;
    if (show) {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(window, SW_SHOW);
        RemoveTaskbarTab(window);
        Announce(window, message.c_str());
        KeepHook(true);
    } else {
        ShowWindow(window, SW_HIDE);
        KeepHook(false);
        ReleaseLogo();
    }
}

// ------------------------------------------------------------------ the window

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kNotification:
            HandleRequest(window);
            return 0;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            DecodeLogo();  // at the first paint of each show, as the prompt does: after it is visible
            if (g_logo != nullptr) {
                Gdiplus::Graphics graphics(item->hDC);
                graphics.DrawImage(g_logo, static_cast<INT>(item->rcItem.left), static_cast<INT>(item->rcItem.top),
                                   static_cast<INT>(item->rcItem.right - item->rcItem.left),
                                   static_cast<INT>(item->rcItem.bottom - item->rcItem.top));
            }
            return TRUE;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    g_instance = instance;
    AppendStartLine();
    HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    MakeDpiAware();
    INITCOMMONCONTROLSEX commonControls = {sizeof(commonControls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&commonControls);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    HMODULE richEdit = LoadLibraryExW(L"MSFTEDIT.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    g_window = PromptLikeWindow::Create(instance, Procedure, L"VantrelBenchDesignFloor", L"Floor");
    RegisterSessionNotifications(g_window);
    HANDLE waiter = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Waiter, nullptr, 0, nullptr));
    PostMessageW(g_window, kNotification, 0, 0);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(g_window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KeepHook(false);
    ReleaseLogo();
    Gdiplus::GdiplusShutdown(gdiplusToken);
    FreeLibrary(richEdit);
    FreeLibrary(dbghelp);
    if (waiter != nullptr) CloseHandle(waiter);  // it ends with the process
    return 0;
}
