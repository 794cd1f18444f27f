/*
 * Keeps the ordered list of conversation entries and applies each event of a running turn to it.
 * New entries are built by make and go through push, which ends an open reply, keeps a queued
 * prompt at the bottom and trims the list; only addQueued bypasses it. Later events edit an entry
 * in place: tokens grow the newest one, tool events look theirs up by id. Each such edit ends with
 * touch, because cached drawings are told apart by revision. Entries are owned by the list, so
 * pointers from newest, findTool and lastAgent last only until a trim or remove takes that entry
 * out.
 */
#include "ui/transcript/transcript.h"

#include "ui/text/strings.h"

#include <algorithm>
#include <atomic>
#include <ranges>

#include "tui/text.h"
#include "ui/syntax/diff_colours.h"

namespace ui {

// The first number handed out is 1, which leaves 0 free to mean "none" in the block cache. Relaxed
// order is enough because only uniqueness matters; no other data is published through the counter.
std::uint64_t nextRevision() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

bool isBlank(std::string_view s) { return trimView(s).empty(); }

// The top two bits of a UTF-8 continuation byte are 10. For "é" (C3 A9), A9 & C0 is 80, so it
// matches, while C3 & C0 is C0 and marks the start of a character.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A reply keeps its newest bytes (what streams in last is what is being read); see kReplyLimit.
void boundReply(Entry& e) {
  while (e.body.size() > kReplyLimit) e.body.keepTail(e.body.size() - replyCutBytes(e.body.view()));
}

// A notice, error or status line arrives whole: its start says what it is about.
EntryRef bounded(EntryRef e) {
  e->body.keepHead(kNoticeLimit);
  return e;
}

EntryRef make(EntryKind kind, std::string_view body, bool done) {
  auto e = std::make_unique<Entry>();
  e->kind = kind;
  // The new buffer brings its own fresh origin, so no drawing takes this text for a continuation
  // of another.
  e->body = TextBuffer(body);
  e->done = done;
  return e;
}

}  // namespace

// The cut moves forward past a split character: if a three-byte one starts at kReplyCut - 1, the
// result is kReplyCut + 2. A result of body.size() + 1 means the text does not reach past the cut
// yet.
std::size_t replyCutBytes(std::string_view body) {
  std::size_t n = kReplyCut;
  while (n < body.size() && continuationByte(body[n])) ++n;
  return n < body.size() ? n : body.size() + 1;
}

void TextBuffer::keepTail(std::size_t maxBytes) {
  if (size() <= maxBytes) return;
  const std::size_t was = start_;
  // Counted from the end of buf_, so bytes dropped earlier but not yet erased do not matter. With
  // 100 bytes in buf_, start_ at 30 and maxBytes 60, start_ becomes 40, droppedFront_ grows by 10,
  // and nothing moves since 40 < 60.
  start_ = buf_.size() - maxBytes;
  while (start_ < buf_.size() && continuationByte(buf_[start_])) ++start_;
  droppedFront_ += start_ - was;
  // Move the kept bytes down only once the dropped part outweighs them, so each byte is moved
  // a bounded number of times however many chunks arrive.
  if (start_ >= buf_.size() - start_) {
    buf_.erase(0, start_);
    // Only the offset into buf_ restarts; droppedFront_ goes on counting everything ever dropped,
    // which drawings rely on to place the text.
    start_ = 0;
  }
}

void TextBuffer::keepHead(std::size_t maxBytes) {
  if (size() <= maxBytes) return;
  // buf_[end] is the first byte to go, and the size test above keeps it in range. If it continues
  // a character, that whole character goes: "abcé" (5 bytes) with maxBytes 4 steps back from 4 to
  // 3 and keeps "abc".
  std::size_t end = start_ + maxBytes;
  while (end > start_ && continuationByte(buf_[end])) --end;
  droppedBack_ += buf_.size() - end;
  buf_.resize(end);
}

// The kind is tested as well, because a tool's status is free text and could be the same word.
bool Transcript::queuedLast() const {
  return !entries.empty() && entries.back()->kind == EntryKind::User &&
         entries.back()->status == kQueuedStatus;
}

Entry* Transcript::newest() const {
  const std::size_t n = entries.size() - (queuedLast() ? 1 : 0);
  return n == 0 ? nullptr : entries[n - 1].get();
}

// The open reply is closed before the insertion, since afterwards newest() would return the new
// entry.
void Transcript::push(EntryRef e) {
  // Tokens only ever grow the newest entry: a reply with anything after it is over.
  if (Entry* last = newest(); last && last->kind == EntryKind::Agent && !last->done) {
    last->done = true;
    last->touch();
  }
  // Text queued for the next turn stays below what the running turn adds.
  if (queuedLast())
    entries.insert(entries.end() - 1, std::move(e));
  else
    entries.push_back(std::move(e));
  trim();
}

void Transcript::addQueued(std::string_view text) {
  auto e = make(EntryKind::User, text, true);
  e->status = std::string(kQueuedStatus);
  entries.push_back(std::move(e));  // a reply streaming above it goes on
  trim();
}

void Transcript::remove(const Entry* e) {
  std::erase_if(entries, [&](const EntryRef& x) { return x.get() == e; });
}

void Transcript::trim() {
  // A limit of 0 must return here, or the subtraction below would drop every entry. With limit 400
  // and 403 entries, the oldest 3 are freed.
  if (limit <= 0 || entries.size() <= static_cast<std::size_t>(limit)) return;
  const auto drop = entries.size() - static_cast<std::size_t>(limit);
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
}

void Transcript::addUser(std::string_view text) { push(make(EntryKind::User, text, true)); }

// Grows the newest entry while it is an open reply; otherwise, for instance after a tool entry, it
// starts a new one. The text is bounded before touch, so the new revision stands for the text as
// kept.
void Transcript::appendToken(std::string_view text) {
  if (Entry* newestEntry = newest()) {
    Entry& last = *newestEntry;
    if (last.kind == EntryKind::Agent && !last.done) {
      last.body.append(text);
      boundReply(last);
      last.touch();
      return;
    }
  }
  auto e = make(EntryKind::Agent, text, false);
  // Copied at creation, so changing the transcript's settings later leaves existing replies as
  // they are.
  e->markdown = markdown;
  e->author = replyAuthor;
  boundReply(*e);
  push(std::move(e));
}

// Takes a reply as a whole and compares it with the newest agent entry. If "Hello world\n" was
// streamed and "Hello world" arrives, the entry is only marked done; text not found there becomes
// a new, finished entry.
void Transcript::addAgentText(std::string_view text) {
  const std::string_view reply = trimView(text);
  if (reply.empty()) return;
  auto reversed = std::views::reverse(entries);
  const auto last =
      std::ranges::find_if(reversed, [](const EntryRef& e) { return e->kind == EntryKind::Agent; });
  if (last != reversed.end()) {
    Entry& e = **last;
    const std::string_view streamed = trimView(e.body.view());
    // A streamed reply cut to its newest bytes holds only the end of the whole text.
    const bool cut = e.body.droppedFront() > 0 && reply.ends_with(streamed);
    // The emptiness test matters because ends_with is true for an empty string, so a blank
    // streamed entry would otherwise match when it had been cut.
    if (!streamed.empty() && (cut || streamed.find(reply) != std::string_view::npos)) {
      if (!e.done) {
        e.done = true;
        e.touch();
      }
      return;
    }
  }
  auto e = make(EntryKind::Agent, reply, true);
  e->markdown = markdown;
  e->author = replyAuthor;
  boundReply(*e);
  push(std::move(e));
}

// Searches the whole list rather than asking newest(), so the open reply is found whatever stands
// after it.
void Transcript::sealAgent() {
  auto reversed = std::views::reverse(entries);
  const auto open = std::ranges::find_if(
      reversed, [](const EntryRef& e) { return e->kind == EntryKind::Agent && !e->done; });
  if (open == reversed.end()) return;
  (*open)->done = true;
  (*open)->touch();
}

void Transcript::addPlan(std::string_view objective, std::vector<std::string> steps) {
  auto e = make(EntryKind::Plan, "", true);
  e->title = std::string(objective);
  e->steps = std::move(steps);
  push(std::move(e));
}

Entry* Transcript::findTool(std::string_view id) const {
  // Tool entries without an id store an empty one, so an empty search would match an unrelated
  // call. The search runs from the newest back, so a repeated id means its latest entry.
  if (id.empty()) return nullptr;
  auto reversed = std::views::reverse(entries);
  const auto it = std::ranges::find_if(
      reversed, [&](const EntryRef& e) { return e->kind == EntryKind::Tool && e->id == id; });
  return it == reversed.end() ? nullptr : it->get();
}

void Transcript::openTool(std::string_view id, std::string_view title, const core::Value& params,
                          bool running) {
  // A known id updates its entry instead of adding a second: opened first with running false it
  // shows "selected", and a later call with running true makes it "running". The params given
  // first stay.
  if (Entry* e = findTool(id)) {
    if (!title.empty()) e->title = std::string(title);
    if (running) e->status = "running";
    e->touch();
    return;
  }
  auto e = make(EntryKind::Tool, "", false);
  e->id = std::string(id);
  e->title = std::string(title);
  e->params = params;
  e->status = running ? "running" : "selected";
  push(std::move(e));
}

void Transcript::describeTool(std::string_view id, std::string_view kind,
                              const std::vector<std::string>& locations, std::string_view status) {
  Entry* e = findTool(id);
  // Returning before touch when there is nothing to add spares a needless redraw.
  if (!e || (kind.empty() && locations.empty() && status.empty())) return;
  if (!kind.empty()) e->toolKind = std::string(kind);
  if (!locations.empty()) e->locations = locations;
  // A closed call keeps its final status even when a late description arrives.
  if (!status.empty() && !e->done) e->status = std::string(status);
  e->touch();
}

void Transcript::appendToolOutput(std::string_view id, std::string_view chunk) {
  Entry* e = nullptr;
  if (id.empty()) {
    // Output without an id can never be found by id: it continues the newest entry when that
    // is an open id-less tool entry, and otherwise opens one, so no chunk is lost.
    if (Entry* last = newest(); last && last->kind == EntryKind::Tool && last->id.empty() && !last->done)
      e = last;
    if (!e) {
      openTool(id, "Tool", core::Value(), true);
      e = newest();
    }
  } else {
    e = findTool(id);
    if (!e) {
      openTool(id, "Tool", core::Value(), true);
      e = findTool(id);
    }
  }
  // Null when trim took out the entry just opened, as with a limit of 1 and a queued entry last.
  if (!e) return;
  // Each chunk starts on its own line: "a" then "b" gives "a\nb". The separator counts towards
  // kToolOutputLimit.
  if (!e->body.empty()) e->body.append("\n");
  e->body.append(chunk);
  e->body.keepTail(kToolOutputLimit);
  e->touch();
}

void Transcript::closeTool(std::string_view id, std::string_view title, std::string_view status,
                           std::string_view output, bool duplicate) {
  Entry* e = findTool(id);
  if (!e) {
    EntryRef added = make(EntryKind::Tool, "", false);
    added->id = std::string(id);
    e = added.get();
    push(std::move(added));  // the newest entry: trimming never drops it
  }
  if (!title.empty()) e->title = std::string(title);
  e->status = std::string(status);
  e->done = true;
  // With `duplicate` set the output is ignored and the body stays as it was; title, status and
  // done are still updated.
  if (!duplicate && !isBlank(output)) {
    if (!e->body.empty()) e->body.append("\n");
    e->body.append(output);
  }
  e->touch();
}

void Transcript::addDiff(std::string_view path, std::string_view diff) {
  auto e = make(EntryKind::Diff, diff, true);
  e->title = std::string(path);
  e->markdown = syntax::diffColours();  // its syntax colours, when its runtime declares Markdown
  push(std::move(e));
}

void Transcript::addNotice(std::string_view text, std::string_view level) {
  // An "error" level makes an Error entry, which notices() leaves out and hasConversation()
  // counts.
  auto e = bounded(make(level == "error" ? EntryKind::Error : EntryKind::Notice, text, true));
  e->status = std::string(level);
  push(std::move(e));
}

void Transcript::addError(std::string_view text) { push(bounded(make(EntryKind::Error, text, true))); }

void Transcript::addStatus(std::string_view text) {
  if (isBlank(text)) return;
  push(bounded(make(EntryKind::Status, text, true)));
}

bool Transcript::hasConversation() const {
  for (const auto& e : entries) {
    if (e->kind != EntryKind::Notice && e->kind != EntryKind::Status) return true;
  }
  return false;
}

// Returns a copy of the bytes still kept, so for a reply that was cut this is only its end.
std::string Transcript::lastAgentText() const {
  const Entry* e = lastAgent();
  return e ? e->body.str() : std::string();
}

// Unlike newest(), this passes over later entries of other kinds, and the reply may still be
// streaming.
const Entry* Transcript::lastAgent() const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if ((*it)->kind == EntryKind::Agent) return it->get();
  }
  return nullptr;
}

std::pair<std::string, std::string> Transcript::lastDiff() const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if ((*it)->kind == EntryKind::Diff) return {(*it)->title, (*it)->body.str()};
  }
  return {};
}

// The pointers are borrowed, oldest first, and each is valid only while its entry stays in the
// list.
std::vector<const Entry*> Transcript::notices() const {
  std::vector<const Entry*> out;
  for (const auto& e : entries) {
    if (e->kind == EntryKind::Notice || e->kind == EntryKind::Status) out.push_back(e.get());
  }
  return out;
}

}  // namespace ui
