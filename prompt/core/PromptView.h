// What the window shows for a state: a pure function, so what each request shows is decided and
// tested without a window. The window side applies a view (ViewApply.cpp) and reads it where a
// paint or a layout needs to know what is shown; it never reads the state itself.
#pragma once

#include <cstdint>
#include <string>

#include "PromptCore.h"

namespace vprompt {

enum class Button : uint8_t { ok, defer };

struct View {
    AgentFlag flag = AgentFlag::none;
    bool window = false;
    // The controls shown.
    bool ok = false;
    bool defer = false;
    bool minimizeWindow = false;
    bool rebootCountdown = false;  // with its label
    bool timestamp = false;
    bool nextDeferral = false;
    // The buttons' texts: deferText deferCount is "Defer [n]" with n = deferments.
    TextId okText = TextId::none;
    TextId deferText = TextId::none;
    uint32_t deferments = 0;
    // OK's place and width: alone (centred), wide, beside the countdown, or beside "Minimize
    // Window" where that stands in for Defer.
    OkPlace okPlace = OkPlace::besideDefer;
    bool okAlone = false;
    bool wideOk = false;
    bool minimizeWindowForDefer = false;
    // The button Enter presses, drawn as the default: Defer where it is shown, OK otherwise.
    Button defaultButton = Button::ok;
    // The caption's own minimize button.
    bool captionMinimize = false;
    // The buttons' texts and the focus are set only in the session with the active console; in
    // another the controls show with the texts they have.
    bool answering = false;
    // The administrator's texts.
    std::wstring message;
    std::wstring description;
    // The reboot countdown: its deadline and its form (kShortCountdownFormat or kLongCountdownFormat,
    // 0 before the first countdown).
    uint64_t rebootDeadline = 0;
    int32_t countdownFormat = 0;
    // The session's end is held while the request runs.
    bool blocksShutdown = false;
};

// Bit 0 of the deployment flags lets the caption's minimize button show.
constexpr uint64_t kCaptionMinimizeFlag = 1;

View ViewOf(const PromptState& state);

}  // namespace vprompt
