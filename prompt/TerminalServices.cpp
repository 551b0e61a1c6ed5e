#include "TerminalServices.h"

#include "SystemLibrary.h"

namespace vprompt {

namespace {

// The DLL and its four functions, looked up once and kept to the end of the process: a session
// notification registered through the DLL is given back through it at teardown.
struct Functions {
    SystemLibrary library{L"wtsapi32.dll"};
    decltype(&WTSRegisterSessionNotification) registerNotification =
        library.Find<decltype(&WTSRegisterSessionNotification)>("WTSRegisterSessionNotification");
    decltype(&WTSUnRegisterSessionNotification) unregisterNotification =
        library.Find<decltype(&WTSUnRegisterSessionNotification)>("WTSUnRegisterSessionNotification");
    decltype(&WTSQuerySessionInformationW) querySession =
        library.Find<decltype(&WTSQuerySessionInformationW)>("WTSQuerySessionInformationW");
    decltype(&WTSFreeMemory) freeMemory = library.Find<decltype(&WTSFreeMemory)>("WTSFreeMemory");
};

const Functions& Loaded() {
    static const Functions functions;
    return functions;
}

BOOL Missing() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

}  // namespace

namespace TerminalServices {

BOOL RegisterSessionNotification(HWND window, DWORD flags) {
    const auto call = Loaded().registerNotification;
    return call != nullptr ? call(window, flags) : Missing();
}

BOOL UnRegisterSessionNotification(HWND window) {
    const auto call = Loaded().unregisterNotification;
    return call != nullptr ? call(window) : Missing();
}

BOOL QuerySessionInformation(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer, DWORD* bytes) {
    const auto call = Loaded().querySession;
    return call != nullptr ? call(server, sessionId, infoClass, buffer, bytes) : Missing();
}

void FreeMemory(void* memory) {
    const auto call = Loaded().freeMemory;
    if (call != nullptr) call(memory);
}

}  // namespace TerminalServices

}  // namespace vprompt
