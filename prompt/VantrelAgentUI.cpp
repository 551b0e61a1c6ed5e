// Process entry: start-up in its fixed order, the message loop, and teardown in its fixed order.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <wtsapi32.h>

#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <memory>
#include <new>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "IpcWaiter.h"
#include "PromptWindow.h"
#include "SessionIntegration.h"
#include "PromptController.h"
#include "ScopedHandles.h"
#include "SystemLibrary.h"
#include "TerminalServices.h"

#include <strsafe.h>

namespace vprompt {
namespace {

constexpr wchar_t kInstanceMutexName[] = L"Local\\VantrelAgentUI";
constexpr DWORD kCommonControlClasses = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;  // 0x40FF
constexpr BYTE kSessionNotificationMajorVersion = 6;
// Per-monitor awareness of the first version (the context value -3).
const DPI_AWARENESS_CONTEXT kPerMonitorAwareContext = DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
constexpr int kProcessPerMonitorDpiAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE

void MakeProcessDpiAware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    {
        SystemLibrary user32(L"user32.dll");
        auto setContext = user32.Find<SetContext>("SetProcessDpiAwarenessContext");
        if (setContext != nullptr && setContext(kPerMonitorAwareContext)) return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    SystemLibrary shcore(L"shcore.dll");
    auto setAwareness = shcore.Find<SetAwareness>("SetProcessDpiAwareness");
    if (setAwareness != nullptr) setAwareness(kProcessPerMonitorDpiAware);  // result ignored
}

bool SessionNotificationsAvailable() {
    // GetVersion is what decides it: 6.0 (Vista) introduced session notifications.
#ifdef _MSC_VER
#pragma warning(suppress : 4996)  // GetVersion is deprecated, and still the test the prompt makes
#endif
    const DWORD version = GetVersion();
    const BYTE major = LOBYTE(LOWORD(version));
    return major >= kSessionNotificationMajorVersion;
}

// Everything start-up acquired that teardown gives back.
struct StartupResources {
    UniqueHandle instanceMutex;
    ULONG_PTR gdiplusToken = 0;
    bool gdiplusStarted = false;
};

int PumpMessages() {
    MSG message = {};
    for (;;) {
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0 || result == -1) break;
        DispatchPromptMessage(&message);
    }
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}

void Teardown(StartupResources& resources) {
    // The waiter thread posts to the window and traces; it ends before anything it uses goes.
    StopIpcWaiter();
    // Normally given back in WM_DESTROY; a start-up that stopped before the loop left the window.
    UnregisterSessionNotifications(g_dialog.mainWindow);
    // GDI+ objects go before GDI+ itself.
    ReleaseProgramLogo();
    if (resources.gdiplusStarted) Gdiplus::GdiplusShutdown(resources.gdiplusToken);
    // A second instance does not own the mutex: its release fails and changes nothing.
    if (resources.instanceMutex.valid()) ReleaseMutex(resources.instanceMutex.get());
    // The hook's thread removes the hook and ends before the logger it may trace to goes.
    StopKeyboardHook();
    FreeRichEditLibrary();
    if (g_logger != nullptr) {
        g_logger->Shutdown();
        delete g_logger;
        g_logger = nullptr;
    }
}

// Start-up up to the message loop; false when the process is to end at once.
bool Startup(HINSTANCE instance, StartupResources& resources) {
    CAgentUiLogger* logger = new (std::nothrow) CAgentUiLogger();
    if (logger == nullptr) return false;
    g_logger = logger;
    if (logger->Initialize() != 0) return false;  // nothing can be traced yet

    HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    const DWORD mutexError = GetLastError();
    resources.instanceMutex.reset(mutex);
    if (!resources.instanceMutex.valid()) {
        // ERROR_INVALID_HANDLE: the name belongs to an object of another type; ends silently.
        if (mutexError != ERROR_INVALID_HANDLE) g_logger->Trace(L"02w", TraceError, L"Failed to create UI mutex.");
        return false;
    }
    if (mutexError == ERROR_ALREADY_EXISTS) return false;  // another instance runs in this session

    // Read while the process is not yet DPI aware: 96-DPI values, scaled by the layout.
    g_dialog.cyBorder = GetSystemMetrics(SM_CYBORDER);
    g_dialog.cxBorder = GetSystemMetrics(SM_CXBORDER);
    g_dialog.cySize = GetSystemMetrics(SM_CYSIZE);

    MakeProcessDpiAware();

    INITCOMMONCONTROLSEX commonControls = {};
    commonControls.dwSize = sizeof(commonControls);
    commonControls.dwICC = kCommonControlClasses;
    InitCommonControlsEx(&commonControls);

    Gdiplus::GdiplusStartupInput gdiplusInput;  // version 1, background thread, external codecs
    resources.gdiplusStarted =
        Gdiplus::GdiplusStartup(&resources.gdiplusToken, &gdiplusInput, nullptr) == Gdiplus::Ok;

    g_logger->Trace(L"02x", TraceDebug, L"applicationState = ApplicationState::hide");

    NamePromptWindow();

    RegisterPromptWindowClass(instance);
    if (!CreatePromptWindow(instance)) return false;

    if (SessionNotificationsAvailable()) {
        g_dialog.sessionNotificationsRegistered =
            TerminalServices::RegisterSessionNotification(g_dialog.mainWindow, NOTIFY_FOR_THIS_SESSION) != FALSE;
        if (!g_dialog.sessionNotificationsRegistered) {
            g_logger->Trace(L"02y", TraceWarning, L"Unable to enable session notification for UI.");
        }
    }

    Utilities::OutputTimeZone();

    if (!vprompt::Controller().ReserveTexts()) {
        g_logger->Trace(L"02z", TraceError, L"Failed to allocate memory for registry data (message/description)");
        return false;
    }

    LaunchIpcWaiter(g_dialog.mainWindow, WM_AGENT_NOTIFICATION);
    // A request the agent wrote before the prompt started is read once, as if it had just changed.
    PostMessageW(g_dialog.mainWindow, WM_AGENT_NOTIFICATION, 0, 0);
    return true;
}

}  // namespace
}  // namespace vprompt

// The command line and the show command are ignored: the program takes no arguments.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // No DLL loaded by name comes from the program's folder or the current folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    vprompt::StartupResources resources;
    int exitCode = 0;
    if (vprompt::Startup(instance, resources)) exitCode = vprompt::PumpMessages();
    vprompt::Teardown(resources);
    return exitCode;
}
