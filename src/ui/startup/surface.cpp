// The full-screen session: the model on the terminal loop until the user leaves.
#include "ui/startup/surface.h"

#include <cstdio>

#include "core/process.h"
#include "ui/session/model.h"

namespace ui {

int runSurface(const Options& options) {
  Model model = Model::create(options);
  tui::Program<Model> program(model);
  auto ran = program.run();
  // Whatever way the loop ended, and whoever still holds a bridge, no runtime outlives the
  // surface.
  core::killLiveChildren();
  if (!ran) {
    std::fprintf(stderr, "korvane-tui: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ui
