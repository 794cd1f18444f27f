// The idle dashboard (before the first exchange) and the sidebar (wide terminals).
#include <algorithm>

#include "tui/text.h"
#include "ui/session/agent_facts.h"
#include "ui/session/model.h"
#include "ui/startup/env.h"
#include "ui/text/fit.h"
#include "ui/text/strings.h"
#include "ui/theme/theme.h"

namespace ui {

// Draws the workspace, the agent's figures and its lists in two sizes: renderIdle fills the stream
// pane with full sections, renderSidebar a narrow column with short ones. Both only read the
// model, leave out figures and lists that have nothing to show, and end a long list with the
// number of entries left off. sortedAgentNames feeds both with the agents whose flag is on, and
// the small helpers keep rows and figures alike. Each collects its lines first and places them in
// a fixed area at the end.
std::vector<std::string> sortedAgentNames(const std::map<std::string, bool>& agents) {
  std::vector<std::string> names;  // the map keeps its keys in order
  for (const auto& [name, on] : agents)
    if (on) names.push_back(name);
  return names;
}

std::string shortenPath(const std::string& path) {
  const std::string home = homeDir();
  // An empty home would count as a prefix of every path and put "~" before it, so the path then
  // goes back unchanged.
  if (home.empty() || !path.starts_with(home)) return path;
  return "~" + path.substr(home.size());
}

namespace {

// The indent and the padded label take 2 + 12 = 14 cells. Callers cut long values to p - 16, which
// leaves two cells of the pane free.
std::string tableRow(const std::string& labelText, const std::string& value) {
  return "  " + styleMuted.render(padLine(labelText, 12)) + styleText.render(value);
}

// With a one-cell mark the text starts after 4 cells, so cutting it to width - 6 leaves two free:
// at width 80 the text gets 74 and the row ends at 78.
std::string bullet(const std::string& mark, const std::string& text, int width) {
  return "  " + mark + " " + styleText.render(truncate(text, width - 6));
}

// A count and its unit, or "—" while the agent reported none.
std::string tokenFigure(const Turn& t, long long n, const char* unit) {
  return t.tokensKnown() ? compactCount(n) + unit : "—";
}

// The agent's context window: "1.2K/200K".
std::string contextFigure(const Turn& t) {
  return compactCount(t.contextUsed) + "/" + compactCount(t.contextSize);
}

}  // namespace

std::string Model::renderIdle() const {
  const int p = screen.stream.width();
  std::vector<std::string> lines;
  // A block may span several lines; splitting it keeps one screen line per entry in lines,
  // whichever section it came from.
  auto add = [&](const std::string& block) {
    for (auto l : tui::splitLines(block)) lines.emplace_back(l);
  };

  // Status bar.
  std::string dot, word;
  // The agent's two start-up states are tested before the link, so a starting agent reads
  // "Starting" even when connected() holds. The argument is false here, where the header passes
  // turn.busy, because the branches below tell a busy turn apart themselves.
  if (conn.shown(false) == ConnState::AgentStarting) {
    dot = styleWarning.render("●");
    word = "Starting";
  } else if (conn.shown(false) == ConnState::AgentNotStarted) {
    dot = styleError.render("●");
    word = "Not started";
  } else if (conn.connected() && !turn.busy) {
    dot = styleSuccess.render("●");
    word = "Connected";
  } else if (conn.connected()) {
    dot = styleWarning.render("●");
    word = "Working";
  } else {
    // Everything without a connection ends here, and linkText at the end of the same bar says
    // whether one is being made.
    dot = styleError.render("●");
    word = "Offline";
  }
  const std::string bar = dot + " " + styleText.render(word) + styleMuted.render(" │ ") +
                          styleInfo.render(label(modelLabel(*this))) + styleMuted.render(" │ ") + linkText();
  add(tui::Style{}.background(colorSurfaceRaised).padding(0, 1).width(p).render(bar) + "\n");

  // Workspace. Session and Mode are cut like Path so the pane never grows past its height.
  add(styleSectionTitle.render("▸ WORKSPACE") + "\n" +
      tableRow("Session", truncate(label(runtime.session), p - 16)) + "\n" +
      tableRow("Path", truncate(label(shortenPath(runtime.cwd)), p - 16)) + "\n" +
      tableRow("Region", "us-east-1") + "\n" + tableRow("Mode", truncate(label(runtime.mode), p - 16)) +
      "\n");

  // Either count opens the section, so a tool call in a first, uncounted turn is enough. The
  // context row also needs a known size, which keeps a figure such as "1.2K/0" off the screen.
  if (turn.turns > 0 || turn.toolCalls > 0) {
    add(styleSectionTitle.render("▸ METRICS") + "\n" + tableRow("Turns", std::to_string(turn.turns)) + "\n" +
        tableRow("Tool calls", std::to_string(turn.toolCalls)) + "\n" +
        tableRow("Input", tokenFigure(turn, turn.inTokens, " tokens")) + "\n" +
        tableRow("Output", tokenFigure(turn, turn.outTokens, " tokens")) + "\n" +
        (turn.contextSize > 0 ? tableRow("Context", contextFigure(turn) + " tokens") + "\n" : ""));
  }

  const auto names = sortedAgentNames(runtime.agents);
  if (!names.empty()) {
    std::vector<std::string> block{
        styleSectionTitle.render("▸ AGENTS (" + std::to_string(names.size()) + ")")};
    // The heading counts all names while the rows stop at 8: 11 agents give 8 rows and "... and 3
    // more".
    for (std::size_t i = 0; i < names.size() && i < 8; ++i)
      block.push_back(bullet(styleSuccess.render("●"), label(names[i]), p));
    if (names.size() > 8)
      block.push_back("  " + styleMuted.render("  ... and " + std::to_string(names.size() - 8) + " more"));
    add(join(block, "\n") + "\n");
  }

  if (!turn.changedFiles.empty()) {
    std::vector<std::string> block{
        styleSectionTitle.render("▸ CHANGED FILES (" + std::to_string(turn.changedFiles.size()) + ")")};
    // The same scheme with a limit of 6, in the order changedFiles holds them, so the later
    // entries are the ones counted instead of shown.
    for (std::size_t i = 0; i < turn.changedFiles.size() && i < 6; ++i)
      block.push_back(bullet(styleInfo.render("◦"), label(turn.changedFiles[i]), p));
    if (turn.changedFiles.size() > 6)
      block.push_back(
          "  " + styleMuted.render("  ... and " + std::to_string(turn.changedFiles.size() - 6) + " more"));
    add(join(block, "\n") + "\n");
  }

  add(styleSectionTitle.render("▸ QUICK START") + "\n  " +
      styleMuted.render("→ Type your prompt below to begin") + "\n  " +
      styleMuted.render("? for help • ^T for tasks • ^L for preview") + "\n");

  const auto notices = script->notices();
  if (!notices.empty()) {
    // Keeps the last three notices: of 5, first = 2 shows entries 2 to 4. The size test matters
    // because the subtraction is unsigned and would wrap round with fewer than three. Unlike the
    // lists above, the heading counts only the notices shown.
    const std::size_t first = notices.size() > 3 ? notices.size() - 3 : 0;
    std::vector<std::string> block{
        styleSectionTitle.render("▸ NOTICES (" + std::to_string(notices.size() - first) + ")")};
    for (std::size_t i = first; i < notices.size(); ++i)
      block.push_back(bullet(styleWarning.render("!"), label(oneLine(notices[i]->body.str())), p));
    add(join(block, "\n"));
  }

  return tui::place(p, bodyHeight(), tui::HAlign::Left, tui::VAlign::Top, join(lines, "\n"));
}

// Sections are added in order of importance, since a column that is too short loses lines from its
// end.
std::string Model::renderSidebar(int rows) const {
  // The text area is s - 4 wide. The blank that item adds and a value cut to s - 5 fill it
  // exactly: s = 30 gives 1 + 25 = 26. Rows with a mark cut their text to s - 8, as the mark and
  // its blank take two more cells.
  const int s = sidebarWidth();
  std::vector<std::string> lines;
  auto item = [&](const std::string& text) { lines.push_back(" " + text); };
  lines.push_back(styleSectionTitle.render("▸ WORKSPACE"));
  item(styleMuted.render("Session"));
  item(styleText.render(truncate(label(runtime.session), s - 5)));
  item(styleMuted.render("Path"));
  item(styleText.render(truncate(label(shortenPath(runtime.cwd)), s - 5)));
  lines.push_back(styleSectionTitle.render("▸ MODEL"));
  item(styleText.render(truncate(label(modelLabel(*this)), s - 5)));
  item(linkText());
  // A busy turn opens the section too, so the first turn has its figures while the count is still
  // 0.
  if (turn.busy || turn.turns > 0) {
    lines.push_back(styleSectionTitle.render("▸ STATS"));
    auto stat = [&](const std::string& name, const std::string& value) {
      item(styleMuted.render(padLine(name, 7)) + styleText.render(value));
    };
    stat("Turns", std::to_string(turn.turns));
    stat("Tools", std::to_string(turn.toolCalls));
    stat("In", tokenFigure(turn, turn.inTokens, ""));
    stat("Out", tokenFigure(turn, turn.outTokens, ""));
    if (turn.contextSize > 0) stat("Ctx", contextFigure(turn));
  }
  const auto names = sortedAgentNames(runtime.agents);
  if (!names.empty()) {
    lines.push_back(styleSectionTitle.render("▸ AGENTS (" + std::to_string(names.size()) + ")"));
    // The column shows 5 names where the dashboard shows 8: with 7 agents the last row reads
    // "...+2".
    for (std::size_t i = 0; i < names.size() && i < 5; ++i)
      item(styleSuccess.render("●") + " " + styleText.render(truncate(label(names[i]), s - 8)));
    if (names.size() > 5) item(styleMuted.render("...+" + std::to_string(names.size() - 5)));
  }
  if (!turn.changedFiles.empty()) {
    lines.push_back(styleSectionTitle.render("▸ FILES (" + std::to_string(turn.changedFiles.size()) + ")"));
    for (std::size_t i = 0; i < turn.changedFiles.size() && i < 6; ++i)
      item(styleInfo.render("◦") + " " + styleText.render(truncate(label(turn.changedFiles[i]), s - 8)));
    if (turn.changedFiles.size() > 6)
      item(styleMuted.render("...+" + std::to_string(turn.changedFiles.size() - 6)));
  }
  // A negative rows counts as 0; converted to size_t directly it would become a huge size for
  // resize.
  if (static_cast<int>(lines.size()) > rows) lines.resize(static_cast<std::size_t>(std::max(rows, 0)));
  return tui::place(s - 4, rows, tui::HAlign::Left, tui::VAlign::Top, join(lines, "\n"));
}

}  // namespace ui
