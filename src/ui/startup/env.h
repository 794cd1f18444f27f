#pragma once
#include <string>

namespace ui {

// The user's home folder: $HOME when set and not empty, else the password database's entry.
// Empty when neither is known.
std::string homeDir();

}  // namespace ui
