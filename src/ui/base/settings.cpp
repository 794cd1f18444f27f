/*
 * Builds the Settings from variables read through the caller's env function. Mode words are
 * trimmed and lowercased before they are compared, and one that matches nothing leaves the default
 * the struct starts with. COLORFGBG has a parser of its own, which answers nothing rather than
 * guess.
 */
#include "ui/base/settings.h"

#include "core/history_file.h"
#include "core/home.h"
#include "ui/text/strings.h"

namespace ui {

namespace {

bool blank(const std::string& s) { return trim(s).empty(); }

}  // namespace

std::optional<bool> colorFgBgLight(std::string_view value) {
  const std::size_t semi = value.rfind(';');
  const std::string last = trim(std::string(semi == std::string_view::npos ? value : value.substr(semi + 1)));
  // At most two characters pass, so the index below cannot overflow. "0;15" gives 15, light;
  // "15;default" ends in a longer field and gives nothing.
  if (last.empty() || last.size() > 2) return std::nullopt;
  int index = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + (c - '0');
  }
  if (index > 15) return std::nullopt;
  return index == 7 || index >= 9;
}

Settings readSettings(const std::function<std::string(const char*)>& env) {
  Settings s;
  const std::string clip = lowerASCII(trim(env("KORVANE_CLIPBOARD")));
  if (clip == "osc52")
    s.clipboard = ClipboardMode::Osc52;
  else if (clip == "program")
    s.clipboard = ClipboardMode::Program;
  s.remote = !env("SSH_CONNECTION").empty() || !env("SSH_TTY").empty();
  s.mouseReleased = lowerASCII(trim(env("KORVANE_MOUSE"))) == "off";
  const std::string notify = lowerASCII(trim(env("KORVANE_NOTIFY")));
  if (notify == "bell")
    s.notify = NotifyMode::Bell;
  else if (notify == "off")
    s.notify = NotifyMode::Off;
  const std::string background = lowerASCII(trim(env("KORVANE_BACKGROUND")));
  if (background == "paint")
    s.background = BackgroundMode::Paint;
  else if (background == "terminal")
    s.background = BackgroundMode::Terminal;
  // rxvt-unicode's notify extension and VTE-based terminals (GNOME Terminal and kin) take
  // OSC 777; the others that show notifications at all take OSC 9.
  s.osc777 = env("TERM").starts_with("rxvt-unicode") || !env("VTE_VERSION").empty();
  const std::string markdown = lowerASCII(trim(env("KORVANE_MARKDOWN")));
  if (markdown == "on")
    s.markdown = MarkdownMode::On;
  else if (markdown == "off")
    s.markdown = MarkdownMode::Off;
  // A blank VISUAL falls through to EDITOR. The value is stored as given, blanks included, since
  // openEditor splits it into words.
  if (const std::string v = env("VISUAL"); !blank(v))
    s.editor = v;
  else if (const std::string e = env("EDITOR"); !blank(e))
    s.editor = e;
  s.lightBackground = colorFgBgLight(env("COLORFGBG"));
  // Any other value, unset included, keeps the history; core::homeDir is asked only when HOME is
  // empty.
  if (lowerASCII(trim(env("KORVANE_HISTORY"))) != "off") {
    std::string home = env("HOME");
    if (home.empty()) home = core::homeDir();
    s.historyDir = core::historyDir(env("XDG_STATE_HOME"), home);
  }
  return s;
}

}  // namespace ui
