#pragma once
// Nudging the user when the agent waits for them while the window has no focus: the bell and
// a desktop notification (OSC 9, or OSC 777 where the terminal wants that form).
#include <string>
#include <string_view>

#include "ui/base/settings.h"

namespace ui {

// Runtime text as a desktop notification may carry it: no escapes, no controls, no bidi or
// zero-width format characters, one line of at most `chars` characters (cut with "…").
std::string notificationLabel(std::string_view text, int chars);

// The notification texts.
std::string approvalNudge(std::string_view tool);
std::string questionNudge(std::string_view question);
inline constexpr std::string_view kTurnFinishedNudge = "korvane: turn finished";

// The bytes for the terminal: the bell, then (mode Auto) the notification; empty when off.
// `text` is one of the texts above ("korvane: " and the rest).
std::string nudgeBytes(NotifyMode mode, bool osc777, std::string_view text);

}  // namespace ui
