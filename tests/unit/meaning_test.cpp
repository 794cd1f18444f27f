// What the screen means, stated without the code's own style objects: which palette colour a
// state is drawn in, and what one Ctrl+C does when several things are going on at once.
#include <gtest/gtest.h>

#include "model_fixture.h"

#include <charconv>
#include <functional>
#include <optional>
#include <string>

#include "core/protocol.h"
#include "core/recovery.h"
#include "ui/recovery/recovery_panel.h"
#include "ui/session/model.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

namespace {

// The foreground colour the SGR sequences before the first `text` in `drawn` leave set (a
// reset clears it); nullopt when none is set there.
std::optional<tui::Color> foregroundAt(std::string_view drawn, std::string_view text) {
  const std::size_t end = drawn.find(text);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<tui::Color> fg;
  for (std::size_t at = drawn.find("\x1b["); at < end; at = drawn.find("\x1b[", at + 1)) {
    const std::size_t m = drawn.find('m', at);
    if (m == std::string_view::npos || m > end) break;
    std::vector<int> params;
    std::string_view rest = drawn.substr(at + 2, m - at - 2);
    while (true) {
      int v = 0;
      const std::size_t semi = rest.find(';');
      const std::string_view p = rest.substr(0, semi);
      std::from_chars(p.data(), p.data() + p.size(), v);
      params.push_back(v);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i] == 0) fg.reset();
      if (params[i] == 39) fg.reset();
      if (params[i] == 38 && i + 4 < params.size() && params[i + 1] == 2) {
        fg = tui::Color{static_cast<uint8_t>(params[i + 2]), static_cast<uint8_t>(params[i + 3]),
                        static_cast<uint8_t>(params[i + 4])};
        i += 4;
      }
    }
  }
  return fg;
}

std::string toolBlock(std::string_view status) {
  ui::Transcript t;
  t.openTool("t1", "bash", core::Value::Object(), status == "running");
  if (status != "running") t.closeTool("t1", "bash", status, "", false);
  return t.entries.back()->render(60);
}

class Meaning : public ::testing::Test {
 protected:
  void TearDown() override { ui::applyPalette(*ui::findPalette("Rezi Aurora")); }
};

// Every palette: added and passed are its success colour, removed and failed its error colour,
// a retry or a tool at work its warning colour, a check in progress its info colour.
TEST_F(Meaning, SemanticColoursFollowEachPalette) {
  using Slot = tui::Color ui::Palette::*;
  struct Case {
    const char* what;
    std::function<std::string()> draw;
    std::string_view text;  // the drawn text whose colour is asked
    Slot colour;
  };
  const Case cases[] = {
      {"added diff line", [] { return ui::renderDiff("+added", 40); }, "+added", &ui::Palette::success},
      {"removed diff line", [] { return ui::renderDiff("-removed", 40); }, "-removed", &ui::Palette::error},
      {"tool that succeeded", [] { return toolBlock("ok"); }, "● BASH", &ui::Palette::success},
      {"tool that failed", [] { return toolBlock("error"); }, "✖ BASH", &ui::Palette::error},
      {"tool at work", [] { return toolBlock("running"); }, "◍ BASH", &ui::Palette::warning},
      {"error entry",
       [] {
         ui::Transcript t;
         t.addError("boom");
         return t.entries.back()->render(60);
       },
       "✖ ERROR", &ui::Palette::error},
      {"recovery check passed", [] { return ui::stageIcon(core::StageState::Passed, 0); }, "✔",
       &ui::Palette::success},
      {"recovery check blocked", [] { return ui::stageIcon(core::StageState::Blocked, 0); }, "✖",
       &ui::Palette::error},
      {"recovery check retrying", [] { return ui::stageIcon(core::StageState::Retrying, 0); }, "↻",
       &ui::Palette::warning},
      {"recovery check running", [] { return ui::stageIcon(core::StageState::Checking, 0); }, "⠋",
       &ui::Palette::info},
  };
  for (const ui::Palette& p : ui::palettes()) {
    SCOPED_TRACE(p.name);
    ui::applyPalette(p);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string drawn = c.draw();
      const std::optional<tui::Color> fg = foregroundAt(drawn, c.text);
      ASSERT_TRUE(fg.has_value()) << drawn;
      EXPECT_EQ(ui::describeColor(*fg), ui::describeColor(p.*c.colour)) << drawn;
    }
  }
  // The table only means something if success and error differ in every palette.
  for (const ui::Palette& p : ui::palettes()) EXPECT_NE(p.success, p.error) << p.name;
}

class Interrupt : public ModelFixture {};

// One Ctrl+C in combined states: an open overlay is closed first and nothing else changes (the
// draft stays, a running turn is not cancelled, an armed quit stays armed); without one, a
// draft is cleared before a running turn is considered.
TEST_F(Interrupt, OneCtrlCInCombinedStates) {
  struct Case {
    const char* name;
    bool overlay, draft, busy, armed;
    // After the press:
    bool overlayOpen;
    const char* composer;
    bool quitting, armedAfter;
    const char* hint;  // "" when the press leaves
  };
  const Case cases[] = {
      {"overlay + draft", true, true, false, false, false, "draft", false, false, "Overlay closed."},
      {"overlay + running turn", true, false, true, false, false, "", false, false, "Overlay closed."},
      {"overlay + draft + running turn + armed", true, true, true, true, false, "draft", false, true,
       "Overlay closed."},
      {"overlay alone", true, false, false, false, false, "", false, false, "Overlay closed."},
      {"draft + running turn", false, true, true, false, false, "", false, true,
       "Prompt cleared. Ctrl+C again leaves the session."},
      {"draft + running turn + armed", false, true, true, true, false, "", false, true,
       "Prompt cleared. Ctrl+C again leaves the session."},
      {"running turn", false, false, true, false, false, "", false, true,
       "A turn is still running. Ctrl+C again leaves; Ctrl+X cancels the turn."},
      {"running turn + armed", false, false, true, true, false, "", true, true, ""},
      {"idle and blank", false, false, false, false, false, "", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.draft) m.composer.input.setValue("draft");
    if (c.overlay) {  // an overlay that is not one of the agent's dialogs (those answer Ctrl+C)
      m.overlay = ui::Overlay{};
      m.overlay.kind = ui::OverlayKind::Help;
      ASSERT_TRUE(m.overlay.open());
    }
    m.turn.busy = c.busy;
    m.confirmQuit = c.armed;
    m.update(ui::Msg{tui::KeyMsg{"ctrl+c", ""}});
    EXPECT_EQ(m.overlay.open(), c.overlayOpen);
    EXPECT_EQ(m.composer.input.value(), c.composer);
    EXPECT_EQ(m.quitting, c.quitting);
    EXPECT_EQ(m.confirmQuit, c.armedAfter);
    EXPECT_EQ(m.turn.busy, c.busy);  // Ctrl+C asks for a cancel; only the runtime ends the turn
    if (!c.quitting) {
      EXPECT_EQ(m.hint, c.hint);
    }
    TearDown();
  }
}

}  // namespace
