// What ties the prompt into the user's session: Alt+Tab, its taskbar button and the shutdown
// block reason while patching runs.
#include <windows.h>
#include <process.h>
#include <shobjidl.h>
#include <wtsapi32.h>

#include "AgentUiLogger.h"
#include "Countdown.h"
#include "CrashHandler.h"
#include "DialogWindow.h"
#include "SessionIntegration.h"
#include "PromptTexts.h"
#include "ScopedHandles.h"
#include "TerminalServices.h"

namespace vprompt {

namespace KeyboardHookSeam {
HHOOK(WINAPI* Install)(int, HOOKPROC, HINSTANCE, DWORD) = ::SetWindowsHookExW;
}  // namespace KeyboardHookSeam

namespace TaskbarTabSeam {
int (*Change)(HWND window, bool add) = SetTaskbarTab;
}  // namespace TaskbarTabSeam

namespace ShutdownBlockSeam {
BOOL(WINAPI* Create)(HWND, LPCWSTR) = nullptr;
BOOL(WINAPI* Destroy)(HWND) = nullptr;
}  // namespace ShutdownBlockSeam

namespace {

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

// The thread that owns the keyboard hook. Started and stopped by the UI thread only; the hook
// thread reads the stop event, which lives until it has ended, and writes only the hook.
struct KeyboardHookThread {
    UniqueHandle thread;
    UniqueHandle stop;
    DWORD id = 0;
    HINSTANCE instance = nullptr;
    // Written by the hook thread before it reports its installation, read by the UI thread once
    // the report has come.
    HHOOK volatile hook = nullptr;
};
KeyboardHookThread g_hookThread;

// The system calls a low-level hook through the message retrieval of the thread that installed
// it, so this thread does nothing but retrieve messages: the UI thread's pauses (the confirmation
// sleeps, a log rotation) can then never hold up a key press anywhere in the session, and the
// system never removes the hook for answering too late.
unsigned __stdcall KeyboardHookThreadMain(void*) {
    ReserveStackForCrashHandling();
    // The system hands this thread every key pressed in the session: its stack stays out of dumps.
    KeepThreadStackOutOfDumps(true);
    const HANDLE stop = g_hookThread.stop.get();
    HHOOK hook = KeyboardHookSeam::Install(WH_KEYBOARD_LL, AltTabKeyboardHook, g_hookThread.instance, 0);
    const DWORD error = hook != nullptr ? 0 : LastErrorOfFailure();
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_hookThread.hook), hook);
    // The UI thread learns the outcome through its queue; it never waits for this thread's start.
    PostMessageW(g_dialog.mainWindow, WM_KEYBOARD_HOOK_INSTALLED, GetCurrentThreadId(), error);
    if (hook == nullptr) {
        KeepThreadStackOutOfDumps(false);
        return 1;
    }

    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke != WAIT_OBJECT_0 + 1) break;  // stopped, or the wait itself failed
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    // Unhooked here, by its owner, before the thread ends and the UI thread goes on with teardown.
    if (!UnhookWindowsHookEx(hook)) {
        g_logger->Trace(L"06b", TraceError, L"Failed to remove the keyboard hook. Error: %u", LastErrorOfFailure());
    }
    KeepThreadStackOutOfDumps(false);
    return 0;
}

}  // namespace

// The system removes a low-level hook that answers too slowly, so the hook only notes the switch
// and leaves the taskbar's COM work to the window procedure. It runs on the hook's own thread:
// altTabActive is written only here, with interlocked writes, and read by the UI thread.
LRESULT CALLBACK AltTabKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        // Only the two fields tested are read, and nothing of the key is kept or passed on: a
        // copy would outlive the call in memory that a dump may hold.
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        if (!AltTabSwitchActive()) {
            if (wParam == WM_SYSKEYDOWN && key->vkCode == VK_TAB && (key->flags & kAltDownFlag) != 0 &&
                IsWindowVisible(g_dialog.mainWindow)) {
                InterlockedExchange(&g_dialog.altTabActive, 1);
                PostMessageW(g_dialog.mainWindow, WM_ALT_TAB_SWITCH, 1, 0);
            }
        } else if (wParam == WM_KEYUP && IsAltKey(key->vkCode)) {
            InterlockedExchange(&g_dialog.altTabActive, 0);
            PostMessageW(g_dialog.mainWindow, WM_ALT_TAB_SWITCH, 0, 0);
        }
    }
    // The hook only watches: every key goes on.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool AltTabSwitchActive() { return InterlockedCompareExchange(&g_dialog.altTabActive, 0, 0) != 0; }

DWORD StartKeyboardHook(HINSTANCE instance) {
    if (g_hookThread.thread.valid()) return 0;
    g_hookThread.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!g_hookThread.stop.valid()) return LastErrorOfFailure();
    g_hookThread.instance = instance;
    g_hookThread.hook = nullptr;
    unsigned id = 0;
    g_hookThread.thread.reset(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &KeyboardHookThreadMain, nullptr, 0, &id)));
    if (!g_hookThread.thread.valid()) {
        g_hookThread.stop.Close();
        return ERROR_NOT_ENOUGH_MEMORY;  // _beginthreadex reports through errno, not the last error
    }
    g_hookThread.id = id;
    return 0;
}

void KeyboardHookReported(DWORD thread, DWORD error) {
    // A refusal is logged even when the prompt hid before the report came.
    if (error != 0) g_logger->Trace(vantrel::statements::kKeyboardHookFailed);
    if (thread == 0 || thread != g_hookThread.id) return;  // from a thread stopped since
    if (error != 0) {
        StopKeyboardHook();  // the thread has ended or is ending: joined now, so a later show tries again
        return;
    }
    g_dialog.keyboardHook =
        static_cast<HHOOK>(InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_hookThread.hook),
                                                             nullptr, nullptr));
}

void StopKeyboardHook() {
    if (!g_hookThread.thread.valid()) return;
    SetEvent(g_hookThread.stop.get());
    WaitForSingleObject(g_hookThread.thread.get(), INFINITE);
    g_hookThread.thread.Close();
    g_hookThread.stop.Close();
    g_hookThread.id = 0;
    g_hookThread.hook = nullptr;
    g_dialog.keyboardHook = nullptr;
}

DWORD KeyboardHookThreadId() { return g_hookThread.id; }

void KeepKeyboardHookWhileShown(bool shown) {
    if (!shown) {
        StopKeyboardHook();
        // The Alt release that ends a switch may come while no hook watches.
        InterlockedExchange(&g_dialog.altTabActive, 0);
        return;
    }
    // Without the hook a minimized prompt is not reachable with Alt+Tab; it still does its work.
    // A thread that starts but cannot install the hook says so in its report.
    if (StartKeyboardHook(g_dialog.instance) != 0) {
        g_logger->Trace(vantrel::statements::kKeyboardHookFailed);
    }
}

void UnregisterSessionNotifications(HWND window) {
    if (!g_dialog.sessionNotificationsRegistered) return;
    TerminalServices::UnRegisterSessionNotification(window);
    g_dialog.sessionNotificationsRegistered = false;
}

int SetTaskbarTab(HWND window, bool add) {
    ComScope com;
    if (FAILED(com.Result())) {
        g_logger->Trace(L"4bh", TraceDebug, L"Failed to initialize COM. Error: %d", static_cast<int>(com.Result()));
        return 1;
    }
    ComReference<ITaskbarList> list;  // released on every path
    HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                                      reinterpret_cast<void**>(list.receive()));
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

void UpdateTaskbarTab() {
    HWND window = g_dialog.mainWindow;
    if (window == nullptr) return;
    const bool visible = IsWindowVisible(window) != FALSE;
    if (visible && (IsIconic(window) || AltTabSwitchActive())) {
        if (!g_dialog.taskbarTabAdded) {
            TaskbarTabSeam::Change(window, true);
            g_dialog.taskbarTabAdded = true;
        }
        return;
    }
    // A hidden window has no button: the shell removes its own, and only one added here is left.
    if (visible || g_dialog.taskbarTabAdded) {
        TaskbarTabSeam::Change(window, false);
        g_dialog.taskbarTabAdded = false;
    }
}

void DropTaskbarTab() {
    if (!g_dialog.taskbarTabAdded || g_dialog.mainWindow == nullptr) return;
    TaskbarTabSeam::Change(g_dialog.mainWindow, false);
    g_dialog.taskbarTabAdded = false;
}

void KeepShutdownBlockForRequest(bool blocksShutdown) {
    if (!blocksShutdown) {
        EndShutdownBlock();
        return;
    }
    // A reason that could not be created is tried again when the session is asked to end.
    if (g_dialog.shutdownBlocked == 0 && CreateShutdownBlockReason() == 0) g_dialog.shutdownBlocked = 1;
}

void EndShutdownBlock() {
    if (g_dialog.shutdownBlocked == 0) return;
    DestroyShutdownBlockReason();
    g_dialog.shutdownBlocked = 0;
}

DWORD CreateShutdownBlockReason() {
    const DWORD lookUp = LookUpUser32(&ShutdownBlockSeam::Create, "ShutdownBlockReasonCreate");
    if (lookUp != 0) return lookUp;
    return ShutdownBlockSeam::Create(g_dialog.mainWindow, PromptText(TextId::shutdownReason)) ? 0 : LastErrorOfFailure();
}

DWORD DestroyShutdownBlockReason() {
    const DWORD lookUp = LookUpUser32(&ShutdownBlockSeam::Destroy, "ShutdownBlockReasonDestroy");
    if (lookUp != 0) return lookUp;
    return ShutdownBlockSeam::Destroy(g_dialog.mainWindow) ? 0 : LastErrorOfFailure();
}

}  // namespace vprompt
