#pragma once
// A multi-line text editor widget.
//
// Invariants:
// - The buffer is code points in lines; there is always at least one line. The text never
//   holds control characters other than "\n" (between lines) and "\t"; invalid UTF-8 arrives
//   as U+FFFD. Tabs are kept as typed (the value carries them) and drawn as 4 blanks.
// - The character limit counts code points, line breaks included; input beyond it is dropped.
// - The cursor is a (line, char) position on a grapheme-cluster boundary.
// - Lines soft-wrap by display cells at blanks (long words break anywhere); a wide character
//   never straddles two rows. A line whose last row is full gets one more, empty row, so the
//   cursor at its end always has a cell to sit on.
// - The view shows `height` rows and scrolls so that the cursor's row stays inside it.
//
// The widget draws no cursor of its own: cursorPosition() tells the application where to put
// the terminal's real one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/messages.h"
#include "tui/style.h"

namespace tui {

struct TextAreaStyles {
  Style text;         // the typed text
  Style placeholder;  // the placeholder shown while the buffer is empty
  Style prompt;       // the per-row prompt
  Style endOfBuffer;  // filler rows below the last line
};

// A cell position inside the widget's view: column 0 is the first cell of the prompt.
struct CursorPos {
  int column = 0;
  int row = 0;
  bool operator==(const CursorPos&) const = default;
};

class TextArea {
 public:
  TextArea();

  // Settings.
  void setPlaceholder(std::string_view text);
  // Maximum code points in the buffer, line breaks included; 0 means no limit.
  void setCharLimit(std::size_t chars);
  // Total width of the view in cells, prompt included (at least 1).
  void setWidth(int cells);
  // Rows of the view (at least 1).
  void setHeight(int rows);
  // Drawn at the start of every row.
  void setPrompt(std::string_view prompt);
  void setStyles(const TextAreaStyles& styles);
  // Colour for the application's real cursor; the widget only keeps it.
  void setCursorColor(Color color);

  int width() const { return widthCells_; }
  int height() const { return heightRows_; }
  std::size_t charLimit() const { return charLimit_; }
  const TextAreaStyles& styles() const { return styles_; }
  std::optional<Color> cursorColor() const { return cursorColor_; }

  // Content.
  std::string value() const;
  // Replaces the text (cut at the character limit) and puts the cursor at its end.
  void setValue(std::string_view text);
  void reset();
  // Code points in the buffer, line breaks included.
  std::size_t length() const { return chars_; }
  bool empty() const { return chars_ == 0; }

  // Cursor.
  void cursorEnd();
  // Index of the line that holds the cursor.
  int line() const { return static_cast<int>(cursorLine_); }
  int lineCount() const { return static_cast<int>(lines_.size()); }
  // Code-point index of the cursor within its line.
  std::size_t column() const { return cursorChar_; }

  // Focus: a blurred widget ignores keys and paste and shows no cursor.
  void focus() { focused_ = true; }
  void blur() { focused_ = false; }
  bool focused() const { return focused_; }

  // Applies an editing key; returns whether the key was used.
  bool update(const KeyMsg& key);
  // Inserts pasted text at the cursor: CR LF and lone CR become LF, other control
  // characters (except tab) are dropped.
  void paste(const PasteMsg& msg);
  // Inserts text at the cursor as if typed (same filtering as paste).
  void insert(std::string_view text);

  // Exactly height() rows joined by "\n", each exactly width() cells.
  std::string view() const;
  // Where the terminal cursor belongs within view(); none while blurred.
  std::optional<CursorPos> cursorPosition() const;

 private:
  // One visual row of a line: the code points [start, end) and the cells they take.
  struct Row {
    std::size_t start = 0;
    std::size_t end = 0;
    int cells = 0;
  };
  struct Line {
    std::u32string chars;
    mutable std::vector<Row> rows;  // wrap cache, valid while `wrapped`
    mutable bool wrapped = false;
  };

  // Cells for text in each row: the width less the prompt.
  int textCells() const;
  const std::vector<Row>& rowsOf(std::size_t line) const;
  void invalidateWraps();
  void touch(std::size_t line);
  // Row index within the line that shows char position `pos`.
  std::size_t rowAt(std::size_t line, std::size_t pos) const;
  std::size_t visualRowOfCursor() const;
  void follow();

  void insertChars(std::u32string_view chars);
  void eraseRange(std::size_t line, std::size_t from, std::size_t to);
  void joinWithNext(std::size_t line);

  std::size_t prevBoundary(std::size_t line, std::size_t pos) const;
  std::size_t nextBoundary(std::size_t line, std::size_t pos) const;
  void moveLeft();
  void moveRight();
  void moveVertical(int delta);
  void wordLeft();
  void wordRight();
  void deleteBack();
  void deleteForward();
  void deleteWordBack();
  void deleteWordForward();

  // Wraps one line's code points into rows of at most `limit` cells (see above).
  static std::vector<Row> wrap(std::u32string_view chars, int limit);
  // The row's text as drawn: tabs as blanks, cut and padded to exactly `limit` cells.
  static std::string rowText(std::u32string_view chars, const Row& row, int limit);

  std::vector<Line> lines_;
  std::size_t cursorLine_ = 0;
  std::size_t cursorChar_ = 0;
  std::optional<int> goalCells_;  // column kept across up/down moves
  std::size_t chars_ = 0;
  std::size_t topRow_ = 0;  // first visual row in the view

  std::string placeholder_;
  std::string prompt_;
  int promptCells_ = 0;
  std::size_t charLimit_ = 0;
  int widthCells_ = 40;
  int heightRows_ = 6;
  bool focused_ = false;
  TextAreaStyles styles_;
  std::optional<Color> cursorColor_;
};

}  // namespace tui
