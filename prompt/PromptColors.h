// Every colour the prompt draws with, decided in one place: fixed colours that reach the WCAG
// contrast of 4.5:1 against what they are drawn on, or, while high contrast is on, the system's
// colours for the same purpose.
#pragma once

#include <windows.h>

namespace vprompt {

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

// True while the user has high contrast on (SPI_GETHIGHCONTRAST): read at the first colour asked
// for, then again only when the system announces a change (RepaintForNewColors), not with each
// colour of each paint.
bool HighContrastOn();
// Reads the setting again.
void RefreshHighContrast();
COLORREF ColorOf(PromptColor color);
// A brush of the colour, owned here (fixed colours) or by the system (high contrast): never deleted
// by the caller.
HBRUSH BrushOf(PromptColor color);
// The colours changed (WM_SYSCOLORCHANGE, a high-contrast switch): the setting is read again, the
// rich edits take their new format and the whole window, caption included, is painted again.
void RepaintForNewColors(HWND window);

// Test seam: where HighContrastOn reads the setting. Wine cannot switch high contrast on; only test
// programs assign it, then call RefreshHighContrast.
namespace HighContrastSeam {
extern BOOL(WINAPI* Query)(UINT action, UINT param, PVOID value, UINT winIni);
}

}  // namespace vprompt
