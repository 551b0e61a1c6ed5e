// A second prompt process, reduced to its logging: brings the logger up the real way, points it at
// a shared log, says it is ready, waits for the start signal and writes its numbered lines.
//   log_append_child.exe <folder> <writer id> <count> <ready semaphore> <start event>
// With the folder "-" it keeps the logs the logger chose itself, the user's own.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "AgentUiLogger.h"
#include "LogConfig.h"
#include "LogLineCheck.h"

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr || count != 6) return 2;
    const wchar_t* folder = argv[1];
    const int writer = _wtoi(argv[2]);
    const int lines = _wtoi(argv[3]);

    HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, argv[4]);
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (ready == nullptr || start == nullptr) return 3;

    CAgentUiLogger logger;
    if (logger.Initialize() != 0) return 4;
    if (wcscmp(folder, L"-") != 0) {
        if (SetLogFile(folder, vtest::kSharedLogName, true) != 0) return 5;
        SetPatchLogFolder(folder);
    }

    ReleaseSemaphore(ready, 1, nullptr);
    WaitForSingleObject(start, INFINITE);
    for (int line = 0; line < lines; ++line) {
        const std::wstring message = vtest::NumberedMessage(writer, line);
        logger.Trace(vtest::kNumberedToken, TraceInformation, L"%s", message.c_str());
    }
    logger.Shutdown();
    CloseHandle(start);
    CloseHandle(ready);
    LocalFree(argv);
    return 0;
}
