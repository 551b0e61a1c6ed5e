// The only code that shows, hides or re-texts the prompt's controls: a view applied in one pass.
#include <windows.h>

#include <string>

#include "AgentUiLogger.h"
#include "DialogWindow.h"
#include "PromptTexts.h"
#include "PromptView.h"

namespace vprompt {

namespace {

// "Defer [n]" with the deferments left: the longest translation with a ten-digit count.
constexpr size_t kDeferButtonTextChars = 50;

bool Shown(HWND control) { return control != nullptr && (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

void Show(HWND control, bool show) {
    if (control != nullptr && Shown(control) != show) ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// A button's text only where it changed: a new text makes the button measure and paint again.
void SetText(HWND control, const wchar_t* text) {
    if (control != nullptr && ControlText(control) != text) SetWindowTextW(control, text);
}

void SetAdministratorText(HWND richEdit, const std::wstring& text) {
    if (richEdit != nullptr && ControlText(richEdit) != text) ShowAdministratorText(richEdit, text.c_str());
}

void SetDeferText(const vprompt::View& view) {
    if (view.deferText != vprompt::TextId::deferCount) {
        SetText(g_dialog.deferButton, PromptText(view.deferText));
        return;
    }
    wchar_t text[kDeferButtonTextChars] = {};
    if (FormatPromptText(text, kDeferButtonTextChars, vprompt::TextId::deferCount, {view.deferments}) != 0) {
        g_logger->Trace(L"9hz", TraceError, L"Failed to print to string, insufficient buffer");
        return;
    }
    SetText(g_dialog.deferButton, text);
}

}  // namespace

void ApplyView(const View& view) {
    HWND window = g_dialog.mainWindow;
    // The texts first, so that the window never shows the texts of the request before.
    if (view.answering && view.ok) SetText(g_dialog.okButton, PromptText(view.okText));
    if (view.answering && view.defer) SetDeferText(view);
    SetAdministratorText(g_dialog.messageControl, view.message);
    SetAdministratorText(g_dialog.descriptionControl, view.description);

    Show(g_dialog.okButton, view.ok);
    Show(g_dialog.deferButton, view.defer);
    Show(g_dialog.minimizeWindowButton, view.minimizeWindow);
    Show(g_dialog.rebootCountdownControl, view.rebootCountdown);
    Show(g_dialog.rebootCountdownLabel, view.rebootCountdown);
    Show(g_dialog.timestampControl, view.timestamp);
    Show(g_dialog.nextDeferralControl, view.nextDeferral);
    MarkDefaultButton();
    if (view.window) {
        if (view.ok) PlaceOkButton();
        if (view.defer) PlaceDeferButton();
    }
    // "Minimize Window" in place of Defer brings the caption's own minimize button back.
    if (view.minimizeWindowForDefer && window != nullptr) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
    }

    if (window != nullptr && (IsWindowVisible(window) != FALSE) != view.window) {
        ShowWindow(window, view.window ? SW_SHOW : SW_HIDE);
    }
    if (view.answering) FocusDefaultButton();
}

}  // namespace vprompt
