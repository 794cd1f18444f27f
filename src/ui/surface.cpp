// TEMPORARY stand-in until the full-screen session lands.
#include "ui/surface.h"

#include <cstdio>

namespace ui {

int runSurface(const Options& options) {
  std::fprintf(stderr, "korvane-tui: surface placeholder (workspace %s)\n", options.Workspace.c_str());
  return 0;
}

}  // namespace ui
