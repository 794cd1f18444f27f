// The help overlay's box stays whole at every height: the key rows added after the first ten
// give way before its counter, the blank line under it or its keys line.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "tui/text.h"

namespace {

class HelpBox : public ModelFixture {};

TEST_F(HelpBox, TheAddedKeyRowsGiveWayFirst) {
  const struct {
    int height;
    bool addedKeys;  // the last key row ("F2", "Ctrl+G"; "Ctrl+G", "Click" with the picker commands) shows
    const char* counter;
    bool pickerCommands = false;  // the rows of the picker commands follow the keys
  } cases[] = {{40, false, "1–16 of 30"},       {44, false, "1–20 of 30"},
               {48, true, "1–20 of 30"},        {40, false, "1–16 of 30", true},
               {44, false, "1–20 of 30", true}, {48, true, "1–20 of 30", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    SCOPED_TRACE(c.pickerCommands);
    m.screen.height = c.height;
    m.overlay = ui::Overlay{};
    m.overlay.kind = ui::OverlayKind::Help;
    m.overlay.pickerCommands = c.pickerCommands;
    for (int i = 0; i < 30; ++i)
      m.overlay.items.push_back(core::ListItem{"/cmd" + std::to_string(i), "", "", false, false, ""});
    m.layout();
    const std::string screen = tui::stripEscapes(m.view().content);
    std::vector<std::string> lines;
    for (auto l : tui::splitLines(screen)) lines.emplace_back(l);
    ASSERT_EQ(static_cast<int>(lines.size()), c.height);
    int counter = -1, keysLine = -1, top = -1;
    for (int y = 0; y < c.height; ++y) {
      const std::string& l = lines[static_cast<std::size_t>(y)];
      if (l.find("COMMANDS & KEYS") != std::string::npos) top = y;
      if (l.find(c.counter) != std::string::npos) counter = y;
      if (l.find("↑↓ move · Enter insert · type to filter · Esc close") != std::string::npos) keysLine = y;
    }
    ASSERT_GE(top, 0);
    ASSERT_GT(counter, top) << "no counter";
    EXPECT_EQ(keysLine, counter + 2) << "the blank line under the counter is gone";
    ASSERT_LT(keysLine + 2, c.height);
    EXPECT_NE(lines[static_cast<std::size_t>(keysLine + 2)].find("╰"), std::string::npos)
        << "no bottom border";
    EXPECT_EQ(screen.find("Ctrl+G") != std::string::npos, c.addedKeys);
    EXPECT_EQ(lines[static_cast<std::size_t>(top + 2)].find("more in a taller window") == std::string::npos,
              c.addedKeys);
  }
}

}  // namespace
