// The agent's file services against a hostile agent: every case runs with the kernel's
// resolution (openat2) and with the walk that stands in for it where the kernel has none.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "acp/workspace_fs.h"

namespace fs = std::filesystem;

namespace {

// Tries to get reads and writes out of a workspace through links, "..", special files, foreign
// ownership and a folder swapped mid-request, and checks both the answers and the tree left
// behind. The fixture takes the resolver as its parameter, so the same cases must give the same
// results with either one. Cases that need a lowered limit, another user or a system call filter
// run in a forked child, which reports back as text; the parent then inspects the files. Tests
// that write mostly end with expectUntouched(), which looks for changes outside and stray
// temporary files. This constant is the user and group id the child takes on when the tests run as
// root.
constexpr uid_t kNobody = 65534;

// SetUp builds the tree first and opens the service last, so wfs_ starts with the links in place.
// ws_ is the workspace, out_ the folder nothing may reach, and both lie under base_, which
// TearDown removes.
class WorkspaceFsTest : public ::testing::TestWithParam<acp::Resolver> {
 protected:
  void SetUp() override {
    // The resolver's number joins the process id, so that the runs for the two resolvers never
    // share a tree.
    base_ = fs::temp_directory_path() / ("korvane-wsfs-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(static_cast<int>(GetParam())));
    fs::remove_all(base_);
    ws_ = base_ / "ws";
    out_ = base_ / "outside";
    fs::create_directories(ws_ / "src");
    fs::create_directories(ws_ / "sub");
    fs::create_directories(out_);
    put(ws_ / "src" / "a.txt", "one\n");
    put(out_ / "secret", "CANARY\n");
    fs::create_symlink(ws_ / "src" / "a.txt", ws_ / "alias");  // absolute, inside
    fs::create_symlink("src/a.txt", ws_ / "rel");
    // A relative target counts from the link's own folder: from sub, "../src/a.txt" passes through
    // the workspace root and stays inside, so a ".." in a link must not be refused outright.
    fs::create_symlink("../src/a.txt", ws_ / "sub" / "up");
    fs::create_symlink("src", ws_ / "srcdir");
    fs::create_symlink(ws_ / "src", ws_ / "absdir");
    fs::create_symlink("../outside", ws_ / "esc");  // relative, leads out
    fs::create_symlink(out_, ws_ / "out");          // absolute, outside
    fs::create_symlink(out_ / "secret", ws_ / "secretlink");
    reopen();
  }
  void TearDown() override { fs::remove_all(base_); }

  void reopen() {
    auto opened = acp::WorkspaceFs::open(ws_.string(), GetParam());
    ASSERT_TRUE(opened) << opened.error().text;
    wfs_.emplace(std::move(*opened));
  }
  static void put(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
  static std::string get(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Nothing outside changed and no temporary file anywhere.
  void expectUntouched() {
    // A single expected name means the directory's order of iteration does not matter, while any
    // extra file fails the comparison.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
    EXPECT_EQ(get(out_ / "secret"), "CANARY\n");
    for (const auto& e : fs::recursive_directory_iterator(base_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".korvane-acp-")) << e.path();
  }
  // Runs `body` in a child process, with `asUser` as an ordinary user when this one is root;
  // what it returns is the child's complaint ("" when all went well).
  static std::string inChild(bool asUser, const std::function<std::string()>& body) {
    // A fork is needed because a dropped user id, a lowered hard limit or a seccomp filter could
    // not be taken back in the test process. Failed expectations in the child would be recorded
    // only in its own copy of the test state, so the body returns its complaint as text and it
    // travels through this pipe.
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string why;
      // The order matters: groups go first and the user id last, because without root's user id
      // the process may no longer change its groups.
      if (asUser && ::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
           ::setresuid(kNobody, kNobody, kNobody) != 0))
        why = "cannot become nobody";
      else
        why = body();
      // Both ways out use _exit, so the child neither runs the parent's exit handlers nor flushes
      // copied stream buffers a second time.
      if (::write(fds[1], why.data(), why.size()) < 0) ::_exit(2);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    // Ends at end of file, which can only come because the parent closed its own copy of the write
    // end. Reading before waitpid also keeps a child with a long message from blocking on a full
    // pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that died by a signal may have sent nothing, and an empty string would pass for
    // success without this mark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += " (child failed)";
    return got;
  }

  fs::path base_, ws_, out_;
  std::optional<acp::WorkspaceFs> wfs_;
};

}  // namespace

TEST_P(WorkspaceFsTest, ReadsOnlyWhatLiesInside) {
  const std::string root = wfs_->root();
  // Opening a FIFO for reading normally blocks until a writer appears, so a read that opened it
  // carelessly would hang here instead of failing.
  ASSERT_EQ(::mkfifo((ws_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", ws_ / "fifolink");
  // Making a device node takes privileges; without them the last row of the table repeats the FIFO
  // case.
  const bool haveDevice = ::mknod((ws_ / "dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  struct Case {
    std::string path;
    std::string want;  // the text, or the error's
  } cases[] = {
      {"src/a.txt", "one\n"},
      {root + "/src/a.txt", "one\n"},
      {"alias", "one\n"},
      {"rel", "one\n"},
      {"sub/up", "one\n"},
      {"srcdir/a.txt", "one\n"},
      {"absdir/a.txt", "one\n"},
      {"srcdir/../src/a.txt", "one\n"},
      {"esc/secret", "esc/secret is outside the workspace"},
      {"out/secret", "out/secret is outside the workspace"},
      {"secretlink", "secretlink is outside the workspace"},
      {"../outside/secret", "../outside/secret is outside the workspace"},
      {root + "/../outside/secret", root + "/../outside/secret is outside the workspace"},
      {"/etc/passwd", "/etc/passwd is outside the workspace"},
      {root + "-sibling/x", root + "-sibling/x is outside the workspace"},
      {"src", "src is not a regular file"},
      {"fifo", "fifo is not a regular file"},
      {"fifolink", "fifolink is not a regular file"},
      {haveDevice ? "dev" : "fifo", haveDevice ? "dev is not a regular file" : "fifo is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = wfs_->read(c.path, std::nullopt, std::nullopt);
    // One column serves for both outcomes: the text when the read succeeded, otherwise the error's
    // message, which quotes the path as it was asked for.
    EXPECT_EQ(got ? *got : got.error().text, c.want);
  }
  auto missing = wfs_->read("src/none.txt", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  // A missing file inside keeps its ENOENT, so a caller can tell it from a refused path.
  EXPECT_TRUE(missing.error().is(ENOENT)) << missing.error().text;
}

TEST_P(WorkspaceFsTest, WritesOnlyInsideAndLeaveNothingBehind) {
  ASSERT_EQ(::mkfifo((ws_ / "fifo").c_str(), 0644), 0);
  // "made/../../outside/x" goes from made to the workspace, then to base_, then into outside. It
  // also names a folder that does not exist, to show that a refused write does not create it on
  // the way.
  struct Case {
    std::string path;
    std::string error;  // empty: written
    fs::path where;     // where the text must be when written
  } cases[] = {
      {"new/deeper/f.txt", "", ws_ / "new" / "deeper" / "f.txt"},
      {"alias", "", ws_ / "src" / "a.txt"},
      {"sub/up", "", ws_ / "src" / "a.txt"},
      {"absdir/b.txt", "", ws_ / "src" / "b.txt"},
      {"esc/new.txt", "esc/new.txt is outside the workspace", {}},
      {"out/secret", "out/secret is outside the workspace", {}},
      {"secretlink", "secretlink is outside the workspace", {}},
      {"made/../../outside/x", "made/../../outside/x is outside the workspace", {}},
      {"src", "src is not a regular file", {}},
      {"fifo", "fifo is not a regular file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The text carries the path, so when "alias" and "sub/up" both land in src/a.txt, each check
    // still proves that its own write arrived.
    auto got = wfs_->write(c.path, "written " + c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(get(c.where), "written " + c.path);
    // The reported path is that of the real file, with links resolved, not the one asked for.
    EXPECT_EQ(got->path, fs::weakly_canonical(c.where).string());
  }
  EXPECT_TRUE(fs::is_symlink(ws_ / "alias"));
  EXPECT_FALSE(fs::exists(ws_ / "made"));
  expectUntouched();
}

// h1 and h2 begin as two names of one file. Writing in place would change both; putting a new file
// under the name h1 leaves h2 with the old text and brings its link count from 2 down to 1.
TEST_P(WorkspaceFsTest, AHardLinkedFileIsReplacedByName) {
  put(ws_ / "h1", "old\n");
  fs::create_hard_link(ws_ / "h1", ws_ / "h2");
  auto w = wfs_->write("h1", "new\n");
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(w->oldText, "old\n");
  EXPECT_EQ(get(ws_ / "h1"), "new\n");
  EXPECT_EQ(get(ws_ / "h2"), "old\n");
  EXPECT_EQ(fs::hard_link_count(ws_ / "h2"), 1u);
}

TEST_P(WorkspaceFsTest, AFailedWriteLeavesNoTemporaryFileNorFolders) {
  const std::string big(256 * 1024, 'x');
  put(ws_ / "src" / "a.txt", "one\n");
  // The file size limit makes the temporary file's writing fail half way.
  const std::string why = inChild(false, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 4096 bytes returns an error instead of killing the child,
    // so the service gets to clean up after itself. The limit is set in the child and does not
    // touch the parent.
    rlimit small{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
    // The first path would replace an existing file, the second needs two new folders, which must
    // be gone again after the failure.
    for (const char* path : {"src/a.txt", "fresh/deeper/big.txt"})
      if (wfs_->write(path, big)) return std::string(path) + " was written";
    return std::string();
  });
  EXPECT_EQ(why, "");
  EXPECT_EQ(get(ws_ / "src" / "a.txt"), "one\n");
  EXPECT_FALSE(fs::exists(ws_ / "fresh"));
  expectUntouched();
}

// Replacing a file by name needs rights on the folder, not on the file, so the folder is opened to
// all and the refusals must come from looking at the file itself. Root would pass permission
// checks regardless of the mode, hence the child that becomes nobody.
TEST_P(WorkspaceFsTest, AWriteNeedsWhatTheUsersOwnWouldNeed) {
  const bool root = ::geteuid() == 0;
  // The child works as nobody when this is root: the folder must let it make files.
  fs::permissions(ws_, fs::perms::all);
  // Others get only the right to pass through base_, which the child needs to reach the workspace.
  fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // shared.txt may be written by anyone, yet it is refused: a replacement made by the child would
  // belong to the child.
  struct Case {
    const char* name;
    mode_t mode;
    bool theirs;        // owned by someone else (root) rather than the writer
    const char* error;  // "" when written
  } cases[] = {
      {"mine.txt", 0640, false, ""},
      {"readonly.txt", 0444, false, "readonly.txt is not writable"},
      {"theirs.txt", 0644, true, "theirs.txt is not writable"},
      {"shared.txt", 0666, true,
       "shared.txt belongs to another user or group; replacing it would change its owner"},
  };
  for (const auto& c : cases) {
    if (c.theirs && !root) continue;  // only root can give a file away
    put(ws_ / c.name, "before\n");
    ASSERT_EQ(::chmod((ws_ / c.name).c_str(), c.mode), 0);
    // Under root the files start out as root's, so the writer's own ones are handed to nobody.
    // Without root they already belong to the user who writes.
    if (root && !c.theirs) {
      ASSERT_EQ(::chown((ws_ / c.name).c_str(), kNobody, kNobody), 0);
    }
  }
  if (!root) GTEST_LOG_(INFO) << "not root: the cases of another user's files are left out";
  const std::string why = inChild(true, [&] {
    std::string out;
    for (const auto& c : cases) {
      if (c.theirs && !root) continue;
      auto w = wfs_->write(c.name, "after\n");
      const std::string got = w ? "" : w.error().text;
      // Mismatches are gathered rather than returned at once, so one run reports all failing
      // cases.
      if (got != c.error) out += std::string(c.name) + ": got \"" + got + "\"; ";
    }
    return out;
  });
  EXPECT_EQ(why, "");
  for (const auto& c : cases) {
    if (c.theirs && !root) continue;
    SCOPED_TRACE(c.name);
    struct stat st {};
    ASSERT_EQ(::stat((ws_ / c.name).c_str(), &st), 0);
    // A refused file keeps its text, and both outcomes must leave the mode as it was.
    EXPECT_EQ(get(ws_ / c.name), *c.error ? "before\n" : "after\n");
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Under root, the writer's files belong to nobody and the others still to root; without root,
    // all the files checked are the current user's.
    EXPECT_EQ(st.st_uid, root && !c.theirs ? kNobody : ::geteuid());
  }
  expectUntouched();
}

// A folder on the way swapped with a link to outside, over and over, while reads and writes go
// through it: each request either stays inside or is refused.
TEST_P(WorkspaceFsTest, AFolderSwappedForALinkNeverLeadsOut) {
  fs::create_directories(ws_ / "sw");
  put(ws_ / "sw" / "secret", "inside\n");
  // Both sides hold a file called secret, so a read through the link succeeds outside and only the
  // text, "inside" or "CANARY", tells which one was reached.
  fs::create_symlink(out_, ws_ / "swl");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::string a = (ws_ / "sw").string(), b = (ws_ / "swl").string();
    while (!stop.load(std::memory_order_relaxed)) {
      // The exchange is atomic: "sw" exists at every moment, either as the folder or as the link,
      // so requests do not fail merely because the name is missing between two renames.
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
  });
  int leaked = 0;
  // Odd rounds write over secret, even rounds make one of seven names; round 8, for instance,
  // writes pwn1.txt. What is written is never the canary, so a write that got out shows in
  // expectUntouched as a changed secret or an extra file.
  for (int i = 0; i < 3000; ++i) {
    // A refusal is as good as the inside text here; which of them occurs depends on timing.
    if (auto r = wfs_->read("sw/secret", std::nullopt, std::nullopt); r && *r == "CANARY\n") ++leaked;
    (void)wfs_->write(i % 2 ? "sw/secret" : "sw/pwn" + std::to_string(i % 7) + ".txt", "inside\n");
  }
  stop = true;
  // The swapping must have stopped before the tree is examined.
  swapper.join();
  // Without a single successful exchange the loop would have raced against nothing and proved
  // nothing.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(leaked, 0);
  expectUntouched();
}

// A kernel without openat2 answers ENOSYS: the walk takes over, and the answers stay the same.
class WithoutOpenat2 : public WorkspaceFsTest {};

TEST_P(WithoutOpenat2, TheWalkTakesOver) {
  const std::string why = inChild(false, [&] {
    // Loads the system call number and compares it: for openat2 the next instruction returns
    // ENOSYS, for others the jump skips one instruction and allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    // Giving up new privileges is what lets a process without root install a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      return std::string("no seccomp");
    // Opened anew under the filter, so nothing wfs_ may have learnt while openat2 still answered
    // carries over.
    auto wfs = acp::WorkspaceFs::open(ws_.string(), acp::Resolver::Kernel);
    if (!wfs) return wfs.error().text;
    std::string out;
    for (const char* path : {"alias", "srcdir/a.txt", "absdir/a.txt"}) {
      auto r = wfs->read(path, std::nullopt, std::nullopt);
      if (!r || *r != "one\n") out += std::string(path) + " not read; ";
    }
    auto escaped = wfs->read("esc/secret", std::nullopt, std::nullopt);
    if (escaped || escaped.error().text != "esc/secret is outside the workspace") out += "esc/secret read; ";
    if (!wfs->write("srcdir/new.txt", "n")) out += "srcdir/new.txt not written; ";
    return out;
  });
  EXPECT_EQ(why, "");
  // The parent checks the child's write under its real name: it went through the srcdir link and
  // must be found in src.
  EXPECT_EQ(get(ws_ / "src" / "new.txt"), "n");
  expectUntouched();
}

// Only the kernel resolver is of interest here, as this test is about switching away from it.
INSTANTIATE_TEST_SUITE_P(Kernel, WithoutOpenat2, ::testing::Values(acp::Resolver::Kernel));
INSTANTIATE_TEST_SUITE_P(Resolvers, WorkspaceFsTest,
                         ::testing::Values(acp::Resolver::Kernel, acp::Resolver::Walk), [](const auto& info) {
                           // These names end up in the test names, which makes it easy to filter
                           // for one resolver.
                           return info.param == acp::Resolver::Kernel ? "kernel" : "walk";
                         });
