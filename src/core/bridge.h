#pragma once
// The bridge owns one running runtime process. Three threads of its own turn what the process
// writes into events: the frame reader (standard output), the log reader (standard error) and
// the waiter, which emits EventExit after both readers are done and then closes the queue.
// EventExit is therefore always the last event. A frame reader that must give up (an over-long
// line, a read failure) ends the process, since a runtime that cannot be heard would take
// prompts and never answer; its EventExit then carries that failure. Once the process has
// exited, a reader stops as soon as its pipe stays quiet for half a second, so a grandchild that
// inherited the pipe cannot keep the exit from being reported. The queue holds 512 events; when it is full a
// reader gives the consumer a short grace to make room, then drops the oldest event (counted),
// so a burst loses nothing while a consumer that stopped reading never stalls the runtime long.
//
// Lifetime: Start returns a shared_ptr; the bridge lives while anyone holds it. Dropping the
// last reference kills the process and joins the threads, so never capture the bridge itself
// in the queue's notify function. The queue is shared separately (Events) and outlives it.
//
// The start context is a std::stop_token: requesting stop on its source kills the process at
// once, like Kill. Send, Close and Kill may be called from any thread. Writes to the runtime's
// standard input are serialised by one lock; Kill never waits for a write stuck on a runtime
// that stopped reading: it aborts the write first.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/event_queue.h"
#include "core/process.h"
#include "core/protocol.h"

namespace core {

enum EventKind : int {
  EventFrame = 0,          // a decoded frame from standard output: Frame
  EventLog = 1,            // a non-blank line from standard error: Text
  EventProtocolError = 2,  // a line that is not a frame, a read failure, a failed send: Err, Text
  EventExit = 3,           // the process ended: Err unless it exited with status 0
};

struct Event {
  EventKind Kind = EventFrame;
  core::Frame Frame;
  std::string Text;
  std::optional<Error> Err;
};

using EventQueue = BoundedQueue<Event>;

inline constexpr std::size_t eventQueueCapacity = 512;
inline constexpr std::size_t frameLineInitialBytes = 64 * 1024;
inline constexpr std::size_t logLineInitialBytes = 16 * 1024;
inline constexpr std::size_t maxLineBytes = 4'194'304;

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
  static Result<std::shared_ptr<Bridge>> Start(std::stop_token ctx, std::string_view workspace);

  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The receiving side of the event queue; closed right after EventExit.
  std::shared_ptr<EventQueue> Events() const { return out_; }

  // Writes one frame. Errors: an encoding error unchanged, "the runtime connection is closed",
  // "send <kind>: <why>".
  Status Send(std::string_view kind, const nlohmann::json& params = nullptr);

  // Writes one "shutdown" frame and closes the runtime's input; later calls do nothing.
  // Does not wait for the process.
  void Close();

  // Close, then kill the process at once.
  void Kill();

  // Events thrown away because the queue was full.
  std::uint64_t droppedEvents() const { return out_->dropped(); }

  pid_t pid() const { return proc_.pid(); }

 private:
  Bridge(Process proc, UniqueFd in, UniqueFd out, UniqueFd err, UniqueFd exitedRead,
         UniqueFd exitedWrite, UniqueFd abortRead, UniqueFd abortWrite);
  void startThreads(std::stop_token ctx);
  void emit(Event e);
  void readFrames();
  void readLogs();
  void waitExit();
  Status writeAll(std::string_view bytes);  // with mu_ held

  Process proc_;
  std::shared_ptr<EventQueue> out_;
  std::mutex mu_;  // guards input_ and closed_; serialises writes
  UniqueFd input_;
  bool closed_ = false;
  UniqueFd stdout_, stderr_;
  UniqueFd exitedRead_, exitedWrite_;  // readable once the process has exited
  UniqueFd abortRead_, abortWrite_;    // readable once Kill wants pending writes to give up
  std::atomic<bool> killed_{false};
  std::optional<Error> abandoned_;  // why the frame reader gave up; set before it finishes
  std::mutex readersMu_;  // the wait group of the two readers
  std::condition_variable readersDone_;
  int readersRunning_ = 2;
  std::thread frameReader_, logReader_, waiter_;
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

}  // namespace core
