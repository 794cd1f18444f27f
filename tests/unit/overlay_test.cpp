// Overlays without a terminal: row sizes, scrolling, filtering, box placement, the help, diff
// and tasks views, and the pointer hit test checked against the drawn screen.
#include <gtest/gtest.h>

#include "core/protocol.h"
#include "tui/text.h"
#include "ui/session/model.h"
#include "ui/theme/theme.h"

namespace {

std::vector<core::ListItem> rows(int n, const std::string& prefix = "row") {
  std::vector<core::ListItem> out;
  for (int i = 0; i < n; ++i) {
    core::ListItem it;
    it.id = prefix + "-" + std::to_string(i);
    it.label = prefix + " label " + std::to_string(i);
    out.push_back(it);
  }
  return out;
}

std::vector<std::string> screenLines(const std::string& s) {
  std::vector<std::string> out;
  for (auto l : tui::splitLines(s)) out.push_back(tui::stripEscapes(l));
  return out;
}

class Overlays : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setClock([this] { return clock; });
    m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
    resize(120, 40);
  }
  void TearDown() override { ui::setClock(nullptr); }
  void resize(int W, int H) {
    m.screen.width = W;
    m.screen.height = H;
    m.layout();
  }
  void key(const std::string& name, const std::string& text = "") {
    m.update(ui::Msg{tui::KeyMsg{name, text}});
  }
  void openPicker(std::vector<core::ListItem> items, const std::string& target = "models") {
    m.overlay = ui::Overlay{};
    m.overlay.kind = ui::OverlayKind::Picker;
    m.overlay.target = target;
    m.overlay.title = "MODEL ROUTE";
    m.overlay.items = std::move(items);
    m.layout();
  }
  std::string box() const { return m.overlay.render(m.screen.width, m.screen.height); }

  ui::TimePoint clock = ui::TimePoint{} + std::chrono::hours(1000);
  ui::Model m;
};

TEST_F(Overlays, RowSizes) {
  struct Case {
    int H, picker, help;
  };
  const Case cases[] = {{10, 3, 3},  {15, 3, 3},   {20, 8, 3},  {26, 14, 3},
                        {30, 14, 6}, {40, 14, 16}, {60, 14, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.H);
    resize(120, c.H);
    EXPECT_EQ(ui::pickerHeight(c.H), c.picker);
    EXPECT_EQ(m.helpRows(), c.help);
  }
  EXPECT_EQ(ui::helpHeight(10), 4);
  EXPECT_EQ(ui::helpHeight(50), 20);
}

TEST_F(Overlays, ThirtyRowsInAViewOfFourteen) {
  openPicker(rows(30));
  ASSERT_EQ(m.overlay.view, 14);
  EXPECT_NE(box().find("  1–14 of 30"), std::string::npos);
  key("pgdown");
  EXPECT_EQ(m.overlay.cursor, 8);
  EXPECT_EQ(m.overlay.scroll, 0);
  for (int i = 0; i < 5; ++i) key("down");
  EXPECT_EQ(m.overlay.cursor, 13);
  EXPECT_EQ(m.overlay.scroll, 0);
  key("down");
  EXPECT_EQ(m.overlay.scroll, 1);
  for (int i = 0; i < 3; ++i) key("pgdown");
  EXPECT_EQ(m.overlay.cursor, 29);  // stops at the last row
  EXPECT_EQ(m.overlay.scroll, 16);
  EXPECT_NE(box().find("  17–30 of 30"), std::string::npos);
}

TEST_F(Overlays, FilterMatchesIdLabelAndDetailInAnyCase) {
  std::vector<core::ListItem> items(4);
  items[0] = {"alpha", "Fast", "cheap", false, false, ""};
  items[1] = {"beta", "Slow", "", false, false, "FAST yesterday"};  // Updated is not searched
  items[2] = {"gamma", "Deep", "thinks hard", false, false, ""};
  items[3] = {"fast-one", "", "", false, false, ""};
  openPicker(items);
  key("down");
  key("down");
  for (std::string c : {"F", "A", "S", "T"}) key(c, c);
  EXPECT_EQ(m.overlay.filter, "FAST");
  EXPECT_EQ(m.overlay.cursor, 0);
  auto ids = [&] {
    std::vector<std::string> out;
    for (auto& it : m.overlay.visible()) out.push_back(it.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "fast-one"}));
  m.overlay.filter = "deep thinks";  // spans the blank between label and detail
  EXPECT_EQ(ids(), std::vector<std::string>{"gamma"});
  m.overlay.filter = "dé";
  key("backspace");
  EXPECT_EQ(m.overlay.filter, "d");
  m.overlay.filter = "zzz";
  EXPECT_NE(screenLines(box())[5].find("nothing matches — Backspace clears the filter, Esc closes"),
            std::string::npos);
  key("enter");  // nothing to accept: stays open
  EXPECT_EQ(m.overlay.kind, ui::OverlayKind::Picker);
  key("?", "?");  // a question mark filters like any character
  EXPECT_EQ(m.overlay.filter, "zzz?");
  key("space", " ");  // the space bar never reaches a filter
  EXPECT_EQ(m.overlay.filter, "zzz?");
}

TEST_F(Overlays, TallBoxKeepsItsHeadAndFooter) {
  const int W = 40, H = 20;
  std::string screen, tall;
  for (int i = 0; i < H; ++i) screen += (i ? "\n" : "") + std::string(W, '.');
  for (int i = 0; i < 30; ++i)
    tall += (i ? "\n" : "") + ("L" + std::to_string(i) + std::string(8, '#')).substr(0, 10);
  const auto out = screenLines(ui::overlayOver(screen, tall, W, H));
  ASSERT_EQ(out.size(), static_cast<std::size_t>(H));
  // Budget H - 2 = 18 lines: the first H - 5 = 15 and the last 3; top = 1, left = 15.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(out[1 + i].substr(15, 3), "L" + std::to_string(i) + (i < 10 ? "#" : ""));
  EXPECT_EQ(out[16].substr(15, 3), "L27");
  EXPECT_EQ(out[18].substr(15, 3), "L29");
  EXPECT_EQ(out[0], std::string(W, '.'));
  EXPECT_EQ(out[19], std::string(W, '.'));
}

TEST_F(Overlays, SpliceKeepsTheLeftColumnsWithAReset) {
  const std::string line = "\x1b[31mabcdef\x1b[0mghij";
  const std::string got = ui::spliceLine(line, "XY", 3, 8);
  EXPECT_EQ(got, "\x1b[31mabc\x1b[0mXY   ");
  // Plain text that fits the left part is padded; a box wider than the screen is cut.
  EXPECT_EQ(ui::spliceLine("ab", "XYZW", 3, 5), "ab XY");
  EXPECT_EQ(ui::spliceLine("abc", "", 0, 3), "   ");
}

TEST_F(Overlays, TruncateExact) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"fits", "hello", 5, "hello"},
      {"cut", "hello", 3, "hel"},
      {"zero", "hello", 0, ""},
      {"wide char not split", "日本語", 3, "日"},
      {"escapes kept, reset added", "\x1b[1mhello\x1b[0m", 2, "\x1b[1mhe\x1b[0m"},
      {"combining mark stays with its base", "e\xcc\x81xyz", 1, "e\xcc\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::truncateExact(c.text, c.cells), c.want);
  }
}

TEST_F(Overlays, HelpKeyCellsAtBoxWidth86) {
  const std::string cell = ui::keyRow(12, 38, "Ctrl+C", "clear the prompt, then quit, and then some more");
  EXPECT_EQ(tui::width(cell), 38);
  const std::string plain = tui::stripEscapes(cell);
  EXPECT_EQ(plain.substr(0, 12), "Ctrl+C      ");
  EXPECT_EQ(tui::width(plain.substr(12)), 26);
  EXPECT_TRUE(plain.ends_with("…"));
  // At W = 94 the box is 86 wide: the right column starts at cell 38 + 4 after the indent.
  resize(94, 40);
  m.overlay.kind = ui::OverlayKind::Help;
  const auto lines = screenLines(box());
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[5],
            "│    Enter       send the prompt             Ctrl+D      last diff                   │");
  for (const auto& l : lines) EXPECT_EQ(tui::width(l), 86) << l;
  // Keys added later follow the table without moving it: the first fills the last free cell,
  // the rest start a block of their own.
  ASSERT_GT(lines.size(), 15u);
  EXPECT_EQ(lines[14],
            "│    Ctrl+T      background work             Ctrl+F      find in the transcript      │");
  EXPECT_EQ(lines[15],
            "│    Alt+R       search the prompt history   F2          release or take the mouse   │");
  ASSERT_GT(lines.size(), 16u);
  EXPECT_NE(lines[16].find("Ctrl+G      edit the prompt in $EDITOR"), std::string::npos);
}

TEST_F(Overlays, HelpFilteredToNothingKeepsTheKeyTable) {
  m.overlay.kind = ui::OverlayKind::Help;
  m.overlay.items = rows(3, "/cmd");
  m.overlay.filter = "nomatch";
  const std::string b = tui::stripEscapes(box());
  EXPECT_NE(b.find("no command matches that filter"), std::string::npos);
  EXPECT_NE(b.find("Ctrl+M      model route picker"), std::string::npos);
  EXPECT_NE(b.find("filter nomatch"), std::string::npos);
}

TEST_F(Overlays, DiffViewerPages) {
  std::string diff;
  for (int i = 1; i <= 100; ++i) diff += "+line " + std::to_string(i) + "\n";
  m.script->addDiff("src/a.c", diff + "\n\n");
  key("ctrl+d");
  ASSERT_EQ(m.overlay.kind, ui::OverlayKind::Diff);
  auto text = [&] { return tui::stripEscapes(box()); };
  EXPECT_NE(text().find("lines 1–28 of 100"), std::string::npos);
  key("up");  // already at the top
  EXPECT_EQ(m.overlay.diffTop, 0);
  for (int i = 0; i < 3; ++i) key("pgdown");
  EXPECT_NE(text().find("lines 31–58 of 100"), std::string::npos);
  EXPECT_NE(text().find("+line 31 "), std::string::npos);
  for (int i = 0; i < 5; ++i) key("pgdown");
  EXPECT_EQ(m.overlay.diffTop, 72);
  EXPECT_NE(text().find("lines 73–100 of 100"), std::string::npos);
  key("j");
  EXPECT_EQ(m.overlay.diffTop, 72);
  key("k");
  EXPECT_EQ(m.overlay.diffTop, 71);
  key("home");
  EXPECT_EQ(m.overlay.diffTop, 0);
  // The trailing line breaks draw no empty lines: line 100 is the last before the counter.
  key("pgdown");
  for (int i = 0; i < 9; ++i) key("pgdown");
  const auto lines = screenLines(box());
  EXPECT_NE(lines[2 + 2 + 27].find("+line 100"), std::string::npos);
  EXPECT_EQ(lines[2 + 2 + 28], "│" + std::string(84, ' ') + "│");
  key("q");
  EXPECT_FALSE(m.overlay.open());

  m.overlay.kind = ui::OverlayKind::Diff;
  const std::string empty = text();
  EXPECT_NE(empty.find("No diff has been produced in this session yet."), std::string::npos);
  EXPECT_EQ(empty.find("lines "), std::string::npos);
}

TEST_F(Overlays, TasksListEmptyStateAndClose) {
  key("ctrl+t");
  ASSERT_EQ(m.overlay.kind, ui::OverlayKind::Tasks);
  const std::string b = tui::stripEscapes(box());
  EXPECT_NE(b.find("Nothing is running in the background."), std::string::npos);
  EXPECT_NE(b.find("Long tool calls and shell commands appear here while they run."), std::string::npos);
  key("q");
  EXPECT_FALSE(m.overlay.open());
}

TEST_F(Overlays, ThemeItemsMarkTheCurrentTheme) {
  const auto items = ui::themeItems("Rezi Aurora");
  ASSERT_FALSE(items.empty());
  int active = 0;
  for (const auto& it : items) {
    active += it.active;
    EXPECT_EQ(it.id, it.label);
    EXPECT_EQ(it.detail.size(), std::string("accent #000000").size());
    EXPECT_EQ(it.detail.rfind("accent #", 0), 0u);
  }
  EXPECT_EQ(active, 1);
}

// The first row's screen line for each list kind at 120 × 40 (box width 86, left 17).
TEST_F(Overlays, HitTestRowsForEachKind) {
  struct Case {
    const char* name;
    ui::OverlayKind kind;
    int items;
    std::string filter;
    std::string question;
    int firstY;
  };
  const Case cases[] = {
      // picker: 9 content lines, box 13, top 13, first row on box line 4 (5 with a filter)
      {"picker", ui::OverlayKind::Picker, 5, "", "", 17},
      {"picker filtered", ui::OverlayKind::Picker, 5, "row", "", 18},
      // help (12 rows of keys): 24 content lines, box 28, top 6, first row on box line 19 (20)
      {"help", ui::OverlayKind::Help, 5, "", "", 25},
      {"help filtered", ui::OverlayKind::Help, 5, "row", "", 25},  // box 29, top 5
      // question of one line and 3 answers: box 13, top 13, first row on box line 6
      {"question", ui::OverlayKind::Clarify, 3, "", "Pick one?", 19},
      {"question filtered", ui::OverlayKind::Clarify, 3, "row", "Pick one?", 19},
      // tasks with 2 rows: box 10, top 15, first row on box line 4
      {"tasks", ui::OverlayKind::Tasks, 2, "", "", 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.overlay = ui::Overlay{};
    m.overlay.kind = c.kind;
    m.overlay.items = rows(c.items);
    m.overlay.filter = c.filter;
    m.overlay.question = c.question;
    m.layout();
    EXPECT_EQ(m.findOverlayItemAt(17, c.firstY), 0);
    EXPECT_EQ(m.findOverlayItemAt(102, c.firstY + c.items - 1), c.items - 1);
    EXPECT_FALSE(m.findOverlayItemAt(16, c.firstY));   // left of the box
    EXPECT_FALSE(m.findOverlayItemAt(103, c.firstY));  // right of it
    EXPECT_FALSE(m.findOverlayItemAt(40, c.firstY - 1));
    EXPECT_FALSE(m.findOverlayItemAt(40, c.firstY + c.items));
  }
  m.overlay = ui::Overlay{};
  m.overlay.kind = ui::OverlayKind::Diff;
  EXPECT_FALSE(m.findOverlayItemAt(40, 10));
}

// Draws each list overlay through view(), finds every shown row's text on the screen, and
// checks that the hit test at that cell names the same row.
TEST_F(Overlays, HitTestAgreesWithTheDrawing) {
  struct Case {
    const char* name;
    int W, H;
    ui::OverlayKind kind;
    int items;
    int active;  // row marked active (the picker opens with its cursor there), -1 none
    std::string filter;
    std::string question;
  };
  const std::string longQuestion(900, 'q');
  const Case cases[] = {
      {"picker", 120, 40, ui::OverlayKind::Picker, 6, -1, "", ""},
      {"picker, active row far down", 120, 30, ui::OverlayKind::Picker, 40, 33, "", ""},
      {"picker filtered", 100, 30, ui::OverlayKind::Picker, 25, -1, "1", ""},
      {"help", 120, 40, ui::OverlayKind::Help, 30, -1, "", ""},
      {"help cut on a short screen", 80, 24, ui::OverlayKind::Help, 30, -1, "", ""},
      {"help filtered", 90, 44, ui::OverlayKind::Help, 30, -1, "2", ""},
      {"question", 120, 40, ui::OverlayKind::Clarify, 3, -1, "", "Which one should I take?"},
      {"long question", 60, 26, ui::OverlayKind::Clarify, 5, -1, "", longQuestion},
      {"tasks", 70, 20, ui::OverlayKind::Tasks, 4, 0, "", ""},
      {"narrow screen", 30, 16, ui::OverlayKind::Picker, 8, -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(c.W, c.H);
    auto items = rows(c.items);
    if (c.active >= 0) items[static_cast<std::size_t>(c.active)].active = true;
    m.overlay = ui::Overlay{};
    m.overlay.kind = c.kind;
    m.overlay.target = "models";
    m.overlay.title = "TITLE";
    m.overlay.question = c.question;
    // As a list frame fills a picker: the cursor on the active row, scroll left at 0.
    m.overlay.items = items;
    if (c.active >= 0) m.overlay.cursor = c.active;
    m.overlay.filter = c.filter;
    const auto screen = screenLines(m.view().content);
    ASSERT_GE(screen.size(), static_cast<std::size_t>(c.H));
    const auto visible = m.overlay.visible();
    // The help overlay lists commands by id, the others rows by label.
    auto name = [&](const core::ListItem& it) { return c.kind == ui::OverlayKind::Help ? it.id : it.label; };
    int found = 0;
    for (int y = 0; y < c.H; ++y) {
      for (int i = 0; i < static_cast<int>(visible.size()); ++i) {
        const std::string text = name(visible[static_cast<std::size_t>(i)]) + "  ";
        const auto pos = screen[static_cast<std::size_t>(y)].find(" " + text);
        if (pos == std::string::npos) continue;
        // Column of the match in cells.
        const int x = tui::width(screen[static_cast<std::size_t>(y)].substr(0, pos));
        EXPECT_EQ(m.findOverlayItemAt(x, y), i) << "row " << i << " drawn on line " << y;
        ++found;
      }
    }
    EXPECT_GT(found, 0);
    // Every line the hit test claims shows its row's text.
    for (int y = 0; y < c.H; ++y) {
      if (auto row = m.findOverlayItemAt(c.W / 2, y)) {
        EXPECT_NE(screen[static_cast<std::size_t>(y)].find(name(visible[static_cast<std::size_t>(*row)])),
                  std::string::npos)
            << "line " << y;
      }
    }
  }
}

TEST_F(Overlays, HugeAndEmptyListsStayOnTheScreen) {
  std::vector<core::ListItem> items = rows(10000);
  items.push_back(core::ListItem{});  // empty id and label
  items.push_back(core::ListItem{"", "", std::string(5000, 'd'), true, false, ""});
  items.push_back(
      core::ListItem{"\x1b]52;c;aGk=\x07evil\x1b[2J", "\x1b[31mred\r\nline", "", false, false, ""});
  for (auto [W, H] : {std::pair{120, 40}, std::pair{24, 10}, std::pair{30, 12}}) {
    SCOPED_TRACE(W);
    resize(W, H);
    m.overlay.close();
    const std::string screen = m.view().content;
    const std::size_t base = tui::splitLines(screen).size();
    for (auto kind :
         {ui::OverlayKind::Picker, ui::OverlayKind::Help, ui::OverlayKind::Tasks, ui::OverlayKind::Clarify}) {
      m.overlay = ui::Overlay{};
      m.overlay.kind = kind;
      m.overlay.items = items;
      m.overlay.cursor = 10001;
      m.overlay.question = std::string(5000, 'x');
      m.layout();
      const std::string content = m.view().content;
      const auto lines = tui::splitLines(content);
      ASSERT_EQ(lines.size(), base);  // the box adds no line to the screen
      for (auto l : lines) EXPECT_LE(tui::width(l), W);
      // Only SGR sequences reach the screen from the rows.
      EXPECT_EQ(content.find("\x1b]"), std::string::npos);
      EXPECT_EQ(content.find("\x1b[2J"), std::string::npos);
      for (int y = -2; y < H + 2; ++y)
        for (int x : {-5, 0, W / 2, W - 1, W, 5000}) {
          auto row = m.findOverlayItemAt(x, y);
          if (row) {
            EXPECT_LT(*row, static_cast<int>(m.overlay.visible().size()));
          }
        }
    }
  }
}

}  // namespace
