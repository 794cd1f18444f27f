/*
 * Pins the text that the UI model draws in its header and footer rows, and the formatting helpers
 * for routes, counts and plurals. The helpers run on tables of input and expected text. The row
 * tests build a model, set its public fields, render a row and compare it mostly with escapes
 * stripped, so that colour changes do not break them. Where a row is measured it must fill the
 * screen width exactly, and its parts shorten or drop out as the width shrinks. The mouse tests
 * press F2 through handleKey() and read the effect from view(), the footer and the scroll offset.
 */
#include <gtest/gtest.h>

#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace {

// The prefix matches as "main:" or "Main:" but not "MAIN:", so "MAIN:x" stays whole. The fourth
// route loses its prefix, the blank after it and everything from the middle dot on; its label also
// drops the part before the first point.
TEST(Header, ShortRouteAndLabel) {
  struct Case {
    std::string route, shortForm, label;
  } cases[] = {
      {"", "no route", "no route"},
      {"   ", "no route", "no route"},
      {"main:route-a", "route-a", "route-a"},
      {"Main: lunarlabs.rezi-k2.5 · bedrock", "lunarlabs.rezi-k2.5", "Rezi K2.5"},
      {"MAIN:x", "MAIN:x", "MAIN:x"},
      {"LunarLabs.Rezi-K2.5", "LunarLabs.Rezi-K2.5", "Rezi K2.5"},
      {"connecting…", "connecting…", "connecting…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(ui::shortRoute(c.route), c.shortForm);
    EXPECT_EQ(ui::intelligenceLabel(c.route), c.label);
  }
}

// Rounding never moves a count to the next unit: 9999 is 9.999 thousand and prints as "10.0k",
// while 10000 already has no decimal, and 999999 prints as "1000k", not "1.0M".
TEST(Header, CountsAndPlural) {
  struct Case {
    long long n;
    std::string want;
  } cases[] = {{0, "0"},       {999, "999"},   {1000, "1.0k"},    {1500, "1.5k"},    {9999, "10.0k"},
               {10000, "10k"}, {12345, "12k"}, {999999, "1000k"}, {1000000, "1.0M"}, {1234567, "1.2M"}};
  for (const auto& c : cases) EXPECT_EQ(ui::compactCount(c.n), c.want) << c.n;
  EXPECT_EQ(ui::plural(1, "event"), "1 event");
  EXPECT_EQ(ui::plural(0, "event"), "0 events");
  EXPECT_EQ(ui::plural(12, "event"), "12 events");
}

ui::Model model(int w, const std::string& ws = "/tmp/a-very-long-session-name-for-the-header") {
  ui::Model m = ui::Model::create(ui::Options{ws, "", "", std::nullopt});
  // The size is set before layout() so that the layout works from the test's width.
  m.screen.width = w;
  m.screen.height = 30;
  m.layout();
  return m;
}

TEST(Header, ConnectionStates) {
  ui::Model m = model(120);
  m.conn.state = ui::ConnState::Connecting;
  EXPECT_EQ(tui::stripEscapes(m.connectionChip()), "◌ connecting");
  m.conn.state = ui::ConnState::Offline;
  // Busy is set while offline to show that the connection state wins; "working" appears only once
  // the state is Ready.
  m.turn.busy = true;
  EXPECT_EQ(tui::stripEscapes(m.connectionChip()), "✖ offline");
  EXPECT_EQ(tui::stripEscapes(m.statusWord()), "OFFLINE");
  m.conn.state = ui::ConnState::Ready;
  EXPECT_EQ(tui::stripEscapes(m.connectionChip()), "⣾  working");
  m.turn.busy = false;
  EXPECT_EQ(tui::stripEscapes(m.connectionChip()), "● ready");
  EXPECT_EQ(tui::stripEscapes(m.linkText()), "connected");
}

TEST(Header, NarrowHeaderDropsRouteAndMode) {
  ui::Model m = model(60);
  m.conn.state = ui::ConnState::Ready;
  const std::string h = tui::stripEscapes(m.renderHeader());
  EXPECT_EQ(tui::width(h), 60);
  EXPECT_NE(h.find("⚡ KoRVANE"), std::string::npos);
  EXPECT_EQ(h.find("agent"), std::string::npos);
}

TEST(Footer, KeyHintOnlyWhenWide) {
  const std::string keys = "[?] help";
  ui::Model m = model(93, "/tmp/ws");
  // With the hint's time cleared there is no fresh hint to take the place of the key hint.
  m.hintAt = {};
  EXPECT_EQ(tui::stripEscapes(m.renderFooter()).find(keys), std::string::npos);
  m = model(120, "/tmp/ws");
  m.hintAt = {};
  const std::string f = tui::stripEscapes(m.renderFooter());
  EXPECT_NE(f.find(keys), std::string::npos);
  EXPECT_NE(f.find("0 events"), std::string::npos);
  EXPECT_EQ(tui::width(f), 120);
}

TEST(Footer, FreshHintReplacesKeyHint) {
  ui::Model m = model(120);
  m.setHint("Prompt cleared.");
  const std::string f = tui::stripEscapes(m.renderFooter());
  EXPECT_NE(f.find("Prompt cleared."), std::string::npos);
  EXPECT_EQ(f.find("[?] help"), std::string::npos);
}

}  // namespace

namespace {

// F2 releases the mouse: no mouse modes, the wheel and clicks do nothing, and the footer says
// so in its longest form that fits, until F2 takes it back.
TEST(Footer, MouseReleaseNoteFitsAndGoesAway) {
  // The notes take 64, 33 and 19 cells, so a note gives way well before it would fill the row by
  // itself.
  struct Case {
    int width;
    std::string note;
  } cases[] = {
      {120, "Mouse released: select text with the terminal · F2 takes it back"},
      {80, "Mouse released · F2 takes it back"},
      {64, "Mouse released · F2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ui::Model m = model(c.width, "/tmp/proj");
    m.setHint("Ready.");  // a fresh hint gives way to the note at once
    m.handleKey({"f2", ""});
    EXPECT_FALSE(m.view().mouseCellMotion);
    const std::string footer = m.renderFooter();
    EXPECT_EQ(tui::width(footer), c.width);
    EXPECT_NE(tui::stripEscapes(footer).find(c.note + " "), std::string::npos) << tui::stripEscapes(footer);
    EXPECT_NE(footer.find(ui::styleWarning.render(c.note)), std::string::npos);
    m.handleKey({"f2", ""});
    EXPECT_TRUE(m.view().mouseCellMotion);
    EXPECT_EQ(tui::stripEscapes(m.renderFooter()).find("Mouse released"), std::string::npos);
  }
}

TEST(Footer, ReleasedMouseIgnoresTheWheelAndClicksAndWorksOverOverlays) {
  ui::Options opts{"/tmp/proj", "", "", std::nullopt};
  // The model starts with the mouse released, so the first F2 below takes it back.
  opts.settings.mouseReleased = true;  // KORVANE_MOUSE=off
  ui::Model m = ui::Model::create(opts);
  m.screen.width = 120;
  m.screen.height = 40;
  for (int i = 0; i < 100; ++i) m.script->addNotice("line " + std::to_string(i), "info");
  m.refresh();
  EXPECT_FALSE(m.view().mouseCellMotion);
  const int before = m.screen.stream.yOffset();
  ASSERT_GT(before, 0);  // at the bottom: the wheel could scroll up
  tui::MouseMsg wheel;
  wheel.button = tui::MouseButton::WheelUp;
  m.update(ui::Msg{wheel});
  EXPECT_EQ(m.screen.stream.yOffset(), before);
  // F2 must work above an open overlay without closing it.
  m.overlay.kind = ui::OverlayKind::Diff;
  m.handleKey({"f2", ""});
  EXPECT_TRUE(m.overlay.open());
  EXPECT_TRUE(m.view().mouseCellMotion);
  m.overlay.close();
  // The same wheel message now scrolls, which shows that the release alone stopped it before.
  m.update(ui::Msg{wheel});
  EXPECT_LT(m.screen.stream.yOffset(), before);
}

}  // namespace
