#include "ui/startup/env.h"

#include "core/home.h"

namespace ui {

// One notion of the home folder for the whole program: the session lock lives under it.
std::string homeDir() { return core::homeDir(); }

}  // namespace ui
