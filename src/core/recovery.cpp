/*
 * Diagnoses a dropped stream on a background thread and tries to get it back: first it checks that
 * the machine can reach the network, then that this process owns the workspace's session lock.
 * Recovery::run publishes a Checking step and a result step for each stage it reaches, stops at
 * the first stage that does not pass, and ends with one Outcome. Ownership is decided by the lock
 * itself rather than by the process id written in its file, and another process is asked to
 * release it only if it is the lock's owner and a surface. The remaining functions derive probe
 * and dial targets from environment variables and turn errors into messages for the user.
 */
#include "core/recovery.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/lock.h"
#include "core/strings.h"

namespace core {

namespace {

// Goes with Blocked results, which wait for the user to act and press r; kRetrying goes with
// results that need no action.
constexpr std::string_view kNetworkRemedy =
    "Connect this machine to a working network, then press r to retry.";
constexpr std::string_view kRetrying = "Retrying automatically.";

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool validProbe(std::string_view entry) {
  auto hp = splitHostPort(entry);
  return hp && !hp->host.empty() && validPort(hp->port);
}

// Leaves attempt, elapsed and at alone; run fills them in once the stage has returned.
Step stageStep(Stage stage, StageState state, std::string detail, std::string_view remedy) {
  Step s;
  s.stage = stage;
  s.state = state;
  s.detail = std::move(detail);
  s.remedy = std::string(remedy);
  return s;
}

Step networkStep(StageState state, std::string detail, std::string_view remedy = {}) {
  return stageStep(Stage::Network, state, std::move(detail), remedy);
}

Step sessionStep(StageState state, std::string detail, std::string_view remedy = {}) {
  return stageStep(Stage::Session, state, std::move(detail), remedy);
}

// A cancelled check did not pass, so run ends with a failed Outcome for the Network stage.
Step cancelledStep() { return networkStep(StageState::Retrying, "Check cancelled."); }

}  // namespace

std::string title(Stage s) {
  switch (s) {
    case Stage::Network:
      return "Network reachability";
    case Stage::Session:
      return "Live stream session";
  }
  return "Unknown stage";
}

std::vector<std::string> probeEndpoints() {
  const char* set = std::getenv("KORVANE_PROBE_ADDRS");
  // The defaults apply only when the variable is unset. A variable that is set replaces them even
  // if none of its entries is valid; the list is then empty and checkNetwork reports Blocked.
  std::string_view list = set != nullptr ? std::string_view(set) : kDefaultProbeAddrs;
  std::vector<std::string> out;
  while (true) {
    auto comma = list.find(',');
    auto entry = trimAsciiSpace(list.substr(0, comma));
    if (validProbe(entry)) out.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

RunQueues Recovery::run(std::stop_token ctx) {
  // A run pushes at most four steps, a Checking and a result for each of two stages, and one
  // outcome, which stays within the sizes given here.
  RunQueues q{std::make_shared<Queue<Step>>(8), std::make_shared<Queue<Outcome>>(1)};
  // Raised before the copy below is made; the steps carry `n`, so a reader can tell which run they
  // belong to.
  const int n = ++attempt;
  // The task works on its own copy, so the caller may change or drop this record meanwhile.
  auto self = std::make_shared<const Recovery>(*this);
  auto task = [self, q, n, ctx] {
    // Starts as a success; the first stage that does not pass replaces it and ends the loop.
    Outcome out{true, Stage::Network, false};
    for (Stage stage : {Stage::Network, Stage::Session}) {
      const auto t0 = self->clock->now();
      Step checking;
      checking.stage = stage;
      checking.state = StageState::Checking;
      checking.detail = "Checking " + lower(title(stage)) + "…";
      checking.attempt = n;
      checking.at = t0;
      q.steps->push(std::move(checking));

      Step result = self->runStage(ctx, stage);
      const auto t1 = self->clock->now();
      result.attempt = n;
      result.elapsed = t1 - t0;
      result.at = t1;
      const bool passed = result.state == StageState::Passed;
      // Both flags are read before the push, because the push moves `result` away. The claim is
      // recognised by the word "Reclaimed" in the detail text, so rewording those messages in
      // checkSession changes Outcome::claimed.
      const bool reclaimed = result.detail.find("Reclaimed") != std::string::npos;
      q.steps->push(std::move(result));
      if (!passed) {
        out = Outcome{false, stage, false};
        break;
      }
      if (stage == Stage::Session && reclaimed) out.claimed = true;
    }
    // The outcome is in place before `steps` closes, so a reader that drains the steps first finds
    // it waiting.
    q.outcome->push(out);
    q.outcome->close();
    q.steps->close();
  };
  try {
    // Detached, so nobody joins it; the task stays valid because it holds its own copies of the
    // queue pointers, the stop token and the record.
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    // No thread: the reader sees both queues closed, which reads as a failed run.
    q.outcome->close();
    q.steps->close();
  }
  return q;
}

Step Recovery::runStage(std::stop_token ctx, Stage stage) const {
  switch (stage) {
    case Stage::Network:
      return checkNetwork(ctx);
    case Stage::Session:
      return checkSession(ctx);
  }
  Step s;
  s.stage = stage;
  s.state = StageState::Passed;
  s.detail = "Nothing to check.";
  return s;
}

Step Recovery::checkNetwork(std::stop_token ctx) const {
  if (probes.empty()) {
    return networkStep(StageState::Blocked,
                       "No internet path from this machine. No usable probe endpoint is configured "
                       "(KORVANE_PROBE_ADDRS holds no valid host:port).",
                       kNetworkRemedy);
  }
  // Each failed probe overwrites this, so the message reports the last endpoint tried. One probe
  // that answers is enough to pass, and the rest are then not dialled.
  std::optional<Error> last;
  for (const auto& endpoint : probes) {
    if (ctx.stop_requested()) return cancelledStep();
    auto st = dialer->dial(endpoint, kProbeTimeout, ctx);
    if (st)
      return networkStep(StageState::Passed,
                         "This machine has a working internet path (" + endpoint + " answered).");
    last = st.error();
  }
  // A stop during the last dial makes that dial fail, so it is tested again before the failure is
  // blamed on the network.
  if (ctx.stop_requested()) return cancelledStep();
  if (!fault.empty()) {
    // The runtime was answering until it ended for a reason of its own: the probes' failure is
    // worth showing, but it is not why the stream dropped, and nothing waits on it.
    return networkStep(StageState::Retrying,
                       fault + " The connectivity probes failed as well (" +
                           (last ? last->text : std::string("no answer")) + "), which is not what ended it.",
                       kRetrying);
  }
  return networkStep(StageState::Blocked, "No internet path from this machine. " + networkReason(last),
                     kNetworkRemedy);
}

Step Recovery::checkSession(std::stop_token ctx) const {
  // With no stream host configured the dial is skipped and only the session lock is checked.
  if (const std::string target = streamDialTarget(streamHost); !target.empty()) {
    if (auto st = dialer->dial(target, kEndpointTimeout, ctx); !st) {
      return sessionStep(
          StageState::Retrying,
          "The live stream endpoint (" + target + ") did not accept a connection: " + st.error().text,
          "Retrying automatically — the endpoint or the route to it is down.");
    }
  }
  // Tested before the lock is touched, so a cancelled check neither takes the session nor asks
  // another process to leave.
  if (ctx.stop_requested()) return sessionStep(StageState::Retrying, "Check cancelled.");

  const std::string path = SessionLock(workspace).path();
  auto holder = readLock(path);
  // Our own id in the file is not proof, since process ids are reused and the text may come from
  // an earlier process. This process must already hold the lock or get it now; if neither works,
  // the general path below decides.
  if (holder && holder->pid == ::getpid() && (holdsLock(path) || writeLock(path))) {
    return sessionStep(StageState::Passed,
                       "Reclaimed this surface's own session, so the interrupted work continues.");
  }
  // One step: whoever gets the flock owns the session; a file nobody holds is stale, whatever
  // process its text names, and nobody is signalled for it.
  auto taken = writeLock(path);
  if (taken) {
    // `holder` was read before the lock was taken, so it still names the previous owner, if there
    // was one.
    if (!holder || holder->pid == 0)
      return sessionStep(StageState::Passed, "No other session held the stream; this surface now owns it.");
    return sessionStep(StageState::Passed, "Reclaimed the session abandoned by process " +
                                               std::to_string(holder->pid) +
                                               ", so the interrupted work continues.");
  }
  // EWOULDBLOCK means another process holds the lock; any other error says nothing about ownership
  // and is only worth a retry.
  if (!taken.error().is(EWOULDBLOCK)) {
    return sessionStep(StageState::Retrying, "Could not record session ownership: " + taken.error().text,
                       kRetrying);
  }
  // A live owner, proven by the kernel; only the process it names may be asked to stand down.
  const pid_t pid = lockOwner(path);
  // For the message only: the lock's owner if known, otherwise the id from the file, otherwise
  // "?". The decision below uses `pid` alone.
  const std::string id = pid > 0 ? std::to_string(pid) : (holder ? std::to_string(holder->pid) : "?");
  if (pid <= 0 || !isSurfaceProcess(pid)) {
    return sessionStep(StageState::Blocked,
                       "Process " + id + " holds this workspace's session and is not an Korvane surface.",
                       "Close that process, then press r to retry.");
  }
  if (auto st = releaseHolder(pid, *clock); !st) {
    return sessionStep(StageState::Blocked,
                       "Another Korvane surface (process " + id +
                           ") holds the session and did not stand down: " + st.error().text,
                       "Close that window, then press r to retry.");
  }
  // The old owner letting go does not give us the lock. It has to be taken again, and another
  // process may get there first.
  if (auto st = writeLock(path); !st) {
    return sessionStep(StageState::Retrying,
                       "Took over the session but could not record it: " + st.error().text, kRetrying);
  }
  return sessionStep(StageState::Passed,
                     "Replaced the stale surface on process " + id + " and authenticated a new session.");
}

std::string networkReason(const std::optional<Error>& err) {
  if (!err) return "All connectivity probes timed out.";
  // Resolver failures are tested before the errno values, and an error that matches none of the
  // cases is shown with its own text.
  if (isResolveError(*err))
    return "Name resolution is failing, which usually means no DHCP lease or no DNS server.";
  if (err->is(EHOSTUNREACH) || err->is(ENETUNREACH)) {
    return "The network is unreachable — no route out of this machine.";
  }
  if (err->is(ECONNREFUSED))
    return "The connection was refused, which a captive portal or firewall usually causes.";
  if (err->is(ETIMEDOUT)) return "Every probe timed out, so traffic is leaving but nothing is coming back.";
  return "Last error: " + err->text;
}

std::string resolveStreamHost() {
  // The first variable with a non-blank value wins; one that holds only whitespace counts as
  // unset.
  for (const char* name : {"KORVANE_AGENT_WS_URL", "KORVANE_WEBSOCKET_URL"}) {
    auto v = envValue(name);
    if (auto t = trimAsciiSpace(v); !t.empty()) return std::string(t);
  }
  return {};
}

std::string streamDialTarget(std::string_view raw) {
  auto rest = trimAsciiSpace(raw);
  if (rest.empty()) return {};
  std::string_view port = "443";
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"wss://", "443"}, {"https://", "443"}, {"ws://", "80"}, {"http://", "80"}};
  for (const auto& [prefix, defaultPort] : kSchemes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      port = defaultPort;
      break;
    }
  }
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return {};
  // An explicit port wins over the scheme's default, and the text is returned as written.
  if (splitHostPort(rest)) return std::string(rest);
  // A bracketed IPv6 address without a port only needs the port.
  if (rest.find(':') == std::string_view::npos || (rest.starts_with('[') && rest.ends_with(']'))) {
    return std::string(rest) + ":" + std::string(port);
  }
  // What is left has colons but neither a usable port nor brackets, so it is treated as a bare
  // IPv6 address. The brackets keep its own colons apart from the one before the port.
  return "[" + std::string(rest) + "]:" + std::string(port);
}

}  // namespace core
