// The full-screen session: the model on the terminal loop until the user leaves.
#include "ui/startup/surface.h"

#include <cstdio>

#include "core/process.h"
#include "core/subtree.h"
#include "ui/session/model.h"

namespace ui {

int runSurface(const Options& options) {
  // What a runtime starts stays this program's to end, even once it has left the runtime's group
  // and session. Without it (an old kernel), only the runtime's group is ended.
  (void)core::becomeSubreaper();
  Model model = Model::create(options);
  tui::Program<Model> program(model);
  auto ran = program.run();
  // Whatever way the loop ended, and whoever still holds a bridge, no runtime outlives the
  // surface.
  core::killLiveChildren();
  // Then what the runtimes left, by their tree tags: not every orphan, since a clipboard program
  // that stays to serve what was copied must outlive the surface.
  core::endTagged(core::anyTreeTag(), core::kTreeGrace);
  if (!ran) {
    std::fprintf(stderr, "korvane-tui: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace ui
