// The table of actions against what the surface does: every key the help names does what its
// row says, every key the table holds is pressed and checked, no key outside the table does more
// than type into the prompt, and the slash commands, chips and header labels reach the same
// actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "model_fixture.h"
#include "tui/text.h"
#include "ui/keymap/actions.h"
#include "ui/text/strings.h"

namespace {

class Actions : public ModelFixture {
 public:
  // A new model at 120x40, for the next case of a table.
  void fresh() {
    TearDown();
    SetUp();
  }
  ui::Cmd press(const std::string& name) {
    // Keys that type a character carry it as their text, as the terminal reader gives them.
    const bool typed = name.size() == 1;
    return m.update(ui::Msg{tui::KeyMsg{name, typed ? name : ""}});
  }
  ui::Cmd click(int x, int y) {
    tui::MouseMsg msg;
    msg.x = x;
    msg.y = y;
    msg.button = tui::MouseButton::Left;
    msg.action = tui::MouseAction::Press;
    return m.update(ui::Msg{msg});
  }
  void ready(bool localPickers) {
    auto f =
        core::decodeFrame(std::string(R"({"t":"ready","v":1,"route":"Fast","mode":"code","capabilities":[)") +
                          (localPickers ? R"("markdown","local_pickers")" : R"("markdown")") + "]}");
    ASSERT_TRUE(f.has_value());
    m.applyFrame(*f);
    m.layout();
  }
  std::string lastEntry() const { return m.script->entries.back()->body.str(); }
  void fillStream() {
    for (int i = 0; i < 80; ++i) m.script->addNotice("line " + std::to_string(i), "info");
    m.refresh();
  }
};

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (std::size_t at; (at = s.find(sep)) != std::string_view::npos; s.remove_prefix(at + sep.size()))
    out.emplace_back(s.substr(0, at));
  out.emplace_back(s);
  return out;
}

// The keys a help row names: "Ctrl+X" is "ctrl+x", "Up/Down" both arrows, "? or /help" the
// question mark (the runtime's "/help" is no key).
std::vector<std::string> namedKeys(std::string_view label) {
  std::vector<std::string> out;
  for (const auto& alternative : split(label, " or ")) {
    if (alternative.starts_with("/")) continue;
    for (const auto& part : split(alternative, "/")) {
      const std::string k = ui::lowerASCII(part);
      out.push_back(k == "pgdn" ? "pgdown" : k);
    }
  }
  return out;
}

// What each action's help row promises, checked after its key (or, for "@", the typed character).
struct Promise {
  std::function<void(ui::Model&)> setUp;
  std::function<void(ui::Model&, const std::string& key, const ui::Cmd&)> check;
};

std::map<std::string, Promise> promises(Actions& t) {
  auto overlayOf = [](ui::OverlayKind kind, std::string target = "") {
    return [kind, target](ui::Model& m, const std::string&, const ui::Cmd&) {
      EXPECT_EQ(m.overlay.kind, kind);
      EXPECT_EQ(m.overlay.target, target);
    };
  };
  auto none = [](ui::Model&) {};
  auto draft = [](ui::Model& m) { m.composer.input.setValue("draft"); };
  return {
      {"send",
       {[](ui::Model& m) { m.composer.input.setValue("hello"); },
        [](ui::Model& m, const std::string&, const ui::Cmd&) {
          EXPECT_EQ(m.script->entries.back()->body.str(),
                    "Not connected yet — your prompt was not sent. Ctrl+R retries.");
        }}},
      {"newline",
       {[](ui::Model& m) { m.composer.input.setValue("a"); },
        [](ui::Model& m, const std::string&, const ui::Cmd&) {
          EXPECT_EQ(m.composer.input.value(), "a\n");
        }}},
      {"escape",
       {draft,
        [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_EQ(m.composer.input.value(), ""); }}},
      {"cancel",
       {[](ui::Model& m) { m.turn.busy = true; },
        [](ui::Model& m, const std::string&, const ui::Cmd&) {
          EXPECT_EQ(m.hint, "Cancelling the running turn…");
          EXPECT_EQ(m.script->entries.back()->body.str(),
                    "The runtime is not connected yet — nothing was sent.");
        }}},
      {"interrupt",
       {draft,
        [](ui::Model& m, const std::string&, const ui::Cmd&) {
          EXPECT_EQ(m.composer.input.value(), "");
          EXPECT_TRUE(m.confirmQuit);
          EXPECT_FALSE(m.quitting);
        }}},
      {"help", {none, overlayOf(ui::OverlayKind::Help, "commands")}},
      {"models", {none, overlayOf(ui::OverlayKind::Picker, "models")}},
      {"sessions", {none, overlayOf(ui::OverlayKind::Picker, "sessions")}},
      {"modes", {none, overlayOf(ui::OverlayKind::Picker, "modes")}},
      {"tasks", {none, overlayOf(ui::OverlayKind::Tasks)}},
      {"diff", {none, overlayOf(ui::OverlayKind::Diff)}},
      {"push", {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.autoPush); }}},
      {"preview",
       {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.livePreview); }}},
      {"copy",
       {[](ui::Model& m) { m.script->addAgentText("the reply"); },
        [](ui::Model& m, const std::string&, const ui::Cmd& c) {
          EXPECT_TRUE(m.copying);
          EXPECT_FALSE(c.empty());
        }}},
      {"reconnect",
       {none,
        [](ui::Model& m, const std::string&, const ui::Cmd& c) {
          EXPECT_EQ(m.hint, "Reconnecting the runtime now.");
          EXPECT_TRUE(m.conn.connecting());
          EXPECT_FALSE(c.empty());
        }}},
      {"focus",
       {none, [](ui::Model& m, const std::string&,
                 const ui::Cmd&) { EXPECT_EQ(m.screen.focus, ui::FocusTarget::Stream); }}},
      // Up recalls the newest prompt; Down, one step past it, brings the draft back.
      {"history",
       {[](ui::Model& m) {
          m.rememberHistory("older");
          m.rememberHistory("newer");
          m.composer.input.setValue("draft");
          m.recallHistory(-1);
          m.recallHistory(-1);
        },
        [](ui::Model& m, const std::string& key, const ui::Cmd&) {
          EXPECT_EQ(m.composer.input.value(), key == "up" ? "older" : "newer");
        }}},
      {"page",
       {[&t](ui::Model& m) {
          t.fillStream();
          m.screen.stream.gotoTop();
          m.screen.stream.scrollDown(20);
        },
        [](ui::Model& m, const std::string& key, const ui::Cmd&) {
          if (key == "pgup")
            EXPECT_EQ(m.screen.stream.yOffset(), 0);
          else
            EXPECT_GT(m.screen.stream.yOffset(), 20);
        }}},
      {"jump",
       {[&t](ui::Model& m) {
          t.fillStream();
          m.focusStreamNow();
          m.screen.stream.gotoTop();
          m.screen.stream.scrollDown(5);
        },
        [](ui::Model& m, const std::string& key, const ui::Cmd&) {
          if (key == "home")
            EXPECT_EQ(m.screen.stream.yOffset(), 0);
          else
            EXPECT_TRUE(m.screen.stream.atBottom());
        }}},
      {"find", {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.find.open); }}},
      {"history-search",
       {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.historySearch.open); }}},
      {"mention",
       {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.mention.open); }}},
      {"mouse",
       {none, [](ui::Model& m, const std::string&, const ui::Cmd&) { EXPECT_TRUE(m.mouseReleased); }}},
      {"editor",
       {[](ui::Model& m) { m.opts.settings.editor = ""; },
        [](ui::Model&, const std::string&, const ui::Cmd& c) {
          // No editor is set: the command says so instead of starting one.
          const auto* fn = c.as<ui::Cmd::Fn>();
          ASSERT_NE(fn, nullptr);
          const auto msg = fn->work();
          ASSERT_TRUE(msg.has_value());
          EXPECT_TRUE(std::holds_alternative<ui::EditorMsg>(*msg));
        }}},
      // For a runtime that takes attachments: the clipboard is read off the loop.
      {"attach-image",
       {[](ui::Model& m) { m.runtime.takesAttachments = true; },
        [](ui::Model&, const std::string&, const ui::Cmd& c) { EXPECT_NE(c.as<ui::Cmd::Fn>(), nullptr); }}},
      {"suspend",
       {none, [](ui::Model&, const std::string&,
                 const ui::Cmd& c) { EXPECT_NE(c.as<ui::Cmd::Suspend>(), nullptr); }}},
  };
}

TEST_F(Actions, EveryRowIsInTheHelpOrSaysWhyNot) {
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < ui::actionCount(); ++i) {
    const ui::ActionInfo& a = ui::actionAt(i);
    SCOPED_TRACE(std::string(a.id));
    EXPECT_TRUE(ids.insert(a.id).second) << "two actions share the id";
    EXPECT_NE(a.helpKey.empty(), a.unlisted.empty()) << "listed in the help, or a reason why not";
    EXPECT_EQ(a.helpKey.empty(), a.helpText.empty());
    if (a.helpKey.empty()) continue;
    // The keys the row names are the action's own, and it names the first of them.
    const auto named = namedKeys(a.helpKey);
    for (const auto& k : named)
      EXPECT_TRUE(std::ranges::find(a.keys, k) != a.keys.end() || a.id == "mention") << k;
    if (!a.keys[0].empty()) {
      EXPECT_TRUE(std::ranges::find(named, a.keys[0]) != named.end());
    }
  }
  // A key runs one action only.
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < ui::actionCount(); ++i)
    for (auto k : ui::actionAt(i).keys)
      if (!k.empty()) {
        EXPECT_TRUE(keys.insert(k).second) << k;
      }
}

TEST_F(Actions, EveryKeyDoesWhatItsRowSays) {
  const auto all = promises(*this);
  for (std::size_t i = 0; i < ui::actionCount(); ++i) {
    const ui::ActionInfo& a = ui::actionAt(i);
    std::vector<std::string> keys;
    for (auto k : a.keys)
      if (!k.empty()) keys.emplace_back(k);
    if (a.id == "mention") keys = {"@"};
    if (keys.empty()) continue;
    const auto p = all.find(std::string(a.id));
    ASSERT_NE(p, all.end()) << "no check for the action " << a.id;
    for (const auto& key : keys) {
      SCOPED_TRACE(std::string(a.id) + " " + key);
      fresh();
      p->second.setUp(m);
      const ui::Cmd c = press(key);
      p->second.check(m, key, c);
    }
  }
}

// The reverse: with nothing open, a key the table does not hold only edits the prompt.
TEST_F(Actions, KeysOutsideTheTableOnlyReachTheComposer) {
  std::vector<std::string> candidates = {"insert",    "delete",    "backspace",  "left",
                                         "right",     "shift+tab", "space",      "ctrl+up",
                                         "ctrl+down", "alt+up",    "ctrl+enter", "ctrl+@"};
  for (char c = 'a'; c <= 'z'; ++c) {
    candidates.push_back(std::string("ctrl+") + c);
    candidates.push_back(std::string("alt+") + c);
  }
  for (int f = 1; f <= 12; ++f) candidates.push_back("f" + std::to_string(f));
  for (const auto& key : candidates) {
    bool inTable = false;
    for (auto stage : {ui::KeyStage::First, ui::KeyStage::Anywhere, ui::KeyStage::Screen})
      inTable = inTable || ui::actionForKey(key, stage) != nullptr;
    if (inTable) continue;
    SCOPED_TRACE(key);
    ui::Model direct = ui::Model::create(m.opts);
    direct.screen.width = m.screen.width;
    direct.screen.height = m.screen.height;
    direct.layout();
    m.composer.input.setValue("some text");
    direct.composer.input.setValue("some text");
    const std::string hintBefore = m.hint;
    const std::size_t entries = m.script->entries.size();
    press(key);
    direct.composer.input.update(tui::KeyMsg{key, ""});
    EXPECT_EQ(m.composer.input.value(), direct.composer.input.value());
    EXPECT_FALSE(m.overlay.open());
    EXPECT_FALSE(m.find.open || m.historySearch.open || m.mouseReleased || m.autoPush || m.livePreview);
    EXPECT_FALSE(m.quitting);
    EXPECT_EQ(m.screen.focus, ui::FocusTarget::Prompt);
    EXPECT_EQ(m.hint, hintBefore);
    EXPECT_EQ(m.script->entries.size(), entries);
  }
}

// The chips run their actions as such: a click is no key press, so it leaves an armed quit armed.
TEST_F(Actions, ChipsRunTheirActions) {
  const std::map<std::string, std::function<bool()>> want = {
      {"push", [&] { return m.autoPush; }},
      {"preview", [&] { return m.livePreview; }},
      {"tasks", [&] { return m.overlay.kind == ui::OverlayKind::Tasks; }},
      {"help", [&] { return m.overlay.kind == ui::OverlayKind::Help; }},
  };
  ASSERT_EQ(m.screen.pillZones.size(), want.size());
  const auto zones = m.screen.pillZones;  // a click may lay the screen out again
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.id);
    ASSERT_NE(ui::actionNamed(zone.id), nullptr);
    m.overlay.close();
    m.confirmQuit = true;
    click(zone.x0, zone.y);
    EXPECT_TRUE(want.at(zone.id)());
    EXPECT_TRUE(m.confirmQuit);
  }
}

TEST_F(Actions, SlashCommandsOpenThePickersOnlyWhenTheRuntimeAsks) {
  const struct {
    bool localPickers;
    const char* text;
    const char* target;  // the picker opened; null: the line goes on to the runtime
  } cases[] = {
      {true, "/model", "models"}, {true, "/mode", "modes"},      {true, "/sessions", "sessions"},
      {true, "/MODE", "modes"},   {true, "/mode plan", nullptr}, {true, "/models", nullptr},
      {false, "/model", nullptr}, {false, "/mode", nullptr},     {false, "/sessions", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.localPickers ? " (local pickers)" : ""));
    fresh();
    ready(c.localPickers);
    m.composer.input.setValue(c.text);
    m.submit();
    if (c.target) {
      EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Picker);
      EXPECT_EQ(m.overlay.target, c.target);
      ASSERT_FALSE(m.composer.history.empty());
      EXPECT_EQ(m.composer.history.back(), c.text);
      EXPECT_EQ(m.composer.input.value(), "");
    } else {
      // No runtime in this test: the line would have gone to it, so it stays in the prompt.
      EXPECT_FALSE(m.overlay.open());
      EXPECT_EQ(lastEntry(), "Not connected yet — your prompt was not sent. Ctrl+R retries.");
      EXPECT_EQ(m.composer.input.value(), c.text);
    }
  }
}

// The help lists the commands and the header click only for a runtime that opens its pickers
// from them; a plain runtime's help is as it always was.
TEST_F(Actions, TheHelpListsTheWaysIntoThePickers) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local);
    fresh();
    m.screen.height = 60;
    ready(local);
    press("?");
    ASSERT_EQ(m.overlay.kind, ui::OverlayKind::Help);
    EXPECT_EQ(m.overlay.pickerCommands, local);
    m.layout();
    const std::string screen = tui::stripEscapes(m.view().content);
    for (const char* row : {"/model      model route picker", "/sessions   session picker",
                            "/mode       workflow mode picker", "Click       route or mode in header"})
      EXPECT_EQ(screen.find(row) != std::string::npos, local) << row;
    EXPECT_NE(screen.find("Ctrl+G      edit the prompt in $EDITOR"), std::string::npos);
  }
}

// A click on the header's route or mode opens its picker, for every runtime.
TEST_F(Actions, TheHeaderRouteAndModeOpenTheirPickers) {
  for (bool local : {false, true}) {
    for (int width : {120, 80}) {
      SCOPED_TRACE(std::to_string(width) + (local ? " local pickers" : ""));
      fresh();
      m.screen.width = width;
      ready(local);
      const std::string header = tui::stripEscapes(m.renderHeader());
      const std::size_t fast = header.find("Fast"), code = header.find("code");
      ASSERT_NE(fast, std::string::npos) << header;
      ASSERT_NE(code, std::string::npos) << header;
      const int routeX = tui::width(header.substr(0, fast)), modeX = tui::width(header.substr(0, code));
      const struct {
        int x;
        const char* target;
      } clicks[] = {
          {routeX - 1, "models"}, {routeX + 3, "models"}, {routeX + 4, "models"}, {modeX - 1, "modes"},
          {modeX + 4, "modes"},   {routeX - 2, nullptr},  {modeX + 5, nullptr},   {2, nullptr}};
      for (const auto& c : clicks) {
        SCOPED_TRACE(c.x);
        m.overlay.close();
        click(c.x, 0);
        if (c.target) {
          EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Picker);
          EXPECT_EQ(m.overlay.target, c.target);
        } else {
          EXPECT_FALSE(m.overlay.open());
        }
      }
    }
  }
  // Too narrow for the route and the mode: the header shows neither, and a click opens nothing.
  m.screen.width = 40;
  m.runtime.session = std::string(30, 's');
  m.layout();
  const std::string header = tui::stripEscapes(m.renderHeader());
  ASSERT_EQ(header.find("Fast"), std::string::npos) << header;
  for (int x = 0; x < 40; ++x) {
    m.overlay.close();
    click(x, 0);
    EXPECT_FALSE(m.overlay.open()) << x;
  }
}

}  // namespace
