#include "tui/renderer.h"

#include <algorithm>

#include "tui/decimal.h"
#include "tui/text.h"

namespace tui {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Reads the SGR parameters of "ESC [ params m" into the running style. Sub-parameters
// written with ':' are read like ';' so both colour forms work. Resets go back to `base`.
void applySgr(std::string_view params, CellStyle& st, ColorProfile profile, const CellStyle& base) {
  int vals[32];
  int count = 0;
  int cur = 0;
  bool have = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (cur < 100000) cur = cur * 10 + (c - '0');
      have = true;
    } else if (c == ';' || c == ':') {
      if (count < 32) vals[count++] = have ? cur : 0;
      cur = 0;
      have = false;
    } else {
      return;  // not a plain SGR
    }
  }
  if (count < 32) vals[count++] = have ? cur : 0;

  auto extendedColor = [&](int& i, CellColor& target) {
    if (i + 1 >= count) return;
    if (vals[i + 1] == 5 && i + 2 < count) {
      if (vals[i + 2] <= 255) target = fitColor(CellColor::indexed(vals[i + 2]), profile);
      i += 2;
    } else if (vals[i + 1] == 2 && i + 4 < count) {
      if (vals[i + 2] <= 255 && vals[i + 3] <= 255 && vals[i + 4] <= 255)
        target = fitColor(CellColor::rgb(static_cast<uint8_t>(vals[i + 2]), static_cast<uint8_t>(vals[i + 3]),
                                         static_cast<uint8_t>(vals[i + 4])),
                          profile);
      i += 4;
    } else {
      i = count;  // malformed: ignore the rest
    }
  };

  for (int i = 0; i < count; ++i) {
    const int v = vals[i];
    switch (v) {
      case 0:
        st = base;
        break;
      case 1:
        st.attrs |= kBold;
        break;
      case 2:
        st.attrs |= kFaint;
        break;
      case 3:
        st.attrs |= kItalic;
        break;
      case 4:
        st.attrs |= kUnderline;
        break;
      case 7:
        st.attrs |= kReverse;
        break;
      case 9:
        st.attrs |= kStrike;
        break;
      case 22:
        st.attrs &= static_cast<uint8_t>(~(kBold | kFaint));
        break;
      case 23:
        st.attrs &= static_cast<uint8_t>(~kItalic);
        break;
      case 24:
        st.attrs &= static_cast<uint8_t>(~kUnderline);
        break;
      case 27:
        st.attrs &= static_cast<uint8_t>(~kReverse);
        break;
      case 29:
        st.attrs &= static_cast<uint8_t>(~kStrike);
        break;
      case 38:
        extendedColor(i, st.fg);
        break;
      case 39:
        st.fg = base.fg;
        break;
      case 48:
        extendedColor(i, st.bg);
        break;
      case 49:
        st.bg = base.bg;
        break;
      default:
        if (v >= 30 && v <= 37)
          st.fg = fitColor(CellColor::indexed(v - 30), profile);
        else if (v >= 40 && v <= 47)
          st.bg = fitColor(CellColor::indexed(v - 40), profile);
        else if (v >= 90 && v <= 97)
          st.fg = fitColor(CellColor::indexed(v - 90 + 8), profile);
        else if (v >= 100 && v <= 107)
          st.bg = fitColor(CellColor::indexed(v - 100 + 8), profile);
        break;
    }
  }
}

bool isControlChar(char32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0); }

// More distinct targets than this in one frame's rows laid over bands: the next frame is
// composed whole, which starts the table afresh.
constexpr std::size_t kMaxLinks = 1024;

// The index + 1 of `url` in `links`, added when new; 0 when the table is full.
uint16_t linkIndex(std::vector<std::string>& links, std::string_view url) {
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (links[i] == url) return static_cast<uint16_t>(i + 1);
  }
  if (links.size() >= kMaxLinks) return 0;
  links.emplace_back(url);
  return static_cast<uint16_t>(links.size());
}

// The target of an OSC 8 sequence ("ESC ] 8 ; params ; url" and its terminator): the link the
// cells after it take, or 0 when it ends one or names a target that is not allowed.
uint16_t linkOfSequence(std::string_view seq, std::vector<std::string>& links) {
  std::string_view body = seq.substr(2);
  if (body.ends_with('\x07')) {
    body.remove_suffix(1);
  } else if (body.ends_with("\x1b\\")) {
    body.remove_suffix(2);
  } else {
    return 0;  // cut short
  }
  const std::size_t semi = body.find(';', 2);
  if (semi == std::string_view::npos) return 0;
  const std::string_view url = body.substr(semi + 1);
  return url.empty() || !linkAllowed(url) ? 0 : linkIndex(links, url);
}

// Whether two cells show the same, their links compared by target.
bool sameCell(const Cell& a, const std::vector<std::string>& aLinks, const Cell& b,
              const std::vector<std::string>& bLinks) {
  if (a.link == 0 && b.link == 0) return a == b;
  if (a.link == 0 || b.link == 0 || a.text != b.text || a.style != b.style || a.width != b.width)
    return false;
  return &aLinks == &bLinks ? a.link == b.link : aLinks[a.link - 1u] == bLinks[b.link - 1u];
}

// Emits cells, tracking the terminal's cursor and SGR state to send only what changes.
class Painter {
 public:
  // `pen` is the SGR state the terminal is in now.
  Painter(std::string& out, int width, const CellStyle& pen) : out_(out), width_(width), pen_(pen) {}

  void moveTo(int x, int y) {
    if (y == cy_ && x == cx_) return;
    endLink();
    if (y == cy_ && cx_ >= 0 && x > cx_) {
      out_ += "\x1b[";
      if (x - cx_ > 1) appendInt(out_, x - cx_);
      out_ += 'C';
    } else {
      out_ += "\x1b[";
      appendInt(out_, y + 1);
      if (x > 0) {
        out_ += ';';
        appendInt(out_, x + 1);
      }
      out_ += 'H';
    }
    cx_ = x;
    cy_ = y;
  }

  void style(const CellStyle& s) {
    if (s == pen_) return;
    if (s == CellStyle{}) {
      out_ += "\x1b[m";
      pen_ = s;
      return;
    }
    // Either turn off only the attributes that went away (22, 23, 24, 27) or reset and set
    // everything again; whichever is shorter. A spinner cell after a bold, shaded chip costs
    // "22;49" instead of a reset and a second 24-bit colour.
    std::string params = sgrParams(pen_, s, false);
    if (std::string reset = sgrParams(pen_, s, true); reset.size() < params.size()) params = std::move(reset);
    out_ += "\x1b[";
    if (params != "0") out_ += params;
    out_ += 'm';
    pen_ = s;
  }

  static std::string sgrParams(CellStyle from, const CellStyle& to, bool reset) {
    std::string params;
    auto param = [&](std::string_view p) {
      if (!params.empty()) params += ';';
      params += p;
    };
    if (reset) {
      param("0");
      from = CellStyle{};
    }
    const uint8_t removed = from.attrs & static_cast<uint8_t>(~to.attrs);
    if (removed & (kBold | kFaint)) {
      param("22");  // turns off both; the one that stays is set again below
      from.attrs &= static_cast<uint8_t>(~(kBold | kFaint));
    }
    if (removed & kItalic) param("23");
    if (removed & kUnderline) param("24");
    if (removed & kReverse) param("27");
    if (removed & kStrike) param("29");
    from.attrs &= static_cast<uint8_t>(~removed);
    const uint8_t added = to.attrs & static_cast<uint8_t>(~from.attrs);
    if (added & kBold) param("1");
    if (added & kFaint) param("2");
    if (added & kItalic) param("3");
    if (added & kUnderline) param("4");
    if (added & kReverse) param("7");
    if (added & kStrike) param("9");
    if (to.fg != from.fg) {
      if (!params.empty()) params += ';';
      appendSgrColor(params, to.fg, false);
    }
    if (to.bg != from.bg) {
      if (!params.empty()) params += ';';
      appendSgrColor(params, to.bg, true);
    }
    return params;
  }

  // Writes one cell; true when its glyph's width is one terminals disagree on, so the cell
  // after it has to be written again (a terminal that drew it wider covered that cell).
  bool put(const Cell& c, std::string_view link) {
    if (link != link_) {
      out_ += hyperlink(link);
      link_.assign(link);
    }
    style(c.style);
    const bool disputed = c.text.size() > 1 && cx_ >= 0 && widthDisputed(c.text);
    if (disputed) {
      // Blank the cells first and place the cursor after the glyph explicitly: a terminal that
      // counts the glyph narrower then shows a blank instead of an old glyph, and the rest of
      // the row lands where it belongs whatever its count.
      const int at = cx_;
      out_.append(c.width, ' ');
      column(at);
      out_ += c.text;
      cx_ = at + c.width;
      if (cx_ < width_) column(cx_);
    } else {
      out_ += c.text;
      cx_ += c.width;
    }
    // After the last column the cursor waits to wrap; only an absolute move is reliable.
    if (cx_ >= width_) {
      cx_ = -1;
      endLink();
    }
    return disputed;
  }

  // Ends the open hyperlink, if any: the cells written next are not part of it.
  void endLink() {
    if (link_.empty()) return;
    out_ += hyperlink({});
    link_.clear();
  }

  // Clears from the cursor to the end of the line; terminals fill it with the pen's
  // background (back colour erase), so a painted canvas reaches the edge too.
  void clearToEnd(const CellStyle& blank) {
    endLink();
    style(blank);
    out_ += "\x1b[K";
  }

  // Resets the pen, unless the frame's cells sit on a painted canvas: then the pen stays as it
  // is (the next frame starts from it) and is written back to `keep`.
  void finish(const CellStyle& blank, CellStyle* keep) {
    endLink();
    if (keep != nullptr && blank != CellStyle{}) {
      *keep = pen_;
      return;
    }
    style(CellStyle{});
    if (keep != nullptr) *keep = pen_;
  }
  static bool disputed(const Cell& c) { return c.text.size() > 1 && widthDisputed(c.text); }
  std::optional<Cursor> position() const {
    if (cx_ < 0 || cy_ < 0) return std::nullopt;
    return Cursor{cx_, cy_};
  }

 private:
  std::string& out_;
  // Moves to column x of the current row (CHA), whatever the terminal thinks the column is.
  void column(int x) {
    out_ += "\x1b[";
    if (x > 0) appendInt(out_, x + 1);
    out_ += 'G';
  }

  int width_;
  int cx_ = -1, cy_ = -1;
  CellStyle pen_;
  std::string link_;  // the hyperlink open on the terminal
};

// Columns up to (not including) the trailing run of blanks.
int contentEnd(const Cell* row, int width, const CellStyle& blankStyle) {
  const Cell blank{" ", blankStyle, 1};
  int end = width;
  while (end > 0 && row[end - 1] == blank) --end;
  return end;
}

}  // namespace

bool Frame::operator==(const Frame& o) const {
  if (width != o.width || height != o.height || blank != o.blank || cells.size() != o.cells.size())
    return false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!sameCell(cells[i], links, o.cells[i], o.links)) return false;
  }
  return true;
}

bool linkAllowed(std::string_view url) {
  if (url.empty() || url.size() > kMaxLinkBytes) return false;
  if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("file://"))
    return false;
  return std::ranges::all_of(url, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

std::string hyperlink(std::string_view url) {
  std::string seq = "\x1b]8;;";
  seq += url;
  seq += "\x1b\\";
  return seq;
}

Frame parseFrame(std::string_view content, int width, int height, ColorProfile profile, Canvas canvas) {
  Frame f;
  f.width = std::max(width, 0);
  f.height = std::max(height, 0);
  f.blank = CellStyle{fitColor(canvas.fg, profile), fitColor(canvas.bg, profile), 0};
  f.cells.assign(static_cast<std::size_t>(f.width) * f.height, Cell{" ", f.blank, 1});
  if (f.width == 0 || f.height == 0) return f;

  CellStyle st = f.blank;
  uint16_t link = 0;  // ends with its line: a row cut before the link's end does not carry it on
  int x = 0, y = 0;
  Cell* row = f.cells.data();
  std::size_t pos = 0;
  while (pos < content.size()) {
    const unsigned char c = static_cast<unsigned char>(content[pos]);
    if (c == '\n') {
      if (++y >= f.height) break;
      x = 0;
      link = 0;
      row = &f.cells[static_cast<std::size_t>(y) * f.width];
      ++pos;
      continue;
    }
    if (c == 0x1B) {
      const std::size_t n = escapeBytes(content, pos);
      if (n >= 3 && content[pos + 1] == '[' && content[pos + n - 1] == 'm')
        applySgr(content.substr(pos + 2, n - 3), st, profile, f.blank);
      else if (n >= 5 && content.substr(pos + 1, 3) == "]8;")
        link = linkOfSequence(content.substr(pos, n), f.links);
      pos += n;
      continue;
    }
    if (x >= f.width) {
      ++pos;     // past the cut: only escapes and the line break still matter, and neither byte
      continue;  // occurs inside a multi-byte character
    }
    if (c == '\t') {
      const int stop = std::min((x / 8 + 1) * 8, f.width);
      for (; x < stop; ++x) row[x] = Cell{" ", st, 1, link};
      ++pos;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      ++pos;
      continue;
    }
    if (c < 0x80 && (pos + 1 >= content.size() || static_cast<unsigned char>(content[pos + 1]) < 0x80)) {
      // Plain ASCII: one byte, one cell.
      Cell& cell = row[x++];
      cell.text.assign(1, static_cast<char>(c));
      cell.style = st;
      cell.width = 1;
      cell.link = link;
      ++pos;
      continue;
    }
    const std::size_t end = graphemeEnd(content, pos);
    const std::string_view cluster = content.substr(pos, end - pos);
    pos = end;
    std::size_t first = 0;
    if (isControlChar(decodeRune(cluster, first))) continue;
    const bool valid = isValidUtf8(cluster);
    int cells = valid ? std::min(clusterCells(cluster), 2) : 1;
    if (cells == 0) continue;  // a zero-width mark with nothing to attach to
    if (x + cells > f.width) {
      row[x++] = Cell{" ", st, 1, link};  // a wide grapheme does not fit in the last column
      continue;
    }
    row[x] = Cell{std::string(valid ? cluster : kReplacement), st, static_cast<uint8_t>(cells), link};
    if (cells == 2) row[x + 1] = Cell{"", st, 0, link};
    x += cells;
  }
  return f;
}

namespace {

// Paints row y: every cell of `row` when there is no `old` row, else only what differs. The
// cells' links are indices into `links`, and the old cells' into `oldLinks`.
void diffRow(Painter& p, const Cell* old, const Cell* row, int width, int y, const CellStyle& blank,
             const std::vector<std::string>& oldLinks, const std::vector<std::string>& links) {
  auto linkOf = [&](const Cell& c) {
    return c.link == 0 ? std::string_view() : std::string_view(links[c.link - 1u]);
  };
  const int end = contentEnd(row, width, blank);
  if (old == nullptr) {
    p.moveTo(0, y);
    for (int x = 0; x < end;) {
      p.put(row[x], linkOf(row[x]));
      x += std::max<int>(row[x].width, 1);
    }
    if (end < width) p.clearToEnd(blank);
    return;
  }
  // Set when the cell at x follows a rewritten glyph of disputed width (new or old): the
  // terminal may have drawn that glyph over it.
  bool afterDisputed = false;
  for (int x = 0; x < end;) {
    if (!afterDisputed && sameCell(row[x], links, old[x], oldLinks)) {
      ++x;
      continue;
    }
    if (row[x].width == 0) {  // the tail of a wide grapheme whose head is unchanged
      ++x;
      continue;
    }
    p.moveTo(x, y);
    afterDisputed = p.put(row[x], linkOf(row[x])) || Painter::disputed(old[x]);
    x += row[x].width;
  }
  if (end < width && contentEnd(old, width, blank) > end) {
    p.moveTo(end, y);
    p.clearToEnd(blank);
  }
  p.endLink();
}

int lineCount(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1; }

}  // namespace

std::string diff(const Frame* prev, const Frame& next, std::optional<Cursor>* end, CellStyle* pen) {
  std::string out;
  const bool full = prev == nullptr || prev->width != next.width || prev->height != next.height ||
                    prev->blank != next.blank;
  Painter p(out, next.width, full || pen == nullptr ? CellStyle{} : *pen);
  if (full) out += "\x1b[m";
  for (int y = 0; y < next.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * next.width;
    diffRow(p, full ? nullptr : &prev->cells[at], &next.cells[at], next.width, y, next.blank,
            full ? next.links : prev->links, next.links);
  }
  p.finish(next.blank, pen);
  if (end) *end = p.position();
  return out;
}

std::string sanitizeTitle(std::string_view title) {
  std::string out;
  std::size_t pos = 0;
  while (pos < title.size()) {
    if (title[pos] == '\x1b') {
      pos += escapeBytes(title, pos);
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decodeRune(title, pos);
    if (isControlChar(cp)) continue;
    if (cp == kReplacementChar)
      out += kReplacement;
    else
      out.append(title.substr(start, pos - start));
  }
  return out;
}

void Renderer::reset() {
  hasFrame_ = false;
  altScreen_.reset();
  mouse_.reset();
  cursorVisible_.reset();
  cursorAt_.reset();
  title_.reset();
}

std::string Renderer::noteAlternateScroll(bool on) {
  altScroll_ = on;
  return on && mouse_ == false ? "\x1b[?1007l" : "";
}

std::string Renderer::render(const View& view, int width, int height) {
  std::string body;
  if (altScreen_ != view.altScreen) {
    body += view.altScreen ? "\x1b[?1049h" : "\x1b[?1049l";
    altScreen_ = view.altScreen;
    hasFrame_ = false;  // the other screen holds other cells
  }
  if (mouse_ != view.mouseCellMotion) {
    body += view.mouseCellMotion ? "\x1b[?1002h\x1b[?1006h" : "\x1b[?1002l\x1b[?1006l";
    if (altScroll_) body += view.mouseCellMotion ? "\x1b[?1007h" : "\x1b[?1007l";
    mouse_ = view.mouseCellMotion;
  }
  std::string title = sanitizeTitle(view.windowTitle);
  // A title is only set once the app asks for one; the terminal's own stays until then.
  if (title_ ? *title_ != title : !title.empty()) {
    body += "\x1b]2;";
    body += title;
    body += '\x07';
    title_ = std::move(title);
  }

  Frame next = parseFrame(view.content, width, height, profile_, view.canvas);
  std::optional<Cursor> drawnTo;
  std::string cells = diff(hasFrame_ ? &frame_ : nullptr, next, &drawnTo, &pen_);
  if (!cells.empty()) {
    body += cells;
    cursorAt_ = drawnTo;  // drawing moved it (typing often leaves it where it belongs)
  }
  frame_ = std::move(next);
  hasFrame_ = true;
  cursor_ = view.cursor;
  return finish(std::move(body));
}

std::optional<std::string> Renderer::renderRows(const std::vector<RowBand>& bands, int width, int height) {
  if (!hasFrame_ || frame_.width != width || frame_.height != height || frame_.links.size() >= kMaxLinks)
    return std::nullopt;
  for (const RowBand& b : bands) {
    if (b.top < 0 || b.left < 0 || b.left >= width || b.top + lineCount(b.content) > height)
      return std::nullopt;
    // A band may not start on the right half of a wide glyph it would leave cut.
    for (int y = b.top; b.left > 0 && y < b.top + lineCount(b.content); ++y)
      if (frame_.at(b.left, y).width == 0) return std::nullopt;
  }
  std::string body;
  Painter p(body, width, pen_);
  std::vector<Cell> next(static_cast<std::size_t>(width));
  for (const RowBand& b : bands) {
    const int rows = lineCount(b.content);
    Frame part =
        parseFrame(b.content, width - b.left, rows, profile_, Canvas{frame_.blank.fg, frame_.blank.bg});
    // The band's links join the frame's table.
    for (Cell& c : part.cells) {
      if (c.link != 0) c.link = linkIndex(frame_.links, part.links[c.link - 1u]);
    }
    for (int i = 0; i < rows; ++i) {
      Cell* row = &frame_.cells[static_cast<std::size_t>(b.top + i) * width];
      std::copy(row, row + b.left, next.begin());
      std::move(part.cells.begin() + static_cast<std::ptrdiff_t>(i) * part.width,
                part.cells.begin() + static_cast<std::ptrdiff_t>(i + 1) * part.width, next.begin() + b.left);
      diffRow(p, row, next.data(), width, b.top + i, frame_.blank, frame_.links, frame_.links);
      std::move(next.begin(), next.end(), row);
    }
  }
  p.finish(frame_.blank, &pen_);
  if (!body.empty()) cursorAt_ = p.position();
  return finish(std::move(body));
}

std::string Renderer::finish(std::string body) {
  const int width = frame_.width, height = frame_.height;
  if (cursor_ && width > 0 && height > 0) {
    const Cursor at{std::clamp(cursor_->x, 0, width - 1), std::clamp(cursor_->y, 0, height - 1)};
    if (cursorAt_ != at) {
      body += "\x1b[";
      appendInt(body, at.y + 1);
      body += ';';
      appendInt(body, at.x + 1);
      body += 'H';
      cursorAt_ = at;
    }
    if (cursorVisible_ != true) {
      body += "\x1b[?25h";
      cursorVisible_ = true;
    }
  } else if (cursorVisible_ != false) {
    body += "\x1b[?25l";
    cursorVisible_ = false;
  }

  if (body.empty()) return body;
  std::string out;
  out.reserve(body.size() + kSyncBegin.size() + kSyncEnd.size());
  out += kSyncBegin;
  out += body;
  out += kSyncEnd;
  return out;
}

}  // namespace tui
