#pragma once
// Boot-phase helpers without a screen: the download progress bar, byte sizes for people, the
// success report, and a copy that feeds the bar.
//
// The bar only ever grows: `hashes` never shrinks, and once `Done` or `Fail` ran nothing more
// is drawn. It redraws at most every 40 ms (read through an injectable clock) except for the
// final drawing of `Done`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// Where text goes. An empty sink means standard error.
using TextSink = std::function<void(std::string_view)>;
// Where downloaded bytes go; an error stops the copy.
using ByteSink = std::function<Status(std::string_view)>;

// One read from a source: `bytes` were put in the buffer; `end` when nothing more will come.
// Zero bytes without `end` means "still waiting, nothing arrived yet".
struct ReadResult {
  std::size_t bytes = 0;
  bool end = false;
};
using ByteSource = std::function<Result<ReadResult>(std::span<char>)>;

// Reads "now" for the bar's redraw interval.
using NowFn = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr int kBarWidth = 200;         // "#" in a full bar
inline constexpr int kBarUnknownWidth = 208;  // columns of a bar without a percentage
inline constexpr std::chrono::milliseconds kBarInterval{40};

class ProgressBar {
 public:
  ProgressBar(TextSink out, int64_t total, NowFn clock);

  // Counts the chunk and may redraw; always takes the whole chunk.
  std::size_t write(std::string_view chunk);
  void add(int64_t count);
  // Draws the full bar once more, whatever the time, and ends the line.
  void done();
  // Ends the line if anything was drawn.
  void fail();

  int64_t total() const { return total_; }
  int64_t seen() const { return seen_; }
  int hashes() const { return hashes_; }
  bool started() const { return started_; }
  bool finished() const { return finished_; }

 private:
  void draw();
  void emit(std::string_view text);

  TextSink out_;
  int64_t total_ = 0;  // below 1: unknown
  int64_t seen_ = 0;
  int hashes_ = 0;
  int spin_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::vector<std::string> spinFrame_{"#=#=#", "##O#-#", "#O=#  #", "#=#=#"};
  NowFn clock_;
};

// Announces the size ("==> Download size: ...") and returns a bar with nothing drawn.
// `clock` defaults to the steady clock.
ProgressBar newProgressBar(TextSink out, int64_t total, NowFn clock = {});

struct CopyOutcome {
  int64_t bytes = 0;
  Status status;
};

// Run once the whole source has been copied, before the bar is finished; an error fails it.
using CopyFinish = std::function<Status(int64_t bytes)>;

// Copies source to dest while the bar follows. With a known total (1 or more) the copy must
// come to exactly that many bytes: it stops as soon as more arrive ("the download is larger
// than the expected ...") and fails when the source ends short ("the download ended early:
// ... of ..."). The full bar is drawn only by Done, after the end and `finish` succeeded; on
// any error the bar ends with Fail, so it never shows 100% for a copy that failed.
CopyOutcome downloadWithProgress(TextSink barOut, const ByteSink& dest, const ByteSource& source,
                                 int64_t total, NowFn clock = {}, const CopyFinish& finish = {});

// 512 B, 1.0 KiB, 1.5 MiB ... up to PiB.
std::string humanBytes(int64_t n);

// The boot report: success line, version, surface, extra lines, the starting line.
void printSuccess(const TextSink& out, std::string_view action, std::string_view from, std::string_view to,
                  std::string_view surfaceVersion, const std::vector<std::string>& extra);

// Writes text to standard error, unbuffered.
void writeStderr(std::string_view text);

}  // namespace core
