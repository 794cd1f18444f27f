// The composer's box: its mode line over the prompt editor.
#include "tui/text.h"
#include "ui/composer/composer.h"
#include "ui/text/fit.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

// Chooses the mode line by the first case that holds: a running turn, stream focus, a slash
// command, typed text, an empty prompt. The slash is looked for in the trimmed text but emptiness
// is tested on the raw value, so a prompt of blanks alone still shows its character count.
std::string renderComposer(const Composer& composer, int width, bool busy, bool streamFocus) {
  // Narrower screens are laid out as 10 columns, which keeps the box width below at 8 or more.
  const int a = std::max(width, 10);
  const bool wide = width >= 94;
  const std::string value = composer.input.value();
  const std::string trimmed = trim(value);
  const std::string count = std::to_string(tui::charCount(value));
  std::string mode;
  if (busy) {
    mode = styleWarning.render("WORKING") +
           styleMuted.render(wide ? " │ Ctrl+X cancels │ next prompt waits" : " │ ⌃X cancels");
  } else if (streamFocus) {
    mode = wide ? styleInfo.render("STREAM FOCUS") + styleMuted.render(" │ Up/Down scroll │ Tab=prompt")
                : styleInfo.render("STREAM") + styleMuted.render(" │ Up/Down scroll │ Tab back");
  } else if (!trimmed.empty() && trimmed[0] == '/') {
    mode =
        styleAgentLabel.render("COMMAND") + styleMuted.render(" │ " + count + " chars │ Enter=run │ ?=list");
  } else if (!value.empty()) {
    mode = styleMuted.render("PROMPT │ " + count + " chars │ Enter=send │ Esc=clear");
  } else {
    mode = styleMuted.render(wide ? "PROMPT │ Enter=send │ Alt+Enter=newline │ ?=help"
                                  : "PROMPT │ Enter=send │ ?=help");
  }
  // Cut to six columns less than the layout width, but not below 8: 74 at width 80, 8 at width 10.
  mode = truncate(mode, std::max(a - 6, 8));
  const tui::Style& box = busy ? styleComposerBusyBox : styleComposerBox;
  return box.width(a - 2).render(mode + "\n" + composer.input.view());
}

}  // namespace ui
