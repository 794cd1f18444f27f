// The find prompt over the transcript (Ctrl+F): its keys, and keeping its matches up with the
// stream.
#include <algorithm>

#include "ui/base/typing.h"
#include "ui/find/find_prompt.h"

namespace ui {

namespace {

// More changed lines than this are indexed on a worker rather than on the loop.
constexpr std::size_t kLoopIndexLines = 2000;

}  // namespace

const std::vector<std::string>& streamLines(const Transcript& script, const tui::Viewport& stream) {
  return script.lines(std::max(stream.width(), 16));
}

// --- the find prompt

void FindPrompt::open() {
  find.open = true;
  find.query.clear();
  find.current = -1;
  find.savedOffset = stream.yOffset();
  find.savedAtBottom = stream.atBottom();
  find.engine.clear();
  find.indexedRender = 0;
  find.stale = true;
  ++find.generation;  // an index still being built for an earlier prompt is not wanted
  find.indexing = false;
  refresh();
}

void FindPrompt::close(bool restore) {
  find.open = false;
  find.engine.clear();
  find.current = -1;
  find.stale = false;
  find.indexing = false;
  ++find.generation;
  layout();
  if (!restore) return;
  if (find.savedAtBottom)
    stream.gotoBottom();
  else
    stream.setYOffset(find.savedOffset);
}

void FindPrompt::sync() {
  if (!find.open) return;
  const std::vector<std::string>& lines = streamLines(script, stream);
  const bool next =
      script.renders() == (find.indexing || find.stale ? find.seenRender : find.indexedRender) + 1;
  const Transcript::LineChange change = next ? script.lastChange() : Transcript::LineChange{};
  if (find.indexing || find.stale) {
    // Follow the renders since the worker's copy: only its lines that stayed are kept.
    if (script.renders() != find.seenRender) {
      if (next) {
        find.pendingDrop += change.dropped;
        const std::size_t valid =
            find.pendingKeep > find.pendingDrop ? find.pendingKeep - find.pendingDrop : 0;
        find.pendingKeep = find.pendingDrop + std::min(valid, change.kept);
      } else {
        find.pendingKeep = find.pendingDrop;
      }
      find.seenRender = script.renders();
    }
    return;
  }
  if (find.indexedRender == script.renders()) return;
  if (next && change.dropped > 0) {
    const std::size_t gone = find.engine.matches().size();
    find.engine.dropFront(change.dropped);
    find.current -= static_cast<int>(gone - find.engine.matches().size());
  }
  const std::size_t keep = next ? change.kept : 0;
  if (lines.size() > keep + kLoopIndexLines) {
    // Too much changed (a new width, say) to index here: the worker does it again.
    find.engine.clear();
    find.current = -1;
    find.stale = true;
    return;
  }
  find.engine.index(lines, keep);
  find.indexedRender = script.renders();
  const int n = static_cast<int>(find.engine.matches().size());
  if (find.current >= n) find.current = n - 1;
  if (find.current < 0 && n > 0) find.current = n - 1;
}

std::function<FindIndexMsg()> FindPrompt::startIndex() {
  if (!find.open || find.indexing) return {};
  const std::vector<std::string>& lines = streamLines(script, stream);
  // The worker gets its own copy: the loop goes on changing the stream's lines meanwhile.
  auto snapshot = std::make_shared<const FindSnapshot>(FindSnapshot::of(lines));
  find.stale = false;
  find.indexing = true;
  find.seenRender = script.renders();
  find.pendingDrop = 0;
  find.pendingKeep = lines.size();
  const std::uint64_t generation = ++find.generation;
  return [snapshot, generation] {
    return FindIndexMsg{generation, std::make_shared<FindText>(snapshot->index())};
  };
}

void FindPrompt::adoptIndex(FindIndexMsg&& m) {
  if (!find.open || !find.indexing || m.generation != find.generation || !m.text) return;
  sync();  // the renders since the copy
  find.indexing = false;
  const std::vector<std::string>& lines = streamLines(script, stream);
  const std::size_t keep = find.pendingKeep - std::min(find.pendingDrop, find.pendingKeep);
  if (lines.size() > keep + kLoopIndexLines) {
    find.stale = true;  // the stream changed too much meanwhile: copy it again
    return;
  }
  m.text->truncate(find.pendingKeep);
  m.text->dropFront(find.pendingDrop);
  find.engine.adopt(std::move(*m.text));
  find.engine.index(lines, keep);
  find.indexedRender = script.renders();
  run();
}

void FindPrompt::run() {
  sync();
  // Until the index arrives the query waits; it runs as soon as the index is there.
  if (find.indexing || find.stale) {
    find.current = -1;
    return;
  }
  find.engine.search(find.query);
  const auto& ms = find.engine.matches();
  find.current = -1;
  if (ms.empty()) return;
  // The newest match at or above the bottom of where the stream stood; else the first below.
  const int anchor = find.savedOffset + stream.height() - 1;
  auto it = std::upper_bound(ms.begin(), ms.end(), anchor,
                             [](int line, const FindMatch& m) { return line < m.line; });
  find.current = it == ms.begin() ? 0 : static_cast<int>(it - ms.begin()) - 1;
  showMatch();
}

void FindPrompt::showMatch() {
  const auto& ms = find.engine.matches();
  if (find.current < 0 || find.current >= static_cast<int>(ms.size())) return;
  const int line = ms[static_cast<std::size_t>(find.current)].line;
  const int top = stream.yOffset();
  const int rows = stream.height();
  if (line >= top && line < top + rows) return;
  stream.setYOffset(line - rows / 2);
}

void FindPrompt::handleKey(const tui::KeyMsg& key) {
  const std::string& name = key.name;
  const int n = static_cast<int>(find.engine.matches().size());
  if (name == "esc") {
    close(true);
    return;
  }
  if (name == "ctrl+f") {
    // Closing with the same key leaves the stream at the match, to read around it.
    close(false);
    return;
  }
  if (name == "enter" || name == "up" || name == "shift+enter" || name == "down") {
    if (n == 0) return;
    sync();
    const bool older = name == "enter" || name == "up";
    find.current = (find.current + (older ? n - 1 : 1)) % n;
    showMatch();
    return;
  }
  if (name == "pgup" || name == "pgdown") {
    scroll(name == "pgup" ? -stream.height() : stream.height());
    return;
  }
  if (name == "backspace" || name == "ctrl+h") {
    dropLastChar(find.query);
  } else if (name == "ctrl+u") {
    find.query.clear();
  } else if (typedText(key)) {
    find.query += key.text;
  } else {
    return;
  }
  run();
}

}  // namespace ui
