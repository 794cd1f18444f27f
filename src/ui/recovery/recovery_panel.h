#pragma once
// Drawing of the recovery panel and of the blurred screen behind it.
#include <chrono>
#include <string>
#include <string_view>

#include "core/recovery.h"
#include "ui/recovery/recovery_state.h"

namespace ui {

// The panel's box for a W×H screen; empty when the panel is closed.
std::string renderRecoveryPanel(const RecoveryState& state, int w, int h);
std::string stageIcon(core::StageState state, int spin);
std::string blurScreen(std::string_view screen);
std::string blurLine(std::string_view line);
std::string stripANSI(std::string_view text);
// A duration in the compact unit form: "400ms", "1.6s", "10s", "1m5s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace ui
