/*
 * Drives a spinner by hand, feeding it the ticks it makes and reading the delay it returns for the
 * next one. A tick belongs to one spinner and is good for one step: an accepted tick advances the
 * frame, while a foreign or outdated one returns no delay, which ends its chain. No timer runs
 * here.
 */
#include "tui/spinner.h"

#include <gtest/gtest.h>

#include "tui/text.h"

namespace {

using namespace std::chrono_literals;

tui::Spinner dots() { return tui::Spinner({"⣾ ", "⣽ ", "⣻ "}, 100ms); }

TEST(Spinner, OneChainAdvancesTheFrames) {
  tui::Spinner spin = dots();
  EXPECT_EQ(spin.view(), "⣾ ");
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    const auto delay = spin.update(spin.tick());
    ASSERT_TRUE(delay.has_value());
    EXPECT_EQ(*delay, 100ms);
    seen += spin.view();
  }
  EXPECT_EQ(seen, "⣽ ⣻ ⣾ ⣽ ");  // wraps around after the last frame
}

TEST(Spinner, ForeignAndStaleTicksAreIgnored) {
  tui::Spinner spin = dots();
  tui::Spinner other = dots();
  EXPECT_NE(spin.id(), other.id());

  const tui::SpinnerTickMsg first = spin.tick();
  // Both ticks exist before either is used, so accepting `first` makes this one stale. Of the four
  // updates below one counts, and the index ends at 1.
  const tui::SpinnerTickMsg duplicate = spin.tick();  // a second chain started at the same time
  EXPECT_FALSE(spin.update(other.tick()).has_value());
  EXPECT_TRUE(spin.update(first).has_value());
  EXPECT_FALSE(spin.update(duplicate).has_value());  // only one chain survives
  EXPECT_FALSE(spin.update(first).has_value());
  EXPECT_EQ(spin.frameIndex(), 1u);
}

TEST(Spinner, DegenerateSettingsDoNotSpinOrCrash) {
  tui::Spinner empty({}, 0ms);
  const auto delay = empty.update(empty.tick());
  ASSERT_TRUE(delay.has_value());
  EXPECT_GE(*delay, 1ms);  // a zero delay would busy-loop the program
  EXPECT_EQ(empty.view(), "");
}

TEST(Spinner, ViewIsStyled) {
  tui::Spinner spin({"x"}, 100ms, tui::Style().bold());
  EXPECT_NE(spin.view(), "x");
  EXPECT_EQ(tui::stripEscapes(spin.view()), "x");
}

}  // namespace
