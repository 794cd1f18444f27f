/*
 * Edits a multi-line text held as lines of code points and draws it as a block of wrapped rows.
 * Keys arrive through update and pasted text through paste; both change lines_ at the cursor.
 * Wrapping is cached per line: edits mark the touched line stale, a new width or prompt marks all
 * of them, and rowsOf rebuilds on demand. After a change to text, cursor or size, follow has to
 * run so that topRow_ keeps the cursor's row in the window, which cursorPosition relies on. Cursor
 * positions are code point indexes and are moved by whole grapheme clusters.
 */
#include "tui/textarea.h"

#include <algorithm>

#include "tui/text.h"
#include "tui/viewport.h"

namespace tui {

namespace {

// A tab has this fixed width wherever it stands, with no tab stops. forEachCluster measures with
// it and rowText draws with it, so the cursor column matches the drawn text.
constexpr int kTabCells = 4;

bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// Control characters never enter the buffer: they would reach the terminal when drawn.
bool isDropped(char32_t c) { return (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c < 0xA0); }

// Decodes text for insertion: CR LF and lone CR become LF, control characters other than tab
// and LF are dropped, invalid UTF-8 becomes U+FFFD. Stops after `room` code points.
std::u32string cleanInput(std::string_view text, std::size_t room) {
  std::u32string out;
  out.reserve(std::min(text.size(), room));
  std::size_t pos = 0;
  // Only characters that are kept use up room: dropped controls cost nothing and CR LF counts as
  // one.
  while (pos < text.size() && out.size() < room) {
    char32_t c = decodeRune(text, pos);
    if (c == U'\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      c = U'\n';
    }
    if (!isDropped(c)) out.push_back(c);
  }
  return out;
}

// Calls f(startChar, endChar, cells, blank) for each grapheme cluster of `chars`, which must
// start on a cluster boundary. A tab is one cluster of kTabCells cells.
template <typename F>
void forEachCluster(std::u32string_view chars, F&& f) {
  // graphemeEnd works on bytes, so the span is encoded first. Each call costs time in proportion
  // to the span, which is why callers pass as short a piece as they can.
  const std::string bytes = fromChars(chars);
  std::size_t pos = 0, index = 0;
  while (pos < bytes.size()) {
    const std::size_t end = graphemeEnd(bytes, pos);
    std::size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), which is the number of code
    // points in the cluster. fromChars writes one sequence per element, so index stays in step
    // with chars.
    for (std::size_t i = pos; i < end; ++i)
      if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++count;
    const char32_t first = chars[index];
    const int cells =
        first == U'\t' ? kTabCells : clusterCells(std::string_view(bytes).substr(pos, end - pos));
    // The indexes passed on are relative to the span; callers that pass part of a line add its
    // start. A false result stops the walk.
    if (!f(index, index + count, cells, isBlank(first))) return;
    index += count;
    pos = end;
  }
}

}  // namespace

// lines_ holds at least one line from here on: setValue puts one back and joinWithNext removes a
// line only when another precedes it. The code indexes lines_[cursorLine_] without checking
// because of this.
TextArea::TextArea() : lines_(1) {}

// ---- settings -------------------------------------------------------------------------------

void TextArea::setPlaceholder(std::string_view text) {
  // Newlines become spaces because view wraps the placeholder as one line, and wrap does not split
  // at newlines.
  placeholder_.clear();
  for (char32_t c : cleanInput(text, text.size())) appendUtf8(placeholder_, c == U'\n' ? U' ' : c);
}

// 0 means no limit. Text already longer than a new limit stays; insert then finds no room until
// enough is deleted.
void TextArea::setCharLimit(std::size_t chars) { charLimit_ = chars; }

void TextArea::setWidth(int cells) {
  cells = std::max(cells, 1);
  if (cells == widthCells_) return;
  widthCells_ = cells;
  // The wraps must be stale before follow runs, since follow counts rows through rowsOf and would
  // otherwise scroll by the old layout.
  invalidateWraps();
  follow();
}

void TextArea::setHeight(int rows) {
  heightRows_ = std::max(rows, 1);
  follow();
}

void TextArea::setPrompt(std::string_view prompt) {
  // The prompt is put in front of every row, so escapes and control bytes are removed before it is
  // measured; a newline in it would break the row count. Filtering by byte leaves multi-byte
  // characters whole, as their bytes are all 0x80 or above.
  prompt_ = stripEscapes(validUtf8(prompt));
  std::erase_if(prompt_, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  promptCells_ = tui::width(prompt_);
  invalidateWraps();
  follow();
}

void TextArea::setStyles(const TextAreaStyles& styles) { styles_ = styles; }

void TextArea::setCursorColor(Color color) { cursorColor_ = color; }

// ---- content --------------------------------------------------------------------------------

std::string TextArea::value() const {
  std::string out;
  // chars_ includes the line breaks, so this is the exact size for ASCII text and a lower bound
  // otherwise.
  out.reserve(chars_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    for (char32_t c : lines_[i].chars) appendUtf8(out, c);
  }
  return out;
}

void TextArea::setValue(std::string_view text) {
  lines_.assign(1, Line{});
  // insertChars writes at the cursor, so the cursor must point into the single fresh line before
  // the call. It ends up after the inserted text.
  cursorLine_ = cursorChar_ = 0;
  chars_ = 0;
  topRow_ = 0;
  goalCells_.reset();
  insertChars(cleanInput(text, charLimit_ == 0 ? text.size() : charLimit_));
  follow();
}

void TextArea::reset() { setValue(""); }

void TextArea::insert(std::string_view text) {
  // With a limit of 10 and 8 characters present, room is 2 and "abc" inserts "ab". The inner min
  // keeps the unsigned subtraction from wrapping when the text is already over the limit. Without
  // a limit the byte count is enough, as text never has more code points than bytes.
  const std::size_t room = charLimit_ == 0 ? text.size() : charLimit_ - std::min(charLimit_, chars_);
  if (room == 0) return;
  insertChars(cleanInput(text, room));
  goalCells_.reset();
  follow();
}

void TextArea::paste(const PasteMsg& msg) {
  if (focused_) insert(msg.text);
}

// Expects text from cleanInput, already cut to the limit. It moves the cursor past the insertion
// but leaves the goal column and scrolling to the caller. Inserting "x\ny" between the letters of
// "ab" gives the lines "ax" and "yb", with the cursor before the "b".
void TextArea::insertChars(std::u32string_view chars) {
  if (chars.empty()) return;
  chars_ += chars.size();
  Line& first = lines_[cursorLine_];
  const std::size_t nl = chars.find(U'\n');
  if (nl == std::u32string_view::npos) {
    first.chars.insert(cursorChar_, chars);
    cursorChar_ += chars.size();
    touch(cursorLine_);
    return;
  }
  // Several lines: make room for all of them at once, so a large paste stays linear.
  std::u32string tail = first.chars.substr(cursorChar_);
  first.chars.erase(cursorChar_);
  first.chars.append(chars.substr(0, nl));
  touch(cursorLine_);
  const auto breaks = static_cast<std::size_t>(
      std::count(chars.begin() + static_cast<std::ptrdiff_t>(nl), chars.end(), U'\n'));
  // This may move the lines in memory, so `first` must not be used from here on.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(cursorLine_ + 1), breaks, Line{});
  std::size_t start = nl + 1;
  for (std::size_t i = 1; i <= breaks; ++i) {
    const std::size_t next = i < breaks ? chars.find(U'\n', start) : chars.size();
    lines_[cursorLine_ + i].chars.assign(chars.substr(start, next - start));
    start = next + 1;
  }
  cursorLine_ += breaks;
  // Read before the tail is appended, so the cursor lands between the inserted text and what used
  // to follow it.
  cursorChar_ = lines_[cursorLine_].chars.size();
  lines_[cursorLine_].chars.append(tail);
}

// Removes [from, to) within one line and does nothing for an empty range. The cursor is not
// adjusted; a caller that erases before it must move it.
void TextArea::eraseRange(std::size_t line, std::size_t from, std::size_t to) {
  if (to <= from) return;
  lines_[line].chars.erase(from, to - from);
  chars_ -= to - from;
  touch(line);
}

void TextArea::joinWithNext(std::size_t line) {
  if (line + 1 >= lines_.size()) return;
  lines_[line].chars.append(lines_[line + 1].chars);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line + 1));
  // The line break between the two lines counted as one character.
  chars_ -= 1;
  touch(line);
}

// ---- wrapping -------------------------------------------------------------------------------

int TextArea::textCells() const {
  // The prompt is cut so that at least one cell is left for text: width 10 with a 2-cell prompt
  // leaves 8, with a 12-cell prompt 1.
  const int prompt = std::min(promptCells_, widthCells_ - 1);
  return std::max(widthCells_ - prompt, 1);
}

void TextArea::invalidateWraps() {
  for (const Line& l : lines_) l.wrapped = false;
}

void TextArea::touch(std::size_t line) { lines_[line].wrapped = false; }

// Rewraps only when the line is stale. The reference points into the line's own cache, so it must
// not be kept across an edit.
const std::vector<TextArea::Row>& TextArea::rowsOf(std::size_t index) const {
  const Line& line = lines_[index];
  if (!line.wrapped) {
    line.rows = wrap(line.chars, textCells());
    line.wrapped = true;
  }
  return line.rows;
}

// Greedy wrap: a row ends before the cluster that would overflow it, at the end of the last
// run of blanks that follows text in the row when there is one. Blanks never start a new row
// themselves; they hang past the edge and are not drawn there.
std::vector<TextArea::Row> TextArea::wrap(std::u32string_view chars, int limit) {
  // An empty line still takes one row, which gives the cursor a place and lets callers index the
  // rows without checking.
  if (chars.empty()) return {Row{}};
  std::vector<Row> rows;
  Row row;
  bool ink = false;     // the row holds a non-blank before the current point
  std::size_t brk = 0;  // a break after blanks in this row (0: none)
  int brkCells = 0;
  forEachCluster(chars, [&](std::size_t start, std::size_t end, int cells, bool blank) {
    // The row.cells > 0 test lets a cluster wider than the limit have a row to itself instead of
    // producing empty rows before it.
    if (!blank && row.cells > 0 && row.cells + cells > limit) {
      // Breaks after the last blanks and carries the rest over. "ab cd" at limit 4 overflows at
      // "d" with brk 3, so the row [0,3) is stored and "c" starts the next one, giving "ab " and
      // "cd".
      if (brk > row.start) {
        rows.push_back({row.start, brk, brkCells});
        row = {brk, start, row.cells - brkCells};
        ink = row.cells > 0;
      }
      // With no break to use, the row is cut right before the cluster: "abcdef" at limit 4 becomes
      // "abcd" and "ef".
      if (row.cells > 0 && row.cells + cells > limit) {
        row.end = start;
        rows.push_back(row);
        row = {start, start, 0};
        ink = false;
      }
      brk = 0;
    }
    row.end = end;
    row.cells += cells;
    if (!blank) {
      // Blanks at the start of a row set no break, because ink is still false; breaking there
      // would leave a row of nothing but indentation.
      ink = true;
    } else if (ink) {
      brk = end;
      brkCells = row.cells;
    }
    return true;
  });
  row.end = chars.size();
  rows.push_back(row);
  // A full last row is followed by an empty one, so the cursor at the end of the text has a free
  // cell: "abcd" at limit 4 gives [0,4) and [4,4).
  if (row.cells >= limit) rows.push_back({row.end, row.end, 0});
  return rows;
}

std::size_t TextArea::rowAt(std::size_t line, std::size_t pos) const {
  const auto& rows = rowsOf(line);
  // Finds the first row that starts after pos and takes the one before it. A position on a
  // boundary therefore belongs to the later row: with rows [0,3) and [3,5), 3 is in row 1.
  auto it = std::upper_bound(rows.begin(), rows.end(), pos,
                             [](std::size_t p, const Row& r) { return p < r.start; });
  return it == rows.begin() ? 0 : static_cast<std::size_t>(it - rows.begin() - 1);
}

// Counts wrapped rows from the top of the text, not of the window.
std::size_t TextArea::visualRowOfCursor() const {
  std::size_t rows = 0;
  for (std::size_t i = 0; i < cursorLine_; ++i) rows += rowsOf(i).size();
  return rows + rowAt(cursorLine_, cursorChar_);
}

void TextArea::follow() {
  std::size_t total = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) total += rowsOf(i).size();
  const std::size_t height = static_cast<std::size_t>(heightRows_);
  const std::size_t cursor = visualRowOfCursor();
  if (cursor < topRow_) topRow_ = cursor;
  // Scrolls just far enough to make the cursor's row the last visible one: height 3 and cursor row
  // 5 give topRow_ 3.
  if (cursor >= topRow_ + height) topRow_ = cursor + 1 - height;
  // Keep the view full when lines were removed below it.
  topRow_ = std::min(topRow_, total > height ? total - height : 0);
}

// ---- movement -------------------------------------------------------------------------------

std::size_t TextArea::prevBoundary(std::size_t line, std::size_t pos) const {
  if (pos == 0) return 0;
  const auto& rows = rowsOf(line);
  std::size_t r = rowAt(line, pos);
  // Nothing of this row lies before pos, so the cluster wanted is the last one of the previous
  // row.
  if (rows[r].start == pos && r > 0) --r;
  const std::u32string& chars = lines_[line].chars;
  std::size_t prev = rows[r].start;
  // Clusters can only be found going forward, so the walk starts at the row's start, a known
  // boundary, and keeps the last cluster start before pos. Starting there and not at the line's
  // start keeps it short on long lines.
  forEachCluster(std::u32string_view(chars).substr(rows[r].start, pos - rows[r].start),
                 [&](std::size_t start, std::size_t, int, bool) {
                   prev = rows[r].start + start;
                   return true;
                 });
  return prev;
}

std::size_t TextArea::nextBoundary(std::size_t line, std::size_t pos) const {
  const std::u32string& chars = lines_[line].chars;
  if (pos >= chars.size()) return chars.size();
  std::size_t next = chars.size();
  forEachCluster(std::u32string_view(chars).substr(pos), [&](std::size_t, std::size_t end, int, bool) {
    next = pos + end;
    return false;
  });
  return next;
}

// Like the other move functions, changes only the cursor; update resets the goal column and
// scrolls afterwards.
void TextArea::moveLeft() {
  if (cursorChar_ > 0) {
    cursorChar_ = prevBoundary(cursorLine_, cursorChar_);
  } else if (cursorLine_ > 0) {
    --cursorLine_;
    cursorChar_ = lines_[cursorLine_].chars.size();
  }
}

void TextArea::moveRight() {
  if (cursorChar_ < lines_[cursorLine_].chars.size()) {
    cursorChar_ = nextBoundary(cursorLine_, cursorChar_);
  } else if (cursorLine_ + 1 < lines_.size()) {
    ++cursorLine_;
    cursorChar_ = 0;
  }
}

void TextArea::moveVertical(int delta) {
  const auto& rows = rowsOf(cursorLine_);
  const std::size_t r = rowAt(cursorLine_, cursorChar_);
  // The column is measured on the first of a series of vertical moves and then kept, so going from
  // column 10 through a 3-cell row to a long one returns to column 10.
  if (!goalCells_) {
    int cells = 0;
    forEachCluster(
        std::u32string_view(lines_[cursorLine_].chars).substr(rows[r].start, cursorChar_ - rows[r].start),
        [&](std::size_t, std::size_t, int w, bool) {
          cells += w;
          return true;
        });
    goalCells_ = cells;
  }
  std::size_t line = cursorLine_, target = r;
  if (delta < 0) {
    if (r > 0) {
      target = r - 1;
    } else if (line > 0) {
      --line;
      target = rowsOf(line).size() - 1;
    } else {
      return;
    }
  } else {
    if (r + 1 < rows.size()) {
      target = r + 1;
    } else if (line + 1 < lines_.size()) {
      ++line;
      target = 0;
    } else {
      return;
    }
  }
  const auto& targetRows = rowsOf(line);
  const Row& row = targetRows[target];
  const bool lastRow = target + 1 == targetRows.size();
  std::size_t pos = row.start, lastStart = row.start;
  int cells = 0;
  forEachCluster(std::u32string_view(lines_[line].chars).substr(row.start, row.end - row.start),
                 [&](std::size_t start, std::size_t end, int w, bool) {
                   lastStart = row.start + start;
                   // Stops before a cluster that would pass the goal: with goal 3, a two-cell
                   // character at column 2 leaves the cursor in front of it.
                   if (cells + w > *goalCells_) return false;
                   cells += w;
                   pos = row.start + end;
                   return true;
                 });
  // The end of a wrapped row is the start of the next one: stay on this row.
  if (!lastRow && pos >= row.end) pos = lastStart;
  cursorLine_ = line;
  cursorChar_ = pos;
}

// Skips blanks, then the word before them: in "ab cd" the cursor goes from 5 to 3, then to 0. From
// the start of a line it goes to the end of the previous one.
void TextArea::wordLeft() {
  if (cursorChar_ == 0) {
    moveLeft();
    return;
  }
  const std::u32string& chars = lines_[cursorLine_].chars;
  std::size_t pos = cursorChar_;
  while (pos > 0 && isBlank(chars[pos - 1])) pos = prevBoundary(cursorLine_, pos);
  while (pos > 0 && !isBlank(chars[pos - 1])) pos = prevBoundary(cursorLine_, pos);
  cursorChar_ = pos;
}

// Skips blanks, then the word, and so stops at a word's end: in "ab cd" from 2 to 5.
void TextArea::wordRight() {
  const std::u32string& chars = lines_[cursorLine_].chars;
  if (cursorChar_ >= chars.size()) {
    moveRight();
    return;
  }
  std::size_t pos = cursorChar_;
  while (pos < chars.size() && isBlank(chars[pos])) pos = nextBoundary(cursorLine_, pos);
  while (pos < chars.size() && !isBlank(chars[pos])) pos = nextBoundary(cursorLine_, pos);
  cursorChar_ = pos;
}

void TextArea::cursorEnd() {
  cursorLine_ = lines_.size() - 1;
  cursorChar_ = lines_[cursorLine_].chars.size();
  goalCells_.reset();
  follow();
}

// ---- deletion -------------------------------------------------------------------------------

void TextArea::deleteBack() {
  if (cursorChar_ > 0) {
    // Removes a whole cluster, so a letter goes together with its combining marks.
    const std::size_t from = prevBoundary(cursorLine_, cursorChar_);
    eraseRange(cursorLine_, from, cursorChar_);
    cursorChar_ = from;
  } else if (cursorLine_ > 0) {
    --cursorLine_;
    // Taken before the join lengthens the line, so the cursor stays at the seam.
    cursorChar_ = lines_[cursorLine_].chars.size();
    joinWithNext(cursorLine_);
  }
}

void TextArea::deleteForward() {
  if (cursorChar_ < lines_[cursorLine_].chars.size()) {
    eraseRange(cursorLine_, cursorChar_, nextBoundary(cursorLine_, cursorChar_));
  } else {
    joinWithNext(cursorLine_);
  }
}

void TextArea::deleteWordBack() {
  // Handled first because wordLeft would move to another line here, and `end` would then be an
  // index into the wrong line.
  if (cursorChar_ == 0) {
    deleteBack();
    return;
  }
  const std::size_t end = cursorChar_;
  wordLeft();
  eraseRange(cursorLine_, cursorChar_, end);
}

void TextArea::deleteWordForward() {
  // As in deleteWordBack, wordRight would leave the line here, so the line break is removed
  // instead.
  if (cursorChar_ >= lines_[cursorLine_].chars.size()) {
    joinWithNext(cursorLine_);
    return;
  }
  const std::size_t start = cursorChar_;
  wordRight();
  eraseRange(cursorLine_, start, cursorChar_);
  cursorChar_ = start;
}

// ---- keys -----------------------------------------------------------------------------------

bool TextArea::update(const KeyMsg& key) {
  if (!focused_) return false;
  const std::string& k = key.name;
  bool vertical = false;
  if (k == "enter" || k == "alt+enter" || k == "shift+enter" || k == "ctrl+j") {
    insert("\n");
    // insert does its own scrolling, so this returns early. The key counts as consumed even when
    // the limit left no room.
    return true;
  } else if (k == "backspace" || k == "ctrl+h") {
    deleteBack();
  } else if (k == "delete") {
    deleteForward();
  } else if (k == "left") {
    moveLeft();
  } else if (k == "right") {
    moveRight();
  } else if (k == "up" || k == "down") {
    moveVertical(k == "up" ? -1 : 1);
    vertical = true;
  } else if (k == "home" || k == "ctrl+a") {
    // Home and end work on the whole line, not on the wrapped row the cursor is in.
    cursorChar_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    cursorChar_ = lines_[cursorLine_].chars.size();
  } else if (k == "ctrl+k") {
    eraseRange(cursorLine_, cursorChar_, lines_[cursorLine_].chars.size());
  } else if (k == "ctrl+u") {
    eraseRange(cursorLine_, 0, cursorChar_);
    cursorChar_ = 0;
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    deleteWordBack();
  } else if (k == "alt+d" || k == "ctrl+delete") {
    deleteWordForward();
  } else if (k == "alt+left" || k == "alt+b" || k == "ctrl+left") {
    wordLeft();
  } else if (k == "alt+right" || k == "alt+f" || k == "ctrl+right") {
    wordRight();
  } else if (k == "space" && key.text.empty()) {
    insert(" ");
    // Comes after the bindings, so a bound key never types its text; unbound ctrl and alt
    // combinations are refused even when they carry text.
    return true;
  } else if (!key.text.empty() && !k.starts_with("ctrl+") && !k.starts_with("alt+")) {
    insert(key.text);
    return true;
  } else {
    return false;
  }
  if (!vertical) goalCells_.reset();
  follow();
  return true;
}

// ---- drawing --------------------------------------------------------------------------------

std::string TextArea::rowText(std::u32string_view line, const Row& row, int limit) {
  const std::u32string_view chars = line.substr(row.start, row.end - row.start);
  std::string text;
  int cells = 0;
  forEachCluster(chars, [&](std::size_t start, std::size_t end, int w, bool) {
    // Cuts the blanks that hang past the edge, and keeps limit - cells below from going negative.
    // The result fills exactly limit cells, so styles cover the full row.
    if (cells + w > limit) return false;
    if (chars[start] == U'\t') {
      text.append(static_cast<std::size_t>(kTabCells), ' ');
    } else if (w > 0) {  // a lone zero-width cluster would merge with the cell before it
      for (std::size_t i = start; i < end; ++i) appendUtf8(text, chars[i]);
    }
    cells += w;
    return true;
  });
  text.append(static_cast<std::size_t>(limit - cells), ' ');
  return text;
}

std::string TextArea::view() const {
  const int limit = textCells();
  const std::size_t height = static_cast<std::size_t>(heightRows_);
  const std::string prompt = styles_.prompt.render(fitLine(prompt_, widthCells_ - limit));
  std::vector<std::string> rows;
  rows.reserve(height);
  // chars_ counts line breaks, so a text of one empty line shows the placeholder but a lone
  // newline does not.
  if (chars_ == 0 && !placeholder_.empty()) {
    const std::u32string chars = toChars(placeholder_);
    for (const Row& row : wrap(chars, limit)) {
      if (rows.size() >= height) break;
      rows.push_back(prompt + styles_.placeholder.render(rowText(chars, row, limit)));
    }
  } else {
    // topRow_ counts wrapped rows, so whole lines are passed over first. With topRow_ 4 and lines
    // of 3 and 5 rows, skip drops to 1 and drawing starts at the second row of the second line.
    std::size_t skip = topRow_;
    for (std::size_t i = 0; i < lines_.size() && rows.size() < height; ++i) {
      const auto& lineRows = rowsOf(i);
      if (skip >= lineRows.size()) {
        skip -= lineRows.size();
        continue;
      }
      for (std::size_t r = skip; r < lineRows.size() && rows.size() < height; ++r)
        rows.push_back(prompt + styles_.text.render(rowText(lines_[i].chars, lineRows[r], limit)));
      skip = 0;
    }
  }
  if (rows.size() < height) {
    const std::string filler =
        prompt + styles_.endOfBuffer.render(std::string(static_cast<std::size_t>(limit), ' '));
    rows.resize(height, filler);
  }
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += rows[i];
  }
  return out;
}

std::optional<CursorPos> TextArea::cursorPosition() const {
  if (!focused_) return std::nullopt;
  const int limit = textCells();
  const auto& rows = rowsOf(cursorLine_);
  const Row& row = rows[rowAt(cursorLine_, cursorChar_)];
  int cells = 0;
  forEachCluster(std::u32string_view(lines_[cursorLine_].chars).substr(row.start, cursorChar_ - row.start),
                 [&](std::size_t, std::size_t, int w, bool) {
                   cells += w;
                   return true;
                 });
  // Relative to the top of the view. The subtraction is unsigned and needs topRow_ at or above the
  // cursor's row, which follow ensures.
  const int viewRow = static_cast<int>(visualRowOfCursor() - topRow_);
  // Hanging blanks can put the cursor past the edge, so it is held on the last column: width 10,
  // limit 8 and 9 cells give 2 + 7 = 9.
  return CursorPos{widthCells_ - limit + std::min(cells, limit - 1), viewRow};
}

}  // namespace tui
