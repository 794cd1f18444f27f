// Drawing the transcript into the stream pane: with nothing changed, while a reply streams into
// the newest entry (its cost must not grow with the history), and the raw cost of floods.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/syntax/diff_colours.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/transcript.h"

namespace {

constexpr int kPaneWidth = 89;  // the stream viewport of a 120-column terminal

std::string words(int count, const char* word) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += (i % 12 == 0) ? "\n" : " ";
    out += word;
  }
  return out;
}

// A conversation of `count` entries cycling through every kind, the newest an open reply.
std::shared_ptr<ui::Transcript> mixed(int count, bool markdown = false) {
  auto t = std::make_unique<ui::Transcript>();
  t->markdown = markdown;
  std::string toolOutput;
  for (int i = 0; i < 40; ++i)
    toolOutput += "src/module_" + std::to_string(i) + ".cpp:12: match found here\n";
  std::string diff = "--- a/src/x.cpp\n+++ b/src/x.cpp\n@@ -1,8 +1,8 @@\n";
  for (int i = 0; i < 8; ++i) diff += " context line\n-old line " + std::to_string(i) + "\n+new line\n";
  int n = 0;
  while (static_cast<int>(t->entries.size()) < count - 1) {
    const std::string id = "t" + std::to_string(n);
    switch (n % 8) {
      case 0:
        t->addUser(words(30, "please"));
        break;
      case 1:
        t->addAgentText(words(90, "answer") + " " + std::to_string(n));
        break;
      case 2:
        t->addPlan("Refactor the parser", {"read the code", "write tests", "change it"});
        break;
      case 3:
        t->openTool(id, "grep", core::Value{{"pattern", "match"}, {"path", "src"}}, true);
        t->appendToolOutput(id, toolOutput);
        t->closeTool(id, "", "ok", "", true);
        break;
      case 4:
        t->addDiff("src/x.cpp", diff);
        break;
      case 5:
        t->addNotice("Runtime ready · sonnet", "info");
        break;
      case 6:
        t->addStatus("test · passed");
        break;
      case 7:
        t->addError("tool failed: exit status 1");
        break;
    }
    ++n;
  }
  t->appendToken(words(40, "streamed"));
  return t;
}

void BM_RenderUnchanged(benchmark::State& state) {
  auto t = mixed(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(t->lines(kPaneWidth).size());
  for (auto _ : state) benchmark::DoNotOptimize(t->lines(kPaneWidth).size());
}
BENCHMARK(BM_RenderUnchanged)->Arg(400)->Unit(benchmark::kMicrosecond);

// Appends `token` to the newest reply and renders, once per iteration; every `every` tokens the
// reply is set back to `start` (untimed) so that its own size stays the same however long the
// benchmark runs.
void streamTokens(benchmark::State& state, ui::Transcript& t, const std::string& start, int every,
                  const std::function<std::string(int)>& token) {
  ui::Entry* reply = t.entries.back().get();
  benchmark::DoNotOptimize(t.lines(kPaneWidth).size());
  int tokens = 0;
  for (auto _ : state) {
    if (++tokens % every == 0) {
      state.PauseTiming();
      reply->body = start;
      reply->touch();
      benchmark::DoNotOptimize(t.lines(kPaneWidth).size());
      state.ResumeTiming();
    }
    t.appendToken(token(tokens));
    benchmark::DoNotOptimize(t.lines(kPaneWidth).size());
  }
}

// One token into the newest reply of `range(0)` entries, then a render: what each tick costs
// while a turn streams, with replies drawn as plain text or as Markdown.
void renderStreaming(benchmark::State& state, bool markdown) {
  auto t = mixed(static_cast<int>(state.range(0)), markdown);
  const std::string start = t->entries.back()->body.str();
  streamTokens(state, *t, start, 256, [](int) { return std::string(" token"); });
}

void BM_RenderStreaming(benchmark::State& state) { renderStreaming(state, false); }
BENCHMARK(BM_RenderStreaming)->Arg(10)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_RenderStreamingMarkdown(benchmark::State& state) { renderStreaming(state, true); }
BENCHMARK(BM_RenderStreamingMarkdown)->Arg(400)->Unit(benchmark::kMicrosecond);

// The same with tokens as a reply sends them: words, punctuation, code spans, emphasis and line
// breaks, some of which make the open block parse again; with Markdown off, the plain drawing of
// the same tokens to compare with.
void renderStreamingMixed(benchmark::State& state, bool markdown) {
  auto t = mixed(static_cast<int>(state.range(0)), markdown);
  const std::string start = t->entries.back()->body.str();
  static const std::vector<std::string> kTokens = {" the",    " parser", " reads", " `next()`",
                                                   ",",       " and",    " it's",  " **fast**",
                                                   " again.", "\n",      " see",   " it"};
  streamTokens(state, *t, start, 256,
               [](int n) { return kTokens[static_cast<std::size_t>(n) % kTokens.size()]; });
}

void BM_RenderStreamingMixed(benchmark::State& state) { renderStreamingMixed(state, false); }
BENCHMARK(BM_RenderStreamingMixed)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_RenderStreamingMarkdownMixed(benchmark::State& state) { renderStreamingMixed(state, true); }
BENCHMARK(BM_RenderStreamingMarkdownMixed)->Arg(400)->Unit(benchmark::kMicrosecond);

// A token of code into a Python block of `range(0)` lines the newest of 400 replies ends in:
// the block is parsed again incrementally and its last line drawn again in colour, or, at a
// line break, the open chunk is drawn again from the parse.
void BM_RenderStreamingCode(benchmark::State& state) {
  auto t = mixed(400, true);
  std::string start = "The fix:\n\n```python\n";
  for (int i = 0; i < state.range(0); ++i) {
    start += i % 8 == 0 ? "\ndef step" + std::to_string(i) + "(x):\n"
                        : "    x = x * " + std::to_string(i) + " + len('s')  # scale\n";
  }
  start += "    total";
  static const std::vector<std::string> kTokens = {" =", " total",  " +", " step", "(x",
                                                   ")",  "  # sum", "\n", "    ",  "total"};
  ui::Entry* reply = t->entries.back().get();
  reply->body = start;
  reply->touch();
  streamTokens(state, *t, start, 256,
               [](int n) { return kTokens[static_cast<std::size_t>(n) % kTokens.size()]; });
}
BENCHMARK(BM_RenderStreamingCode)->Arg(400)->Unit(benchmark::kMicrosecond);

// A diff of `range(0)` lines of Python from a runtime that declares Markdown, coloured and
// drawn whole: both sides parsed, changed words marked.
void BM_DiffColoured(benchmark::State& state) {
  std::string diff = "--- a/m.py\n+++ b/m.py\n@@ -1,2000 +1,2000 @@\n";
  for (int i = 0; static_cast<std::int64_t>(i) < state.range(0) / 4; ++i) {
    const std::string n = std::to_string(i);
    diff += " def f" + n + "(x):\n-    return x * " + n + "  # old\n+    return x + " + n + "  # new\n \n";
  }
  ui::syntax::setDiffColours(true);
  for (auto _ : state) benchmark::DoNotOptimize(ui::renderDiff(diff, kPaneWidth - 6, "m.py").size());
  ui::syntax::setDiffColours(false);
}
BENCHMARK(BM_DiffColoured)->Arg(2000)->Unit(benchmark::kMillisecond);

// One token into a reply already `range(0)` bytes long, then a render: the cost must not grow
// with the reply (only its last rows are drawn again). The reply is reset every 4096 tokens.
void BM_RenderLongReply(benchmark::State& state) {
  auto t = std::make_unique<ui::Transcript>();
  t->addUser("go");
  std::string start;
  for (int i = 0; static_cast<std::int64_t>(start.size()) < state.range(0); ++i)
    start += "t" + std::to_string(i) + (i % 64 == 63 ? "\n" : " ");
  t->appendToken(start);
  streamTokens(state, *t, start, 4096, [](int n) { return " t" + std::to_string(n); });
}
BENCHMARK(BM_RenderLongReply)->Arg(64 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);

// A whole reply of `range(0)` bytes drawn as Markdown from scratch: what a cut of the reply's
// front, a resize or a palette change costs once.
void BM_MarkdownWholeReply(benchmark::State& state) {
  std::string text;
  for (int i = 0; static_cast<std::int64_t>(text.size()) < state.range(0); ++i)
    text += "t" + std::to_string(i) + (i % 64 == 63 ? "\n" : " ");
  for (auto _ : state) benchmark::DoNotOptimize(ui::markdownRows(text, kPaneWidth - 2, false).size());
}
BENCHMARK(BM_MarkdownWholeReply)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// 200,000 tokens into one reply: appending must stay linear.
void BM_TokenFlood(benchmark::State& state) {
  for (auto _ : state) {
    ui::Transcript t;
    for (int i = 0; i < 200000; ++i) t.appendToken("tok ");
    benchmark::DoNotOptimize(t.entries.back()->body.size());
  }
}
BENCHMARK(BM_TokenFlood)->Unit(benchmark::kMillisecond);

// 200,000 output chunks into one tool entry, cut to its newest 24000 bytes as they arrive.
void BM_ToolOutputFlood(benchmark::State& state) {
  for (auto _ : state) {
    ui::Transcript t;
    for (int i = 0; i < 200000; ++i) t.appendToolOutput("t", "a line of tool output");
    benchmark::DoNotOptimize(t.entries.back()->body.size());
  }
}
BENCHMARK(BM_ToolOutputFlood)->Unit(benchmark::kMillisecond);

// A tool card updated 1,000 times (a better title, waiting for approval, running again, its
// kind and places), each update drawn, as the newest of 400 entries: what an agent that keeps
// telling costs.
void BM_ToolCardUpdates(benchmark::State& state) {
  auto t = mixed(400);
  t->openTool("card", "shell", core::Value{{"command", "ls -la | tee listing.txt"}}, true);
  const std::vector<std::string> at{"listing.txt:3"};
  benchmark::DoNotOptimize(t->lines(kPaneWidth).size());
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      t->openTool("card", "ls -la | tee listing.txt (List files " + std::to_string(i) + ")", core::Value(),
                  true);
      t->describeTool("card", "execute", at, i % 2 == 0 ? ui::kWaitingStatus : "running");
      benchmark::DoNotOptimize(t->lines(kPaneWidth).size());
    }
  }
}
BENCHMARK(BM_ToolCardUpdates)->Unit(benchmark::kMillisecond);

}  // namespace
