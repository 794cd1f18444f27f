// The inline spans of a Markdown drawing: glyphs from text, rows from glyphs.
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "tui/renderer.h"
#include "tui/text.h"
#include "ui/syntax/highlight.h"
#include "ui/text/fit.h"
#include "ui/theme/theme.h"
#include "ui/transcript/markdown_glyphs.h"

namespace ui::md {

namespace {

// Looks the name up exactly, case included, in a table built on the first call; nullopt lets
// decodeEntity leave an unknown name as the source wrote it.
std::optional<std::string> namedEntity(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"amp", "&"},       {"lt", "<"},     {"gt", ">"},    {"quot", "\""}, {"apos", "'"},
      {"nbsp", "\u00a0"}, {"copy", "©"},   {"reg", "®"},   {"trade", "™"}, {"mdash", "—"},
      {"ndash", "–"},     {"hellip", "…"}, {"rarr", "→"},  {"larr", "←"},  {"times", "×"},
      {"middot", "·"},    {"laquo", "«"},  {"raquo", "»"}, {"deg", "°"},   {"plusmn", "±"},
      {"check", "✓"},     {"bull", "•"},   {"euro", "€"},  {"para", "¶"},  {"sect", "§"},
  };
  const auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return std::string(it->second);
}

}  // namespace

bool hidden(char32_t cp) {
  // In order: C0 controls, DEL with the C1 range, the direction marks, the embeddings and
  // overrides, the isolates. The no-break space, U+00A0, lies just past the C1 range and is still
  // drawn.
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// ASCII goes a byte to a glyph, anything else a grapheme cluster at a time. Line feeds and tabs
// are dropped with the other controls, so a caller that wants a newline glyph or a tab's width
// must put it in itself.
void appendText(Glyphs& out, std::string_view text, std::uint16_t attrs, std::uint16_t link) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c < 0x20 || c == 0x7f) continue;
      Glyph g;
      g.attrs = attrs;
      g.space = c == ' ';
      g.link = link;
      out.push(g, text.substr(pos - 1, 1));
      continue;
    }
    // At least one byte is taken, so the loop moves on whatever the cluster search returns.
    const std::size_t end = std::max(tui::graphemeEnd(text, pos), pos + 1);
    const std::string_view cluster = text.substr(pos, end - pos);
    std::size_t at = 0;
    const char32_t first = tui::decodeRune(cluster, at);
    pos = end;
    if (hidden(first)) continue;
    // `space` stays false here, so a no-break space is no break point in wrapGlyphs.
    Glyph g;
    g.cells = static_cast<std::uint8_t>(std::clamp(tui::clusterCells(cluster), 0, 2));
    g.attrs = attrs;
    g.link = link;
    out.push(g, cluster);
  }
}

int cellsOf(const Glyphs& g, std::size_t from, std::size_t to) {
  int n = 0;
  for (std::size_t i = from; i < to; ++i) n += g[i].cells;
  return n;
}

std::string plainText(const Glyphs& g, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += g.text(i);
  return s;
}

// Greedy: each pass takes glyphs until the width or a newline stops it, then settles where the row
// ends and where the next one starts. No glyphs give no rows; a caller that wants a row for an
// empty line adds it, as drawCodeLines does.
std::vector<std::pair<std::size_t, std::size_t>> wrapGlyphs(const Glyphs& g, int cells, bool code,
                                                            std::size_t from) {
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  cells = std::max(cells, 1);
  std::size_t i = from;
  bool lineStart = from == 0 || g[from - 1].newline;
  while (i < g.size() || (lineStart && i == g.size() && (from > 0 || !rows.empty()) && g.back().newline)) {
    // Only a row carried over from the one above loses its leading blanks; after a newline they
    // are kept.
    if (!code && !lineStart) {
      while (i < g.size() && g[i].space) ++i;
    }
    const std::size_t start = i;
    std::size_t brk = kNpos;
    int width = 0;
    std::size_t j = i;
    while (j < g.size() && !g[j].newline && width + g[j].cells <= cells) {
      if (g[j].space) brk = j;
      width += g[j].cells;
      ++j;
    }
    if (j >= g.size() || g[j].newline) {
      std::size_t end = j;
      if (!code) {
        while (end > start && g[end - 1].space) --end;
      }
      rows.emplace_back(start, end);
      if (j >= g.size()) break;
      i = j + 1;
      lineStart = true;
      // A newline that is the last glyph ends its row without starting an empty one.
      if (i == g.size()) break;
      continue;
    }
    std::size_t end = j;
    std::size_t next = j;
    // With 10 cells, "hello big world" stops at j = 10 with brk = 9: prose gets [0, 9), code [0,
    // 10) with the blank, and both go on from 10. If the glyph that did not fit is itself a blank,
    // the row ends right before it. A blank at the row's very start is no break, as prose would
    // get an empty row from it.
    if (!g[j].space && brk != kNpos && brk > start) {
      end = code ? brk + 1 : brk;
      next = brk + 1;
    } else if (j == start) {
      end = next = start + 1;  // one glyph wider than the row
    }
    if (!code) {
      while (end > start && g[end - 1].space) --end;
    }
    rows.emplace_back(start, end);
    i = next;
    lineStart = false;
  }
  return rows;
}

std::string decodeEntity(std::string_view entity) {
  // At least three bytes, so `body` is not empty and its front() is valid.
  if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') return std::string(entity);
  const std::string_view body = entity.substr(1, entity.size() - 2);
  if (body.front() != '#') return namedEntity(body).value_or(std::string(entity));
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  // The digits must run to the end. "&#;", "&#12z;", zero, an overflow, a surrogate or a value
  // past U+10FFFF becomes U+FFFD, unlike an unknown name, which stays as written.
  if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size() || cp == 0 || cp > 0x10ffff ||
      (cp >= 0xd800 && cp <= 0xdfff))
    cp = 0xfffd;
  std::string out;
  tui::appendUtf8(out, static_cast<char32_t>(cp));
  return out;
}

std::string cleanUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // A blank is encoded too, but '%' passes, so escapes already in the URL are not encoded twice;
    // "é" comes out as %C3%A9.
    if (c > 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The reference points into the cache, and adding another look may move the entries, so it must be
// used before the next call.
const std::string& sgrOf(SgrCache& cache, std::uint16_t a) {
  for (const auto& [attrs, sgr] : cache) {
    if (attrs == a) return sgr;
  }
  // Attributes of 0 give an empty string, which drawRow takes as nothing to reset.
  return cache.emplace_back(a, a == 0 ? std::string() : styleOf(a).sgr()).second;
}

std::string drawRow(std::string row, const Glyphs& g, std::size_t from, std::size_t to, SgrCache& sgr,
                    const std::vector<std::string>& links, int cut) {
  std::uint16_t open = 0;
  std::uint16_t linked = 0;
  bool styled = false;
  row.reserve(row.size() + 2 * (to - from) + 16);
  for (std::size_t i = from; i < to; ++i) {
    if (g[i].link != linked) {
      linked = g[i].link;
      // Links count from 1, so `links` must hold at least `linked` targets; 0 ends the open link.
      row += tui::hyperlink(linked == 0 ? std::string_view() : std::string_view(links[linked - 1u]));
    }
    if (i == from || g[i].attrs != open) {
      // SGR codes add up: without the reset, bold would run on into the plain text after it.
      if (styled) row += kReset;
      const std::string& s = sgrOf(sgr, g[i].attrs);
      row += s;
      styled = !s.empty();
      open = g[i].attrs;
    }
    if (g[i].size == 1) {
      row.push_back(g.bytes()[g[i].at]);
    } else {
      row += g.text(i);
    }
  }
  if (styled) row += kReset;
  // Closed with the row, so a link that wraps is opened again by the next row's call.
  if (linked != 0) row += tui::hyperlink({});
  return cut > 0 ? truncate(row, cut) : row;
}

void appendCode(Glyphs& out, std::string_view line, const syntax::Token* tokens) {
  if (!tokens) {
    appendText(out, line, kCode);
    return;
  }
  // Neighbouring bytes of one token go to appendText as a single run.
  std::size_t from = 0;
  while (from < line.size()) {
    std::size_t to = from + 1;
    while (to < line.size() && tokens[to] == tokens[from]) ++to;
    // A run ends at a character's start, so no character is parted between two looks.
    while (to < line.size() && (static_cast<unsigned char>(line[to]) & 0xC0) == 0x80) ++to;
    // Token 3, for example, gives 0x3000 | 8 = 0x3008; the look bits between stay 0, which is
    // Plain.
    appendText(out, line.substr(from, to - from),
               static_cast<std::uint16_t>(kCode | tokenBits(static_cast<std::uint8_t>(tokens[from]))));
    from = to;
  }
}

// The look gives the base style and the flags are laid over it in order, so where several set a
// colour the last one wins: a muted link takes the muted colour but stays underlined.
tui::Style styleOf(std::uint16_t attrs) {
  tui::Style s;
  // The mask keeps the syntax token, in the four bits above the look, out of the choice.
  switch (static_cast<Look>((attrs >> 8) & 0x0f)) {
    case H1:
      s = styleMdHeading1;
      break;
    case H2:
      s = styleMdHeading2;
      break;
    case H3:
      s = styleMdHeading3;
      break;
    case H4:
      s = styleMdHeading;
      break;
    case Quote:
      s = styleMdQuote;
      break;
    case Rule:
      s = styleMdRule;
      break;
    case Bar:
      s = styleMdCodeBar;
      break;
    case QuoteBar:
      s = styleMdQuoteBar;
      break;
    case Plain:
      break;
  }
  // Takes over the colour alone, and only if there is one, so code in a quote (0x0508) keeps the
  // rest of the quote's style.
  auto fg = [&](const tui::Style& from) {
    if (from.fg()) s = s.foreground(*from.fg());
  };
  if (attrs & kCode) fg(styleMdCode);
  if (const auto token = static_cast<syntax::Token>(attrs >> kTokenShift); token != syntax::Token::None) {
    const tui::Style& t = syntax::tokenStyle(token);
    fg(t);
    if (t.isBold()) s = s.bold();
    if (t.isItalic()) s = s.italic();
  }
  if (attrs & kLink) {
    fg(styleMdLink);
    s = s.underline();
  }
  if (attrs & kMarker) fg(styleMdMarker);
  if (attrs & kDone) fg(styleMdTaskDone);
  if (attrs & kMuted) s = s.foreground(colorTextMuted);
  if (attrs & kBold) s = s.bold();
  if (attrs & kItalic) s = s.italic();
  if (attrs & kStrike) s = s.strikethrough();
  return s;
}

}  // namespace ui::md
