// Style rendering: one fixed pipeline (see style.h).
//
// Escape sequences in the text are kept whole and never split. The text's own SGR state
// (a colour it opened and has not reset) is carried onto continuation lines, because every
// rendered line ends in a reset. A reset inside the text re-applies the style's own attributes
// so that nested styled pieces do not end the outer style early.
#include "tui/style.h"

#include <algorithm>

#include "tui/decimal.h"
#include "tui/text.h"

namespace tui {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

void appendColorParams(std::string& out, const char* prefix, Color c) {
  out.append(prefix);
  appendInt(out, c.r);
  out.push_back(';');
  appendInt(out, c.g);
  out.push_back(';');
  appendInt(out, c.b);
}

std::string colorSgr(const char* prefix, std::optional<Color> c) {
  if (!c) return {};
  std::string s = "\x1b[";
  appendColorParams(s, prefix, *c);
  s.push_back('m');
  return s;
}

// ESC [ params m
bool isSgr(std::string_view esc) { return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm'; }
// ESC[m or ESC[0m (or ESC[00m): everything off.
bool isPureReset(std::string_view esc) {
  if (!isSgr(esc)) return false;
  for (std::size_t i = 2; i + 1 < esc.size(); ++i)
    if (esc[i] != '0') return false;
  return true;
}
bool startsWithReset(std::string_view esc) {
  if (!isSgr(esc)) return false;
  const std::string_view params = esc.substr(2, esc.size() - 3);
  return params.empty() || params.front() == ';' || params.starts_with("0;") || isPureReset(esc);
}

// The SGR state a text leaves open: the SGR sequences since its last reset.
void trackSgr(std::string& state, std::string_view esc) {
  if (!isSgr(esc)) return;
  if (startsWithReset(esc)) state.clear();
  if (isPureReset(esc)) return;
  state.append(esc);
  // Text that never resets would make every continuation line carry its whole history;
  // the most recent sequences are the ones that matter.
  constexpr std::size_t kMaxState = 256;
  // Whole sequences only: a sequence may hold an ESC of its own, and a cut there would leave
  // a tail that shows as text.
  while (state.size() > kMaxState) {
    const std::size_t first = escapeBytes(state, 0);
    if (first >= state.size()) break;
    state.erase(0, first);
  }
}

void trackLine(std::string& state, std::string_view line) {
  std::size_t pos = 0;
  while ((pos = line.find('\x1b', pos)) != std::string_view::npos) {
    const std::size_t n = escapeBytes(line, pos);
    trackSgr(state, line.substr(pos, n));
    pos += n;
  }
}

void appendBlanks(std::string& out, int cells) {
  if (cells > 0) out.append(static_cast<std::size_t>(cells), ' ');
}

// forEachSegment with a fast path for plain ASCII, which most text is.
template <typename F>
void eachSegment(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x20 && c < 0x7F && (pos + 1 >= s.size() || static_cast<unsigned char>(s[pos + 1]) < 0x80)) {
      f(Segment{Segment::Cluster, s.substr(pos, 1), 1});
      ++pos;
      continue;
    }
    std::size_t end;
    Segment seg{Segment::Cluster, {}, 0};
    if (c == 0x1B) {
      end = pos + escapeBytes(s, pos);
      seg.kind = Segment::Escape;
    } else {
      end = graphemeEnd(s, pos);
      seg.cells = clusterCells(s.substr(pos, end - pos));
    }
    seg.bytes = s.substr(pos, end - pos);
    pos = end;
    f(static_cast<const Segment&>(seg));
  }
}

struct Line {
  std::string text;
  int cells;
};

// One token of a line being wrapped: a run of blanks or a word (escapes belong to words).
struct Token {
  bool space;
  std::string_view bytes;
  int cells;
};

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t start = 0;
  bool inSpace = false;
  int cells = 0;
  bool any = false;
  eachSegment(line, [&](const Segment& seg) {
    const std::size_t at = static_cast<std::size_t>(seg.bytes.data() - line.data());
    const bool blank = seg.kind == Segment::Cluster && seg.bytes == " ";
    if (any && blank != inSpace) {
      tokens.push_back({inSpace, line.substr(start, at - start), cells});
      start = at;
      cells = 0;
    }
    inSpace = blank;
    any = true;
    cells += seg.cells;
  });
  if (any) tokens.push_back({inSpace, line.substr(start), cells});
  return tokens;
}

// Word-wraps lines to a width in cells; words wider than the width are broken by cells
// (a wide character never split). Blanks at a break are dropped.
class Wrapper {
 public:
  Wrapper(int limit, std::vector<Line>& out) : limit_(limit), out_(out) {}

  void line(std::string_view text, std::string& sgrState) {
    startLine(sgrState);
    std::string_view pendingSpace;
    int pendingCells = 0;
    bool leading = true;  // leading blanks of a source line are indentation: keep them
    for (const Token& t : tokenize(text)) {
      if (t.space) {
        if (leading) {
          appendCells(t.bytes, sgrState);
        } else {
          pendingSpace = t.bytes;
          pendingCells = t.cells;
        }
        continue;
      }
      leading = false;
      if (cells_ + pendingCells + t.cells <= limit_) {
        cur_.append(pendingSpace);
        cells_ += pendingCells;
        cur_.append(t.bytes);
        cells_ += t.cells;
        trackLine(sgrState, t.bytes);
      } else if (t.cells <= limit_) {
        emit(sgrState);
        cur_.append(t.bytes);
        cells_ += t.cells;
        trackLine(sgrState, t.bytes);
      } else {
        if (hasText_) emit(sgrState);
        appendCells(t.bytes, sgrState);
      }
      hasText_ = true;
      pendingSpace = {};
      pendingCells = 0;
    }
    out_.push_back({std::move(cur_), cells_});
  }

 private:
  void startLine(const std::string& sgrState) {
    cur_.clear();
    cur_.append(sgrState);
    cells_ = 0;
    hasText_ = false;
  }
  void emit(const std::string& sgrState) {
    out_.push_back({std::move(cur_), cells_});
    startLine(sgrState);
  }
  // Appends cluster by cluster, breaking to a new line whenever the next one does not fit.
  void appendCells(std::string_view bytes, std::string& sgrState) {
    eachSegment(bytes, [&](const Segment& seg) {
      if (seg.kind == Segment::Escape) {
        cur_.append(seg.bytes);
        trackSgr(sgrState, seg.bytes);
        return;
      }
      if (cells_ + seg.cells > limit_ && cells_ > 0) emit(sgrState);
      if (seg.cells > limit_) {
        // A wide character in a one-cell column: a blank keeps the box intact.
        appendBlanks(cur_, limit_);
        cells_ += limit_;
      } else {
        cur_.append(seg.bytes);
        cells_ += seg.cells;
      }
      hasText_ = true;
    });
  }

  int limit_;
  std::vector<Line>& out_;
  std::string cur_;
  int cells_ = 0;
  bool hasText_ = false;
};

// A line must not end inside an escape sequence: it would swallow the padding and reset that
// follow it. An incomplete sequence at the end is dropped.
std::string_view dropIncompleteEscape(std::string_view line) {
  std::size_t esc = line.find('\x1b');
  while (esc != std::string_view::npos && esc + escapeBytes(line, esc) < line.size())
    esc = line.find('\x1b', esc + escapeBytes(line, esc));
  if (esc == std::string_view::npos) return line;
  const std::string_view seq = line.substr(esc);
  bool complete;
  if (seq.size() < 2) {
    complete = false;
  } else if (seq[1] == '[') {
    const unsigned char last = static_cast<unsigned char>(seq.back());
    complete = seq.size() > 2 && last >= 0x40 && last <= 0x7E;
  } else if (seq[1] == ']') {
    complete = seq.back() == '\x07' || (seq.size() > 3 && seq.ends_with("\x1b\\"));
  } else {
    complete = true;
  }
  return complete ? line : line.substr(0, esc);
}

std::string expandTabs(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\t')
      s.append("    ");
    else
      s.push_back(c);
  }
  return s;
}

// Step 1: the text's lines, wrapped to `limit` cells (0: not wrapped), each measured once. The
// text's open SGR state is carried onto the lines after it.
std::vector<Line> layoutLines(std::string_view text, int limit, bool hasEscapes) {
  std::vector<Line> lines;
  std::string sgrState;
  for (std::string_view src : splitLines(text)) {
    if (hasEscapes) src = dropIncompleteEscape(src);
    const int cells = tui::width(src);
    if (limit == 0 || cells <= limit) {
      std::string t;
      t.reserve(sgrState.size() + src.size());
      t.append(sgrState);
      t.append(src);
      if (hasEscapes) trackLine(sgrState, src);
      lines.push_back({std::move(t), cells});
      continue;
    }
    Wrapper(limit, lines).line(src, sgrState);
  }
  return lines;
}

// `text` with the style `open` opened again after every reset inside it, so that a nested
// styled piece does not end the outer style early; what the reset was combined with follows.
void appendReopened(std::string& out, std::string_view text, std::string_view open) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t esc = text.find('\x1b', pos);
    if (esc == std::string_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    const std::size_t n = escapeBytes(text, esc);
    const std::string_view e = text.substr(esc, n);
    out.append(text.substr(pos, esc + n - pos));
    if (startsWithReset(e)) {
      out.append(open);
      if (!isPureReset(e)) {
        std::string_view rest = e.substr(2, e.size() - 3);
        while (!rest.empty() && rest.front() == '0') rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
        out.append("\x1b[");
        out.append(rest);
        out.push_back('m');
      }
    }
    pos = esc + n;
  }
}

// Step 2: one line (none: a blank one) in the style `open`, padded to `inner` cells.
void appendColoured(std::string& out, const Line* l, int inner, std::string_view open, bool hasEscapes) {
  const int fill = inner - (l ? l->cells : 0);
  if (open.empty()) {
    if (l) out.append(l->text);
    appendBlanks(out, fill);
    return;
  }
  out.append(open);
  if (l) {
    if (hasEscapes) {
      appendReopened(out, l->text, open);
    } else {
      out.append(l->text);
    }
  }
  appendBlanks(out, fill);
  out.append(kReset);
}

// Step 3: the padding and the border around the coloured lines, one row at a time.
class BoxWriter {
 public:
  BoxWriter(std::string& out, Border border, std::optional<Color> bg, std::optional<Color> borderColor,
            int rowCells)
      : out_(out),
        bgOpen_(colorSgr("48;2;", bg)),
        borderOpen_(colorSgr("38;2;", borderColor)),
        glyphs_(borderGlyphs(border)),
        bordered_(border != Border::None),
        rowCells_(rowCells) {}

  // Bytes a row takes besides its text, to reserve.
  std::size_t rowOverhead() const { return bgOpen_.size() * 2 + borderOpen_.size() * 2 + 24; }

  void top() {
    if (bordered_) edge(glyphs_.topLeft, glyphs_.topRight);
  }
  void bottom() {
    if (bordered_) edge(glyphs_.bottomLeft, glyphs_.bottomRight);
  }
  void blankRows(int n) {
    for (int i = 0; i < n; ++i) {
      newRow();
      side();
      blankRun(rowCells_);
      side();
    }
  }
  // A row of text: the left padding, what `body` appends, the right padding.
  template <typename F>
  void textRow(int padLeft, int padRight, F&& body) {
    newRow();
    side();
    blankRun(padLeft);
    body();
    blankRun(padRight);
    side();
  }

 private:
  void newRow() {
    if (!firstRow_) out_.push_back('\n');
    firstRow_ = false;
  }
  void blankRun(int cells) {
    if (cells <= 0) return;
    if (!bgOpen_.empty()) {
      out_.append(bgOpen_);
      appendBlanks(out_, cells);
      out_.append(kReset);
    } else {
      appendBlanks(out_, cells);
    }
  }
  void side() {
    if (!bordered_) return;
    out_.append(borderOpen_);
    out_.append(glyphs_.vertical);
    if (!borderOpen_.empty()) out_.append(kReset);
  }
  void edge(std::string_view left, std::string_view right) {
    newRow();
    out_.append(borderOpen_);
    out_.append(left);
    for (int i = 0; i < rowCells_; ++i) out_.append(glyphs_.horizontal);
    out_.append(right);
    if (!borderOpen_.empty()) out_.append(kReset);
  }

  std::string& out_;
  const std::string bgOpen_, borderOpen_;
  const BorderGlyphs glyphs_;
  const bool bordered_;
  const int rowCells_;
  bool firstRow_ = true;
};

}  // namespace

std::string Style::sgr() const {
  if (!fg_ && !bg_ && !bold_ && !faint_ && !underline_ && !italic_ && !strike_) return {};
  std::string s = "\x1b[";
  bool first = true;
  auto sep = [&] {
    if (!first) s.push_back(';');
    first = false;
  };
  if (bold_) sep(), s.push_back('1');
  if (faint_) sep(), s.push_back('2');
  if (italic_) sep(), s.push_back('3');
  if (underline_) sep(), s.push_back('4');
  if (strike_) sep(), s.push_back('9');
  if (fg_) sep(), appendColorParams(s, "38;2;", *fg_);
  if (bg_) sep(), appendColorParams(s, "48;2;", *bg_);
  s.push_back('m');
  return s;
}

std::string Style::render(std::string_view text) const {
  std::string expanded;
  if (text.find('\t') != std::string_view::npos) {
    expanded = expandTabs(text);
    text = expanded;
  }
  const bool hasEscapes = text.find('\x1b') != std::string_view::npos;

  const int limit = width_ > 0 ? std::max(1, width_ - horizontalFrame()) : 0;
  const std::vector<Line> lines = layoutLines(text, limit, hasEscapes);
  int inner = limit;
  for (const Line& l : lines) inner = std::max(inner, l.cells);

  const std::string open = sgr();
  const int frameRows = padTop_ + padBottom_ + (border_ != Border::None ? 2 : 0);
  const int contentRows = std::max(static_cast<int>(lines.size()), height_ - frameRows);
  std::string out;
  BoxWriter box(out, border_, bg_, borderColor_, padLeft_ + inner + padRight_);
  const std::size_t rowBytes =
      static_cast<std::size_t>(padLeft_ + inner + padRight_) + open.size() + box.rowOverhead();
  out.reserve((static_cast<std::size_t>(contentRows + frameRows)) * rowBytes + text.size() +
              (hasEscapes ? text.size() : 0));

  box.top();
  box.blankRows(padTop_);
  for (int i = 0; i < contentRows; ++i) {
    const Line* l = i < static_cast<int>(lines.size()) ? &lines[static_cast<std::size_t>(i)] : nullptr;
    box.textRow(padLeft_, padRight_, [&] { appendColoured(out, l, inner, open, hasEscapes); });
  }
  box.blankRows(padBottom_);
  box.bottom();
  return out;
}

}  // namespace tui
