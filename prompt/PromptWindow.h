// Process entry helpers: the window class, the main window, the logo, the message loop's dispatch
// and the time zone statement.
#pragma once

#include <windows.h>

// One message of the loop: dialog-style keys for the main window first, then the usual dispatch.
void DispatchPromptMessage(MSG* message);
// The window's class name and its title, kept in g_dialog for the class, the window and the caption.
void NamePromptWindow();
void RegisterPromptWindowClass(HINSTANCE instance);
bool CreatePromptWindow(HINSTANCE instance);
bool LoadLogoImage(HINSTANCE instance);
namespace Utilities {
void OutputTimeZone();
}

// Test seam: where Utilities::OutputTimeZone reads the time zone (GetTimeZoneInformation).
// Only test programs assign it; nothing outside the process reaches it.
namespace TimeZoneSeam {
extern DWORD(WINAPI* Query)(LPTIME_ZONE_INFORMATION information);
}
