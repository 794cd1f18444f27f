/*
 * Holds the fixed palette table and finds an entry by a loosely typed name. findPalette folds both
 * the query and each table name with normalisePaletteName, so the two sides cannot drift apart.
 * The table is built on first use and shared read-only from then on.
 */
#include "ui/theme/palette.h"

#include <utf8proc.h>

#include <cstdio>

#include "tui/text.h"

namespace ui {

// The initialisers are positional and follow Palette's field order: accent, secondary, tertiary,
// success, warning, error, info.
const std::vector<Palette>& palettes() {
  using tui::hex;
  static const std::vector<Palette> kTable = {
      {"Rezi Aurora", hex("#00f5d4"), hex("#8b5cf6"), hex("#38bdf8"), hex("#22c55e"), hex("#f59e0b"),
       hex("#f43f5e"), hex("#60a5fa")},
      {"Neon Night", hex("#a78bfa"), hex("#667eea"), hex("#764ba2"), hex("#10b981"), hex("#f59e0b"),
       hex("#ef4444"), hex("#3b82f6")},
      {"Ocean Blue", hex("#06b6d4"), hex("#0ea5e9"), hex("#0284c7"), hex("#22c55e"), hex("#eab308"),
       hex("#f43f5e"), hex("#38bdf8")},
      {"Forest Green", hex("#a3e635"), hex("#22c55e"), hex("#15803d"), hex("#4ade80"), hex("#fbbf24"),
       hex("#f87171"), hex("#34d399")},
      {"Sunset", hex("#fb923c"), hex("#f97316"), hex("#ea580c"), hex("#84cc16"), hex("#facc15"),
       hex("#ef4444"), hex("#f59e0b")},
      {"Minimal", hex("#9ca3af"), hex("#6b7280"), hex("#4b5563"), hex("#22c55e"), hex("#f59e0b"),
       hex("#ef4444"), hex("#60a5fa")},
  };
  return kTable;
}

std::vector<std::string> paletteNames() {
  std::vector<std::string> names;
  for (const Palette& p : palettes()) names.push_back(p.name);
  return names;
}

// "Neon Night", "neon-night" and "NEON_NIGHT" all fold to "neonnight".
std::string normalisePaletteName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t cp = tui::decodeRune(name, pos);
    if (cp == U' ' || cp == U'-' || cp == U'_') continue;
    tui::appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

// Returns a copy, so the caller may change it without touching the table. A name made only of
// separators folds to nothing and matches no entry.
std::optional<Palette> findPalette(std::string_view name) {
  const std::string query = normalisePaletteName(name);
  for (const Palette& p : palettes())
    if (normalisePaletteName(p.name) == query) return p;
  return std::nullopt;
}

std::string describeColor(tui::Color c) {
  // Room for "#", six hex digits and the terminating NUL.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

}  // namespace ui
