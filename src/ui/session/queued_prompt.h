#pragma once
// Text typed while a turn runs, for a runtime that cannot fold it into the turn: it waits on
// the surface, shown in one entry, and goes out as the next prompt when the turn ends. Esc and
// Ctrl+C drop it as they clear a draft.
#include <string>

#include "ui/session/model.h"

namespace ui {

// Enter during a turn: a prompt joins the queued text; a slash command goes out at once.
Cmd submitDuringTurn(Model& m, const std::string& text);
// Drops the queued text; false when there is none. `armQuit`: Ctrl+C's, so the next one leaves.
bool dropQueuedPrompt(Model& m, bool armQuit);
// Once no turn runs: the queued text as the next prompt (none when nothing waits).
Cmd sendQueuedPrompt(Model& m);

}  // namespace ui
