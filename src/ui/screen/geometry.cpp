// How the terminal's cells are divided between header, rail, body, composer and footer.
#include <algorithm>

#include "ui/session/model.h"

namespace ui {

int Model::inputHeight() const { return screen.height < 16 ? 1 : (screen.height < 22 ? 2 : 3); }
int Model::railRows() const { return screen.height < 14 ? 0 : (screen.width >= 94 ? 1 : 2); }
// At 100×24 with no search or mention rows this is 1 + 3 + 8 = 12, leaving 12 stream rows and a
// body of 13.
int Model::chrome() const {
  return railRows() + inputHeight() + 8 + (searchRowOpen() ? 1 : 0) + mentionRows();
}
int Model::streamRows() const { return std::max(screen.height - chrome(), 1); }
int Model::bodyHeight() const { return streamRows() + 1; }
int Model::sidebarWidth() const { return std::clamp(screen.width / 5, 24, 30); }
// From 94 columns on, the same limit as in railRows, the sidebar and 3 more columns come off: 94 -
// 24 - 3 = 67.
int Model::streamWidth() const {
  return screen.width >= 94 ? std::max(screen.width - sidebarWidth() - 3, 30)
                            : std::max(screen.width - 2, 24);
}
bool Model::tooSmall() const { return screen.width < 24 || screen.height < 10; }
int Model::helpRows() const { return std::clamp(screen.height - 24, 3, 20); }

}  // namespace ui
