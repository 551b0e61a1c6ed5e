// Every colour the prompt draws with, decided in one place: fixed colours that reach the WCAG
// contrast of 4.5:1 against what they are drawn on, or, while high contrast is on, the system's
// colours for the same purpose.
#pragma once

#include <windows.h>

enum class PromptColor {
    text,              // the message, the countdown, the next-deferral view
    secondaryText,     // the description, the time stamp, the countdown's label
    background,        // the client area, the statics and the rich edits
    caption,           // the caption's bar
    captionText,       // the title and the minimize button's bar
    captionHover,      // the minimize button under the pointer
    captionHoverText,  // its bar then
    count
};

// True while the user has high contrast on (SPI_GETHIGHCONTRAST); asked each time, so a change
// shows with the next paint.
bool HighContrastOn();
COLORREF ColorOf(PromptColor color);
// A brush of the colour, owned here (fixed colours) or by the system (high contrast): never deleted
// by the caller.
HBRUSH BrushOf(PromptColor color);
// The colours changed (WM_SYSCOLORCHANGE, a high-contrast switch): the rich edits take their new
// format and the whole window, caption included, is painted again.
void RepaintForNewColors(HWND window);

// Test seam: where HighContrastOn reads the setting. Wine cannot switch high contrast on; only test
// programs assign it.
namespace HighContrastSeam {
extern BOOL(WINAPI* Query)(UINT action, UINT param, PVOID value, UINT winIni);
}
