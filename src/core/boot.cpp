/*
 * Shows a download as one terminal line redrawn in place, copies the bytes that drive it, and
 * prints the report for a successful start. The copy announces the size, hands each chunk to the
 * destination before counting it in the bar, and closes the bar through either done or fail. Both
 * set the same finished flag, after which further counts and a second close are ignored. Text goes
 * to the caller's sink, or to standard error when that is empty.
 */
#include "core/boot.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace core {

namespace {

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

std::string padded(std::string text, std::size_t columns) {
  if (text.size() < columns) text.append(columns - text.size(), ' ');
  return text;
}

}  // namespace

// Continues after short writes and interrupts; on any other failure the rest of the text is
// dropped without a report.
void writeStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

ProgressBar::ProgressBar(TextSink out, int64_t total, NowFn clock)
    : out_(std::move(out)), total_(total), clock_(clock ? std::move(clock) : NowFn(steadyNow)) {}

void ProgressBar::emit(std::string_view text) {
  if (out_) {
    out_(text);
  } else {
    writeStderr(text);
  }
}

std::size_t ProgressBar::write(std::string_view chunk) {
  add(static_cast<int64_t>(chunk.size()));
  return chunk.size();
}

void ProgressBar::add(int64_t count) {
  if (finished_) return;
  seen_ += count;
  draw();
}

void ProgressBar::draw() {
  auto now = clock_();
  // The first draw is never held back. Counts that arrive within the interval are kept in seen_
  // and show up at the next redraw.
  if (started_ && now - lastDraw_ < kBarInterval) return;
  lastDraw_ = now;
  started_ = true;

  // Until a byte is counted the bar cycles through the waiting frames, padded so that a shorter
  // frame wipes out a longer one.
  if (seen_ == 0) {
    const std::string& frame = spinFrame_[static_cast<std::size_t>(spin_) % spinFrame_.size()];
    spin_ = (spin_ + 1) % static_cast<int>(spinFrame_.size());
    emit("\r" + padded(frame, kBarUnknownWidth));
    return;
  }

  if (total_ >= 1) {
    double percent = std::min(100.0, static_cast<double>(seen_) / static_cast<double>(total_) * 100.0);
    // Rounded to one decimal, 99.96% would read 100.0% while bytes are still missing.
    if (seen_ < total_) percent = std::min(percent, 99.9);
    // Truncated, not rounded: 25% gives 50 hashes, and the 99.9 cap gives 199, so an incomplete
    // download never fills all 200.
    int target = static_cast<int>(percent / 100.0 * kBarWidth);
    hashes_ = std::max(hashes_, target);
    char pct[16];
    std::snprintf(pct, sizeof pct, " %5.1f%%", percent);
    emit("\r" + padded(std::string(static_cast<std::size_t>(hashes_), '#'), kBarWidth) + pct);
  } else {
    // Without a total the bar grows by one per redraw, however many bytes came, and stops at
    // kBarWidth.
    hashes_ = std::max(hashes_, std::min(hashes_ + 1, kBarWidth));
    emit("\r" + padded(std::string(static_cast<std::size_t>(hashes_), '#'), kBarUnknownWidth));
  }
}

void ProgressBar::done() {
  if (finished_) return;
  finished_ = true;
  // downloadWithProgress holds back the last byte, so a 100-byte download gets here with seen_ at
  // 99 and is raised to 100.
  if (total_ >= 1 && seen_ < total_) seen_ = total_;
  hashes_ = kBarWidth;
  started_ = true;
  lastDraw_ = clock_();
  std::string full(kBarWidth, '#');
  if (total_ >= 1) {
    emit("\r" + full + " 100.0%\n");
  } else {
    emit("\r" + padded(full, kBarUnknownWidth) + "\n");
  }
}

void ProgressBar::fail() {
  if (finished_) return;
  finished_ = true;
  // Drawings start with "\r" and have no line break, so without this the next output would land on
  // the bar's line.
  if (started_) emit("\n");
}

ProgressBar newProgressBar(TextSink out, int64_t total, NowFn clock) {
  std::string line = "==> Download size: ";
  line += total < 1 ? std::string("unknown") : humanBytes(total);
  line += "\n";
  if (out) {
    out(line);
  } else {
    writeStderr(line);
  }
  return ProgressBar(std::move(out), total, std::move(clock));
}

CopyOutcome downloadWithProgress(TextSink barOut, const ByteSink& dest, const ByteSource& source,
                                 int64_t total, NowFn clock, const CopyFinish& finish) {
  ProgressBar bar = newProgressBar(std::move(barOut), total, std::move(clock));
  CopyOutcome outcome;
  // The outcome keeps the count of bytes that `dest` had accepted before the error.
  auto failed = [&](Error e) {
    bar.fail();
    outcome.status = std::unexpected(std::move(e));
    return outcome;
  };
  std::array<char, 64 * 1024> buf;
  for (;;) {
    // The loop has no pause of its own, so any waiting for data has to happen inside `source`.
    auto got = source(std::span<char>(buf));
    if (!got) return failed(got.error());
    if (got->bytes > 0) {
      // The view points into `buf`, which the next read overwrites, so `dest` must use or copy the
      // bytes before it returns.
      std::string_view chunk(buf.data(), got->bytes);
      const auto size = static_cast<int64_t>(got->bytes);
      // Checked before `dest` runs, so a chunk that would exceed the total is not passed on even
      // in part.
      if (total >= 1 && outcome.bytes + size > total) {
        return failed(Error{"the download is larger than the expected " + humanBytes(total), 0});
      }
      if (auto st = dest(chunk); !st) return failed(st.error());
      outcome.bytes += size;
      // Short of the last byte until the end is confirmed: 100% belongs to Done alone.
      bar.add(total >= 1 ? std::min(size, std::max<int64_t>(0, total - 1 - bar.seen())) : size);
    } else if (!got->end && bar.seen() == 0) {
      bar.add(0);  // keeps the waiting frames turning until the first byte
    }
    // Tested after the chunk is handled, because one read may deliver the last bytes together with
    // `end`.
    if (got->end) break;
  }
  if (total >= 1 && outcome.bytes < total) {
    return failed(
        Error{"the download ended early: " + humanBytes(outcome.bytes) + " of " + humanBytes(total), 0});
  }
  if (finish) {
    if (auto st = finish(outcome.bytes); !st) return failed(st.error());
  }
  bar.done();
  return outcome;
}

std::string humanBytes(int64_t n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(n) / 1024.0;
  for (const char* unit : kUnits) {
    if (value < 1024.0) {
      std::snprintf(buf, sizeof buf, "%.1f %s", value, unit);
      return buf;
    }
    value /= 1024.0;
  }
  // Four divisions in the loop have brought the value to PiB; the largest int64_t prints as 8192.0
  // PiB.
  std::snprintf(buf, sizeof buf, "%.1f PiB", value);
  return buf;
}

void printSuccess(const TextSink& out, std::string_view action, std::string_view from, std::string_view to,
                  std::string_view surfaceVersion, const std::vector<std::string>& extra) {
  std::string text = "Success · ";
  text += action.empty() ? std::string_view("Ready") : action;
  text += "\n";
  // The arrow needs two known, different versions; otherwise `to` stands alone, and `from` without
  // `to` prints nothing.
  if (!from.empty() && !to.empty() && from != to) {
    text += "  version   ";
    text += from;
    text += " → ";
    text += to;
    text += "\n";
  } else if (!to.empty()) {
    text += "  version   ";
    text += to;
    text += "\n";
  }
  if (!surfaceVersion.empty()) {
    text += "  surface   korvane-tui ";
    text += surfaceVersion;
    text += "\n";
  }
  for (const auto& line : extra) {
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string::npos) continue;
    text += "  ";
    text += line;
    text += "\n";
  }
  text += "  starting the live surface…\n";
  if (out) {
    out(text);
  } else {
    writeStderr(text);
  }
}

}  // namespace core
