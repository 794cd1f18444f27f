/*
 * Checks the per-workspace session lock against real files and real child processes, with time
 * kept by a fake clock. The fixture gives each test a fresh HOME and works out the lock path from
 * it. A test then puts something at that path, either plain text nobody holds or a child that has
 * the flock, and runs the session check. It compares the returned state and wording with what is
 * left on disk and with which processes survived. Helper children are owned by objects that kill
 * and reap them, so a failed assertion leaves none behind.
 */
#include "core/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "loopback_only.h"

#include "core/recovery.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns a default Status at once and opens no socket, so the session checks never depend on a
// network.
class AlwaysConnects : public core::Dialer {
 public:
  core::Status dial(std::string_view, std::chrono::milliseconds, std::stop_token) override { return {}; }
};

// A child process that is killed and reaped when the test ends, whatever happens.
struct Child {
  // Anything not above zero means there is nothing to end. The destructor must test this, since
  // kill with -1 would signal every process the user may signal.
  pid_t pid = -1;
  bool group = false;  // the child leads a process group of its own: the whole group goes
  Child() = default;
  explicit Child(pid_t p, bool ownGroup = false) : pid(p), group(ownGroup) {}
  // The source is left with -1, so exactly one object kills and reaps the process.
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), group(o.group) {}
  ~Child() {
    if (pid > 0) {
      // A negative id signals the whole process group, but waitpid still takes the plain id,
      // because only the leader is a child of this test.
      kill(group ? -pid : pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Clears pid once the child is reaped. The system may reuse the number, and the destructor would
  // otherwise kill a stranger.
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// A fork of this test program (so the system sees the same executable) that waits for signals,
// holding the flock of `lockPath` when one is given.
Child forkIdle(bool ignoreTerm, const std::string& lockPath = {}) {
  // The pipe makes the parent wait until the child has set its signal handling and taken the lock,
  // so callers can rely on both as soon as this returns.
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (ignoreTerm) signal(SIGTERM, SIG_IGN);
    // Leaving without the ready byte closes the child's end, so the parent's read returns 0 and
    // its check fails. _exit skips the exit handlers and buffered output copied from the test
    // program.
    if (!lockPath.empty() && !core::writeLock(lockPath)) _exit(1);
    char c = 'x';
    [[maybe_unused]] auto n = write(ready[1], &c, 1);
    for (;;) pause();
  }
  // The parent's own write end has to go first, or the read below would block forever when the
  // child exits early.
  close(ready[1]);
  char c;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  return Child(pid);
}

// Another program entirely.
Child spawnSleep() {
  pid_t pid = -1;
  char arg0[] = "sleep", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  // posix_spawnp returns the error number itself rather than -1, so 0 is the only success.
  EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return Child(pid);
}

// A file that can't be opened reads as an empty string, so a missing lock shows up as a failed
// comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders because a fresh home has none. The temporary stream closes at the end
// of its statement, so the content is in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ownLock() { return std::to_string(getpid()) + "\n" + core::ownExecutable() + "\n"; }

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/korvane-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    // Must come before the path is computed below, since the expected lock paths lie under this
    // HOME.
    setenv("HOME", home.c_str(), 1);
    rec.workspace = "/home/u/My Project.2";
    rec.streamHost = "";
    rec.dialer = std::make_shared<AlwaysConnects>();
    rec.clock = clock;
    path = core::SessionLock(rec.workspace).path();
  }
  void TearDown() override { fs::remove_all(home); }

  std::string home, path;
  // Shared with the Recovery, so a test can read how far the check moved the time.
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  core::Recovery rec;
};

TEST_F(LockTest, LockPathAndNames) {
  EXPECT_EQ(path, home + "/.korvane/locks/My-Project-2-8b4d505e15b5b9d1.lock");
  // The name a tool outside the surface computes: FNV-1a 64 of the path's bytes.
  EXPECT_EQ(core::workspaceLockName("/home/u/a/app"), "app-f7a5c9f89a514b65");
  // Each character outside the kept set becomes one dash, however many bytes it has: the two-byte
  // é gives "caf-" and two three-byte characters give "--". A trailing slash and surrounding
  // blanks are dropped first.
  struct Case {
    const char* workspace;
    const char* name;  // the sanitised part, before "-" and the hash
  } cases[] = {
      {"/srv/app/", "app"},
      {"/srv/...", "---"},
      {"/", "-"},
      {"  /srv/a_b-c  ", "a_b-c"},
      {"/srv/café", "caf-"},
      {"/srv/日本", "--"},
      {"/srv/x\xFFy", "x-y"},
      {"/srv/\xF0\x9F\x98\x80", "-"},
      {"/srv/a\xE2\x82"
       "b",
       "a-b"},  // an unfinished sequence is one character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    const core::SessionLock lock(c.workspace);
    const std::string file = fs::path(lock.path()).filename().string();
    EXPECT_EQ(fs::path(lock.path()).parent_path().string(), home + "/.korvane/locks");
    // Name, dash, 16 hash digits and ".lock": for "app" that is 3 + 1 + 16 + 5 = 25.
    ASSERT_EQ(file.size(), std::string(c.name).size() + 1 + 16 + 5) << file;
    EXPECT_EQ(file.substr(0, std::string(c.name).size() + 1), std::string(c.name) + "-");
    // The first character after the dash that is no lowercase hex digit must be the dot of
    // ".lock", index 20 for "app".
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef", std::string(c.name).size() + 1), file.size() - 5)
        << file;
    EXPECT_TRUE(file.ends_with(".lock"));
  }
  // With no workspace there is nothing to hash, so blank ones all share a single fixed name.
  for (const char* blank : {"", "  \t"}) {
    EXPECT_EQ(core::SessionLock(blank).path(), home + "/.korvane/locks/session.lock");
  }
  EXPECT_EQ(core::sanitiseLockName(""), "session");
}

// Two workspaces with one folder name keep apart; the same path always meets itself.
TEST_F(LockTest, WorkspacesNamedAlikeHaveTheirOwnLock) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/a/app", "/home/u/b/app", false},
      {"/home/u/a/app", "/home/u/a/app", true},
      {"/srv/app", "/srv/App", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(core::SessionLock(c.a).path() == core::SessionLock(c.b).path(), c.same);
  }
}

TEST_F(LockTest, WriteLockIsWholeAndPrivateToTheOwner) {
  ASSERT_TRUE(core::writeLock(path));
  EXPECT_EQ(readFile(path), ownLock());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
  // The folder's mode depends on the umask, which can only be read by setting it, so the lambda
  // sets 0 and puts the old value back. With a umask of 077 the folder must be 0700.
  EXPECT_EQ(
      st.st_mode & 0777, 0755u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  // Rewriting replaces the content and leaves no temporary file behind.
  writeFile(path, "1\n/some/other\n");
  ASSERT_TRUE(core::writeLock(path));
  EXPECT_EQ(readFile(path), ownLock());
  // One entry means only the lock itself; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(LockTest, ReadLock) {
  // The first line that isn't blank must be a whole number that fits a pid, and the trimmed rest
  // is the executable. 4294967296 is 2^32 and would wrap to 0 in 32 bits, so it has to be refused.
  // Zero itself still parses. The explicit length of 11 keeps the NUL in its case.
  struct Case {
    const char* name;
    std::string content;
    bool ok;
    pid_t pid;
    std::string exe;
  } cases[] = {
      {"two lines", "123\n/usr/bin/korvane-tui\n", true, 123, "/usr/bin/korvane-tui"},
      {"padded", "  \n 42 \n  /a b  \n\n", true, 42, "/a b"},
      {"id only", "7", true, 7, ""},
      {"zero", "0\nx\n", true, 0, "x"},
      {"extra lines join the path", "9\nfoo\nbar\n", true, 9, "foo\nbar"},
      {"empty", "", false, 0, ""},
      {"words", "hello\n/bin/x\n", false, 0, ""},
      {"negative", "-5\n/bin/x\n", false, 0, ""},
      {"huge", "99999999999999999999\n", false, 0, ""},
      {"beyond pid range", "4294967296\n", false, 0, ""},
      {"nul inside id", std::string("12\0\n/bin/x\n", 11), false, 0, ""},
      {"trailing junk", "12abc\n", false, 0, ""},
      {"ten megabytes", std::string(10 << 20, '1'), false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.content);
    auto h = core::readLock(path);
    ASSERT_EQ(h.has_value(), c.ok) << (h ? "" : h.error().text);
    if (c.ok) {
      EXPECT_EQ(h->pid, c.pid);
      EXPECT_EQ(h->exe, c.exe);
    }
  }
  fs::remove(path);
  EXPECT_FALSE(core::readLock(path));
  fs::create_directory(path);
  EXPECT_FALSE(core::readLock(path));
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);  // must not hang waiting for a writer
  EXPECT_FALSE(core::readLock(path));
}

TEST_F(LockTest, NoHolderOrCorruptLockIsTakenOver) {
  // "0\n/x\n" is readable as a lock but names no process, so it must end like the unreadable ones.
  const std::string cases[] = {
      "", "garbage\n", "-1\n/x\n", "0\n/x\n", std::string(10 << 20, 'z'), std::string("\0\0\0", 3)};
  bool first = true;
  for (const auto& content : cases) {
    SCOPED_TRACE(content.substr(0, 16));
    if (!first) writeFile(path, content);  // the first case has no file at all
    first = false;
    auto step = rec.checkSession({});
    EXPECT_EQ(step.stage, core::Stage::Session);
    EXPECT_EQ(step.state, core::StageState::Passed);
    EXPECT_EQ(step.detail, "No other session held the stream; this surface now owns it.");
    EXPECT_EQ(readFile(path), ownLock());
  }
}

TEST_F(LockTest, OwnLockIsReclaimed) {
  // The executable line is deliberately not ours: the matching process id is enough to reclaim the
  // lock.
  const std::string content = std::to_string(getpid()) + "\nwhatever-was-written\n";
  writeFile(path, content);
  auto step = rec.checkSession({});
  EXPECT_EQ(step.state, core::StageState::Passed);
  EXPECT_EQ(step.detail, "Reclaimed this surface's own session, so the interrupted work continues.");
  EXPECT_TRUE(core::holdsLock(path));
  EXPECT_EQ(readFile(path), ownLock());
}

// A lock file nobody holds is stale, whatever live process its text names (another surface
// included, say one of another workspace): it is taken over and nobody is signalled.
TEST_F(LockTest, AStaleLockNamingALiveSurfaceIsTakenOverWithoutASignal) {
  Child surface = forkIdle(false);  // the same executable: a surface as far as the system can tell
  const std::string content = std::to_string(surface.pid) + "\n" + core::ownExecutable() + "\n";
  writeFile(path, content);
  const auto start = clock->now();
  auto step = rec.checkSession({});
  EXPECT_EQ(step.state, core::StageState::Passed);
  EXPECT_EQ(step.detail, "Reclaimed the session abandoned by process " + std::to_string(surface.pid) +
                             ", so the interrupted work continues.");
  EXPECT_EQ(readFile(path), ownLock());
  EXPECT_TRUE(core::processAlive(surface.pid));
  EXPECT_EQ(clock->now(), start);  // no stand-down was waited for
}

// Two surfaces taking the lock at once: the kernel lets one have it.
TEST_F(LockTest, OnlyOneProcessHoldsTheLock) {
  Child holder = forkIdle(false, path);
  auto mine = core::writeLock(path);
  ASSERT_FALSE(mine);
  // This is the error of a non-blocking flock, so losing the race returns at once instead of
  // waiting for the holder.
  EXPECT_TRUE(mine.error().is(EWOULDBLOCK)) << mine.error().text;
  EXPECT_EQ(core::lockOwner(path), holder.pid);
  EXPECT_EQ(core::readLock(path).value_or(core::LockHolder{}).pid, holder.pid);
}

// The same folder reached through a link has the same lock.
TEST_F(LockTest, ALinkedWorkspaceSharesTheLock) {
  fs::create_directories(home + "/real/app");
  fs::create_directory_symlink(home + "/real/app", home + "/link");
  // The last folder names differ, "link" and "app", so the link must be resolved before both the
  // name and the hash are made.
  EXPECT_EQ(core::SessionLock(home + "/link").path(), core::SessionLock(home + "/real/app").path());
}

TEST_F(LockTest, DeadHolderIsTakenOver) {
  Child gone = forkIdle(false);
  // Copied first because wait() resets the child's pid. The wait is needed so that the process is
  // fully gone and not a zombie.
  const pid_t pid = gone.pid;
  kill(pid, SIGKILL);
  gone.wait();
  writeFile(path, std::to_string(pid) + "\n" + core::ownExecutable() + "\n");
  auto step = rec.checkSession({});
  EXPECT_EQ(step.state, core::StageState::Passed);
  EXPECT_EQ(step.detail, "Reclaimed the session abandoned by process " + std::to_string(pid) +
                             ", so the interrupted work continues.");
  EXPECT_EQ(readFile(path), ownLock());
}

TEST_F(LockTest, LiveProcessThatIsNoSurfaceBlocksAndIsNeverSignalled) {
  Child other = spawnSleep();
  // Another program holds the flock (util-linux flock runs sleep while it holds it); the file
  // claims a surface, the system says otherwise.
  pid_t locker = -1;
  {
    fs::create_directories(fs::path(path).parent_path());
    // Two processes are in play: the file names the sleep, while the flock belongs to the locker.
    // The message must name the locker, which shows that the holder isn't taken from the text.
    std::string content = std::to_string(other.pid) + "\n" + core::ownExecutable() + "\n";
    writeFile(path, content);
    char arg0[] = "flock", arg2[] = "sleep", arg3[] = "60";
    std::string file = path;
    char* argv[] = {arg0, file.data(), arg2, arg3, nullptr};
    // In a group of its own, so its sleep goes with it (a sleep left behind would hold the
    // test's output open for a minute).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own pid, which is what the Child's
    // negative kill relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    const int spawned = posix_spawnp(&locker, "flock", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(spawned, 0);
  }
  Child flocker(locker, true);
  // Polls for at most 500 times 10 ms, about five seconds of real time.
  for (int i = 0; i < 500 && core::lockOwner(path) == 0; ++i) usleep(10000);  // until it holds it
  struct Case {
    const char* name;
    pid_t pid;
    std::string content;
  } cases[] = {
      {"claims our name", locker, std::to_string(other.pid) + "\n" + core::ownExecutable() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto step = rec.checkSession({});
    EXPECT_EQ(step.state, core::StageState::Blocked);
    EXPECT_EQ(step.detail, "Process " + std::to_string(c.pid) +
                               " holds this workspace's session and is not an Korvane surface.");
    EXPECT_EQ(step.remedy, "Close that process, then press r to retry.");
    EXPECT_EQ(readFile(path), c.content);
    EXPECT_TRUE(core::processAlive(c.pid));
  }
  // Asked directly, the release refuses too.
  EXPECT_FALSE(core::releaseHolder(other.pid, *clock));
  EXPECT_TRUE(core::processAlive(other.pid));
}

TEST_F(LockTest, SurfaceIgnoringTerminateIsKilledAfterTwoSeconds) {
  // With SIGTERM ignored and the flock held, only SIGKILL can end this child.
  Child stubborn = forkIdle(true, path);
  const pid_t pid = stubborn.pid;
  const auto start = clock->now();
  auto step = rec.checkSession({});
  EXPECT_EQ(step.state, core::StageState::Passed) << step.detail;
  EXPECT_EQ(step.detail, "Replaced the stale surface on process " + std::to_string(pid) +
                             " and authenticated a new session.");
  // The two seconds are counted on the fake clock, so the test doesn't really wait them out.
  EXPECT_GE(clock->now() - start, 2s);
  const int status = stubborn.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(readFile(path), ownLock());
}

TEST_F(LockTest, UnwritableLockFolderEndsRetrying) {
  // A plain file in the folder's place makes creating anything below it fail with "Not a
  // directory".
  writeFile(home + "/.korvane", "a file where the folder should be");
  auto step = rec.checkSession({});
  EXPECT_EQ(step.state, core::StageState::Retrying);
  EXPECT_EQ(step.detail.rfind("Could not record session ownership: ", 0), 0u) << step.detail;
  EXPECT_NE(step.detail.find("Not a directory"), std::string::npos) << step.detail;
  EXPECT_EQ(step.remedy, "Retrying automatically.");
}

TEST_F(LockTest, ProcessAlive) {
  Child zombie = forkIdle(false);
  kill(zombie.pid, SIGKILL);
  siginfo_t info{};
  // Waits for the death but leaves the child unreaped. A zombie still has its pid and accepts
  // signal 0, so processAlive must look further than that.
  waitid(P_PID, static_cast<id_t>(zombie.pid), &info, WEXITED | WNOWAIT);  // dead, not yet reaped
  struct Case {
    const char* name;
    pid_t pid;
    bool want;
  } cases[] = {
      {"zero", 0, false},
      {"negative", -1, false},
      {"self", getpid(), true},
      {"zombie", zombie.pid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::processAlive(c.pid), c.want);
  }
}

TEST_F(LockTest, ReleaseLockRemovesOnlyItsOwn) {
  const core::SessionLock lock(rec.workspace);
  lock.release();  // no file: nothing happens
  EXPECT_FALSE(fs::exists(path));

  // The parent's id stands for another owner: release must leave this file untouched, and delete
  // it only after writeLock has put our own id there.
  const std::string foreign = std::to_string(getppid()) + "\n/bin/other\n";
  writeFile(path, foreign);
  lock.release();
  EXPECT_EQ(readFile(path), foreign);

  ASSERT_TRUE(core::writeLock(path));
  lock.release();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
