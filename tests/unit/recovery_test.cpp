/*
 * Checks the recovery run from its stage order down to the TCP dial it rests on. A run hands back
 * two queues, one of steps and one with a single outcome, which drain() empties in that order. The
 * fixture's dialer is scripted and advances the same fake clock that the recovery reads, so step
 * times can be compared exactly. The dial tests use real sockets, on loopback only. Environment
 * variables are shared by the whole process, so the tests that change them set loopback values
 * again when done.
 */
#include "core/recovery.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_only.h"

#include "core/lock.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers per endpoint; unknown endpoints connect. Each dial moves the clock by `cost`.
class FakeDialer : public core::Dialer {
 public:
  // Without a clock the cost is ignored.
  explicit FakeDialer(std::shared_ptr<core::FakeClock> clock = nullptr) : clock_(std::move(clock)) {}
  // Keyed by the exact host:port that gets dialled, without scheme or path. Neither setter takes
  // the lock, so script the answers before a run starts.
  void answer(const std::string& endpoint, core::Error e) { fails_[endpoint] = std::move(e); }
  void failAll(core::Error e) { all_ = std::move(e); }
  std::chrono::milliseconds cost{0};

  // The call is recorded and its time spent before the answer is chosen, so failed dials count
  // too. failAll() wins over a per-endpoint answer; the timeout and stop token are ignored.
  core::Status dial(std::string_view hostport, std::chrono::milliseconds, std::stop_token) override {
    std::lock_guard lock(mu_);
    calls_.emplace_back(hostport);
    if (clock_) clock_->advance(cost);
    if (all_) return core::fail(*all_);
    // The map has no lookup by string_view, hence the copy.
    if (auto it = fails_.find(std::string(hostport)); it != fails_.end()) return core::fail(it->second);
    return {};
  }
  // Returns a copy made under the lock, so the caller can compare it while dials go on.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::shared_ptr<core::FakeClock> clock_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, core::Error> fails_;
  std::optional<core::Error> all_;
};

// The outcome is optional so that a run which ends without one fails a test's ASSERT instead of
// being dereferenced.
struct Drained {
  std::vector<core::Step> steps;
  std::optional<core::Outcome> outcome;
};

// pop() waits for a value and gives nothing once the queue is closed and empty, so this returns
// only after the run has closed its queues.
Drained drain(const core::RunQueues& q) {
  Drained d;
  while (auto s = q.steps->pop()) d.steps.push_back(*s);
  d.outcome = q.outcome->pop();
  // A second pop must find nothing: a run delivers exactly one outcome.
  EXPECT_FALSE(q.outcome->pop().has_value());
  return d;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/korvane-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // Each test gets an empty home directory, so files left under it by one test can't change the
    // result of the next.
    setenv("HOME", home_.c_str(), 1);
    rec.workspace = "/work/demo";
    rec.streamHost = "";
    // Three ports that differ, so a step's detail or the call list tells which probe was used.
    rec.probes = {"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"};
    rec.dialer = dialer;
    rec.clock = clock;
  }
  void TearDown() override { fs::remove_all(home_); }

  std::string home_;
  // Must stay above the dialer, whose initializer reads it; members are initialized in declaration
  // order.
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>(clock);
  core::Recovery rec;
};

TEST_F(RecoveryTest, HealthyRunsReportFourStepsAndCountUp) {
  // The fake clock moves only when something is dialled, so an elapsed time of 300ms means one
  // dial; a second probe would make it 600ms.
  dialer->cost = 300ms;
  auto first = drain(rec.run());
  ASSERT_EQ(first.steps.size(), 4u);
  // Each stage reports twice, first as checking and then with its result, and the session check
  // starts only after the network has passed.
  const std::pair<core::Stage, core::StageState> order[] = {
      {core::Stage::Network, core::StageState::Checking},
      {core::Stage::Network, core::StageState::Passed},
      {core::Stage::Session, core::StageState::Checking},
      {core::Stage::Session, core::StageState::Passed}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first.steps[i].stage, order[i].first);
    EXPECT_EQ(first.steps[i].state, order[i].second);
    EXPECT_EQ(first.steps[i].attempt, 1);
  }
  EXPECT_EQ(first.steps[0].detail, "Checking network reachability…");
  EXPECT_EQ(first.steps[2].detail, "Checking live stream session…");
  EXPECT_EQ(first.steps[0].elapsed, 0ns);
  EXPECT_EQ(first.steps[1].elapsed, 300ms);  // one probe, answered
  EXPECT_EQ(first.steps[1].detail, "This machine has a working internet path (127.0.0.1:1 answered).");
  // The steps' time stamps come from the same clock, so their difference equals the elapsed time
  // reported by the second.
  EXPECT_EQ(first.steps[1].at - first.steps[0].at, 300ms);
  EXPECT_EQ(first.steps[3].detail, "No other session held the stream; this surface now owns it.");
  ASSERT_TRUE(first.outcome);
  EXPECT_TRUE(first.outcome->ok);
  EXPECT_FALSE(first.outcome->claimed);

  // The second run finds its own lock: reclaimed, so the outcome is claimed.
  auto second = drain(rec.run());
  ASSERT_EQ(second.steps.size(), 4u);
  // The attempt number belongs to the run, so it is the same on all its steps and rises by one
  // with the next run.
  for (const auto& s : second.steps) EXPECT_EQ(s.attempt, 2);
  EXPECT_EQ(second.steps[3].detail,
            "Reclaimed this surface's own session, so the interrupted work continues.");
  ASSERT_TRUE(second.outcome);
  EXPECT_TRUE(second.outcome->ok);
  EXPECT_TRUE(second.outcome->claimed);
  EXPECT_EQ(rec.attempt, 2);
}

// A blocked network ends the run after two steps, still with an outcome that names the stage.
TEST_F(RecoveryTest, NoNetworkStopsBeforeTheSessionCheck) {
  // Set so that a dial to the stream endpoint would show up in the call list below.
  rec.streamHost = "ws://127.0.0.1:4000";
  dialer->failAll(core::Error{"dial tcp: connect: Connection refused", ECONNREFUSED});
  auto run = drain(rec.run());
  ASSERT_EQ(run.steps.size(), 2u);
  EXPECT_EQ(run.steps[1].state, core::StageState::Blocked);
  EXPECT_EQ(
      run.steps[1].detail,
      "No internet path from this machine. The connection was refused, which a captive portal or firewall "
      "usually causes.");
  EXPECT_EQ(run.steps[1].remedy, "Connect this machine to a working network, then press r to retry.");
  ASSERT_TRUE(run.outcome);
  EXPECT_FALSE(run.outcome->ok);
  EXPECT_EQ(run.outcome->blocked, core::Stage::Network);
  // Every probe was tried, the stream endpoint never, and no lock was written.
  EXPECT_EQ(dialer->calls(), (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"}));
  EXPECT_FALSE(fs::exists(core::SessionLock(rec.workspace).path()));
}

// Only the first probe has a scripted failure. The second is unknown to the dialer and so
// connects, and the detail names the one that answered.
TEST_F(RecoveryTest, LaterProbeCanPass) {
  dialer->answer("127.0.0.1:1", core::Error{"timeout", ETIMEDOUT});
  auto step = rec.checkNetwork({});
  EXPECT_EQ(step.state, core::StageState::Passed);
  EXPECT_EQ(step.detail, "This machine has a working internet path (127.0.0.1:2 answered).");
}

// With nothing to probe, the check blocks instead of passing by default, and the detail names the
// variable that sets the list.
TEST_F(RecoveryTest, EmptyProbeListMeansNoNetwork) {
  rec.probes.clear();
  auto step = rec.checkNetwork({});
  EXPECT_EQ(step.state, core::StageState::Blocked);
  EXPECT_NE(step.detail.find("KORVANE_PROBE_ADDRS"), std::string::npos);
  EXPECT_FALSE(step.remedy.empty());
  EXPECT_TRUE(dialer->calls().empty());
}

// The stop is requested before the run begins. The run still reports its steps and an outcome, so
// a reader isn't left waiting, and the state is Retrying because nothing was found to be wrong.
TEST_F(RecoveryTest, CancelledRunEndsRetryingWithoutDialling) {
  std::stop_source stop;
  stop.request_stop();
  auto run = drain(rec.run(stop.get_token()));
  ASSERT_EQ(run.steps.size(), 2u);
  EXPECT_EQ(run.steps[1].state, core::StageState::Retrying);
  EXPECT_EQ(run.steps[1].detail, "Check cancelled.");
  ASSERT_TRUE(run.outcome);
  EXPECT_FALSE(run.outcome->ok);
  EXPECT_TRUE(dialer->calls().empty());
}

TEST_F(RecoveryTest, SessionEndpointRefusedLeavesTheLockAlone) {
  rec.streamHost = "wss://127.0.0.1:4000/agent";
  // Scripted for the bare host and port, which is what remains of the URL once scheme and path are
  // removed.
  dialer->answer("127.0.0.1:4000",
                 core::Error{"dial tcp 127.0.0.1:4000: connect: Connection refused", ECONNREFUSED});
  auto step = rec.checkSession({});
  EXPECT_EQ(step.stage, core::Stage::Session);
  EXPECT_EQ(step.state, core::StageState::Retrying);
  EXPECT_EQ(step.detail,
            "The live stream endpoint (127.0.0.1:4000) did not accept a connection: dial tcp 127.0.0.1:4000: "
            "connect: Connection refused");
  EXPECT_EQ(step.remedy, "Retrying automatically — the endpoint or the route to it is down.");
  // The endpoint is dialled before the lock is touched, so a failed dial leaves no claim behind.
  EXPECT_FALSE(fs::exists(core::SessionLock(rec.workspace).path()));
}

// The stage value is handed back unchanged, and a stage without a check can't hold up a run.
TEST_F(RecoveryTest, UnknownStagePasses) {
  auto step = rec.runStage({}, static_cast<core::Stage>(7));
  EXPECT_EQ(step.stage, static_cast<core::Stage>(7));
  EXPECT_EQ(step.state, core::StageState::Passed);
  EXPECT_EQ(step.detail, "Nothing to check.");
  EXPECT_EQ(core::title(static_cast<core::Stage>(7)), "Unknown stage");
}

TEST(Recovery, QueueDrainsAfterClose) {
  // Holds two values for five pushes, so the producer depends on the reader to make room.
  core::Queue<int> q(2);
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) q.push(i);  // blocks while the reader lags
    q.close();
  });
  std::vector<int> got;
  while (auto v = q.pop()) got.push_back(*v);
  // The read loop ends only after close(), so the producer is finishing by now and the join can't
  // block on a full queue.
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  // After close() a push is refused and reports false instead of waiting.
  EXPECT_FALSE(q.push(9));
}

// The reason is picked by error code, not text, and the code survives core::wrap(). Resolver codes
// (EAI_) and errno values share that one field. An unlisted code, or zero, falls back to quoting
// the error text.
TEST(Recovery, NetworkReason) {
  struct Case {
    const char* name;
    std::optional<core::Error> err;
    std::string want;
  } cases[] = {
      {"none", std::nullopt, "All connectivity probes timed out."},
      {"dns", core::wrap("dial tcp x:53", core::Error{"lookup x: Name or service not known", EAI_NONAME}),
       "Name resolution is failing, which usually means no DHCP lease or no DNS server."},
      {"host unreachable", core::Error{"connect: No route to host", EHOSTUNREACH},
       "The network is unreachable — no route out of this machine."},
      {"net unreachable", core::wrap("dial", core::Error{"connect: Network is unreachable", ENETUNREACH}),
       "The network is unreachable — no route out of this machine."},
      {"refused", core::Error{"connect: Connection refused", ECONNREFUSED},
       "The connection was refused, which a captive portal or firewall usually causes."},
      {"timeout", core::Error{"i/o timeout", ETIMEDOUT},
       "Every probe timed out, so traffic is leaving but nothing is coming back."},
      {"other", core::Error{"dial tcp 1.2.3.4:53: socket: Too many open files", EMFILE},
       "Last error: dial tcp 1.2.3.4:53: socket: Too many open files"},
      {"no code", core::Error{"invalid port \"x\"", 0}, "Last error: invalid port \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::networkReason(c.err), c.want);
  }
}

// An explicit port is kept. Otherwise ws and http get 80, while wss or no scheme gets 443. A bare
// IPv6 address is put in brackets first, so "::1" becomes "[::1]:443". A URL without a host gives
// an empty target.
TEST(Recovery, StreamDialTarget) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"wss://hostA/agent", "hostA:443"},
      {"ws://hostA", "hostA:80"},
      {"https://hostA:9000/x", "hostA:9000"},
      {"http://hostA/", "hostA:80"},
      {"hostA", "hostA:443"},
      {"  hostA:7000  ", "hostA:7000"},
      {"::1", "[::1]:443"},
      {"ws://[::1]:8080/x", "[::1]:8080"},
      {"ws://[::1]", "[::1]:80"},
      {"", ""},
      {"   ", ""},
      {"wss:///path", ""},
      {"WSS://hostA", "WSS:"},  // schemes are case-sensitive; the dial then fails on the empty port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(core::streamDialTarget(c.in), c.want);
  }
}

// The agent variable is read first, and a value of only blanks counts as unset. The value is
// returned trimmed but otherwise as written, scheme included.
TEST(Recovery, ResolveStreamHost) {
  struct Case {
    const char* name;
    const char* agent;  // nullptr: unset
    const char* websocket;
    const char* want;
  } cases[] = {
      {"agent wins", "ws://127.0.0.1:1", "ws://127.0.0.1:2", "ws://127.0.0.1:1"},
      {"blank agent skipped", "  \t ", " ws://127.0.0.1:2 ", "ws://127.0.0.1:2"},
      {"only websocket", nullptr, "127.0.0.1:3", "127.0.0.1:3"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or unsets both variables, so nothing carries over from the case before.
    if (c.agent)
      setenv("KORVANE_AGENT_WS_URL", c.agent, 1);
    else
      unsetenv("KORVANE_AGENT_WS_URL");
    if (c.websocket)
      setenv("KORVANE_WEBSOCKET_URL", c.websocket, 1);
    else
      unsetenv("KORVANE_WEBSOCKET_URL");
    EXPECT_EQ(core::resolveStreamHost(), c.want);
  }
  // Leaves a loopback address behind, so code that reads the environment later in this process
  // stays on this machine.
  setenv("KORVANE_AGENT_WS_URL", "ws://127.0.0.1:9", 1);
  unsetenv("KORVANE_WEBSOCKET_URL");
}

// Unset and empty differ: unset gives the built-in list, while an empty or wholly malformed value
// gives no probes at all. Ports must lie in 1 to 65535, and an IPv6 address needs brackets, so
// "::1" is skipped.
TEST(Recovery, ProbeEndpoints) {
  struct Case {
    const char* name;
    const char* env;  // nullptr: unset
    std::vector<std::string> want;
  } cases[] = {
      {"built-in", nullptr, {}},  // the built-in list, compared below; never dialled here
      {"replaced", " 127.0.0.1:5353 ,[::1]:53", {"127.0.0.1:5353", "[::1]:53"}},
      {"malformed skipped",
       "nocolon,:53,127.0.0.1:,127.0.0.1:0,127.0.0.1:65536,127.0.0.1:x,::1,,127.0.0.1:7",
       {"127.0.0.1:7"}},
      {"empty", "", {}},
      {"all malformed", "garbage,,", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env)
      setenv("KORVANE_PROBE_ADDRS", c.env, 1);
    else
      unsetenv("KORVANE_PROBE_ADDRS");
    if (c.env) {
      EXPECT_EQ(core::probeEndpoints(), c.want);
    } else {
      std::vector<std::string> builtIn;
      // Splits at the commas. Without a further comma the substr takes the whole remainder and
      // `rest` becomes empty, which ends the loop.
      for (std::string_view rest = core::kDefaultProbeAddrs; !rest.empty();) {
        const auto comma = rest.find(',');
        builtIn.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      EXPECT_EQ(builtIn.size(), 3u);
      EXPECT_EQ(core::probeEndpoints(), builtIn);
    }
  }
  // Puts a loopback probe back, since an unset variable would select the built-in addresses.
  setenv("KORVANE_PROBE_ADDRS", "127.0.0.1:9", 1);
}

// A loopback port with nobody listening.
int closedPort() {
  // Binds to port 0 so that the kernel picks a free port, reads the number back with getsockname,
  // then closes the socket. listen() is never called, so a dial there is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Never calls accept(): the kernel completes handshakes up to the backlog, which is enough for a
// connect to succeed. Keep the object alive while dialling, as its destructor closes the socket.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(Dial, LoopbackOutcomes) {
  Listener open(8);
  EXPECT_TRUE(core::dialTcp("127.0.0.1:" + std::to_string(open.port), 2s));
  // A name goes through the lookup thread; "localhost" resolves from the hosts file.
  EXPECT_TRUE(core::dialTcp("localhost:" + std::to_string(open.port), 2s));

  auto refused = core::dialTcp("127.0.0.1:" + std::to_string(closedPort()), 2s);
  // error() may be read only on a failed status, so this has to stop the test and not merely
  // record a failure.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ECONNREFUSED));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(refused.error().text.rfind("dial tcp 127.0.0.1:", 0), 0u);

  // Each malformed address has its own message. More than one colon needs brackets, so "a:b:c" is
  // rejected instead of being split at the last colon.
  struct Case {
    const char* in;
    const char* wantInText;
  } bad[] = {
      {"garbage", "missing port"},
      {"127.0.0.1:", "invalid port"},
      {"127.0.0.1:99999", "invalid port"},
      {":80", "missing host"},
      {"[::1", "missing ']'"},
      {"a:b:c", "too many colons"},
      {"[[::1]:443", "unexpected bracket"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.in);
    auto st = core::dialTcp(c.in, 2s);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text.find(c.wantInText), std::string::npos) << st.error().text;
  }
}

TEST(Dial, TimeoutAndStopEndAHangingDial) {
  // A full accept queue makes the kernel drop further SYNs, so the connect hangs.
  Listener full(0);
  const std::string target = "127.0.0.1:" + std::to_string(full.port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that no longer fit would otherwise hang the test here.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full.port));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Kept open until both dials are over; closing them earlier could free the queue.
    fillers.push_back(fd);
  }
  auto timedOut = core::dialTcp(target, 200ms);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(ETIMEDOUT)) << timedOut.error().text;

  std::stop_source stop;
  // The stop may come before the dial starts or while it waits; both must end it.
  std::thread canceller([&] { stop.request_stop(); });
  // The limit is far longer than the test should take, so a quick return comes from the stop and
  // not from the timeout.
  auto st = core::dialTcp(target, 60s, stop.get_token());
  canceller.join();
  for (int fd : fillers) close(fd);
  // Depending on timing the dial may have connected before the stop; it must never hang.
  if (!st) {
    EXPECT_TRUE(st.error().is(ECANCELED)) << st.error().text;
  }
}

// Uses the system dialer, so socket errors and address errors alike must come back as a Retrying
// step with a remedy. The unclosed bracket gives the same error as "[[::1]:443" does in
// LoopbackOutcomes.
TEST_F(RecoveryTest, RealDialerEndpointFailuresBecomeSteps) {
  rec.dialer = core::systemDialer();
  const std::string port = std::to_string(closedPort());
  struct Case {
    std::string host;
    std::string wantInDetail;
  } cases[] = {
      {"ws://127.0.0.1:" + port + "/agent", "(127.0.0.1:" + port + ") did not accept a connection"},
      {"ws://127.0.0.1:notaport/x", "invalid port"},
      {"wss://[::1", "unexpected bracket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    rec.streamHost = c.host;
    auto step = rec.checkSession({});
    EXPECT_EQ(step.state, core::StageState::Retrying);
    EXPECT_NE(step.detail.find(c.wantInDetail), std::string::npos) << step.detail;
    EXPECT_FALSE(step.remedy.empty());
  }
  // Holds after all three cases: none of the failures got as far as writing the lock.
  EXPECT_FALSE(fs::exists(core::SessionLock(rec.workspace).path()));
}

}  // namespace
