// The armed quit's note in the footer goes the moment another key disarms the quit.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "tui/text.h"

namespace {

class QuitNote : public ModelFixture {
 protected:
  void key(const std::string& name, const std::string& text = "") {
    (void)m.update(ui::Msg{tui::KeyMsg{name, text}});
  }
  std::string footer() const { return tui::stripEscapes(m.renderFooter()); }
};

TEST_F(QuitNote, GoesWhenTheQuitIsDisarmed) {
  struct Case {
    const char* name;
    bool busy;
    const char* typed;      // before the first Ctrl+C
    const char* disarm;     // the key that disarms
    const char* laterHint;  // set after arming; stays, as it says nothing of Ctrl+C
  } cases[] = {
      {"cleared prompt, then typing", false, "draft", "a", nullptr},
      {"running turn, then typing", true, "", "a", nullptr},
      {"running turn, then Esc", true, "", "esc", nullptr},
      {"a later hint outlives the note", true, "", "a",
       "Working — Ctrl+X cancels, the stream shows every step."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.composer.input.reset();
    m.turn.busy = c.busy;
    for (const char* p = c.typed; *p; ++p) key(std::string(1, *p), std::string(1, *p));
    key("ctrl+c");
    ASSERT_TRUE(m.confirmQuit);
    ASSERT_FALSE(m.quitting);
    ASSERT_NE(footer().find("Ctrl+C again leaves"), std::string::npos);
    if (c.laterHint) m.setHint(c.laterHint);
    clock += std::chrono::seconds(1);
    key(c.disarm, c.disarm[1] ? "" : c.disarm);
    EXPECT_FALSE(m.confirmQuit);
    EXPECT_EQ(footer().find("Ctrl+C again"), std::string::npos) << footer();
    if (c.laterHint) {
      EXPECT_NE(footer().find(c.laterHint), std::string::npos) << footer();
    }
    m.composer.input.reset();
    clock += std::chrono::seconds(10);
  }
}

}  // namespace
