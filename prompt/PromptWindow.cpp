#include "DialogWindow.h"
#include "PromptHandlers.h"
// PLACEHOLDER: window class, main window, logo and time zone (foundation issue).
void RegisterPromptWindowClass(HINSTANCE) {}
bool CreatePromptWindow(HINSTANCE) { return false; }
bool LoadLogoImage(HINSTANCE) { return false; }
namespace Utilities { void OutputTimeZone() {} }
