// What ties the prompt into the user's session: Alt+Tab, its taskbar button and the shutdown
// block reason while patching runs.
#include <windows.h>
#include <shobjidl.h>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "DialogWindow.h"
#include "PromptHandlers.h"
#include "PromptState.h"

namespace ShutdownBlockSeam {
BOOL(WINAPI* Create)(HWND, LPCWSTR) = nullptr;
BOOL(WINAPI* Destroy)(HWND) = nullptr;
}  // namespace ShutdownBlockSeam

namespace {

constexpr wchar_t kShutdownBlockReason[] = L"Patching is in progress.";
constexpr DWORD kAltDownFlag = 0x20;  // LLKHF_ALTDOWN

// COM for the length of one taskbar call; uninitialised only when it was initialised here.
class ComScope {
public:
    ComScope() : result_(CoInitialize(nullptr)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// One reference to the shell's taskbar list, released on every path.
class TaskbarListRef {
public:
    TaskbarListRef() = default;
    TaskbarListRef(const TaskbarListRef&) = delete;
    TaskbarListRef& operator=(const TaskbarListRef&) = delete;
    ~TaskbarListRef() {
        if (list_ != nullptr) list_->Release();
    }
    void** Receive() { return reinterpret_cast<void**>(&list_); }
    ITaskbarList* operator->() const { return list_; }

private:
    ITaskbarList* list_ = nullptr;
};

// The error of a failed call; a failure that left no error code behind must not read as success.
DWORD LastErrorOfFailure() {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// Looks a user32 function up once; a missing one is looked for again at the next call.
template <typename Function>
DWORD LookUpUser32(Function* kept, const char* name) {
    if (*kept != nullptr) return 0;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return LastErrorOfFailure();
    FARPROC found = GetProcAddress(user32, name);
    if (found == nullptr) return LastErrorOfFailure();
    *kept = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
    return 0;
}

bool IsAltKey(DWORD vkCode) { return vkCode == VK_MENU || vkCode == VK_LMENU || vkCode == VK_RMENU; }

}  // namespace

// The system removes a low-level hook that answers too slowly, so the hook only notes the switch
// and leaves the taskbar's COM work to the window procedure.
LRESULT CALLBACK AltTabKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (g_dialog.altTabActive == 0) {
            if (wParam == WM_SYSKEYDOWN && key->vkCode == VK_TAB && (key->flags & kAltDownFlag) != 0 &&
                IsWindowVisible(g_dialog.mainWindow)) {
                g_dialog.altTabActive = 1;
                PostMessageW(g_dialog.mainWindow, WM_ALT_TAB_SWITCH, 1, 0);
            }
        } else if (wParam == WM_KEYUP && IsAltKey(key->vkCode)) {
            g_dialog.altTabActive = 0;
            PostMessageW(g_dialog.mainWindow, WM_ALT_TAB_SWITCH, 0, 0);
        }
    }
    // The hook only watches: every key goes on.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int SetTaskbarTab(HWND window, bool add) {
    ComScope com;
    if (FAILED(com.Result())) {
        g_logger->Trace(L"4bh", TraceDebug, L"Failed to initialize COM. Error: %d", static_cast<int>(com.Result()));
        return 1;
    }
    TaskbarListRef list;
    HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList, list.Receive());
    if (FAILED(result)) {
        g_logger->Trace(L"4bi", TraceDebug, L"Failed to create Taskbar List. Error: %d", static_cast<int>(result));
        return 1;
    }
    result = list->HrInit();
    if (FAILED(result)) {
        g_logger->Trace(L"4bj", TraceDebug, L"Failed to initialize Taskbar List. Error: %d", static_cast<int>(result));
        return 1;
    }
    if (add) {
        result = list->AddTab(window);
        if (FAILED(result)) {
            g_logger->Trace(L"4bm", TraceDebug, L"Failed to add item to Taskbar List. Error: %d",
                            static_cast<int>(result));
        }
    } else {
        result = list->DeleteTab(window);
        if (FAILED(result)) {
            g_logger->Trace(L"4bk", TraceDebug, L"Failed to remove item from taskbar list. Error: %d",
                            static_cast<int>(result));
        }
    }
    return 1;
}

void AddTaskbarTab() {
    // The restore interval of a minimized reboot countdown starts now.
    if (g_prompt.minimizeAllowed && g_prompt.minimizedAt == 0) g_prompt.minimizedAt = CurrentUtcFileTime();
    SetTaskbarTab(g_dialog.mainWindow, true);
}

void RemoveTaskbarTab() {
    if (g_prompt.minimizedByDefer && g_prompt.agentFlag == AgentFlag::rebootRequired) {
        // A deferred RebootRequired prompt that comes back offers "Minimize Window" instead of Defer.
        ShowWindow(g_dialog.deferButton, SW_HIDE);
        ShowWindow(g_dialog.minimizeWindowButton, SW_SHOW);
        PlaceOkButton(true);
    }
    g_prompt.minimizedAt = 0;
    g_prompt.minimizeAllowed = false;
    SetTaskbarTab(g_dialog.mainWindow, false);
}

DWORD CreateShutdownBlockReason() {
    const DWORD lookUp = LookUpUser32(&ShutdownBlockSeam::Create, "ShutdownBlockReasonCreate");
    if (lookUp != 0) return lookUp;
    return ShutdownBlockSeam::Create(g_dialog.mainWindow, kShutdownBlockReason) ? 0 : LastErrorOfFailure();
}

DWORD DestroyShutdownBlockReason() {
    const DWORD lookUp = LookUpUser32(&ShutdownBlockSeam::Destroy, "ShutdownBlockReasonDestroy");
    if (lookUp != 0) return lookUp;
    return ShutdownBlockSeam::Destroy(g_dialog.mainWindow) ? 0 : LastErrorOfFailure();
}
