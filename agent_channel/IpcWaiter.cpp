#include "IpcWaiter.h"

#include <process.h>

#include <cstdint>
#include <utility>

#include "AgentUiLogger.h"
#include "CrashHandler.h"
#include "RegistryChannel.h"
#include "ScopedHandles.h"

namespace {

constexpr DWORD kMissingKeyRetryMs = 200;
// The agent writes "Code" and then its parameters: the post waits for them to land.
constexpr DWORD kPostDelayMs = 500;
// With the key missing, one statement per 301 failed opens (about one a minute), not one per try.
constexpr uint32_t kSilentMissingKeyRetries = 300;

// Launch and stop run on the UI thread. The waiter reads g_stopEvent, which is created before the
// thread starts and closed only after the thread has ended.
UniqueHandle g_waiterThread;
UniqueHandle g_stopEvent;
// Where each change is posted; set before the thread starts.
HWND g_notifiedWindow = nullptr;
UINT g_notificationMessage = 0;
// Created by the launch and handed to the loop, which resets and closes it when it ends.
HANDLE g_notificationEvent = nullptr;

// The loop's notification event: reset and closed on every way out of the loop.
class NotificationEvent {
public:
    explicit NotificationEvent(HANDLE event) : event_(event) {}
    ~NotificationEvent() {
        if (event_.valid()) ResetEvent(event_.get());
    }
    HANDLE Get() const { return event_.get(); }

private:
    UniqueHandle event_;
};

// A pause that a stop cuts short. True when the waiter is to stop.
bool PauseUnlessStopped(DWORD milliseconds) {
    return WaitForSingleObject(g_stopEvent.get(), milliseconds) != WAIT_TIMEOUT;
}

unsigned __stdcall IpcWaiterThread(void*) {
    ReserveStackForCrashHandling();
    const DWORD result = WaitForRegistryNotifications();
    if (result != ERROR_SUCCESS) {
        g_logger->Trace(L"00i", TraceError, L"Failure in function that waits for registry notifications");
    }
    return result;
}

}  // namespace

namespace IpcWaiterSeam {
void (*Registered)() = nullptr;
void (*KeyMissing)() = nullptr;
DWORD RetryPauseMs = kMissingKeyRetryMs;
}  // namespace IpcWaiterSeam

void LaunchIpcWaiter(HWND window, UINT message) {
    g_logger->Trace(L"00j", TraceVerbose, L"Launching UI IPC Waiter.");
    if (g_waiterThread.valid()) {
        g_logger->Trace(L"00k", TraceError, L"Unexpected: the thread handle for the IPC wait routine is not NULL");
        return;
    }
    g_notifiedWindow = window;
    g_notificationMessage = message;
    // A failure to create the notification event shows up as a failed registration in the loop.
    g_notificationEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Without a stop event teardown could never end the thread: better no waiter than one that
    // outlives the logger.
    uintptr_t thread = 0;
    if (g_stopEvent.valid()) thread = _beginthreadex(nullptr, 0, &IpcWaiterThread, nullptr, 0, nullptr);
    if (thread == 0) {
        g_logger->Trace(L"00m", TraceError, L"Failed to create the IPC waiter thread");
        NotificationEvent unused(std::exchange(g_notificationEvent, nullptr));
        g_stopEvent.Close();
        return;
    }
    g_waiterThread.reset(reinterpret_cast<HANDLE>(thread));
}

void StopIpcWaiter() {
    if (!g_waiterThread.valid()) return;
    SetEvent(g_stopEvent.get());
    WaitForSingleObject(g_waiterThread.get(), INFINITE);
    g_waiterThread.Close();
    g_stopEvent.Close();
}

DWORD WaitForRegistryNotifications() {
    NotificationEvent notification(std::exchange(g_notificationEvent, nullptr));
    uint32_t missingKeyFailures = 0;  // over the whole life of the thread, never reset by an open

    for (;;) {
        // Opened anew on every pass: a key the agent deleted and created again is watched again.
        RegistryKey flagKey;
        const LSTATUS opened = flagKey.OpenMachineKey(kAgentFlagKey, KEY_NOTIFY);
        if (opened == ERROR_FILE_NOT_FOUND) {
            if (missingKeyFailures < kSilentMissingKeyRetries) {
                ++missingKeyFailures;
            } else {
                g_logger->Trace(L"00c", TraceInformation,
                                L"Could not open registry notification key, will wait and try again");
                missingKeyFailures = 0;
            }
            if (IpcWaiterSeam::KeyMissing != nullptr) IpcWaiterSeam::KeyMissing();
            if (PauseUnlessStopped(IpcWaiterSeam::RetryPauseMs)) return ERROR_SUCCESS;
            continue;
        }
        if (opened != ERROR_SUCCESS) {
            g_logger->Trace(L"00d", TraceError, L"Failure in function that waits for registry notifications");
            return opened;
        }

        // Closing the previous pass's key may have signalled the event: the wait below must see
        // only a change that this registration reports, so one change gives exactly one post.
        ResetEvent(notification.Get());
        const LSTATUS registered =
            RegNotifyChangeKeyValue(flagKey.Get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, notification.Get(), TRUE);
        if (registered != ERROR_SUCCESS) {
            g_logger->Trace(L"00e", TraceError,
                            L"Failed wait on registry key when attempting to wait for registry notifications");
            return registered;
        }
        if (IpcWaiterSeam::Registered != nullptr) IpcWaiterSeam::Registered();

        const HANDLE waits[] = {notification.Get(), g_stopEvent.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) return ERROR_SUCCESS;
        if (woke != WAIT_OBJECT_0) {
            const DWORD error = woke == WAIT_FAILED ? GetLastError() : woke;
            g_logger->Trace(L"00f", TraceError,
                            L"Failed executing wait call when attempting to wait for registry notifications");
            return error != ERROR_SUCCESS ? error : woke;
        }

        if (PauseUnlessStopped(kPostDelayMs)) return ERROR_SUCCESS;
        PostMessageW(g_notifiedWindow, g_notificationMessage, 0, 0);
        g_logger->Trace(L"00h", TraceInformation, L"PostMessage - registry notification");
    }
}
