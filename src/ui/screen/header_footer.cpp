// The header and footer bars, the connection-state renderings and the route label.
#include "ui/session/agent_facts.h"
#include "ui/session/model.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

namespace {

// The longest form of the mouse-release note that fits `cells`.
std::string mouseReleasedNote(int cells) {
  // The forms run from longest to shortest and the first that fits is returned, so a new one must
  // keep that order.
  for (const char* note : {"Mouse released: select text with the terminal · F2 takes it back",
                           "Mouse released · F2 takes it back", "Mouse released · F2"}) {
    if (tui::width(note) <= cells) return note;
  }
  // Not even the shortest form fits, so it is cut to the cells there are.
  return truncate("Mouse released · F2", cells);
}

}  // namespace

// Reduces a route to its leading name: "main: fast · high" is cut at the dot to "main: fast", and
// dropping the prefix leaves "fast". Only the two spellings tested lose their prefix. A blank
// route gives "no route", so the caller has something to print.
std::string shortRoute(const std::string& route) {
  std::string t = trim(route);
  if (t.empty()) return "no route";
  if (const auto dot = t.find("·"); dot != std::string::npos) t = trim(t.substr(0, dot));
  if (t.starts_with("Main:")) return trim(t.substr(5));
  if (t.starts_with("main:")) return trim(t.substr(5));
  return t;
}

std::string intelligenceLabel(const std::string& route) {
  const std::string s = shortRoute(route);
  // The comparison ignores case, but any other route is returned with the capitals it came with.
  if (lower(s) == "lunarlabs.rezi-k2.5") return "Rezi K2.5";
  return s;
}

std::string Model::connectionChip() const {
  // Passing turn.busy lets a running turn show as working. Ready leaves the switch for the return
  // below it, which also serves any value without a case. As there is no default label, compilers
  // can warn when a new state is not handled.
  switch (conn.shown(turn.busy)) {
    case ConnState::Connecting:
      return styleWarning.render("◌ connecting");
    case ConnState::Offline:
      return styleError.render("✖ offline");
    case ConnState::Working:
      return styleWarning.render(screen.spinFrame() + " working");
    case ConnState::AgentStarting:
      return styleWarning.render("◌ starting");
    case ConnState::AgentNotStarted:
      return styleError.render("✖ not started");
    case ConnState::Ready:
      break;
  }
  return styleSuccess.render("● ready");
}

// The footer's counterpart of connectionChip: the same states in the same colours, as words
// without a mark. A change to the states must be made in both switches, or header and footer would
// disagree.
std::string Model::statusWord() const {
  switch (conn.shown(turn.busy)) {
    case ConnState::Connecting:
      return styleWarning.render("CONNECTING");
    case ConnState::Offline:
      return styleError.render("OFFLINE");
    case ConnState::Working:
      return styleWarning.render("WORKING");
    case ConnState::AgentStarting:
      return styleWarning.render("STARTING");
    case ConnState::AgentNotStarted:
      return styleError.render("NOT STARTED");
    case ConnState::Ready:
      break;
  }
  return styleSuccess.render("READY");
}

// Describes the link and not the work on it: shown gets false, so a busy turn still reads
// "connected". The order decides the word, with a connection being made first, then the agent's
// start-up states, and only then the plain connected test.
std::string Model::linkText() const {
  if (conn.connecting()) return styleWarning.render("connecting");
  if (conn.shown(false) == ConnState::AgentStarting) return styleWarning.render("starting");
  if (conn.shown(false) == ConnState::AgentNotStarted) return styleError.render("not started");
  if (conn.connected()) return styleSuccess.render("connected");
  return styleError.render("offline · ⌃R");
}

std::string Model::renderHeader() const {
  // The lower bound of 10 keeps the widths derived from m usable before the screen has a real size
  // or when it is tiny.
  const int m = std::max(screen.width, 10);
  const std::string left = tui::joinHorizontal(tui::VAlign::Top, {tui::Style{}
                                                                      .foreground(colorAccent)
                                                                      .background(colorSurface)
                                                                      .bold()
                                                                      .padding(0, 2)
                                                                      .render("⚡ KoRVANE"),
                                                                  tui::Style{}
                                                                      .foreground(colorText)
                                                                      .background(colorSurfaceRaised)
                                                                      .padding(0, 2)
                                                                      .render(label(runtime.session))});
  std::vector<std::string> parts;
  // The route and the bar after it are added together, so a session without a route does not start
  // the group with a stray bar.
  if (hasRoute(*this))
    parts = {tui::Style{}.foreground(colorInfo).padding(0, 1).render(label(intelligenceLabel(runtime.route))),
             styleMuted.render("│")};
  // The elements of a braced list are const, so each is copied into p first and the copy is then
  // moved into parts.
  for (std::string p : {tui::Style{}.foreground(colorTextSubtle).padding(0, 1).render(label(runtime.mode)),
                        styleMuted.render("│"), connectionChip()})
    parts.push_back(std::move(p));
  std::string right = tui::joinHorizontal(tui::VAlign::Top, parts);
  // The agent a runtime drives leads the group; where all of it does not fit, the agent stays
  // beside the connection and the route and mode go.
  std::string agentOnly;
  if (const std::string agent = agentLabel(*this); !agent.empty()) {
    const std::string chip = tui::Style{}.foreground(colorAccent).padding(0, 1).render(label(agent));
    agentOnly = tui::joinHorizontal(tui::VAlign::Top, {chip, styleMuted.render("│"), connectionChip()});
    // Puts the chip in front of the group built above, so right must already hold the route, mode
    // and connection.
    right = tui::joinHorizontal(tui::VAlign::Top, {chip, styleMuted.render("│"), right});
  }
  // Both gaps leave 2 cells of the bar's width unused: m = 80 with 30 cells on the left and 40 on
  // the right gives 8 blanks and a line of 78.
  const int gap = m - tui::width(left) - tui::width(right) - 2;
  // Without an agent, agentOnly is empty and this gap comes out large, which is why the choice
  // below also tests agentOnly itself.
  const int agentGap = m - tui::width(left) - tui::width(agentOnly) - 2;
  std::string line;
  // Tries the full group, then the agent beside the connection, then the left part with the
  // connection alone, cut to the bar. A gap under 2 counts as not fitting, as the two sides would
  // run together.
  if (gap >= 2)
    line = left + std::string(static_cast<std::size_t>(gap), ' ') + right;
  else if (!agentOnly.empty() && agentGap >= 2)
    line = left + std::string(static_cast<std::size_t>(agentGap), ' ') + agentOnly;
  else
    line = truncate(left + " " + connectionChip(), m - 2);
  return styleHeaderBar.width(m).render(line);
}

std::string Model::renderFooter() const {
  const int m = std::max(screen.width, 10);
  const std::string facts = "turns " + std::to_string(turn.turns) + " │ " +
                            plural(static_cast<long long>(script->entries.size()), "event") + " │ " +
                            label(baseName(runtime.cwd));
  const std::string left = statusWord() + styleMuted.render(" │ ") + styleMuted.render(facts);
  std::string line;
  const std::string shown = footerHint();
  // Takes off the 2 cells the bar leaves unused and the 2 of the smallest gap. Any text within
  // room therefore gets a gap of at least 2: m = 80 and a left part of 40 give a room of 36, and a
  // text of 30 cells gets 8 blanks.
  const int room = m - tui::width(left) - 2 - 2;
  // A hint goes before this note, which waits until footerHint() is empty. With room below 10
  // neither is tried and the branches further down decide.
  if (shown.empty() && mouseReleased && room >= 10) {
    // Until F2 takes the mouse back, say why clicks and the wheel do nothing.
    const std::string h = mouseReleasedNote(room);
    const int gap = m - tui::width(left) - tui::width(h) - 2;
    line = left + std::string(static_cast<std::size_t>(gap), ' ') + styleWarning.render(h);
  } else if (!shown.empty() && room >= 10) {
    // A fresh hint takes the place of the key hint for a few seconds.
    // The armed quit's note is what must stay readable: a long hint gives way to it.
    const std::string note = " · " + std::string(kQuitArmedNote);
    std::string h;
    if (confirmQuit && shown.ends_with(note) && tui::width(label(shown)) > room)
      h = truncate(label(shown.substr(0, shown.size() - note.size())), std::max(room - tui::width(note), 1)) +
          note;
    else
      h = truncate(label(shown), room);
    const int gap = m - tui::width(left) - tui::width(h) - 2;
    line = left + std::string(static_cast<std::size_t>(gap), ' ') + styleInfo.render(h);
  } else if (screen.width >= 94) {
    const std::string keys = "[?] help  [⌃M] model  [⌃S] sessions  [⌃T] tasks  [⌃X] cancel";
    const int gap = m - tui::width(left) - tui::width(keys) - 2;
    // The width test above does not settle it, because the left part grows with the counts and the
    // folder's name. The key list takes 60 cells, so at 94 columns the left part may have 30: 94 -
    // 30 - 60 - 2 = 2. Beyond that the keys are dropped and the status stays.
    if (gap >= 2)
      line = left + std::string(static_cast<std::size_t>(gap), ' ') + styleMuted.render(keys);
    else
      line = truncate(left, m - 2);
  } else {
    line = truncate(left, m - 2);
  }
  return styleFooterBar.width(m).render(line);
}

}  // namespace ui
