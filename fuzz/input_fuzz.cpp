// The terminal input decoder on arbitrary bytes.
//
// decodeInput: the status, the consumed count and the event agree with each other.
// InputReader: the same bytes give the same events however the reads split them (no time
// passes between the reads), and every event is well formed. Reads end between grapheme
// clusters only: a typed cluster never waits for bytes beyond the read at hand, so a
// combining mark in the next read is a key of its own. A third reader gets the reads
// spread over time with the ESC timeout firing in between: it must only stay well formed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tui/input.h"
#include "tui/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "input_fuzz: %s\n", what);
  std::abort();
}

std::string describe(const tui::InputEvent& ev) {
  if (const auto* k = std::get_if<tui::KeyMsg>(&ev)) return "key[" + k->name + "|" + k->text + "]";
  if (const auto* m = std::get_if<tui::MouseMsg>(&ev))
    return "mouse[" + std::to_string(m->x) + "," + std::to_string(m->y) + "," +
           std::to_string(static_cast<int>(m->button)) + "," + std::to_string(static_cast<int>(m->action)) +
           (m->shift ? "s" : "") + (m->alt ? "a" : "") + (m->ctrl ? "c" : "") + "]";
  if (const auto* p = std::get_if<tui::PasteMsg>(&ev)) return "paste[" + p->text + "]";
  if (const auto* b = std::get_if<tui::BackgroundColorMsg>(&ev))
    return "bg[" + std::to_string(b->r) + "," + std::to_string(b->g) + "," + std::to_string(b->b) + "]";
  if (const auto* f = std::get_if<tui::KeyboardProtocolMsg>(&ev))
    return "kbd[" + std::to_string(f->flags) + "]";
  if (const auto* r = std::get_if<tui::ModeReportMsg>(&ev))
    return "mode[" + std::to_string(r->mode) + "," + std::to_string(r->state) + "]";
  if (const auto* f = std::get_if<tui::FocusMsg>(&ev)) return f->focused ? "focus[in]" : "focus[out]";
  fail("unknown event type");
}

void checkEvent(const tui::InputEvent& ev) {
  if (const auto* k = std::get_if<tui::KeyMsg>(&ev)) {
    if (k->name.empty()) fail("key without a name");
    if (!tui::isValidUtf8(k->name) || !tui::isValidUtf8(k->text)) fail("key with invalid UTF-8");
  } else if (const auto* m = std::get_if<tui::MouseMsg>(&ev)) {
    if (m->x < 0 || m->y < 0) fail("mouse cell below 0");
  } else if (const auto* p = std::get_if<tui::PasteMsg>(&ev)) {
    if (!tui::isValidUtf8(p->text)) fail("paste with invalid UTF-8");
    if (p->text.find('\r') != std::string::npos) fail("paste keeps a carriage return");
  }
}

void checkDecode(std::string_view bytes) {
  const tui::Decoded d = tui::decodeInput(bytes);
  switch (d.status) {
    case tui::DecodeStatus::NeedMore:
      if (d.consumed != 0 || d.event) fail("NeedMore consumed bytes or made an event");
      break;
    case tui::DecodeStatus::Invalid:
      if (d.event) fail("Invalid made an event");
      [[fallthrough]];
    case tui::DecodeStatus::Complete:
      if (d.consumed == 0 || d.consumed > bytes.size()) fail("consumed out of range");
      if (d.event) checkEvent(*d.event);
      break;
  }
}

using Clock = tui::InputReader::Clock;

std::vector<std::string> readAll(tui::InputReader& r, const std::vector<std::string_view>& reads,
                                 Clock::time_point now) {
  std::vector<std::string> out;
  for (std::string_view chunk : reads)
    for (const auto& ev : r.feed(chunk, now)) out.push_back(describe(ev));
  for (const auto& ev : r.expire(now + tui::kEscTimeout)) out.push_back(describe(ev));
  return out;
}

// Whether s[0, end) ends with the start of a multi-byte character whose remaining bytes are
// still to come: a read ending there keeps those bytes back, whatever follows them later.
bool endsUnfinished(std::string_view s, std::size_t end) {
  for (std::size_t k = 1; k <= 3 && k <= end; ++k) {
    const auto c = static_cast<unsigned char>(s[end - k]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > k;
  }
  return false;
}

// Whether a read may end at each position: not inside a grapheme cluster, and not inside a
// character (invalid bytes after a cut-off lead byte decode differently once the rest comes).
std::vector<bool> clusterBoundaries(std::string_view s) {
  std::vector<bool> at(s.size() + 1, false);
  at[0] = true;
  for (std::size_t pos = 0; pos < s.size();) {
    pos = s[pos] == '\x1b' ? pos + 1 : tui::graphemeEnd(s, pos);
    at[pos] = !endsUnfinished(s, pos);
  }
  at[s.size()] = true;
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Up to 16 split points, then the bytes.
  std::vector<std::size_t> cuts;
  const int nCuts = fdp.ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < nCuts; ++i) cuts.push_back(fdp.ConsumeIntegralInRange<std::size_t>(0, 64));
  std::vector<std::uint8_t> gaps;  // milliseconds between the timed reads
  for (int i = 0; i < nCuts; ++i) gaps.push_back(fdp.ConsumeIntegral<std::uint8_t>());
  const std::string bytes = fdp.ConsumeRemainingBytesAsString();
  const std::string_view all(bytes);

  // A few starting points: a paste makes every decode scan to the end.
  for (std::size_t i = 0; i < all.size() && i < 16; ++i) checkDecode(all.substr(i));

  const std::vector<bool> boundary = clusterBoundaries(all);
  std::vector<std::string_view> reads;
  std::size_t pos = 0;
  for (std::size_t cut : cuts) {
    std::size_t end = pos + std::min(cut, all.size() - pos);
    while (end > pos && !boundary[end]) --end;
    reads.push_back(all.substr(pos, end - pos));
    pos = end;
  }
  reads.push_back(all.substr(pos));

  const Clock::time_point t0{};
  tui::InputReader whole, split;
  const std::vector<std::string> a = readAll(whole, {all}, t0);
  const std::vector<std::string> b = readAll(split, reads, t0);
  if (a != b) {
    for (const auto& s : a) std::fprintf(stderr, "  whole: %s\n", s.c_str());
    for (const auto& s : b) std::fprintf(stderr, "  split: %s\n", s.c_str());
    fail("events depend on how the reads split the bytes");
  }

  // The same reads with time passing and the timeout firing between them.
  tui::InputReader timed;
  Clock::time_point now = t0;
  auto check = [](const std::vector<tui::InputEvent>& evs) {
    for (const auto& ev : evs) checkEvent(ev);
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    check(timed.feed(reads[i], now));
    now += std::chrono::milliseconds(i < gaps.size() ? gaps[i] : 0);
    if (auto dl = timed.deadline(); dl && *dl <= now) check(timed.expire(now));
  }
  now += tui::kEscTimeout;
  check(timed.expire(now));
  if (timed.deadline()) fail("a deadline is still set after it expired");
  return 0;
}
