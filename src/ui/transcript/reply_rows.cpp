/*
 * Draws a growing plain-text reply by keeping its settled leading rows and wrapping again only the
 * text after them. Each update cuts `lines` back to those rows, scans the body from `resume_`,
 * appends padded rows, then moves the resume point past the rows now settled. `settled_`,
 * `resume_` and `midLine_` describe one position, so they change together.
 */
#include "ui/transcript/reply_rows.h"

#include <algorithm>

#include "ui/text/fit.h"
#include "ui/text/sanitize.h"

namespace ui {

namespace {
constexpr std::string_view kIndent = "  ";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
}  // namespace

std::size_t ReplyRows::update(std::vector<std::string>& lines, std::size_t first, std::string_view body,
                              std::uint64_t origin, std::uint64_t start, int cells, int width) {
  const RowsDrawnFor now{origin, start, cells, width, first};
  // The `resume_ < start` test must precede the subtraction, which is unsigned and would wrap.
  if (!carriesOn(now, lines.size(), false) || resume_ < start || resume_ - start > body.size()) {
    startOver(now);
    resume_ = start;
    midLine_ = false;
  }
  std::size_t unchanged = settled_;
  lines.resize(first + settled_);
  const std::string_view pending = body.substr(static_cast<std::size_t>(resume_ - start));
  lastDrawn_ = pending.size();
  BodyScan scan = scanBody(pending, midLine_);
  if (scan.rewritesLine) {
    // A carriage return rewrote the line the settled rows end in: draw everything again.
    unchanged = settled_ = 0;
    resume_ = start;
    midLine_ = false;
    lines.resize(first);
    lastDrawn_ = body.size();
    scan = scanBody(body, false);
  }
  const int limit = std::max(cells, 4);
  const std::string_view text = scan.text;
  std::size_t settledRows = settled_, resumeIn = 0;
  bool resumeMid = midLine_;
  // Once false it stays false, since settled rows must form an unbroken run from the first.
  bool settling = true;  // every row so far is settled
  bool rest = midLine_;
  for (std::size_t lineOff = 0;;) {
    const std::size_t nl = text.find('\n', lineOff);
    const std::string_view line =
        text.substr(lineOff, nl == std::string_view::npos ? text.npos : nl - lineOff);
    std::vector<WrapRow> rows;
    if (!rest && line.empty()) {
      rows.push_back({std::string(), 1, 0});
    } else {
      rows = wrapRows(line, limit, rest);
    }
    for (const WrapRow& r : rows) {
      std::string row(kIndent);
      row.append(r.text);
      lines.push_back(padStyledLine(row, width));
      if (!settling) continue;
      if (lineOff + r.settled >= scan.settledOut) {
        settling = false;
        continue;
      }
      // An empty line at offset 5 has next 1 > size 0, so drawing resumes at 6, past its newline.
      const bool ends = r.next > line.size();
      const std::size_t in = scan.inputAt(lineOff + (ends ? line.size() + 1 : r.next));
      // With no input position to resume from, the previous resume point stands and a later row
      // may still advance it.
      if (in == kNone) continue;
      settledRows = lines.size() - first;
      resumeIn = in;
      resumeMid = !ends;
    }
    if (nl == std::string_view::npos) break;
    lineOff = nl + 1;
    rest = false;
  }
  settled_ = settledRows;
  // `resumeIn` counts from the scanned text's start; it is 0 if no further row settled.
  resume_ += resumeIn;
  midLine_ = resumeMid;
  return unchanged;
}

}  // namespace ui
