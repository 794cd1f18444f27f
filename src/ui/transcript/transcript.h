#pragma once
// The transcript: the record of the conversation that the stream pane shows.
//
// Invariants:
// - `entries` is oldest first and holds at most `limit` entries (when limit > 0); only trim
//   and remove take entries out.
// - The operations never fail: each one changes the transcript or does nothing.
// - Entries keep exactly what the runtime sent; making it safe for the terminal happens when an
//   entry is drawn (see sanitize.h), so copying a reply gives the original text.
// - Every change to an entry bumps its `revision`. Drawn blocks are cached per entry by
//   (revision, width, palette generation), so whoever changes an entry's fields outside the
//   operations below must call touch() on it.
// - Only the update loop touches a transcript; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "ui/text/strings.h"
#include "ui/transcript/markdown.h"
#include "ui/transcript/reply_rows.h"

namespace ui {

enum class EntryKind {
  User = 0,
  Agent = 1,
  Plan = 2,
  Tool = 3,
  Diff = 4,
  Notice = 5,
  Error = 6,
  Status = 7,
};

// A fresh revision number, never handed out before in this process: (entry, revision) pairs
// and revisions alone identify one state of one entry, even after entries are freed.
std::uint64_t nextRevision();

// Appendable text whose front can be dropped cheaply: appending is amortised O(1) per byte
// and keepTail does not move the kept bytes every time, so a flood of streamed chunks stays
// linear.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(std::string text) : buf_(std::move(text)) {}  // NOLINT: implicit on purpose
  TextBuffer(std::string_view text) : buf_(text) {}        // NOLINT
  TextBuffer(const char* text) : buf_(text) {}             // NOLINT

  void append(std::string_view text) { buf_.append(text); }
  // Drops the oldest bytes so that at most maxBytes remain, never leaving half a UTF-8
  // character at the front.
  void keepTail(std::size_t maxBytes);
  // Drops the newest bytes so that at most maxBytes remain, never leaving half a character.
  void keepHead(std::size_t maxBytes);
  // Bytes dropped so far by keepTail and keepHead.
  std::uint64_t droppedFront() const { return droppedFront_; }
  std::uint64_t droppedBack() const { return droppedBack_; }
  // Names the text this buffer grew from: equal origins and equal droppedFront mean the text
  // now is the text then with more appended (drawings carry on from where they were).
  std::uint64_t origin() const { return origin_; }

  std::string_view view() const { return std::string_view(buf_).substr(start_); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return buf_.size() - start_; }
  bool empty() const { return size() == 0; }
  operator std::string_view() const { return view(); }  // NOLINT
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  std::string buf_;
  std::size_t start_ = 0;  // bytes of buf_ already dropped
  std::uint64_t droppedFront_ = 0;
  std::uint64_t droppedBack_ = 0;
  std::uint64_t origin_ = nextRevision();
};

// s without Unicode white space at either end.

struct Entry {
  EntryKind kind = EntryKind::User;
  std::string id;                      // tool-call id (tool entries only)
  std::string title;                   // tool name, plan objective or diff path
  TextBuffer body;                     // prompt, reply, tool output, diff, notice/error/status text
  std::string status;                  // tool status, or the notice level
  std::vector<std::string> steps;      // plan steps, in order
  core::Value params;                  // tool-call parameters; null when absent
  std::string toolKind;                // what a tool call does, as the runtime says it ("execute")
  std::vector<std::string> locations;  // where a tool call works ("path:line")
  bool done = false;
  bool markdown = false;                    // a reply drawn as Markdown; a diff in syntax colours
  std::string author;                       // who signs a reply ("" : korvane), a label
  std::uint64_t revision = nextRevision();  // renewed by every change

  void touch() { revision = nextRevision(); }

  // The entry's drawn block at width w (several lines, not padded), or "" for an unknown kind.
  std::string render(int w) const;
  // The block of a tool entry.
  std::string renderTool(int w) const;

  // Cache of the padded lines drawn for the transcript; see transcript::lines.
  struct BlockCache {
    bool valid = false;
    std::uint64_t revision = 0;
    int width = 0;
    std::uint64_t generation = 0;
    std::vector<std::string> lines;
    std::uint64_t previous = 0;  // the revision drawn before this one (0: none)
    std::size_t stable = 0;      // leading lines the last drawing left as `previous` had them
    ReplyRows reply;             // a reply's rows carry on from the previous drawing
    MarkdownRows markdown;       // the same for a reply drawn as Markdown
    // A long reply's rows of what its next cut keeps, drawn ahead (two blank head lines).
    ReplyRows ahead;
    std::vector<std::string> aheadLines;
  };
  mutable BlockCache cache;
};

using EntryRef = std::unique_ptr<Entry>;

// The status of a user entry whose text waits for the next turn.
inline constexpr std::string_view kQueuedStatus = "queued";
// The status of a tool entry whose call waits for the user's approval.
inline constexpr std::string_view kWaitingStatus = "waiting";

// Bytes of streamed tool output kept per tool entry.
inline constexpr std::size_t kToolOutputLimit = 24000;
// A reply longer than kReplyLimit bytes loses its oldest kReplyCut bytes (and the rest of a
// character cut there) until it is not, with a note of how much went. Where the next cut falls
// is known as soon as the text passes it, so the rows it keeps are drawn while the text streams
// and the cut itself draws nothing again.
inline constexpr std::size_t kReplyLimit = 4u << 20;
inline constexpr std::size_t kReplyCut = 2u << 20;
// Bytes the next cut takes from the front of a reply's text `body` (more than body.size() while
// the text is shorter than kReplyCut).
std::size_t replyCutBytes(std::string_view body);
// Bytes kept of one notice, error or status text; the rest is dropped with a note.
inline constexpr std::size_t kNoticeLimit = 64u << 10;
// Lines of tool output a tool block shows.
inline constexpr int kToolTailLines = 200;

class Transcript {
 public:
  std::vector<EntryRef> entries;  // oldest first
  int limit = 400;                // most entries kept; 0 or less: no bound
  bool markdown = false;          // replies added from now on are drawn as Markdown
  std::string replyAuthor;        // replies added from now on are signed so ("": korvane)

  void push(EntryRef e);
  void trim();
  // Takes `e` out (nothing when it is not one of the entries).
  void remove(const Entry* e);
  // A user entry for text that waits for the next turn: it stays the last entry while the
  // running turn adds its own above it.
  void addQueued(std::string_view text);
  // The newest entry the running turn may still grow (the one above a queued entry), or null.
  Entry* newest() const;

  void addUser(std::string_view text);
  void appendToken(std::string_view text);
  void addAgentText(std::string_view text);
  void sealAgent();
  void addPlan(std::string_view objective, std::vector<std::string> steps);
  Entry* findTool(std::string_view id) const;
  void openTool(std::string_view id, std::string_view title, const core::Value& params, bool running);
  // What a runtime adds to a tool call's card: its kind, where it works, a status word
  // ("waiting" while an approval is pending, "running" once it is answered). Empty leaves as is.
  void describeTool(std::string_view id, std::string_view kind, const std::vector<std::string>& locations,
                    std::string_view status);
  void appendToolOutput(std::string_view id, std::string_view chunk);
  void closeTool(std::string_view id, std::string_view title, std::string_view status,
                 std::string_view output, bool duplicate);
  void addDiff(std::string_view path, std::string_view diff);
  void addNotice(std::string_view text, std::string_view level);
  void addError(std::string_view text);
  void addStatus(std::string_view text);

  bool hasConversation() const;
  std::string lastAgentText() const;
  // The newest agent entry, or null.
  const Entry* lastAgent() const;
  // Path and text of the newest diff, or two empty strings.
  std::pair<std::string, std::string> lastDiff() const;
  std::vector<const Entry*> notices() const;

  // All entries drawn at `width` (raised to 8), one element per line, every line padded to that
  // width. Only entries that changed since the last call are drawn again, and a reply that
  // grew only from its last rows that could change. The reference stays valid until the next
  // call on this transcript.
  const std::vector<std::string>& lines(int width) const;
  // How many leading lines of the last call's result are the same as the call before it.
  std::size_t stableLines() const { return cache_.stableLines; }
  // What the last call did to the call before it: `dropped` lines went from the front (the
  // oldest entries, past the limit), then the first `kept` of what remained stayed as they
  // were. Lets a holder of the old lines follow without copying them all again.
  struct LineChange {
    std::size_t dropped = 0;
    std::size_t kept = 0;
  };
  LineChange lastChange() const { return {cache_.droppedLines, cache_.keptLines}; }
  std::uint64_t renders() const { return cache_.renders; }
  // lines(width) joined by "\n".
  std::string render(int width) const;
  // The same text drawn from scratch, bypassing every cache (reference for tests and checks).
  std::string renderUncached(int width) const;

 private:
  struct JoinCache {
    bool valid = false;
    int width = 0;
    std::uint64_t generation = 0;
    // Revisions of every entry but the newest, as joined into `lines`, and their line counts.
    std::vector<std::uint64_t> prefix;
    std::vector<std::size_t> prefixCounts;
    std::size_t prefixLines = 0;  // lines of the joined prefix at the front of `lines`
    bool hasLast = false;
    std::uint64_t lastRevision = 0;  // the newest entry's revision after the prefix
    std::vector<std::string> lines;  // the joined prefix followed by the newest entry's lines
    std::size_t stableLines = 0;     // leading lines the last call left as they were
    std::size_t droppedLines = 0;    // lines the last call took from the front
    std::size_t keptLines = 0;       // leading lines left as they were after that
    std::uint64_t renders = 0;       // calls of lines() so far
  };
  mutable JoinCache cache_;
  void dropLostEntries() const;
  bool queuedLast() const;
};

// A one-parameter summary "key=value" cut to `width` cells, or "" when there is nothing to show.
std::string summariseParams(const core::Value& params, int width);
// A parameter value in its plain text form ("%v"): strings unquoted, numbers in shortest form
// (exponent form from a million up and below 0.0001), lists "[a b]", objects "map[k:v]",
// null "<nil>".
std::string formatValue(const core::Value& value);
// A number of bytes as 512 B, 1.0 KiB, 2.0 MiB (as the notes of text not kept say it).
std::string byteCount(std::uint64_t n);
// The diff's lines, each cut to `width` cells and coloured by how it begins; when diffs are
// drawn in colour and `path` names a language, in that language's syntax colours too.
std::string renderDiff(std::string_view diff, int width, std::string_view path = {});

}  // namespace ui
