/*
 * Runs real shell children, pipes and temporary folders to pin down how processes are found,
 * started, signalled and reaped, and how their output is cut into lines. runShell covers the
 * common path: spawn with standard output on a pipe, close the parent's copy of the write end,
 * read to the end, then wait. groupWithChild does the same for a shell that leads its own process
 * group, but stops reading after one line because its leader may still be running. The path,
 * environment and file-reading tests need no child. Some tests change state of the whole test
 * process, such as PATH, the current folder or the SIGPIPE handling, so the order of saving and
 * restoring matters there.
 */
#include "core/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using core::LineReader;

// Owns a fresh folder and removes it with its contents at the end of the scope. mkdtemp writes the
// final name into its argument, which is why the template is a writable array and not a pointer to
// a literal.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/korvane-process-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Runs `script` with /bin/sh and returns what it wrote to standard output, and how it ended.
std::pair<std::string, core::ExitStatus> runShell(const std::string& script, const std::string& dir = "",
                                                  std::vector<std::string> env = core::currentEnv()) {
  auto pipe = core::openPipe();
  EXPECT_TRUE(pipe.has_value());
  core::SpawnOptions opts;
  opts.program = "sh";  // found on $PATH
  opts.args = {"-c", script};
  opts.dir = dir;
  opts.env = std::move(env);
  opts.stdoutFd = pipe->write.get();
  auto proc = core::Process::spawn(opts);
  EXPECT_TRUE(proc.has_value()) << proc.error().text;
  // The child has its own copy of the write end by now. While the parent kept this one open, the
  // read loop below would never see end of file and the test would hang.
  pipe->write.reset();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe->read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  // Waiting comes after the pipe is drained: a child that writes more than the pipe can hold
  // blocks until someone reads, so waiting first could deadlock.
  return {out, proc->wait()};
}

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An absolute path drops a ".." that would climb above the root ("/a/../.." gives "/"), while a
  // relative one has to keep it: in "a/../.." the first ".." cancels "a" and the second remains.
  // In "../a/b/.." only "b" is cancelled.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/a/../..", "/"},
      {"a/../..", ".."},
      {"../a/b/..", "../a"},
      {"/ws//./", "/ws"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(core::cleanPath(c.in), c.want);
  }
}

// A read that fails after the open (a folder here; a process that ended, for /proc) gives an
// empty text: a stream throws from its underflow then, which ended the reaper thread's process.
TEST(ReadWholeFile, AFailedReadIsEmptyNotAThrow) {
  EXPECT_EQ(core::readWholeFile("/"), "");
  EXPECT_EQ(core::readWholeFile("/nonexistent/file"), "");
  // Files under /proc report a size of zero, so a reader that trusted the size would return
  // nothing here. The entry begins with the pid and the command name in parentheses.
  EXPECT_NE(core::readWholeFile("/proc/self/stat").find(std::to_string(::getpid()) + " ("),
            std::string::npos);
}

TEST(MergeEnv, LaterEntriesWin) {
  // A repeated name within the first list is settled as well: A=1 gives way to A=3. The whole
  // vector is compared, so the order of the result counts, and "D", which has no equals sign, must
  // come through unchanged.
  const auto got = core::mergeEnv({"A=1", "B=2", "A=3"}, {"C=4", "B=5", "D"});
  EXPECT_EQ(got, (std::vector<std::string>{"A=3", "B=5", "C=4", "D"}));
}

TEST(LookPath, Search) {
  TempDir dir;
  const fs::path first = dir.path / "first", second = dir.path / "second";
  fs::create_directories(first / "tool");  // a folder by that name is not a program
  fs::create_directories(second);
  std::ofstream(first / "plain") << "x";  // not executable
  std::ofstream(second / "plain") << "#!/bin/sh\n";
  std::ofstream(second / "tool") << "#!/bin/sh\n";
  fs::permissions(second / "plain", fs::perms::owner_all);
  fs::permissions(second / "tool", fs::perms::owner_all);
  // The folder with the two decoys is searched first, so each lookup has to pass over an unusable
  // match and go on to the second folder instead of stopping with an error.
  const std::string path = first.string() + ":" + second.string();

  auto plain = core::lookPath("plain", path);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (second / "plain").string());
  auto tool = core::lookPath("tool", path);
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(*tool, (second / "tool").string());

  auto missing = core::lookPath("korvane-nonexistent", path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "executable file not found in $PATH");
  EXPECT_TRUE(missing.error().is(ENOENT));

  // A name containing a slash is tried as it stands, so the empty search path plays no part. The
  // file exists but lacks the execute bit, hence EACCES and not ENOENT.
  auto direct = core::lookPath((first / "plain").string(), "");
  ASSERT_FALSE(direct.has_value());
  EXPECT_TRUE(direct.error().is(EACCES));
}

// Without PATH the system's default path is searched, never the current folder (which a
// workspace controls); a relative program path is taken from here, not from the child's folder.
TEST(LookPath, WithoutPathNoProgramComesFromTheCurrentFolder) {
  TempDir dir;
  fs::create_directories(dir.path / "bin");
  fs::create_directories(dir.path / "elsewhere");
  for (const char* name : {"korvane-here", "bin/tool"}) {
    std::ofstream(dir.path / name) << "#!/bin/sh\necho ran\n";
    fs::permissions(dir.path / name, fs::perms::owner_all);
  }
  const fs::path before = fs::current_path();
  const char* saved = std::getenv("PATH");
  // The value is copied because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has changed the variable.
  const std::string savedPath = saved ? saved : "";
  fs::current_path(dir.path);
  struct Case {
    const char* name;
    const char* path;  // nullptr: unset
  } cases[] = {{"unset", nullptr}, {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path)
      ::setenv("PATH", c.path, 1);
    else
      ::unsetenv("PATH");
    EXPECT_FALSE(core::lookPath("korvane-here").has_value());
    auto sh = core::lookPath("sh");
    ASSERT_TRUE(sh.has_value()) << sh.error().text;
    EXPECT_TRUE(sh->starts_with("/")) << *sh;
  }
  ::setenv("PATH", savedPath.c_str(), 1);

  auto pipe = core::openPipe();
  ASSERT_TRUE(pipe.has_value());
  core::SpawnOptions opts;
  opts.program = "bin/tool";
  // The child starts in a folder that has no bin/tool, so the output "ran" shows that the relative
  // program path was resolved against the parent's current folder.
  opts.dir = (dir.path / "elsewhere").string();
  opts.env = core::currentEnv();
  opts.stdoutFd = pipe->write.get();
  auto proc = core::Process::spawn(opts);
  // The old folder comes back only after the spawn, which needs the temporary one to resolve
  // "bin/tool", and before the assertion, which could leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(proc.has_value()) << proc.error().text;
  pipe->write.reset();
  char buf[64];
  const ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
  // A failed read returns -1; raising it to 0 gives an empty string and a plain mismatch instead
  // of a huge length after the cast.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "ran\n");
  EXPECT_TRUE(proc->wait().ok());
}

TEST(Process, WorkingFolderEnvironmentAndStatus) {
  TempDir dir;
  auto [out, status] = runShell("pwd; echo \"$KV\"; exit 7", dir.path.string(),
                                core::mergeEnv(core::currentEnv(), {"KV=one", "KV=two"}));
  // The shell prints the folder's real path, which differs from the name used here if a parent
  // such as /tmp is a symbolic link, so the expected value is resolved too. Of the two KV entries
  // the later one must reach the child.
  EXPECT_EQ(out, fs::canonical(dir.path).string() + "\ntwo\n");
  EXPECT_EQ(status.code, 7);
  ASSERT_TRUE(status.error().has_value());
  EXPECT_EQ(status.error()->text, "exit status 7");

  auto [_, killed] = runShell("kill -9 $$");
  EXPECT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(killed.error().has_value());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the signal's description open, since that text comes from the system.
  EXPECT_EQ(killed.error()->text.rfind("signal: ", 0), 0u);

  EXPECT_FALSE(runShell("exit 0").second.error().has_value());
}

TEST(Process, SpawnErrors) {
  core::SpawnOptions opts;
  opts.program = "/nonexistent/program";
  auto missing = core::Process::spawn(opts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ENOENT));

  opts.program = "sh";
  opts.dir = "/nonexistent/dir";
  auto badDir = core::Process::spawn(opts);
  ASSERT_FALSE(badDir.has_value());
  // The program exists this time, so the message has to name the folder change as the step that
  // failed.
  EXPECT_EQ(badDir.error().text.rfind("chdir /nonexistent/dir: ", 0), 0u);
}

TEST(Process, NoDescriptorLeaksIntoTheChild) {
  // A descriptor another thread opened without close-on-exec must still stay out.
  const int leaky = ::fcntl(1, F_DUPFD, 60);
  // F_DUPFD returns the lowest free descriptor from 60 upwards and leaves close-on-exec off, so a
  // plain fork and exec would hand it to the child.
  ASSERT_GE(leaky, 60);
  auto [out, status] = runShell("ls /proc/$$/fd");
  ::close(leaky);
  EXPECT_TRUE(status.ok());
  std::vector<std::string> fds;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      fds.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << out;
}

TEST(Process, DroppingAnUnwaitedChildKillsAndReapsIt) {
  core::SpawnOptions opts;
  opts.program = "sleep";
  opts.args = {"1000"};
  opts.env = core::currentEnv();
  pid_t pid;
  {
    // The inner scope ends the Process object without a wait(), which leaves the cleanup to its
    // destructor.
    auto proc = core::Process::spawn(opts);
    ASSERT_TRUE(proc.has_value());
    pid = proc->pid();
  }
  // With WNOHANG a running child would give 0 and a dead but unreaped one its pid. Only a child
  // that has already been collected gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, SignalAfterReapingSendsNothing) {
  core::SpawnOptions opts;
  opts.program = "true";
  opts.env = core::currentEnv();
  auto proc = core::Process::spawn(opts);
  ASSERT_TRUE(proc.has_value());
  EXPECT_TRUE(proc->wait().ok());
  EXPECT_TRUE(proc->reaped());
  // Once a child is reaped the system may give its pid to an unrelated process, so signal() has to
  // refuse and report false.
  EXPECT_FALSE(proc->signal(SIGKILL));
}

TEST(LineReader, Lines) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t max;
    std::vector<std::string> want;  // lines, then "<too long>" when reading stops for length
  };
  // One carriage return before the newline belongs to the line ending, so "c\r\r\n" keeps one. The
  // limit counts the text without its newline: with 8, "12345678" passes and "123456789" stops the
  // reading, so "never" is not delivered. The NUL case passes an explicit length because a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"plain and CRLF", "a\nb\r\n\nc\r\r\n", 16, {"a", "b", "", "c\r"}},
      {"last line without newline", "a\nlast", 16, {"a", "last"}},
      {"exactly the limit", "12345678\nabc\n", 8, {"12345678", "abc"}},
      {"one byte over", "12345678\n123456789\nnever\n", 8, {"12345678", "<too long>"}},
      {"over without newline", "123456789", 8, {"<too long>"}},
      {"NUL bytes are data", std::string("a\0b\n", 4), 8, {std::string("a\0b", 3)}},
      {"growth across reads", std::string(5000, 'x') + "\ny\n", 6000, {std::string(5000, 'x'), "y"}},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the writer may outlive the reader
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = core::openPipe();
    ASSERT_TRUE(pipe.has_value());
    // release() hands the descriptor to the thread, which closes it when done. That close is what
    // lets the reader reach the end of its input.
    std::thread writer([&, fd = pipe->write.release()] {
      std::size_t off = 0;
      while (off < c.input.size()) {  // small pieces: lines split across reads
        const std::size_t n = std::min<std::size_t>(3, c.input.size() - off);
        if (::write(fd, c.input.data() + off, n) < 0) break;
        off += n;
      }
      ::close(fd);
    });
    LineReader reader(pipe->read.get(), 4, c.max);
    std::vector<std::string> got;
    std::string_view line;
    core::Error err;
    for (;;) {
      const auto st = reader.next(line, err);
      if (st == LineReader::Status::Line)
        got.emplace_back(line);
      else if (st == LineReader::Status::TooLong)
        got.emplace_back("<too long>");
      if (st != LineReader::Status::Line) break;
    }
    pipe->read.reset();  // a writer still going gets EPIPE instead of blocking
    writer.join();
    EXPECT_EQ(got, c.want);
  }
}

// After the signal only what the pipe held then is read, though the write end stays open and
// more arrives.
TEST(LineReader, ReadsOnlyWhatThePipeHeldAtTheSignal) {
  auto data = core::openPipe();
  auto signal = core::openPipe();
  ASSERT_TRUE(data && signal);
  ASSERT_EQ(::write(data->write.get(), "a\nb", 3), 3);
  ASSERT_EQ(::write(signal->write.get(), "x", 1), 1);
  LineReader reader(data->read.get(), 16, 16);
  reader.stopAfter(signal->read.get());
  std::string_view line;
  core::Error err;
  ASSERT_EQ(reader.next(line, err), LineReader::Status::Line);
  EXPECT_EQ(line, "a");
  // These bytes arrive after the first next() has seen the signal. What counts as held was fixed
  // at "a\nb" by then, so neither "c" nor "late" may show up, and "b" ends without a newline.
  ASSERT_EQ(::write(data->write.get(), "c\nlate\n", 7), 7);
  ASSERT_EQ(reader.next(line, err), LineReader::Status::Line);
  EXPECT_EQ(line, "b");  // the held bytes end the last line
  EXPECT_EQ(reader.next(line, err), LineReader::Status::End);
}

// Reports a process as dead if its entry is missing or its state is Z, a zombie nobody has
// collected yet. The command name may itself contain parentheses, so the last one is taken: in "12
// (sh) Z" it is at index 6 and the state at 8.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return true;
  const auto close = all.rfind(')');
  return close != std::string::npos && all.compare(close + 2, 1, "Z") == 0;
}

// Waits (bounded) for another process to die; there is nothing to wait on but its entry.
bool goneWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Starts `script` as the leader of a group of its own; returns it and the pid of the background
// child it reports on its first line.
std::pair<core::Process, pid_t> groupWithChild(const std::string& script) {
  auto pipe = core::openPipe();
  EXPECT_TRUE(pipe.has_value());
  core::SpawnOptions opts;
  opts.program = "sh";
  // The background sleep gives up all three standard streams. If it kept the pipe open, a reader
  // waiting for end of file would be stuck for as long as it sleeps.
  opts.args = {"-c", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $!; " + script};
  opts.env = core::currentEnv();
  opts.stdoutFd = pipe->write.get();
  opts.ownGroup = true;
  auto proc = core::Process::spawn(opts);
  EXPECT_TRUE(proc.has_value());
  pipe->write.reset();
  std::string out;
  // Single-byte reads stop right at the newline. Reading on to end of file would block, because a
  // leader that runs "wait" keeps its write end open. Without digits atol yields 0, which the
  // caller rejects.
  char c;
  while (::read(pipe->read.get(), &c, 1) == 1 && c != '\n') out += c;
  return {std::move(*proc), static_cast<pid_t>(std::atol(out.c_str()))};
}

TEST(Process, AGroupEndsWithItsLeader) {
  struct Case {
    const char* name;
    std::string script;
    std::function<void(core::Process&)> end;
    core::ExitStatus want;
  };
  // In the first case nobody sends a signal, yet the sleeping child must disappear as well. The
  // other two leave the shell in "wait", so its status has to show the signal that ended it and an
  // exit code of 0.
  const Case cases[] = {
      {"the leader exits", "exit 3", [](core::Process&) {}, {3, 0}},
      {"a signal reaches the group",
       "wait",
       [](core::Process& p) { EXPECT_TRUE(p.signal(SIGTERM)); },
       {0, SIGTERM}},
      {"killed on the way out", "wait", [](core::Process&) { core::killLiveChildren(); }, {0, SIGKILL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [proc, child] = groupWithChild(c.script);
    ASSERT_GT(child, 0);
    c.end(proc);
    const core::ExitStatus st = proc.wait();
    EXPECT_EQ(st.code, c.want.code);
    EXPECT_EQ(st.signal, c.want.signal);
    // proc is still in scope here, so the background child's end cannot be credited to the
    // destructor.
    EXPECT_TRUE(goneWithin(child, std::chrono::seconds(10)));
  }
}

}  // namespace
