// A runtime label built to take over the terminal (clipboard and title escapes, screen clears,
// C0 and C1 controls, bidi overrides and zero-width characters) fed through every place a
// runtime label is drawn: nothing but SGR escapes and printable text may reach the output.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "core/recovery.h"
#include "tui/text.h"
#include "ui/recovery/recovery_panel.h"
#include "ui/recovery/recovery_state.h"
#include "ui/session/model.h"

namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Multi-line runtime text (replies, output, diffs, questions) may keep bidi and zero-width
// characters; labels may not. Both lose every escape but SGR and every control.
const std::string kHostileBody =
    "A\x1b]52;c;cGF5bG9hZA==\x07"  // clipboard write
    "B\x1b]0;owned\x1b\\"          // title change
    "C\x1b[2J\x1b[H\x1b[?1049l"    // screen clear, cursor home, leave the alternate screen
    "D\x1bP+q544e\x1b\\"           // DCS query
    "E\xc2\x9b"
    "31m\xc2\x9d"
    "8;;x\xc2\x85"  // C1 CSI, OSC and NEL
    "F\r\b\x7f\x07\x0b\x0c\x00"
    "G"s;  // C0 controls and DEL
const std::string kHostile = kHostileBody +
                             "\xe2\x80\xae"
                             "H\xe2\x81\xa6"
                             "I\xe2\x80\x8b"
                             "J\xe2\x80\x8e"
                             "K\xef\xbb\xbf"
                             "L\xd8\x9c"
                             "M"s;  // RLO LRI ZWSP LRM BOM ALM

// What in `s` may not reach the terminal, described, or "" when nothing.
std::string unsafe(std::string_view s, bool sgrAllowed) {
  if (!tui::isValidUtf8(s)) return "invalid UTF-8";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1B) {
      std::size_t j = i + 1;
      if (sgrAllowed && j < s.size() && s[j] == '[') {
        ++j;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) ++j;
        if (j < s.size() && s[j] == 'm') {
          i = j + 1;
          continue;
        }
      }
      return "an escape other than SGR at byte " + std::to_string(i) + ": " + std::string(s.substr(i, 12));
    }
    if ((c < 0x20 && !(sgrAllowed && c == '\n')) || c == 0x7F)
      return "control 0x" + std::to_string(c) + " at byte " + std::to_string(i);
    std::size_t next = i;
    const char32_t cp = tui::decodeRune(s, next);
    // The joiners U+200C and U+200D may stay: emoji and several scripts need them.
    const bool bidiOrZeroWidth = cp == 0x061C || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
                                 (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) ||
                                 cp == 0xFEFF;
    if ((cp >= 0x80 && cp <= 0x9F) || bidiOrZeroWidth)
      return "code point U+" + std::to_string(static_cast<unsigned>(cp)) + " (decimal) at byte " +
             std::to_string(i);
    i = next;
  }
  return "";
}

class HostileLabel : public ::testing::Test {
 public:  // the table's setups reach the model through the fixture
  void SetUp() override {
    ui::setClock([] { return ui::TimePoint{} + std::chrono::hours(1000); });
    m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
    m.screen.width = 120;
    m.screen.height = 40;
    m.layout();
  }
  void TearDown() override { ui::setClock(nullptr); }

  void apply(const json& frame) {
    const auto f = core::decodeFrame(frame.dump());
    ASSERT_TRUE(f.has_value()) << frame.dump();
    m.applyFrame(*f);
  }

  ui::Model m;
};

TEST_F(HostileLabel, NothingButSgrReachesTheScreen) {
  const std::string& H = kHostile;
  const std::string& B = kHostileBody;
  // The route and a changed file also show in the transcript's status lines, and a tool's
  // parameters in its summary line: all drawn as body text, so they get the body form.
  const json item = {{"id", H}, {"label", H}, {"detail", H}, {"updated", H}};
  struct Case {
    const char* place;
    std::function<void(HostileLabel&)> setup;
    std::string_view mustShow;  // a plain part of the label the place draws ("" : none checked)
  };
  const Case cases[] = {
      {"header, sidebar and stream status",
       [&](HostileLabel& t) {
         t.apply(
             {{"t", "ready"}, {"v", 1}, {"session", H}, {"route", B}, {"mode", H}, {"cwd", H}, {"user", H}});
         t.apply({{"t", "agent"}, {"v", 1}, {"name", H}, {"state", "started"}});
         t.apply({{"t", "file_changed"}, {"v", 1}, {"path", B}, {"change", B}});
         t.apply({{"t", "turn_start"}, {"v", 1}});
         t.apply({{"t", "tool_call"}, {"v", 1}, {"id", "t1"}, {"name", H}, {"running", true}});
       },
       "A"},
      {"transcript tool block",
       [&](HostileLabel& t) {
         t.apply(
             {{"t", "tool_call"}, {"v", 1}, {"id", "t1"}, {"name", H}, {"params", {{"command", B}, {H, B}}}});
         t.apply({{"t", "tool_result"}, {"v", 1}, {"id", "t1"}, {"name", H}, {"status", H}, {"text", B}});
       },
       "A"},
      {"transcript diff and plan",
       [&](HostileLabel& t) {
         t.apply({{"t", "diff"}, {"v", 1}, {"path", H}, {"diff", "+" + B}});
         t.apply({{"t", "plan"}, {"v", 1}, {"objective", B}, {"steps", {B}}});
       },
       "A"},
      {"picker rows",
       [&](HostileLabel& t) {
         t.apply({{"t", "list"}, {"v", 1}, {"what", "models"}, {"items", {item, item}}});
       },
       "A"},
      {"help rows",
       [&](HostileLabel& t) {
         t.m.requestList("commands", "COMMANDS & KEYS");
         t.apply({{"t", "list"}, {"v", 1}, {"what", "commands"}, {"items", {item}}});
       },
       "A"},
      {"approval dialog",
       [&](HostileLabel& t) {
         t.apply({{"t", "approval_request"},
                  {"v", 1},
                  {"id", H},
                  {"name", H},
                  {"params", {{H, H}, {"command", H}}}});
       },
       "A"},
      {"clarification dialog",
       [&](HostileLabel& t) {
         t.apply({{"t", "clarify"}, {"v", 1}, {"id", H}, {"question", B}, {"options", {item, item}}});
       },
       "A"},
      {"diff viewer",
       [&](HostileLabel& t) {
         t.apply({{"t", "diff"}, {"v", 1}, {"path", H}, {"diff", "+" + B + "\n-" + B}});
         t.m.update(ui::Msg{tui::KeyMsg{"ctrl+d", ""}});
         ASSERT_EQ(t.m.overlay.kind, ui::OverlayKind::Diff);
       },
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    SetUp();
    c.setup(*this);
    m.refresh();
    const tui::View v = m.view();
    EXPECT_EQ(unsafe(v.content, true), "");
    EXPECT_EQ(unsafe(v.windowTitle, false), "");
    if (!c.mustShow.empty()) {
      EXPECT_NE(tui::stripEscapes(v.content).find(c.mustShow), std::string::npos);
    }
    TearDown();
  }
}

TEST_F(HostileLabel, WindowTitleIsPlainText) {
  apply({{"t", "ready"}, {"v", 1}, {"session", kHostile}});
  const std::string title = m.view().windowTitle;
  EXPECT_EQ(unsafe(title, false), "");
  EXPECT_TRUE(title.starts_with("Korvane · A")) << title;
}

TEST_F(HostileLabel, RecoveryPanel) {
  ui::RecoveryState st;
  st.begin(kHostileBody, kHostileBody, true);
  core::Step step;
  step.state = core::StageState::Blocked;
  step.detail = kHostileBody;
  step.remedy = kHostileBody;
  st.record(step);
  st.remedy = kHostileBody;
  st.askOwner = kHostileBody;
  const std::string panel = ui::renderRecoveryPanel(st, 120, 40);
  ASSERT_FALSE(panel.empty());
  EXPECT_EQ(unsafe(panel, true), "");
}

}  // namespace
