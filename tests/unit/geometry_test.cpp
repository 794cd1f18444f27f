/*
 * Checks the screen layout at many terminal sizes, first as numbers and then as drawn text. A
 * model gets its size either directly through the helper below, which sets the fields and calls
 * layout, or through update with a resize message, as in the last test. After that the tests read
 * the computed rows and columns, or draw with view and measure the result in lines and cells.
 */
#include <gtest/gtest.h>

#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace {

ui::Model sized(int w, int h) {
  // The last part of this folder path, "ws", is what the window title test expects to see.
  ui::Model m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  m.screen.width = w;
  m.screen.height = h;
  m.layout();
  return m;
}

TEST(Geometry, Table) {
  struct Case {
    int W, H;
    int inputHeight, railRows, chrome, streamRows, bodyHeight, streamWidth, viewportW, editorW;
    bool sidebar, tooSmall;
  } cases[] = {
      {120, 40, 3, 1, 12, 28, 29, 93, 89, 114, true, false},
      {93, 30, 3, 2, 13, 17, 18, 91, 87, 87, false, false},
      {200, 40, 3, 1, 12, 28, 29, 167, 163, 194, true, false},
      {24, 10, 1, 0, 9, 1, 2, 24, 20, 18, false, false},
      {94, 14, 1, 1, 10, 4, 5, 67, 63, 88, true, false},
      {80, 24, 3, 2, 13, 11, 12, 78, 74, 74, false, false},
      {23, 10, 1, 0, 9, 1, 2, 24, 20, 17, false, true},
      {80, 9, 1, 0, 9, 1, 2, 78, 74, 74, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    const ui::Model m = sized(c.W, c.H);
    EXPECT_EQ(m.inputHeight(), c.inputHeight);
    EXPECT_EQ(m.railRows(), c.railRows);
    EXPECT_EQ(m.chrome(), c.chrome);
    EXPECT_EQ(m.streamRows(), c.streamRows);
    EXPECT_EQ(m.bodyHeight(), c.bodyHeight);
    EXPECT_EQ(m.streamWidth(), c.streamWidth);
    EXPECT_EQ(m.screen.stream.width(), c.viewportW);
    EXPECT_EQ(m.screen.stream.height(), c.streamRows);
    EXPECT_EQ(m.composer.input.width(), c.editorW);
    EXPECT_EQ(m.tooSmall(), c.tooSmall);
    // Below 24 x 10 a short message replaces the layout, so the line count need not equal H.
    if (!c.tooSmall) {
      // The whole screen is exactly H lines, none wider than W.
      const std::string screen = m.view().content;
      EXPECT_EQ(tui::splitLines(screen).size(), static_cast<std::size_t>(c.H)) << screen;
      EXPECT_LE(tui::width(screen), c.W);
    }
  }
  EXPECT_EQ(sized(120, 40).sidebarWidth(), 24);
  EXPECT_EQ(sized(200, 40).sidebarWidth(), 30);
}

TEST(Geometry, StartingAndTooSmallScreens) {
  ui::Model m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  // No size has been set and layout has not run, so only the starting text is shown.
  EXPECT_EQ(m.view().content, "Starting Korvane…");
  m = sized(23, 10);
  const std::string shown = tui::stripEscapes(m.view().content);
  const auto lines = tui::splitLines(shown);
  ASSERT_EQ(lines.size(), 8u);
  // The two blanks after "now" line its numbers up with those after "need".
  EXPECT_EQ(lines[3], "now  23 x 10");
  EXPECT_EQ(lines[4], "need 24 x 10");
  EXPECT_EQ(lines[7], "korvane --pipe");
  // Even the message must be cut here, as its lines are wider than 4 cells.
  m = sized(4, 9);
  const std::string tiny = m.view().content;
  for (auto l : tui::splitLines(tiny)) EXPECT_LE(tui::width(l), 4);
}

TEST(Geometry, ComposerOriginAndTitle) {
  const ui::Model m = sized(120, 40);
  // 28 + 1 is the body height the table gives for this size, and 6 more rows bring the input to
  // row 35.
  EXPECT_EQ(m.composerInputOrigin(), std::make_pair(2, 28 + 1 + 6));
  EXPECT_EQ(m.view().windowTitle, "Korvane · ws");
}

}  // namespace

namespace {

// Every size from the smallest full screen up: exactly H lines, none wider than W.
TEST(Geometry, ScreenFitsEverySize) {
  // 93 and 94 lie on either side of the width at which the stream column narrows; 24 x 10 is the
  // smallest size that gets the full screen.
  for (int w : {24, 30, 40, 60, 93, 94, 120}) {
    for (int h : {10, 12, 14, 16, 22, 40}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      ui::Model m = sized(w, h);
      m.script->addNotice("a rather long notice that will not fit on a narrow screen at all", "warn");
      m.runtime.agents["scout-with-a-long-name"] = true;
      m.turn.recordChangedFile("src/some/deeply/nested/path/file.cpp");
      m.turn.turns = 3;
      // The fields above were changed directly, so refresh has to run before the view is drawn.
      m.refresh();
      const std::string screen = m.view().content;
      EXPECT_EQ(tui::splitLines(screen).size(), static_cast<std::size_t>(h));
      EXPECT_LE(tui::width(screen), w);
    }
  }
}

// Following the end of the stream survives any walk through sizes, tiny ones included; a
// pane the user scrolled up stays where it was.
TEST(Geometry, TheStreamKeepsFollowingItsEndThroughResizes) {
  ui::Model m = sized(120, 40);
  // Sixty notices need more than the 28 rows of the pane at 120 x 40; if they all fitted, top and
  // bottom would be the same place and the checks would prove nothing.
  for (int i = 0; i < 60; ++i) m.script->addNotice("notice number " + std::to_string(i), "info");
  m.refresh();
  ASSERT_TRUE(m.screen.stream.atBottom());
  const std::pair<int, int> sizes[] = {{120, 12}, {30, 10}, {200, 70}, {23, 9}, {90, 11}, {101, 31}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // One model takes all the sizes in turn, so an end lost at 23 x 9, below the smallest full
    // screen, would still show at the next size.
    m.update(ui::Msg{tui::WindowSizeMsg{w, h}});
    EXPECT_TRUE(m.screen.stream.atBottom());
  }
  // Leaving the end stops the following, so the next resize must not pull the pane back down.
  m.screen.stream.gotoTop();
  m.update(ui::Msg{tui::WindowSizeMsg{80, 20}});
  EXPECT_TRUE(m.screen.stream.atTop());
}

}  // namespace
