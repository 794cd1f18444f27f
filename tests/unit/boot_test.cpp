// The boot phase: byte sizes, the progress bar, the report, and artifact downloads against a
// local server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/boot.h"
#include "core/boot_fetch.h"
#include "core/boot_phase.h"
#include "local_http_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_http::LocalHttpServer;
using testing_http::Response;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  core::NowFn fn() {
    return [this] { return now; };
  }
};

// A clock that moves 50 ms every time it is read, so every call may draw.
core::NowFn steppingClock() {
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  return [t] { return *t += 50ms; };
}

std::string hashes(int n) { return std::string(static_cast<std::size_t>(n), '#'); }
std::string pad(std::string s, std::size_t w) {
  s.resize(std::max(s.size(), w), ' ');
  return s;
}

// The drawings in a bar's output: the pieces between carriage returns.
std::vector<std::string> drawings(const std::string& out) {
  std::vector<std::string> parts;
  std::size_t pos = out.find('\r');
  while (pos != std::string::npos) {
    std::size_t next = out.find('\r', pos + 1);
    parts.push_back(out.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    pos = next;
  }
  return parts;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Names of the temporary files left anywhere under a folder.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".part-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-boot-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST(HumanBytes, Table) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1572864, "1.5 MiB"},
      {1024LL * 1024 * 1024 * 3, "3.0 GiB"},
      {1024LL * 1024 * 1024 * 1024 - 1, "1024.0 GiB"},
      {1024LL * 1024 * 1024 * 1024, "1.0 TiB"},
      {1024LL * 1024 * 1024 * 1024 * 1024 - 1, "1024.0 TiB"},
      {1024LL * 1024 * 1024 * 1024 * 1024, "1.0 PiB"},
      {1024LL * 1024 * 1024 * 1024 * 1024 * 2048, "2048.0 PiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(core::humanBytes(c.n), c.want);
  }
}

TEST(ProgressBar, AnnouncesTheSize) {
  std::string out;
  core::newProgressBar([&](std::string_view s) { out += s; }, 2048);
  EXPECT_EQ(out, "==> Download size: 2.0 KiB\n");
  out.clear();
  core::newProgressBar([&](std::string_view s) { out += s; }, 0);
  EXPECT_EQ(out, "==> Download size: unknown\n");
}

TEST(ProgressBar, KnownTotalGeometryAndFortyMillisecondLimit) {
  FakeClock clock;
  std::string out;
  auto bar = core::ProgressBar([&](std::string_view s) { out += s; }, 1000, clock.fn());

  bar.add(500);  // the first drawing is never held back
  EXPECT_EQ(out, "\r" + pad(hashes(100), 200) + "  50.0%");

  out.clear();
  clock.now += 39ms;
  bar.add(250);
  EXPECT_EQ(out, "") << "a drawing 39 ms after the last one is skipped";
  EXPECT_EQ(bar.seen(), 750);

  clock.now += 1ms;
  bar.add(1);
  EXPECT_EQ(out, "\r" + pad(hashes(150), 200) + "  75.1%");

  out.clear();
  clock.now += 10ms;
  bar.done();  // within the limit, and still drawn
  EXPECT_EQ(out, "\r" + hashes(200) + " 100.0%\n");
  EXPECT_EQ(bar.seen(), 1000);

  out.clear();
  clock.now += 1s;
  bar.add(10);
  bar.fail();
  bar.done();
  EXPECT_EQ(out, "") << "a finished bar draws nothing more";
}

TEST(ProgressBar, PercentStopsAtHundredAndHashesNeverShrink) {
  FakeClock clock;
  std::string out;
  auto bar = core::ProgressBar([&](std::string_view s) { out += s; }, 100, clock.fn());
  bar.add(250);
  EXPECT_EQ(out, "\r" + hashes(200) + " 100.0%");
  EXPECT_EQ(bar.hashes(), 200);
}

TEST(ProgressBar, ShowsHundredPercentOnlyWhenEveryByteCame) {
  FakeClock clock;
  std::string out;
  auto bar = core::ProgressBar([&](std::string_view s) { out += s; }, 3000, clock.fn());
  bar.add(2999);
  EXPECT_EQ(out, "\r" + pad(hashes(199), 200) + "  99.9%");
  out.clear();
  clock.now += 40ms;
  bar.add(1);
  EXPECT_EQ(out, "\r" + hashes(200) + " 100.0%");
}

TEST(ProgressBar, UnknownTotalGrowsOneHashPerDrawing) {
  FakeClock clock;
  std::string out;
  auto bar = core::ProgressBar([&](std::string_view s) { out += s; }, 0, clock.fn());
  for (int i = 1; i <= 3; ++i) {
    out.clear();
    bar.add(100000);
    EXPECT_EQ(out, "\r" + pad(hashes(i), 208));
    bar.add(5);  // same instant: not drawn
    EXPECT_EQ(bar.hashes(), i);
    clock.now += 40ms;
  }
  for (int i = 0; i < 300; ++i, clock.now += 40ms) bar.add(1);
  EXPECT_EQ(bar.hashes(), 200);
  out.clear();
  bar.done();
  EXPECT_EQ(out, "\r" + pad(hashes(200), 208) + "\n");
}

TEST(ProgressBar, WaitingFramesBeforeTheFirstByte) {
  FakeClock clock;
  std::string out;
  auto bar = core::ProgressBar([&](std::string_view s) { out += s; }, 4096, clock.fn());
  for (int i = 0; i < 5; ++i, clock.now += 40ms) bar.add(0);
  auto d = drawings(out);
  ASSERT_EQ(d.size(), 5u);
  const char* frames[] = {"#=#=#", "##O#-#", "#O=#  #", "#=#=#", "#=#=#"};
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], pad(frames[i], 208));
  EXPECT_EQ(bar.hashes(), 0);
}

TEST(ProgressBar, FailEndsTheLineOnlyWhenSomethingWasDrawn) {
  std::string out;
  core::ProgressBar quiet([&](std::string_view s) { out += s; }, 10, {});
  quiet.fail();
  EXPECT_EQ(out, "");
  core::ProgressBar drawn([&](std::string_view s) { out += s; }, 10, {});
  drawn.add(5);
  out.clear();
  drawn.fail();
  EXPECT_EQ(out, "\n");
}

TEST(DownloadWithProgress, CopiesAndReportsTheCopyError) {
  std::string out, dest;
  std::vector<std::string> chunks = {"abc", "", "defg"};
  std::size_t next = 0;
  core::ByteSource source = [&](std::span<char> buf) -> core::Result<core::ReadResult> {
    if (next == chunks.size()) return core::ReadResult{0, true};
    const std::string& c = chunks[next++];
    std::copy(c.begin(), c.end(), buf.begin());
    return core::ReadResult{c.size(), false};
  };
  core::ByteSink sink = [&](std::string_view s) -> core::Status {
    dest += s;
    return {};
  };
  auto got =
      core::downloadWithProgress([&](std::string_view s) { out += s; }, sink, source, 7, steppingClock());
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.bytes, 7);
  EXPECT_EQ(dest, "abcdefg");
  EXPECT_TRUE(out.ends_with(hashes(200) + " 100.0%\n"));

  next = 0;
  out.clear();
  core::ByteSink full = [&](std::string_view) -> core::Status { return core::fail("disk full"); };
  got = core::downloadWithProgress([&](std::string_view s) { out += s; }, full, source, 7, steppingClock());
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text, "disk full");
  EXPECT_EQ(got.bytes, 0);
  EXPECT_EQ(out, "==> Download size: 7 B\n") << "no bar drawn, so no newline either";
}

// With a known total the copy comes to exactly that many bytes, and only a copy that
// succeeded ever shows the full bar.
TEST(DownloadWithProgress, KnownTotalIsMetExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool finishFails;
    std::string error;  // empty: success
  } cases[] = {
      {"exact", {"abcd", "efghij"}, false, ""},
      {"short", {"abcd", "ef"}, false, "the download ended early: 6 B of 10 B"},
      {"long in one chunk", {"abcdefghijklmn"}, false, "the download is larger than the expected 10 B"},
      {"exact, then more", {"abcdefghij", "k"}, false, "the download is larger than the expected 10 B"},
      {"finish fails", {"abcdefghij"}, true, "digest mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    core::ByteSource source = [&](std::span<char> buf) -> core::Result<core::ReadResult> {
      if (next == c.chunks.size()) return core::ReadResult{0, true};
      const std::string& chunk = c.chunks[next++];
      std::copy(chunk.begin(), chunk.end(), buf.begin());
      return core::ReadResult{chunk.size(), false};
    };
    std::string out, dest;
    core::ByteSink sink = [&](std::string_view s) -> core::Status {
      dest += s;
      return {};
    };
    int finished = 0;
    core::CopyFinish finish = [&](int64_t bytes) -> core::Status {
      ++finished;
      EXPECT_EQ(bytes, 10);
      if (c.finishFails) return core::fail("digest mismatch");
      return {};
    };
    auto got = core::downloadWithProgress([&](std::string_view s) { out += s; }, sink, source, 10,
                                          steppingClock(), finish);
    if (c.error.empty()) {
      ASSERT_TRUE(got.status) << got.status.error().text;
      EXPECT_TRUE(out.ends_with("\r" + hashes(200) + " 100.0%\n")) << out;
      EXPECT_EQ(finished, 1);
      continue;
    }
    ASSERT_FALSE(got.status);
    EXPECT_EQ(got.status.error().text, c.error);
    EXPECT_EQ(out.find("100.0%"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n")) << "the bar's line is ended";
    EXPECT_LE(dest.size(), 10u) << "nothing past the total reaches the destination";
  }
}

TEST(BootSettings, ReadsTrimmedValues) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    core::BootSettings want;
  } cases[] = {
      {"nothing", {}, {}},
      {"trimmed, to from from",
       {{"KORVANE_BOOT_ACTION", " Repaired "},
        {"KORVANE_BOOT_VERSION_FROM", "\t3.14.0\n"},
        {"KORVANE_BOOT_ARTIFACT_URL", " http://127.0.0.1/a "},
        {"KORVANE_BOOT_ARTIFACT_DEST", " /tmp/a "},
        {"KORVANE_BOOT_ARTIFACT_SIZE", " 2048 "}},
       {"Repaired", "3.14.0", "3.14.0", "http://127.0.0.1/a", "/tmp/a", 2048}},
      {"to given",
       {{"KORVANE_BOOT_VERSION_FROM", "1"}, {"KORVANE_BOOT_VERSION_TO", "2"}},
       {"", "1", "2", "", "", 0}},
      {"size not a number", {{"KORVANE_BOOT_ARTIFACT_SIZE", "12kb"}}, {}},
      {"size empty", {{"KORVANE_BOOT_ARTIFACT_SIZE", "  "}}, {}},
      {"size too large", {{"KORVANE_BOOT_ARTIFACT_SIZE", "99999999999999999999999"}}, {}},
      {"digest", {{"KORVANE_BOOT_ARTIFACT_SHA256", " AB12 "}}, {"", "", "", "", "", 0, "AB12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = core::readBootSettings([&](const char* n) {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(s.action, c.want.action);
    EXPECT_EQ(s.versionFrom, c.want.versionFrom);
    EXPECT_EQ(s.versionTo, c.want.versionTo);
    EXPECT_EQ(s.artifactUrl, c.want.artifactUrl);
    EXPECT_EQ(s.artifactDest, c.want.artifactDest);
    EXPECT_EQ(s.artifactSize, c.want.artifactSize);
    EXPECT_EQ(s.artifactSha256, c.want.artifactSha256);
  }
}

TEST(BootPhase, ReportWithoutDownload) {
  struct Case {
    const char* name;
    core::BootSettings settings;
    std::string want;
  } cases[] = {
      {"no variables",
       {},
       "Success · Verified\n  surface   korvane-tui 3.15.5\n  starting the live surface…\n"},
      {"from and to",
       {"", "3.14.0", "3.15.5", "", "", 0},
       "Success · Verified\n  version   3.14.0 → 3.15.5\n  surface   korvane-tui 3.15.5\n"
       "  starting the live surface…\n"},
      {"from only", core::readBootSettings([](const char* n) {
         return std::string(n) == "KORVANE_BOOT_VERSION_FROM" ? "3.14.0" : "";
       }),
       "Success · Verified\n  version   3.14.0\n  surface   korvane-tui 3.15.5\n  starting the live "
       "surface…\n"},
      {"both equal",
       {"", "3.15.5", "3.15.5", "", "", 0},
       "Success · Verified\n  version   3.15.5\n  surface   korvane-tui 3.15.5\n  starting the live "
       "surface…\n"},
      {"url without destination",
       {"", "", "", "http://127.0.0.1:1/never", "", 0},
       "Success · Verified\n  surface   korvane-tui 3.15.5\n  starting the live surface…\n"},
      {"action given",
       {"Repaired", "", "", "", "", 0},
       "Success · Repaired\n  surface   korvane-tui 3.15.5\n  starting the live surface…\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    core::FetchOptions io;
    io.barOut = [&](std::string_view s) { out += s; };
    ASSERT_TRUE(core::runBootPhase(c.settings, "3.15.5", io));
    EXPECT_EQ(out, c.want);
  }
}

TEST(PrintSuccess, EmptyActionSurfaceAndBlankExtras) {
  std::string out;
  core::printSuccess([&](std::string_view s) { out += s; }, "", "", "", "", {"", "  ", "artifact  a (1 B)"});
  EXPECT_EQ(out, "Success · Ready\n  artifact  a (1 B)\n  starting the live surface…\n");
}

class Download : public ::testing::Test {
 protected:
  core::FetchOptions io() {
    core::FetchOptions o;
    o.barOut = [this](std::string_view s) { out += s; };
    o.clock = steppingClock();
    return o;
  }
  LocalHttpServer server;
  TempDir dir;
  std::string out;
};

TEST_F(Download, WithLengthStoresTheFileAndReportsUpdated) {
  std::string data = body(4 << 20);  // big enough for the reader to fall behind and pause
  server.on("/artifact", Response{.body = data});
  core::BootSettings s{
      "", "3.14.0", "3.15.5", server.url("/artifact"), (dir.path() / "bin/korvane.tar").string(), 0};
  ASSERT_TRUE(core::runBootPhase(s, "3.15.5", io())) << out;
  EXPECT_EQ(readFile(dir.path() / "bin/korvane.tar"), data);
  EXPECT_TRUE(out.starts_with("==> Download size: 4.0 MiB\n\r")) << out.substr(0, 80);
  std::string report = "\r" + hashes(200) +
                       " 100.0%\n"
                       "Success · Updated\n  version   3.14.0 → 3.15.5\n  surface   korvane-tui 3.15.5\n"
                       "  artifact  korvane.tar (4.0 MiB)\n  starting the live surface…\n";
  EXPECT_TRUE(out.ends_with(report)) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(Download, WithoutLengthOrSizeGrowsPerDrawingAndStores) {
  std::string data = body(5000);
  server.on("/artifact", Response{.body = data, .sendLength = false, .chunk = 1000});
  core::BootSettings s{"", "", "", server.url("/artifact"), (dir.path() / "a.bin").string(), 0};
  ASSERT_TRUE(core::runBootPhase(s, "3.15.5", io())) << out;
  EXPECT_EQ(readFile(dir.path() / "a.bin"), data);
  EXPECT_TRUE(out.starts_with("==> Download size: unknown\n"));
  auto d = drawings(out);
  ASSERT_GE(d.size(), 2u);
  int drawn = 0;
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i].starts_with("#=#") || d[i].starts_with("##O") || d[i].starts_with("#O=")) continue;  // waiting
    ++drawn;
    EXPECT_EQ(d[i], pad(hashes(drawn), 208));
  }
  EXPECT_GE(drawn, 1);
  EXPECT_TRUE(d.back().starts_with(pad(hashes(200), 208) + "\nSuccess · Installed\n"));
  EXPECT_NE(out.find("  artifact  a.bin (4.9 KiB)\n"), std::string::npos);
}

TEST_F(Download, FollowsRedirects) {
  server.on("/old", Response{.status = 302, .body = "moved", .location = "/new"});
  server.on("/new", Response{.body = "payload"});
  auto got = core::fetchArtifact(server.url("/old"), (dir.path() / "x").string(), 0, io());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 7);
  EXPECT_EQ(readFile(dir.path() / "x"), "payload");
}

TEST_F(Download, AChunkedBodyIsStoredWhole) {
  server.on("/chunked", Response{.body = body(3000), .sendLength = false, .chunked = true});
  auto got = core::fetchArtifact(server.url("/chunked"), (dir.path() / "c").string(), 0, io());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(readFile(dir.path() / "c"), body(3000));
}

TEST(HttpGet, AnHttpsAddressIsNeverRedirectedToHttp) {
  struct Case {
    const char* url;
    std::string want;
  } cases[] = {
      {"https://example.test/a", "https"},
      {"HTTPS://example.test/a", "https"},
      {"http://example.test/a", "http,https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(core::redirectProtocols(c.url), c.want);
  }
}

TEST_F(Download, EmptyBodyIsStored) {
  server.on("/empty", Response{.body = ""});
  auto got = core::fetchArtifact(server.url("/empty"), (dir.path() / "e").string(), 0, io());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "e"));
}

// Every failure leaves an existing destination as it was and no temporary file anywhere.
TEST_F(Download, FailuresLeaveTheDestinationAlone) {
  server.on("/cut", Response{.body = body(1024), .announce = 2048});
  server.on("/endless", Response{.body = "", .sendLength = false, .endless = true});
  server.on("/stall", Response{.body = "never", .stallBeforeBody = true});
  server.on("/short-size", Response{.body = body(100), .sendLength = false});
  server.on("/ten", Response{.body = body(10)});
  server.on("/says-100", Response{.body = body(1024), .announce = 100});
  server.on("/says-5k", Response{.body = body(5120)});
  server.on("/long", Response{.body = body(5000), .sendLength = false, .chunk = 1024});
  server.on("/silent", Response{.silent = true});
  server.on("/3000", Response{.body = body(3000)});
  server.on("/chunk-cut",
            Response{.body = body(1024), .sendLength = false, .chunked = true, .cutBeforeLastChunk = true});

  int closedPort = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closedPort = ntohs(a.sin_port);
    ::close(fd);  // nobody listens there now
  }
  std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort) + "/a";
  const std::string otherDigest(64, '0');

  struct Case {
    const char* name;
    std::string url;
    int64_t size;
    std::string want;  // the error text, or a part of it when `exact` is false
    bool exact;
    std::chrono::milliseconds timeout = 30min;
    std::chrono::milliseconds headTimeout = 30s;
    std::string sha256 = {};
  } cases[] = {
      {"cut short", server.url("/cut"), 0, "the download ended early: 1.0 KiB of 2.0 KiB", true},
      {"chunked, cut before its last chunk", server.url("/chunk-cut"), 0,
       "the download ended early: the server closed the connection after 1.0 KiB", true},
      {"fewer than the given size", server.url("/short-size"), 4096,
       "the download ended early: 100 B of 4.0 KiB", true},
      {"a length below the given size", server.url("/ten"), 1024, "the download ended early: 10 B of 1.0 KiB",
       true},
      {"a length below the given size, more sent", server.url("/says-100"), 1024,
       "the download ended early: 100 B of 1.0 KiB", true},
      {"a length above the given size", server.url("/says-5k"), 1024,
       "the download is larger than the expected 1.0 KiB: the server announced 5.0 KiB", true},
      {"more than the given size", server.url("/long"), 1024,
       "the download is larger than the expected 1.0 KiB", true},
      {"more than the given size, forever", server.url("/endless"), 1024,
       "the download is larger than the expected 1.0 KiB", true},
      {"another digest", server.url("/3000"), 0,
       "the download does not have the expected SHA-256 digest " + otherDigest +
           " (it has 9c81a321274950833a44af66aea4d47aaac4957b66e728aa3f2744b9a30e541e); nothing was "
           "installed",
       true, 30min, 30s, otherDigest},
      {"404", server.url("/missing"), 0, server.url("/missing") + " returned HTTP 404", true},
      {"unreachable port", unreachable, 0, unreachable + ": ", false},
      {"not a url", "not a url", 0, "not a url: not a valid http or https address", true},
      {"other scheme", "file:///etc/passwd", 0, "file:///etc/passwd: not a valid http or https address",
       true},
      {"stalled server", server.url("/stall"), 0, server.url("/stall") + ": ", false, 300ms},
      {"no head at all", server.url("/silent"), 0,
       server.url("/silent") + ": the server did not answer within 300 ms", true, 30min, 300ms},
  };
  fs::path dest = dir.path() / "keep.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dest, "old contents");
    out.clear();
    auto o = io();
    o.timeout = c.timeout;
    o.headTimeout = c.headTimeout;
    o.sha256 = c.sha256;
    const auto start = std::chrono::steady_clock::now();
    auto got = core::fetchArtifact(c.url, dest.string(), c.size, o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(got);
    if (c.exact) {
      EXPECT_EQ(got.error().text, c.want);
    } else {
      EXPECT_TRUE(got.error().text.starts_with(c.want)) << got.error().text;
    }
    EXPECT_EQ(out.find("100.0%"), std::string::npos) << "a full bar before a failure";
    EXPECT_EQ(readFile(dest), "old contents");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

TEST_F(Download, MatchingDigestInstallsInEitherCase) {
  server.on("/3000", Response{.body = body(3000)});
  const std::string digest = "9c81a321274950833a44af66aea4d47aaac4957b66e728aa3f2744b9a30e541e";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& d : {digest, upper}) {
    SCOPED_TRACE(d);
    fs::remove(dir.path() / "a.bin");
    core::BootSettings s{"", "", "", server.url("/3000"), (dir.path() / "a.bin").string(), 3000, d};
    ASSERT_TRUE(core::runBootPhase(s, "3.15.5", io())) << out;
    EXPECT_EQ(readFile(dir.path() / "a.bin"), body(3000));
  }
}

// A malformed digest is refused before anything is fetched or created.
TEST_F(Download, MalformedDigestIsAnError) {
  server.on("/3000", Response{.body = body(3000)});
  const std::string sixtyThree(63, 'a');
  for (const std::string& d : {std::string("abc"), sixtyThree, sixtyThree + "g", sixtyThree + "aa",
                               std::string(32, 'a') + " " + std::string(31, 'a')}) {
    SCOPED_TRACE(d);
    out.clear();
    core::BootSettings s{"", "", "", server.url("/3000"), (dir.path() / "new" / "a.bin").string(), 0, d};
    auto st = core::runBootPhase(s, "3.15.5", io());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text,
              "KORVANE_BOOT_ARTIFACT_SHA256 is not a SHA-256 digest: it must be 64 hexadecimal digits");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(dir.path() / "new"));
  }
}

// Folders made for the destination go again when the download fails; folders that were there
// before stay, whatever the failure.
TEST_F(Download, FailedDownloadRemovesOnlyTheFoldersItMade) {
  server.on("/cut", Response{.body = body(10), .announce = 20});
  server.on("/ok", Response{.body = body(10)});
  fs::create_directories(dir.path() / "existing");
  writeFile(dir.path() / "existing" / "mine", "x");

  struct Case {
    fs::path dest;
    std::string path;
    bool ok;
    std::vector<std::string> want;  // everything under the test folder afterwards
  } cases[] = {
      {dir.path() / "existing" / "new1" / "new2" / "a.bin", "/cut", false, {"existing", "existing/mine"}},
      {dir.path() / "fresh" / "a.bin", "/cut", false, {"existing", "existing/mine"}},
      {dir.path() / "fresh" / "a.bin", "/ok", true, {"existing", "existing/mine", "fresh", "fresh/a.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    auto got = core::fetchArtifact(server.url(c.path), c.dest.string(), 0, io());
    EXPECT_EQ(got.has_value(), c.ok);
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      all.push_back(fs::relative(e.path(), dir.path()).string());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, c.want);
  }
}

// The installed file has the mode any new file gets under the umask, not a private one.
TEST_F(Download, InstalledFileGetsTheUsualMode) {
  server.on("/a", Response{.body = "abc"});
  const mode_t saved = ::umask(022);
  struct Case {
    mode_t umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {027, 0640}, {002, 0664}, {077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    ::umask(c.umask);
    fs::path dest = dir.path() / ("a" + std::to_string(c.umask));
    auto got = core::fetchArtifact(server.url("/a"), dest.string(), 0, io());
    ASSERT_TRUE(got) << got.error().text;
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ::umask(saved);
}

TEST_F(Download, PasswordInTheAddressIsNotShown) {
  std::string url = "http://user:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/missing";
  auto got = core::fetchArtifact(url, (dir.path() / "x").string(), 0, io());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text.find("s3cret"), std::string::npos) << got.error().text;
  EXPECT_NE(got.error().text.find("user:xxxxx@"), std::string::npos) << got.error().text;
}

TEST_F(Download, DestinationProblems) {
  server.on("/a", Response{.body = "abc"});
  writeFile(dir.path() / "plain", "a file, not a folder");
  fs::create_directories(dir.path() / "taken");
  writeFile(dir.path() / "taken" / "inside", "x");

  struct Case {
    const char* name;
    fs::path dest;
    int code;
  } cases[] = {
      {"folder cannot be created", dir.path() / "plain" / "sub" / "a.bin", ENOTDIR},
      {"destination is a folder", dir.path() / "taken", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = core::fetchArtifact(server.url("/a"), c.dest.string(), 0, io());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code) << got.error().text;
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(readFile(dir.path() / "taken" / "inside"), "x");
  EXPECT_EQ(readFile(dir.path() / "plain"), "a file, not a folder");
}

TEST_F(Download, DotDotInTheDestinationIsTakenAsGiven) {
  server.on("/a", Response{.body = "abc"});
  fs::create_directories(dir.path() / "work");
  std::string dest = (dir.path() / "work" / ".." / "out" / "a.bin").string();
  auto got = core::fetchArtifact(server.url("/a"), dest, 0, io());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(readFile(dir.path() / "out" / "a.bin"), "abc");
  std::vector<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    all.push_back(fs::relative(e.path(), dir.path()).string());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"out", "out/a.bin", "work"}));
}

TEST_F(Download, FailingBootPhasePrintsNoReport) {
  core::BootSettings s{"", "", "", server.url("/missing"), (dir.path() / "a").string(), 0};
  auto st = core::runBootPhase(s, "3.15.5", io());
  ASSERT_FALSE(st);
  EXPECT_EQ(out.find("Success"), std::string::npos);
}
