// Drawing the transcript: one block of styled lines per entry, every line padded to the pane's
// width. Runtime text is made safe for the terminal here (sanitize.h), inside the cached
// drawing, so it costs nothing per frame while the stored entries keep what was sent.
//
// Caching: each entry keeps its padded block keyed by (revision, width, palette generation);
// the transcript keeps the joined text of every entry but the newest, so streaming into the
// newest entry redraws that entry alone and appends it to the kept prefix.
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/boot.h"
#include "tui/text.h"
#include "ui/syntax/diff_colours.h"
#include "ui/text/fit.h"
#include "ui/text/sanitize.h"
#include "ui/theme/theme.h"
#include "ui/transcript/transcript.h"

namespace ui {

namespace {

const std::string kIndent = "  ";

// Multi-line runtime text, ready to draw.
std::string drawable(std::string_view text) { return expandTabs(sanitizeBody(text)); }

std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    tui::appendUtf8(
        out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(tui::decodeRune(s, pos)))));
  }
  return out;
}

// A box style given a total width of w - 2 (at least 4).
std::string box(const tui::Style& style, int w, std::string_view content) {
  return style.width(std::max(w - 2, 4)).render(content);
}

// The block's lines, every one padded to w cells (see padStyledLine); "" has no lines.
std::vector<std::string> paddedLines(std::string_view block, int w) {
  std::vector<std::string> out;
  if (block.empty()) return out;
  for (std::string_view line : tui::splitLines(block)) out.push_back(padStyledLine(line, w));
  return out;
}

// The muted note in place of text an entry did not keep.
std::string droppedNote(std::uint64_t bytes, const char* what) {
  return kIndent + styleMuted.render("… " + byteCount(bytes) + what);
}

// Both are cut to the pane: a narrow pane would otherwise hide the end of the row it cuts.
std::string replyLabel(const Entry& e, int w) {
  std::string label = styleAgentLabel.render("◆ " + (e.author.empty() ? std::string("korvane") : e.author));
  if (!e.done) label += " " + styleMuted.render("…streaming");
  return truncate(label, w);
}

std::string replyNote(const Entry& e, int w) {
  return truncate(droppedNote(e.body.droppedFront(), " of earlier text not kept"), w);
}

// A notice's or error's text, with a note line when its end was not kept.
std::string withTailNote(std::string text, const Entry& e) {
  if (e.body.droppedBack() > 0) text += "\n" + droppedNote(e.body.droppedBack(), " more not kept");
  return text;
}

// A reply's lines: its label, the note when its start was not kept, and its rows, which carry on
// from the previous drawing. Returns how many leading lines stayed as they were.
std::size_t drawReply(const Entry& e, std::vector<std::string>& lines, int w) {
  auto& c = e.cache;
  const std::string_view body = e.body.view();
  const std::uint64_t start = e.body.droppedFront();
  const std::size_t head = start > 0 ? 2 : 1;
  std::string label = padStyledLine(replyLabel(e, w), w);
  std::string note = head == 2 ? padStyledLine(replyNote(e, w), w) : std::string();
  std::size_t same = 0;
  // A cut since the last drawing: its rows were drawn ahead (a cut always leaves the note).
  const RowsDrawnFor kept{e.body.origin(), start, w - 2, w, 2};
  if (c.ahead.drew(kept) && !c.reply.drew(kept)) {
    std::swap(c.reply, c.ahead);
    lines.swap(c.aheadLines);
  } else if (!lines.empty() && lines[0] == label) {
    same = 1;
    if (head == 2 && lines.size() > 1 && lines[1] == note) same = 2;
  }
  if (lines.size() < head) lines.resize(head);
  lines[0] = std::move(label);
  if (head == 2) lines[1] = std::move(note);
  if (e.markdown) {
    // Markdown rows keep what a cut leaves themselves (see MarkdownRows).
    const std::size_t rows = c.markdown.update(lines, head, body, e.body.origin(), start, w - 2, w, e.done);
    return same == head ? head + rows : same;
  }
  const std::size_t rows = c.reply.update(lines, head, body, e.body.origin(), start, w - 2, w);
  // The text past the next cut, drawn as it comes: the cut then costs no drawing.
  const std::size_t cut = replyCutBytes(body);
  if (cut < body.size()) {
    if (c.aheadLines.size() < 2) c.aheadLines.resize(2);
    c.ahead.update(c.aheadLines, 2, body.substr(cut), e.body.origin(), start + cut, w - 2, w);
  } else if (!c.aheadLines.empty()) {
    c.ahead = ReplyRows{};
    c.aheadLines.clear();
  }
  return same == head ? head + rows : same;
}

const std::vector<std::string>& cachedLines(const Entry& e, int w, std::uint64_t generation) {
  auto& c = e.cache;
  if (c.valid && c.revision == e.revision && c.width == w && c.generation == generation) return c.lines;
  const bool carryOn = c.valid && c.width == w && c.generation == generation;
  c.previous = carryOn ? c.revision : 0;
  if (e.kind == EntryKind::Agent) {
    if (!carryOn) {
      c.lines.clear();
      c.reply = ReplyRows{};
      c.markdown = MarkdownRows{};
      c.ahead = ReplyRows{};
      c.aheadLines.clear();
    }
    c.stable = drawReply(e, c.lines, w);
  } else {
    c.lines = paddedLines(e.render(w), w);
    c.stable = 0;
  }
  c.revision = e.revision;
  c.width = w;
  c.generation = generation;
  c.valid = true;
  return c.lines;
}

// A number in its shortest round-trip digits: plain decimal from 0.0001 up to below a million,
// exponent form ("1e+06", "1.5e-05") outside that range.
std::string formatNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  std::string out = sign;
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int mag = std::abs(exp);
    out += exp < 0 ? "e-" : "e+";
    if (mag < 10) out += "0";
    out += std::to_string(mag);
  } else if (exp >= 0) {
    const auto intDigits = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
      out += digits + std::string(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

}  // namespace

namespace {

// Lists and objects deeper than this print as "…": the printing recurses.
constexpr int kMaxValueDepth = 32;

void appendValue(std::string& out, const core::Value& value, int depth) {
  switch (value.type()) {
    case core::Value::Type::Null:
      out += "<nil>";
      return;
    case core::Value::Type::String:
      out += value.asString();
      return;
    case core::Value::Type::Bool:
      out += value.asBool() ? "true" : "false";
      return;
    case core::Value::Type::Number:
      out += formatNumber(value.asNumber());
      return;
    case core::Value::Type::Array: {
      out += "[";
      if (depth >= kMaxValueDepth && !value.empty()) {
        out += "…]";
        return;
      }
      bool first = true;
      for (const auto& item : value.asArray()) {
        if (!first) out += " ";
        first = false;
        appendValue(out, item, depth + 1);
      }
      out += "]";
      return;
    }
    case core::Value::Type::Object: {
      out += "map[";
      if (depth >= kMaxValueDepth && !value.empty()) {
        out += "…]";
        return;
      }
      bool first = true;
      for (const auto& [key, item] : value.asObject()) {
        if (!first) out += " ";
        first = false;
        out += key + ":";
        appendValue(out, item, depth + 1);
      }
      out += "]";
      return;
    }
  }
}

}  // namespace

std::string formatValue(const core::Value& value) {
  std::string out;
  appendValue(out, value, 0);
  return out;
}

std::string byteCount(std::uint64_t n) { return core::humanBytes(static_cast<std::int64_t>(n)); }

std::string summariseParams(const core::Value& params, int width) {
  if (!params.isObject() || params.empty() || width < 5) return {};
  static const char* const kPreferred[] = {"command", "file_path", "path", "url", "query", "pattern"};
  auto summary = [&](const std::string& key, const core::Value& value) {
    return truncate(drawable(key + "=" + formatValue(value)), width);
  };
  for (const char* key : kPreferred) {
    if (const core::Value* value = params.find(key)) return summary(key, *value);
  }
  // Object keys are kept sorted in byte order: the first is the smallest.
  const auto& [key, value] = *params.asObject().begin();
  return summary(key, value);
}

namespace {

std::string colouredDiff(std::string_view diff, const syntax::Grammar& grammar, int cells) {
  std::string out;
  const std::vector<std::string> lines = syntax::colourDiffLines(diff, grammar);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += tui::width(lines[i]) > cells ? truncate(lines[i], cells) : lines[i];
  }
  return out;
}

}  // namespace

std::string renderDiff(std::string_view diff, int width, std::string_view path) {
  while (!diff.empty() && diff.back() == '\n') diff.remove_suffix(1);
  const int cells = std::max(width, 4);
  if (const syntax::Grammar* g = syntax::diffColours() ? syntax::grammarForPath(path) : nullptr)
    return colouredDiff(diff, *g, cells);
  std::string out;
  bool first = true;
  for (std::string_view line : tui::splitLines(diff)) {
    const tui::Style* style = &styleMuted;
    if (line.starts_with("+++") || line.starts_with("---")) {
      style = &styleWarningBold;
    } else if (line.starts_with("@@")) {
      style = &styleInfoBold;
    } else if (line.starts_with("+")) {
      style = &styleDiffAdd;
    } else if (line.starts_with("-")) {
      style = &styleDiffDel;
    }
    if (!first) out.push_back('\n');
    first = false;
    out += style->render(truncate(line, cells));
  }
  return out;
}

namespace {

struct ToolLook {
  const tui::Style* style;
  const char* icon;
};

ToolLook toolLook(std::string_view status) {
  if (status == "ok") return {&styleSuccess, "●"};
  if (status == "error") return {&styleError, "✖"};
  if (status == "running") return {&styleWarning, "◍"};
  if (status == kWaitingStatus) return {&styleWarning, "◌"};
  return {&styleSectionTitle, "◌"};
}

// The runtime's word for what a call does, as the card's name: "execute" → "EXECUTE",
// "switch_mode" → "SWITCH MODE"; a call of no particular kind is a "TOOL".
std::string kindWord(std::string_view kind) {
  if (kind == "other") return "TOOL";
  std::string word = toUpper(sanitizeLabel(kind));
  std::ranges::replace(word, '_', ' ');
  return word;
}

// The output's last lines, each cut to the box (or, for an error, wrapped so it reads whole).
std::string toolOutputLines(const std::string& output, int w, bool wrap) {
  if (!wrap) return indentLines(clipLines(output, kToolTailLines), kIndent, w - 8);
  return indentLines(clipLines(wrapIndent(output, w - 8, ""), kToolTailLines), kIndent, w - 8);
}

}  // namespace

std::string Entry::renderTool(int w) const {
  const ToolLook look = toolLook(status);
  const std::string name = sanitizeLabel(title);
  std::string header;
  std::string where;
  if (!toolKind.empty()) {
    // A card whose runtime says what the call does: the kind names it, the title as the agent
    // wrote it follows, and the places it works on go under it.
    const std::string word = kindWord(toolKind);
    header = look.style->render(std::string(look.icon) + " " + word);
    if (!name.empty())
      header += "  " + styleText.render(truncate(name, std::max(w - 10 - tui::width(word), 4)));
    std::string joined;
    for (const auto& l : locations) joined += (joined.empty() ? "" : " · ") + sanitizeLabel(l);
    if (!joined.empty()) where = kIndent + styleMuted.render(truncate(joined, std::max(w - 8, 4)));
  } else {
    const int titleBytes = name.empty() ? 4 : static_cast<int>(name.size());
    header = look.style->render(std::string(look.icon) + " " + (name.empty() ? "TOOL" : toUpper(name))) +
             "  " + styleMuted.render(summariseParams(params, std::max(w - titleBytes - 14, 8)));
  }

  std::string output = drawable(body.view());
  while (!output.empty() && output.back() == '\n') output.pop_back();
  std::string content;
  if (!output.empty()) {
    // The box leaves w - 6 cells inside and the indent takes 2 of them: lines cut any longer
    // would be wrapped by the box into a stray two-cell row.
    content = toolOutputLines(output, w, !toolKind.empty() && status == "error");
  } else if (status == "running") {
    content = styleMuted.render("running…");
  } else if (status == kWaitingStatus) {
    content = styleWarning.render("waiting for approval");
  }
  if (!where.empty()) content = content.empty() ? where : where + "\n" + content;
  return box(styleToolBox, w, content.empty() ? header : header + "\n" + content);
}

std::string Entry::render(int w) const {
  switch (kind) {
    case EntryKind::User: {
      std::string head = styleUserLabel.render("❯ you");
      if (status == kQueuedStatus)
        head = truncate(head + " " + styleMuted.render("queued for the next turn · Esc drops it"), w);
      return head + "\n" + wrapIndent(drawable(body.view()), w - 2, kIndent) + "\n";
    }
    case EntryKind::Agent: {
      std::string head = replyLabel(*this, w) + "\n";
      if (body.droppedFront() > 0) head += replyNote(*this, w) + "\n";
      if (!markdown) return head + wrapIndent(drawable(body.view()), w - 2, kIndent);
      const std::vector<std::string> rows = markdownRows(body.view(), w - 2, done);
      if (rows.empty()) head.pop_back();
      for (std::size_t i = 0; i < rows.size(); ++i) head += (i > 0 ? "\n" : "") + kIndent + rows[i];
      return head;
    }
    case EntryKind::Plan: {
      std::string content = styleInfoBold.render("▣ PLAN");
      if (!trimView(title).empty()) content += "\n" + wrapIndent(drawable(title), w - 8, kIndent);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        content += "\n" + wrapIndent(std::to_string(i + 1) + ". " + drawable(steps[i]), w - 8, kIndent);
      }
      return box(styleInfoBox, w, content);
    }
    case EntryKind::Tool:
      return renderTool(w);
    case EntryKind::Diff:
      return box(styleInfoBox, w,
                 styleWarningBold.render("◇ DIFF " + sanitizeLabel(title)) + "\n" +
                     renderDiff(drawable(body.view()), w - 6, markdown ? std::string_view(title) : ""));
    case EntryKind::Notice: {
      const bool warn = status == "warn";
      const tui::Style& style = warn ? styleWarning : styleInfo;
      const std::string text = drawable(body.view());
      // The first line goes beside the marker; one wider than the pane continues below it, as
      // the pane would otherwise cut its end out of sight.
      std::string head;
      const std::vector<std::string> pieces = wrapLine(firstLine(text), std::max(w - 2, 4));
      for (std::size_t i = 0; i < pieces.size() || i == 0; ++i) {
        if (i > 0) head += '\n';
        head += style.render((i == 0 ? (warn ? "▲ " : "› ") : std::string(kIndent)) +
                             (i < pieces.size() ? pieces[i] : std::string()));
      }
      return withTailNote(head + wrapRest(text, w - 2, kIndent), *this);
    }
    case EntryKind::Error:
      return box(styleErrorBox, w,
                 withTailNote(
                     styleError.render("✖ ERROR") + "\n" + wrapIndent(drawable(body.view()), w - 8, kIndent),
                     *this));
    case EntryKind::Status:
      return styleMuted.render("· " + truncate(oneLine(drawable(body.view())), std::max(w - 4, 4)));
    default:
      return {};
  }
}

const std::vector<std::string>& Transcript::lines(int width) const {
  const int w = std::max(width, 8);
  const std::uint64_t generation = paletteGeneration();
  JoinCache& c = cache_;
  ++c.renders;
  c.droppedLines = 0;
  if (entries.empty()) {
    const std::uint64_t renders = c.renders;
    c = JoinCache{};
    c.renders = renders;
    return c.lines;
  }
  const std::size_t prefixCount = entries.size() - 1;
  const bool sameFrame = c.valid && c.width == w && c.generation == generation;
  if (sameFrame) dropLostEntries();
  // Leading entries still joined as they are: the prefix, then the newest of the last call.
  const std::size_t joined = c.prefix.size() + (c.hasLast ? 1 : 0);
  std::size_t same = 0;
  if (sameFrame) {
    while (same < joined && same < entries.size() &&
           entries[same]->revision == (same < c.prefix.size() ? c.prefix[same] : c.lastRevision))
      ++same;
  }
  c.stableLines = 0;
  if (sameFrame && same >= prefixCount && c.prefix.size() == prefixCount) {
    c.stableLines = c.prefixLines;
  } else {
    const std::size_t keep = std::min(same, prefixCount);
    if (keep == joined && c.hasLast) {
      // The newest of the last call is kept whole: its lines join the prefix as they are.
      c.prefix.push_back(c.lastRevision);
      c.prefixCounts.push_back(c.lines.size() - c.prefixLines);
    } else {
      c.prefix.resize(keep);
      c.prefixCounts.resize(keep);
      std::size_t lines = 0;
      for (const std::size_t n : c.prefixCounts) lines += n;
      c.lines.resize(lines);
    }
    c.stableLines = c.lines.size();
    // Entries pushed or changed behind the kept ones are joined again from their own caches.
    for (std::size_t i = keep; i < prefixCount; ++i) {
      const auto& block = cachedLines(*entries[i], w, generation);
      c.lines.insert(c.lines.end(), block.begin(), block.end());
      c.prefix.push_back(entries[i]->revision);
      c.prefixCounts.push_back(block.size());
    }
    c.prefixLines = c.lines.size();
    c.hasLast = false;
    c.width = w;
    c.generation = generation;
    c.valid = true;
  }
  const Entry& last = *entries.back();
  if (!c.hasLast || c.lastRevision != last.revision) {
    const auto& block = cachedLines(last, w, generation);
    // Lines of the newest entry that its drawing left as the joined ones are stay.
    const std::size_t same = c.hasLast && last.cache.previous == c.lastRevision ? last.cache.stable : 0;
    const std::size_t keep = std::min(c.prefixLines + same, c.lines.size());
    c.lines.resize(keep);
    c.lines.insert(c.lines.end(), block.begin() + static_cast<std::ptrdiff_t>(keep - c.prefixLines),
                   block.end());
    if (c.stableLines == c.prefixLines) c.stableLines = keep;
    c.hasLast = true;
    c.lastRevision = last.revision;
  } else {
    c.stableLines = c.lines.size();
  }
  c.keptLines = c.stableLines;
  // Lines that moved to the front are not "the same" for a holder that did not drop them.
  if (c.droppedLines > 0) c.stableLines = 0;
  return c.lines;
}

// The limit drops the oldest entries as new ones come: take their lines off the front of the
// joined list instead of joining all the others again.
void Transcript::dropLostEntries() const {
  JoinCache& c = cache_;
  if (c.prefix.empty() || c.prefix.front() == entries.front()->revision) return;
  const auto found = std::find(c.prefix.begin(), c.prefix.end(), entries.front()->revision);
  if (found == c.prefix.end()) return;
  const auto gone = found - c.prefix.begin();
  std::size_t lines = 0;
  for (std::ptrdiff_t i = 0; i < gone; ++i) lines += c.prefixCounts[static_cast<std::size_t>(i)];
  c.lines.erase(c.lines.begin(), c.lines.begin() + static_cast<std::ptrdiff_t>(lines));
  c.prefix.erase(c.prefix.begin(), found);
  c.prefixCounts.erase(c.prefixCounts.begin(), c.prefixCounts.begin() + gone);
  c.prefixLines -= lines;
  c.droppedLines = lines;
}

std::string Transcript::render(int width) const {
  std::string text;
  bool first = true;
  for (const std::string& line : lines(width)) {
    if (!first) text.push_back('\n');
    first = false;
    text += line;
  }
  return text;
}

std::string Transcript::renderUncached(int width) const {
  const int w = std::max(width, 8);
  std::string text;
  bool first = true;
  for (const auto& e : entries) {
    for (const std::string& line : paddedLines(e->render(w), w)) {
      if (!first) text.push_back('\n');
      first = false;
      text += line;
    }
  }
  return text;
}

}  // namespace ui
