/*
 * Checks the global style sheet and the palettes that fill it: how a palette is found by name,
 * what applying one changes, and which styles it leaves alone. The sheet and its generation
 * counter are process-wide state shared by the tests, so the fixture puts the default palette back
 * after each one. Applying a palette raises the counter even when no style changes, which is why
 * the counter is compared with a value read at the start of the test and not with a fixed number.
 */
#include "ui/theme/theme.h"

#include <gtest/gtest.h>

#include "ui/theme/palette.h"

namespace ui {
namespace {

// Read during this file's static initialisation: the sheet must already be built.
const tui::Style kEarlyToolBox = styleToolBox;

// Restores the default palette after tests that change the sheet.
class Theme : public ::testing::Test {
 protected:
  void TearDown() override { applyPalette(*findPalette("Rezi Aurora")); }
};

TEST_F(Theme, SheetIsValidBeforeMain) {
  EXPECT_EQ(kEarlyToolBox.borderShape(), tui::Border::Rounded);
  EXPECT_EQ(kEarlyToolBox.borderColor(), tui::hex("#8b5cf6"));
  EXPECT_EQ(styleHeaderBar.bg(), tui::hex("#1A1E28"));
}

TEST_F(Theme, FindPalette) {
  struct Case {
    const char* query;
    const char* want;  // nullptr: a miss
  };
  // Case, outer spaces, hyphens and underscores make no difference, so "NEON_NIGHT" finds "Neon
  // Night". A tab is not a separator, and a mere prefix such as "neon" is a miss.
  const Case cases[] = {
      {"neon-night", "Neon Night"}, {"NEON_NIGHT", "Neon Night"},
      {"Neon Night", "Neon Night"}, {" rezi aurora ", "Rezi Aurora"},
      {"sUnSeT", "Sunset"},         {"", nullptr},
      {"Neon\tNight", nullptr},     {"neon", nullptr},
      {"Neon Night!", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::optional<Palette> p = findPalette(c.query);
    ASSERT_EQ(p.has_value(), c.want != nullptr);
    if (p) {
      EXPECT_EQ(p->name, c.want);
    }
  }
  // Separators are dropped, not turned into spaces, and lowering reaches past ASCII: Ä becomes ä,
  // while the tab stays.
  EXPECT_EQ(normalisePaletteName("ÄB-C_d e\tF"), "äbcde\tf");
}

TEST_F(Theme, NamesAndDescriptions) {
  EXPECT_EQ(paletteNames(), (std::vector<std::string>{"Rezi Aurora", "Neon Night", "Ocean Blue",
                                                      "Forest Green", "Sunset", "Minimal"}));
  EXPECT_EQ(describeColor(findPalette("Minimal")->accent), "#9ca3af");
  EXPECT_EQ(describeColor(tui::hex("#00F5D4")), "#00f5d4");
}

TEST_F(Theme, ApplyPaletteChangesOnlyPaletteStyles) {
  // Copies, since applyPalette rewrites the globals in place.
  const tui::Style stream = styleStreamBox, header = styleHeaderBar, muted = styleMuted;
  const uint64_t gen = paletteGeneration();
  applyPalette(*findPalette("Sunset"));
  EXPECT_EQ(paletteGeneration(), gen + 1);
  EXPECT_EQ(colorAccent, tui::hex("#fb923c"));
  EXPECT_EQ(styleInfo.fg(), tui::hex("#f59e0b"));
  EXPECT_EQ(styleComposerBusyBox.borderShape(), tui::Border::Rounded);
  EXPECT_EQ(styleComposerBusyBox.borderColor(), tui::hex("#facc15"));
  EXPECT_EQ(styleComposerBusyBox.fg(), colorText);
  EXPECT_EQ(styleOverlayBox.paddingTop(), 1);
  EXPECT_EQ(styleOverlayBox.paddingLeft(), 2);
  EXPECT_EQ(styleStreamBox, stream);
  EXPECT_EQ(styleHeaderBar, header);
  EXPECT_EQ(styleMuted, muted);

  const tui::Style tool = styleToolBox, title = styleTitle;
  // The same palette again leaves equal styles but still counts as a change.
  applyPalette(*findPalette("Sunset"));
  EXPECT_EQ(styleToolBox, tool);
  EXPECT_EQ(styleTitle, title);
  EXPECT_EQ(paletteGeneration(), gen + 2);
}

// Applying the default palette gives exactly the sheet the process started with.
TEST_F(Theme, DefaultPaletteMatchesStartValues) {
  const tui::Style before[] = {styleTitle,   styleAgentLabel, styleDiffDel,
                               styleInfoBox, styleErrorBox,   styleComposerBox};
  // Goes through another palette first, so equality at the end shows that the default sets these
  // styles back.
  applyPalette(*findPalette("Neon Night"));
  applyPalette(*findPalette("Rezi Aurora"));
  const tui::Style after[] = {styleTitle,   styleAgentLabel, styleDiffDel,
                              styleInfoBox, styleErrorBox,   styleComposerBox};
  for (std::size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(before[i], after[i]) << i;
}

}  // namespace
}  // namespace ui
