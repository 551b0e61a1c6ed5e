// The prompt's window made the way the program makes it at start-up (window globals, class,
// hidden window), for the test and benchmark programs that host the real window themselves.
#pragma once

#include <windows.h>

#include "DialogWindow.h"
#include "PromptWindow.h"

inline bool CreateProgramWindow() {
    g_dialog.cyBorder = GetSystemMetrics(SM_CYBORDER);
    g_dialog.cxBorder = GetSystemMetrics(SM_CXBORDER);
    g_dialog.cySize = GetSystemMetrics(SM_CYSIZE);
    NamePromptWindow();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterPromptWindowClass(instance);
    return CreatePromptWindow(instance);
}
