#pragma once
// Editing a one-row query (the find prompt, the history search) with keys.
#include <string>

#include "tui/messages.h"

namespace ui {

// Typed text a one-row query takes: printable, no control or Alt chord.
bool typedText(const tui::KeyMsg& key);
// Drops the query's last character (all its UTF-8 bytes).
void dropLastChar(std::string& s);

}  // namespace ui
