#include "DialogWindow.h"
// PLACEHOLDER: dialog layout and controls are being written (window issue).
DialogWindow g_dialog;
int64_t CreateDialogControls() { return 0; }
bool LayoutDialog(const int32_t*, bool) { return true; }
void PlaceOkButton(bool) {}
void PlaceDeferButton() {}
void UpdateTextSizes(HWND) {}
HWND CreateDeferTooltip() { return nullptr; }
int32_t QueryWindowDpi(HWND) { return 96; }
void GetNonClientMetricsForDpi(NONCLIENTMETRICSW*, int32_t) {}
BOOL EnableNonClientScaling(HWND) { return FALSE; }
void PaintLogo(const DRAWITEMSTRUCT*) {}
int ScaleForDpi(int v) { return v; }
