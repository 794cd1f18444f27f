#pragma once
// The bridge owns one running runtime process. Three threads of its own turn what the process
// writes into events: the frame reader (standard output), the log reader (standard error) and
// the waiter, which emits EventKind::Exit after both readers are done and then closes the queue.
// A fourth, the writer, sends the frames queued by Post one at a time in the order they were
// queued: a cancel posted after a long prompt can never reach the runtime before it.
// EventKind::Exit is therefore always the last event. A frame reader that must give up (an over-long
// line, a read failure) ends the process, since a runtime that cannot be heard would take
// prompts and never answer; its EventKind::Exit then carries that failure. The end of the frame
// stream is the end of the runtime too: one that closes its standard output and does not exit
// by itself soon after is ended the same way.
//
// The runtime leads a process group of its own, and the whole group is ended when the runtime
// exits or is killed. Once it has exited, the readers take only what its pipes still hold, so a
// descendant that escaped the group and keeps the pipes open cannot hold the exit back; and
// before EventKind::Exit, whatever it left behind carrying its tree tag is ended (core/subtree.h:
// found when this program reaps its descendants' orphans).
//
// No event is ever dropped. The queue holds 512 events; a token frame is folded into a token
// frame queued just before it (and a tool_output chunk into the previous chunk of the same tool
// call), keeping every byte; when the queue is full and nothing folds, the reader waits for room, so
// the runtime is slowed by its pipe instead of losing output. Once the process has exited the
// readers no longer wait (what is left is bounded by what the pipes held).
//
// Lifetime: Start returns a shared_ptr; the bridge lives while anyone holds it. Dropping the
// last reference kills the process and joins the threads, so never capture the bridge itself
// in the queue's notify function. The queue is shared separately (Events) and outlives it.
//
// The start context is a std::stop_token: requesting stop on its source kills the process at
// once, like Kill. Post, Send, Close, Kill and Shutdown may be called from any thread. Writes to
// the runtime's standard input are serialised by one lock; Close and Kill never wait for a write
// stuck on a runtime that stopped reading: they make it give up first. Close still writes what
// is queued as far as the pipe takes it at once; Kill drops it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/event_queue.h"
#include "core/process.h"
#include "core/protocol.h"

namespace core {

enum class EventKind {
  Frame = 0,          // a decoded frame from standard output: Frame
  Log = 1,            // a non-blank line from standard error: Text
  ProtocolError = 2,  // a line that is not a frame, a read failure, a failed send: Err, Text
  Exit = 3,           // the process ended: Err unless it exited with status 0
};

struct Event {
  EventKind kind = EventKind::Frame;
  core::Frame frame;
  std::string text;
  std::optional<Error> err;
  // A ProtocolError for a posted frame that could not be sent and that started a turn.
  bool turnNotSent = false;
};

using EventQueue = BoundedQueue<Event>;

inline constexpr std::size_t kEventQueueCapacity = 512;
// Frames posted and not yet written; one more is refused rather than held without end.
inline constexpr std::size_t kMaxPendingFrames = 256;
inline constexpr std::size_t kFrameLineInitialBytes = 64 * 1024;
inline constexpr std::size_t kLogLineInitialBytes = 16 * 1024;
inline constexpr std::size_t kMaxLineBytes = 4'194'304;
// A folded event's text grows no further than this, so a consumer that stalls holds a bounded
// amount and the reader waits instead.
inline constexpr std::size_t kFoldLimitBytes = 64 * 1024;

// Merges `next` into `newest` when both continue one stream: token frames, or tool_output
// chunks of one tool call (joined by the line break the model would put between them; never
// onto an empty chunk, which the model may add no break after), while the merged text stays
// within kFoldLimitBytes. True when merged.
bool foldEvent(Event& newest, Event& next);

// What to run for a workspace: KORVANE_RUNTIME_CMD split at the unit separator (31) when its
// first piece is non-empty; else "korvane" on $PATH with "--pipe"; else python3 with
// "-m korvane --pipe" and PYTHONPATH=<workspace>/src.
struct RuntimeCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;  // extra NAME=value entries
};
RuntimeCommand runtimeArgv(std::string_view workspace);

class Bridge {
 public:
  // Starts the runtime in `workspace` (the current folder when empty). Errors:
  // "runtime stdin|stdout|stderr: <why>", "start the korvane runtime (<program>): <why>".
  static Result<std::shared_ptr<Bridge>> start(std::stop_token ctx, std::string_view workspace);

  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The receiving side of the event queue; closed right after EventKind::Exit.
  std::shared_ptr<EventQueue> events() const { return out_; }

  // Queues one frame for the writer and returns at once. Frames are written in the order posted.
  // A frame that fails later is reported as an EventKind::ProtocolError event ("send <kind>:
  // <why>", carrying `startsTurn` as turnNotSent), unless Close or Kill caused the failure.
  // Errors: "the runtime connection is closed", "too many frames waiting to be sent".
  Status post(std::string kind, Value params = {}, bool startsTurn = false);

  // Posts one frame and waits until it is written or given up. Errors: an encoding error
  // unchanged, those of post, "send <kind>: <why>".
  Status send(std::string_view kind, const Value& params = {});

  // Makes a write stuck on a full pipe give up, writes one "shutdown" frame when the pipe takes
  // it at once, and closes the runtime's input; later calls do nothing. Waits neither for pipe
  // room nor for the process.
  void close();

  // Close, then kill the process (and its group) at once.
  void kill();

  // Close, then give the runtime up to `grace` to exit by itself (to save its work), then Kill.
  // Blocks the caller for at most `grace`.
  void shutdown(std::chrono::milliseconds grace);

  // Events merged into the one queued before them (see foldEvent).
  std::uint64_t foldedEvents() const { return out_->folded(); }

  pid_t pid() const { return proc_.pid(); }

 private:
  struct Outgoing {
    std::string kind;
    Value params;
    bool startsTurn = false;
    std::shared_ptr<std::promise<Status>> done;  // set by send, which waits on it
  };

  Bridge(Process proc, std::string tag, UniqueFd in, UniqueFd out, UniqueFd err, Pipe exited, Pipe abort);
  void startThreads(std::stop_token ctx);
  void writeFrames();
  Status enqueue(Outgoing frame);
  Status writeFrame(const Outgoing& frame);  // with mu_ held
  void emit(Event e);
  void readFrames();
  void readLogs();
  void waitExit();
  void stopWrites();                           // any thread, no lock
  bool waitExited(std::chrono::milliseconds);  // true once the process has exited
  Status writeAll(std::string_view bytes);     // with mu_ held

  Process proc_;
  std::string tag_;  // the tree tag in the runtime's environment
  std::shared_ptr<EventQueue> out_;
  std::mutex mu_;         // guards input_, closed_ and cut_; serialises writes; held from taking a
                          // frame off pending_ until it is written, so frames go out in order
  std::mutex pendingMu_;  // guards pending_; taken after mu_ when both are held
  std::condition_variable pendingCv_;
  std::deque<Outgoing> pending_;
  UniqueFd input_;
  bool closed_ = false;
  bool cut_ = false;  // a write gave up part-way through a frame
  UniqueFd stdout_, stderr_;
  Pipe exited_;                        // readable once the process has exited
  Pipe abort_;                         // readable once Close or Kill wants writes to give up
  std::atomic<bool> stopping_{false};  // no write may start or go on any more
  std::atomic<bool> killed_{false};
  std::optional<Error> abandoned_;  // why the frame reader gave up; set before it finishes
  std::latch readersDone_{2};       // counted down by each of the two readers as it ends
  std::thread frameReader_, logReader_, waiter_, writer_;
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

}  // namespace core
