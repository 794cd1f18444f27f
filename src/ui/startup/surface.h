#pragma once
// The full-screen session: builds the model from the options, runs the terminal loop until
// the user leaves, and returns the process exit status (0, or 1 after printing
// "korvane-tui: <error>" when the terminal runtime failed).
#include "ui/base/options.h"

namespace ui {

int runSurface(const Options& options);

}  // namespace ui
