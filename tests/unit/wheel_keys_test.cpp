// With the mouse released, a burst of arrows or Ctrl+Y / Ctrl+E in one read is the terminal's
// wheel: it scrolls the stream; the same keys typed one at a time keep their own meaning.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "ui/input/wheel_keys.h"

namespace {

TEST(WheelKeys, BurstClassifier) {
  const struct {
    const char* key;
    int burst;
    std::optional<int> lines;
  } cases[] = {
      {"up", 1, std::nullopt},
      {"up", 2, std::nullopt},
      {"up", 3, -1},
      {"down", 5, 1},
      {"ctrl+y", 3, -1},
      {"ctrl+e", 4, 1},
      {"ctrl+y", 1, std::nullopt},
      {"a", 8, std::nullopt},
      {"left", 6, std::nullopt},
      {"pgup", 3, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::wheelBurstScroll(c.key, c.burst), c.lines) << c.key << " x" << c.burst;
}

class WheelBurst : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    for (int i = 0; i < 200; ++i) m.script->addNotice("line " + std::to_string(i), "info");
    m.composer.history = {"older prompt", "last prompt"};
    m.refresh();
    m.screen.stream.gotoBottom();
  }
  void keys(const std::string& name, int n, bool oneRead) {
    for (int i = 0; i < n; ++i) {
      tui::KeyMsg k{name, ""};
      k.burst = oneRead ? n : 1;
      (void)m.update(ui::Msg{k});
    }
  }
};

TEST_F(WheelBurst, ScrollsTheStreamOnlyWhileTheMouseIsReleased) {
  const struct {
    const char* name;
    bool released, oneRead;
    const char* key;
    int scrolled;        // lines the stream moved up
    const char* prompt;  // the composer afterwards
  } cases[] = {
      {"wheel up as arrows", true, true, "up", 3, ""},
      {"arrows typed one by one recall history", true, false, "up", 0, "older prompt"},
      {"wheel up as Ctrl+Y (st)", true, true, "ctrl+y", 3, ""},
      {"mouse held: arrows keep their meaning", false, true, "up", 0, "older prompt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    m.mouseReleased = c.released;
    const int bottom = m.screen.stream.yOffset();
    keys(c.key, 3, c.oneRead);
    EXPECT_EQ(bottom - m.screen.stream.yOffset(), c.scrolled);
    if (std::string(c.key) == "up") {
      EXPECT_EQ(m.composer.input.value(), c.prompt);
    }
    EXPECT_FALSE(m.copying);
  }
}

}  // namespace
