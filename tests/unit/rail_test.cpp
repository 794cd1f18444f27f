// The rail: chip widths and zones, narrow forms, dropping chips that do not fit, hovering, and
// what clicks on chips and on the top rows do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace {

class Rail : public ::testing::Test {
 protected:
  void SetUp() override { m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt}); }
  void resize(int W, int H) {
    m.screen.width = W;
    m.screen.height = H;
    m.layout();
  }
  ui::Cmd click(int x, int y, tui::MouseButton b = tui::MouseButton::Left) {
    tui::MouseMsg msg;
    msg.x = x;
    msg.y = y;
    msg.button = b;
    msg.action = tui::MouseAction::Press;
    return m.update(ui::Msg{msg});
  }
  std::string rail() const { return tui::stripEscapes(m.renderRail()); }
  ui::Model m;
};

TEST_F(Rail, ZonesAtWidth120) {
  resize(120, 40);
  struct Want {
    const char* id;
    int x0, x1;
  };
  const Want want[] = {{"push", 1, 17}, {"preview", 20, 34}, {"tasks", 37, 49}, {"help", 52, 62}};
  ASSERT_EQ(m.screen.pillZones.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(m.screen.pillZones[i].id, want[i].id);
    EXPECT_EQ(m.screen.pillZones[i].x0, want[i].x0);
    EXPECT_EQ(m.screen.pillZones[i].x1, want[i].x1);
    EXPECT_EQ(m.screen.pillZones[i].y, 1);
  }
  const std::string r = rail();
  const std::string chips = "  ○ SYNC MAIN ⌃P  •  ○ PREVIEW ⌃L  •  ▸ TASKS ⌃T  •  ▸ HELP ?  ";
  EXPECT_EQ(tui::width(chips), 63);  // the left padding and the chips up to column 62
  EXPECT_EQ(r, chips + std::string(120 - 63, ' '));
  // The drawn chips sit in their zones (each zone starts on the chip's padding blank).
  EXPECT_EQ(tui::width(r.substr(0, r.find("○ PREVIEW"))), 21);
  EXPECT_EQ(tui::width(r.substr(0, r.find("▸ HELP"))), 53);
}

TEST_F(Rail, NarrowAndWideForms) {
  resize(93, 40);
  EXPECT_EQ(m.railRows(), 2);
  const std::string drawn = m.renderRail();
  const auto lines = tui::splitLines(drawn);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(tui::stripEscapes(lines[0]).find("  ○ SYNC ⌃P  •  ○ PREV ⌃L  •  ▸ TASKS ⌃T  •  ▸ ?  "), 0u);
  EXPECT_EQ(tui::width(lines[0]), 93);
  resize(94, 40);
  EXPECT_EQ(m.railRows(), 1);
  const std::string railText = m.renderRail();
  EXPECT_EQ(tui::splitLines(railText).size(), 1u);
  EXPECT_NE(rail().find("SYNC MAIN"), std::string::npos);
}

TEST_F(Rail, ChipsThatDoNotFitAreDroppedFromTheRight) {
  // Narrow chips are 11, 11, 12 and 6 cells with 3-cell separators; the rail has W - 2.
  struct Case {
    int W;
    std::size_t chips;
  };
  const Case cases[] = {{51, 4}, {50, 3}, {42, 3}, {41, 2}, {27, 2}, {26, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    m.screen.width = c.W;
    m.screen.height = 40;
    const auto chips = m.railChips();
    ASSERT_EQ(chips.size(), c.chips);
    EXPECT_EQ(chips.front().action, "push");
    EXPECT_EQ(m.computeZones().size(), c.chips);
  }
}

TEST_F(Rail, NoRailOnShortScreens) {
  resize(120, 13);
  EXPECT_TRUE(m.screen.pillZones.empty());
  click(5, 1);
  EXPECT_FALSE(m.autoPush);
  resize(120, 14);
  EXPECT_EQ(m.screen.pillZones.size(), 4u);
}

TEST_F(Rail, SyncChipTogglesAndShowsItsState) {
  resize(120, 40);
  const std::size_t entries = m.script->entries.size();
  EXPECT_FALSE(click(3, 1).node());
  EXPECT_TRUE(m.autoPush);
  EXPECT_NE(rail().find("● SYNC MAIN"), std::string::npos);
  click(16, 1);  // last cell of the chip
  EXPECT_FALSE(m.autoPush);
  EXPECT_NE(rail().find("○ SYNC MAIN"), std::string::npos);
  click(17, 1);  // the separator: nothing
  click(25, 1, tui::MouseButton::Right);
  EXPECT_FALSE(m.autoPush);
  EXPECT_FALSE(m.livePreview);
  click(25, 1);
  EXPECT_TRUE(m.livePreview);
  EXPECT_EQ(m.script->entries.size(), entries);  // nothing was sent
}

TEST_F(Rail, OpenersShowTheirOverlay) {
  resize(120, 40);
  click(40, 1);
  ASSERT_EQ(m.overlay.kind, ui::OverlayKind::Tasks);
  m.layout();
  EXPECT_NE(rail().find("▾ TASKS"), std::string::npos);
  EXPECT_NE(m.renderRail().find(tui::Style{}.foreground(ui::colorAccent).sgr()), std::string::npos);
  // A click on the top rows closes it without a reply.
  const std::size_t entries = m.script->entries.size();
  EXPECT_FALSE(click(60, 2).node());
  EXPECT_FALSE(m.overlay.open());
  EXPECT_EQ(m.script->entries.size(), entries);
  m.layout();
  click(55, 1);  // help: asks the runtime for its commands (not connected: a notice)
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Help);
  m.layout();
  EXPECT_NE(rail().find("▾ HELP"), std::string::npos);
}

TEST_F(Rail, HoveredChipIsDrawnHovered) {
  resize(120, 40);
  const std::string plain = m.allRailChips()[1].text;
  m.screen.hoverX = 20;
  m.screen.hoverY = 1;
  EXPECT_TRUE(m.isChipHovered(1));
  EXPECT_FALSE(m.isChipHovered(0));
  EXPECT_FALSE(m.isChipHovered(7));
  const std::string hovered = m.allRailChips()[1].text;
  EXPECT_NE(hovered, plain);
  EXPECT_EQ(tui::stripEscapes(hovered), tui::stripEscapes(plain));
  m.screen.hoverX = 34;  // just past the chip
  EXPECT_FALSE(m.isChipHovered(1));
}

TEST_F(Rail, ClicksAndMotionOutsideTheScreenDoNothing) {
  resize(120, 40);
  for (auto [x, y] : {std::pair{-1, -1}, std::pair{5000, 1}, std::pair{3, 5000}, std::pair{-3, 1}}) {
    click(x, y);
    tui::MouseMsg motion;
    motion.x = x;
    motion.y = y;
    motion.action = tui::MouseAction::Motion;
    m.update(ui::Msg{motion});
  }
  EXPECT_FALSE(m.autoPush);
  EXPECT_FALSE(m.overlay.open());
}

}  // namespace

namespace {

// A folder on $PATH holding stand-in clipboard programs; the real $PATH is put back after.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("korvane-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    ::setenv("PATH", dir.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // A program `name` that copies its input to name.out and exits with `status`.
  void program(const std::string& name, int status = 0) {
    const auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n/bin/cat > \"" << (dir / (name + ".out")).string() << "\"\nexit "
                     << status << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  std::string output(const std::string& name) {
    std::ifstream in(dir / (name + ".out"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
  std::string savedPath;
};

TEST_F(Clipboard, ProgramsAndFailures) {
  EXPECT_EQ(ui::writeClipboard("x").value_or(core::Error{}).text, "clip is not installed");

  const std::string text = "reply with\nlines, \x1b[1mescapes\x1b[0m and ünïcode" + std::string(200000, 'z');
  program("xsel");
  ASSERT_FALSE(ui::writeClipboard(text));
  EXPECT_EQ(output("xsel"), text);  // the text goes in whole

  program("clip", 3);  // clip comes first; when it fails the next program found gets the text
  ASSERT_FALSE(ui::writeClipboard("y"));
  EXPECT_EQ(output("clip"), "y");
  EXPECT_EQ(output("xsel"), "y");

  program("xsel", 4);  // when every one fails, each failure is reported
  const auto err = ui::writeClipboard("z");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("exit status 3"), std::string::npos) << err->text;
  EXPECT_NE(err->text.find("exit status 4"), std::string::npos) << err->text;
}

TEST_F(Clipboard, CopyLastReply) {
  auto m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
  auto result = [&] {
    const ui::Cmd cmd = m.copyLastReply();
    const auto* fn = std::get_if<ui::Cmd::Fn>(cmd.node());
    EXPECT_TRUE(fn);
    auto msg = fn ? fn->work() : std::nullopt;
    auto got = msg ? std::get<ui::ClipboardMsg>(*msg) : ui::ClipboardMsg{};
    if (msg) m.update(std::move(*msg));
    return got;
  };
  auto none = result();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.err.value_or(core::Error{}).text, "there is no reply to copy yet");
  m.script->appendToken("  the answer  ");
  m.script->sealAgent();
  program("clip");
  EXPECT_TRUE(result().ok);
  EXPECT_EQ(output("clip"), "  the answer  ");  // untrimmed
  const ui::Cmd first = m.copyLastReply();      // one copy at a time: a second waits for nothing
  EXPECT_TRUE(first.as<ui::Cmd::Fn>());
  EXPECT_FALSE(m.copyLastReply().node());
  EXPECT_EQ(m.hint, "Not copied: a copy is still running.");
  auto done = first.as<ui::Cmd::Fn>()->work();
  ASSERT_TRUE(done);
  m.update(std::move(*done));
  m.script->appendToken(" \n ");  // a blank newest reply: an older one is not used
  m.script->sealAgent();
  EXPECT_FALSE(result().ok);
}

}  // namespace
