// Process entry helpers: the window class, the main window, the logo, the message loop's dispatch
// and the time zone statement.
#pragma once

#include <windows.h>

namespace Gdiplus {
class Image;
}  // namespace Gdiplus

namespace vprompt {

// One message of the loop: dialog-style keys for the main window first, then the usual dispatch.
void DispatchPromptMessage(MSG* message);
// The window's class name and its title, kept in g_dialog for the class, the window and the caption.
void NamePromptWindow();
void RegisterPromptWindowClass(HINSTANCE instance);
bool CreatePromptWindow(HINSTANCE instance);
// Decodes the program's logo into g_dialog.logoImage, kept to the end of the process.
bool LoadLogoImage(HINSTANCE instance);
// What the logo control paints: g_dialog.logoImage when set, otherwise the program's own logo,
// decoded from g_dialog.instance on first need. Null when there is none.
Gdiplus::Image* LogoForPainting();
bool ProgramLogoDecoded();
// Gives the program's decoded logo back; a hidden prompt does not paint it.
void ReleaseProgramLogo();
namespace Utilities {
void OutputTimeZone();
}

// Test seam: where Utilities::OutputTimeZone reads the time zone (GetTimeZoneInformation).
// Only test programs assign it; nothing outside the process reaches it.
namespace TimeZoneSeam {
extern DWORD(WINAPI* Query)(LPTIME_ZONE_INFORMATION information);
}

}  // namespace vprompt
