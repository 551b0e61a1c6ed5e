// A stand-in for the prompt's start-up and teardown around the IPC waiter, run as a process of its
// own by the waiter tests: the logger is deleted while the waiter would still be busy, and the
// exit code tells whether anything touched it afterwards.
//
//   waiter_teardown_child.exe LOGFOLDER
#include <windows.h>
#include <shellapi.h>

#include "AgentUiLogger.h"
#include "IpcWaiter.h"
#include "LogConfig.h"
#include "RegistryChannel.h"

namespace {

constexpr int kSetupFailed = 3;
HANDLE g_registered = nullptr;
void SignalRegistered() { SetEvent(g_registered); }

bool WriteCode(DWORD code) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentFlagKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool written = RegSetValueExW(key, kValueCode, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code),
                                        sizeof(code)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr || count != 2) return kSetupFailed;

    // Start-up: the logger first, on the heap, as the prompt makes it.
    auto* logger = new CAgentUiLogger;
    g_logger = logger;
    if (logger->Initialize() != 0 || SetLogFile(argv[1], L"VAgentUiLog.txt", true) != 0) return kSetupFailed;
    SetPatchLogFolder(argv[1]);
    LocalFree(argv);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantrelWaiterTeardownChild";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"child", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                          nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return kSetupFailed;

    g_registered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    IpcWaiterSeam::Registered = &SignalRegistered;
    LaunchIpcWaiter(window, WM_APP + 1);
    if (WaitForSingleObject(g_registered, 20000) != WAIT_OBJECT_0) return kSetupFailed;

    // The agent changes its flag: the waiter wakes and sits in its half-second pause when the
    // session ends.
    if (!WriteCode(GetTickCount())) return kSetupFailed;

    // Teardown in the prompt's order: the window is gone, the waiter is stopped, the logger is
    // shut down and deleted last.
    DestroyWindow(window);
    StopIpcWaiter();
    logger->Shutdown();
    delete logger;
    g_logger = nullptr;

    // A waiter that outlived the teardown would trace through the null logger within this second
    // and end the process with an access violation instead of 0.
    Sleep(1500);
    return 0;
}
