// The main window's procedure.
#pragma once

#include <windows.h>

namespace vprompt {

LRESULT CALLBACK PromptWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vprompt
