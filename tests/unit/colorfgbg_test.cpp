// COLORFGBG for terminals that never answer the background colour query (urxvt).
#include <gtest/gtest.h>

#include <map>

#include "ui/base/settings.h"
#include "ui/session/model.h"

namespace {

// Checks the parser alone against a table of raw values, then its effect on a whole model. The
// second test feeds the variable through the settings lookup, builds the model from those options,
// and sends it a colour reply to see which source wins.
TEST(ColorFgBg, LastFieldNamesTheBackground) {
  const struct {
    const char* value;
    // Empty when the last field is not a number from 0 to 15; blanks around it are accepted, so
    // "0; 15 " is light.
    std::optional<bool> light;
  } cases[] = {
      {"0;default;15", true},  // urxvt's light default
      {"15;0", false},
      {"0;7", true},
      {"0;8", false},
      {"0;6", false},
      {"0;9", true},
      {"7;default;0", false},
      {"15", true},
      {"default;default", std::nullopt},
      {"0;default", std::nullopt},
      {"", std::nullopt},
      {"0;", std::nullopt},
      {"0;16", std::nullopt},
      {"0;255", std::nullopt},
      {"0;-1", std::nullopt},
      {"0;1x", std::nullopt},
      {"0; 15 ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::colorFgBgLight(c.value), c.light) << '"' << c.value << '"';
}

TEST(ColorFgBg, StandsUntilTheTerminalAnswers) {
  const std::map<std::string, std::string> env = {{"COLORFGBG", "0;default;15"}, {"KORVANE_HISTORY", "off"}};
  ui::Options opts{"/tmp/ws", "", "", std::nullopt};
  opts.settings = ui::readSettings([&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
  ui::Model m = ui::Model::create(opts);
  EXPECT_EQ(m.lightTerminal, std::optional<bool>(true));
  EXPECT_TRUE(m.paintsBackground());
  (void)m.update(ui::Msg{tui::BackgroundColorMsg{0, 0, 0}});  // a reply, when one comes, decides
  // The black reply overrides the light guess taken from field 15, so painting stops.
  EXPECT_FALSE(m.paintsBackground());
}

}  // namespace
