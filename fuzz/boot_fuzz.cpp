// Checks: a boot size reads back as the decimal it was written as (else 0), and the progress bar only grows,
// never passes 100 %, and draws every frame at one fixed width.
//
// readBootSettings with arbitrary variable values, then a progress bar for an arbitrary total
// fed arbitrary chunks at arbitrary times. Besides not crashing:
// - every setting comes back trimmed; the artifact size is 0 or the value written without a
//   sign and leading zeros reads back as it;
// - each drawing is "\r" and then 208 columns for an unknown total, or 200 for the bar plus
//   " NNN.N%" for a known one, whose percentage never goes down nor above 100.0;
// - the hashes never shrink nor pass the bar's width, and Done draws the whole bar once more.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/boot.h"
#include "core/boot_phase.h"
#include "fuzz_checks.h"

namespace {

constexpr const char* kTarget = "boot_fuzz";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void checkTrimmed(const std::string& v) {
  if (!v.empty() && (isBlank(v.front()) || isBlank(v.back())))
    fuzzcheck::fail(kTarget, "a setting is not trimmed", v);
}

// The size text with its sign and leading zeros dropped, as the size would print.
std::string canonical(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s == "0") negative = false;
  return (negative ? "-" : "") + std::string(s);
}

// One drawing of the bar; returns its percentage in tenths, or -1 when it shows none.
int checkDrawing(std::string_view d, bool knownTotal) {
  if (d.empty() || d.front() != '\r')
    fuzzcheck::fail(kTarget, "a drawing does not start at the line's start", d);
  d.remove_prefix(1);
  if (d.ends_with('\n')) d.remove_suffix(1);
  if (!knownTotal) {
    if (d.size() != static_cast<std::size_t>(core::kBarUnknownWidth))
      fuzzcheck::fail(kTarget, "a bar without a percentage has the wrong width", d);
    return -1;
  }
  if (d.size() != static_cast<std::size_t>(core::kBarWidth) + 7 || d[core::kBarWidth] != ' ' ||
      !d.ends_with('%'))
    fuzzcheck::fail(kTarget, "a bar with a percentage has the wrong shape", d);
  const std::string pct(d.substr(core::kBarWidth + 1, 5));
  const double value = std::strtod(pct.c_str(), nullptr);
  if (value < 0 || value > 100.0) fuzzcheck::fail(kTarget, "a percentage outside 0 to 100", d);
  return static_cast<int>(value * 10 + 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<std::string> values;
  for (int i = 0; i < 6; ++i) {
    const std::string v = fdp.ConsumeRandomLengthString(64);
    values.push_back(v.substr(0, v.find('\0')));  // an environment value ends at its first NUL
  }
  const char* names[] = {"KORVANE_BOOT_ACTION",        "KORVANE_BOOT_VERSION_FROM",
                         "KORVANE_BOOT_VERSION_TO",    "KORVANE_BOOT_ARTIFACT_URL",
                         "KORVANE_BOOT_ARTIFACT_DEST", "KORVANE_BOOT_ARTIFACT_SIZE"};
  const core::BootSettings s = core::readBootSettings([&](const char* name) {
    for (int i = 0; i < 6; ++i)
      if (std::string_view(name) == names[i]) return values[i];
    return std::string();
  });
  for (const std::string* v : {&s.action, &s.versionFrom, &s.versionTo, &s.artifactUrl, &s.artifactDest})
    checkTrimmed(*v);
  if (s.artifactSize != 0) {
    std::string_view text = values[5];
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (std::to_string(s.artifactSize) != canonical(text))
      fuzzcheck::fail(kTarget, "the artifact size does not read back as written", values[5]);
  }

  const int64_t total = fdp.ConsumeBool() ? s.artifactSize : fdp.ConsumeIntegral<int64_t>();
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> drawn;
  core::ProgressBar bar([&](std::string_view t) { drawn.emplace_back(t); }, total, [&] { return now; });
  const bool known = total >= 1;
  int lastPct = -1;
  int lastHashes = 0;
  auto checkNew = [&](std::size_t from) {
    for (std::size_t i = from; i < drawn.size(); ++i) {
      const int pct = checkDrawing(drawn[i], known && bar.seen() > 0);
      if (pct >= 0 && pct < lastPct) fuzzcheck::fail(kTarget, "the percentage went down", drawn[i]);
      if (pct >= 0) lastPct = pct;
    }
    if (bar.hashes() < lastHashes || bar.hashes() > core::kBarWidth)
      fuzzcheck::fail(kTarget, "the hashes shrank or passed the bar's width");
    lastHashes = bar.hashes();
  };
  while (fdp.remaining_bytes() > 0) {
    const std::size_t before = drawn.size();
    now += std::chrono::milliseconds(fdp.ConsumeIntegralInRange<int>(0, 100));
    bar.add(fdp.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 40));
    checkNew(before);
  }
  const std::size_t before = drawn.size();
  bar.done();
  if (drawn.size() != before + 1 || !drawn.back().ends_with('\n') || bar.hashes() != core::kBarWidth)
    fuzzcheck::fail(kTarget, "Done did not draw the whole bar once");
  checkNew(before);
  if (known && lastPct != 1000) fuzzcheck::fail(kTarget, "Done did not show 100.0%", drawn.back());
  (void)core::humanBytes(total);
  return 0;
}
