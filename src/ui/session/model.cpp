// Building the session model, its start commands and the tick.
#include <unistd.h>

#include <filesystem>

#include "ui/session/model.h"
#include "ui/text/strings.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

namespace ui {

// Sets up the model and starts its background work in two steps. Model::create fills in styles,
// settings and first values without starting a command; Model::init then returns the batch that
// starts the bridge, the clock, the spinner and the background query. Each tickEvery call yields
// one tick, so the clock goes on only if it is called again.
Cmd tickEvery(std::chrono::milliseconds interval) {
  return Cmd::after(interval, [](TimePoint at) { return Msg{TickMsg{at}}; });
}

namespace {

std::string currentDir() {
  // With an error code current_path does not throw; a directory that cannot be read gives an empty
  // string.
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

Model Model::create(const Options& options) {
  // Comes before the styles below, which take their colours from the theme.
  if (auto p = findPalette("Rezi Aurora")) applyPalette(*p);
  Model m;
  m.opts = options;
  if (m.opts.workspace.empty()) m.opts.workspace = currentDir();

  tui::TextAreaStyles styles;
  styles.text = tui::Style{}.foreground(colorText);
  styles.placeholder = tui::Style{}.foreground(colorBorder);
  styles.prompt = tui::Style{}.foreground(colorBorder);
  styles.endOfBuffer = tui::Style{}.foreground(colorSurfaceRaised);
  m.composer.input.setStyles(styles);
  m.composer.input.setCursorColor(colorAccent);
  m.composer.input.setPlaceholder("Describe the outcome you want, or type / for commands…");
  m.composer.input.setCharLimit(200000);
  m.composer.input.setHeight(3);
  m.composer.input.setPrompt("  ");
  m.composer.input.focus();

  m.screen.spin = tui::Spinner({"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "},
                               std::chrono::milliseconds(100), styleWarning);
  m.screen.stream.setWidth(1);
  m.screen.stream.setHeight(1);
  m.mouseReleased = m.opts.settings.mouseReleased;
  // Until the terminal answers the background query, if it ever does (urxvt does not).
  m.lightTerminal = m.opts.settings.lightBackground;
  // Set on: even a reply that comes before the runtime's ready frame is drawn as Markdown.
  m.script->markdown = m.opts.settings.markdown == MarkdownMode::On;
  // These stand until the ready frame sends values that are not empty.
  m.runtime.session = baseName(m.opts.workspace);
  m.runtime.cwd = m.opts.workspace;
  m.loadHistory();
  if (m.opts.initialSize) {
    m.screen.width = m.opts.initialSize->width;
    m.screen.height = m.opts.initialSize->height;
  }
  return m;
}

void Model::setHint(const std::string& text) {
  // Blank text keeps the old hint and its time.
  if (trim(text).empty()) return;
  hint = text;
  hintAt = now();
}

Cmd Model::init() {
  // Taken here so the command carries the finished message and not the spinner.
  const auto first = screen.spin.tick();
  return Cmd::batch({startBridge(opts.workspace), tickEvery(std::chrono::milliseconds(200)),
                     Cmd::after(std::chrono::milliseconds(0), [first](TimePoint) { return Msg{first}; }),
                     Cmd::requestBackgroundColor()});
}

}  // namespace ui
