// The agent's file and terminal services: what stays inside the workspace, what a write keeps,
// and how a terminal's output is bounded.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "acp/terminals.h"
#include "acp/workspace_fs.h"

namespace fs = std::filesystem;
using acp::Json;

namespace {

// Checks, against a real folder tree, that a workspace confines paths, reads ranges of lines and
// replaces files whole, and that terminals run commands inside it. The fixture builds a workspace
// next to an outside folder, with one link leading out and one staying in, then opens the service
// on it before the test body runs. The terminal tests hand that same workspace to create(), then
// drive the terminals by polling until a condition holds, since output and exit only arrive
// through handle().
class Workspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's tree;
    // remove_all clears what an earlier run under the same id left.
    base_ = fs::temp_directory_path() / ("korvane-acp-fs-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "ws" / "src");
    fs::create_directories(base_ / "outside");
    write(base_ / "ws" / "src" / "a.txt", "one\ntwo\nthree\n");
    write(base_ / "outside" / "secret", "s\n");
    fs::create_symlink(base_ / "outside", base_ / "ws" / "out");
    fs::create_symlink(base_ / "ws" / "src" / "a.txt", base_ / "ws" / "alias");
    auto opened = acp::WorkspaceFs::open((base_ / "ws").string());
    ASSERT_TRUE(opened) << opened.error().text;
    ws_.emplace(std::move(*opened));
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path base_;
  std::optional<acp::WorkspaceFs> ws_;
};

}  // namespace

// Covers paths that do not exist yet as well as those that do: a write needs "new/deeper/file.txt"
// resolved before its folders are there, and "out/not-yet" must be refused although nothing is
// there to find.
TEST_F(Workspace, PathsResolveOnlyInside) {
  const std::string root = ws_->root();
  struct Case {
    std::string path;
    std::string want;  // empty: refused
  } cases[] = {
      {root + "/src/a.txt", root + "/src/a.txt"},
      {"src/a.txt", root + "/src/a.txt"},
      {root + "/new/deeper/file.txt", root + "/new/deeper/file.txt"},
      {root + "/src/../src/a.txt", root + "/src/a.txt"},
      {root + "/alias", root + "/src/a.txt"},
      {root + "/../outside/secret", ""},
      {root + "/out/secret", ""},
      {root + "/out/not-yet", ""},
      {root + "/new/../../outside/x", ""},
      {"/etc/passwd", ""},
      {root + "-sibling/x", ""},
  };
  // "/new/../../outside/x" climbs from new to the root and from there to its parent, so it ends
  // outside. "-sibling/x" has the root as a text prefix but does not lie beneath it, so comparing
  // prefixes without the separator would let it through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ws_->resolve(c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().text, c.path + " is outside the workspace");
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(Workspace, ReadsLinesFromALineOn) {
  struct Case {
    std::optional<std::int64_t> line, limit;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, "one\ntwo\nthree\n"},
      {2, std::nullopt, "two\nthree\n"},
      {2, 1, "two\n"},
      {std::nullopt, 2, "one\ntwo\n"},
      {9, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line.value_or(-1) << "/" << c.limit.value_or(-1));
    auto got = ws_->read("src/a.txt", c.line, c.limit);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_TRUE(ws_->read("missing.txt", std::nullopt, std::nullopt).error().is(ENOENT));
}

// The mode 0640 is set by hand so that a replacement file created with default permissions would
// show up in the comparison.
TEST_F(Workspace, WriteReplacesAtomicallyKeepingTheMode) {
  const fs::path a = base_ / "ws" / "src" / "a.txt";
  ::chmod(a.c_str(), 0640);
  auto w = ws_->write(ws_->root() + "/src/a.txt", "new\n");
  ASSERT_TRUE(w) << w.error().text;
  EXPECT_EQ(w->oldText, "one\ntwo\nthree\n");
  EXPECT_FALSE(w->created);
  EXPECT_EQ(read(a), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through a symbolic link inside the workspace the target changes and the link stays.
  ASSERT_TRUE(ws_->write(ws_->root() + "/alias", "via link\n"));
  EXPECT_TRUE(fs::is_symlink(base_ / "ws" / "alias"));
  EXPECT_EQ(read(a), "via link\n");
  // A new file in new folders.
  auto created = ws_->write(ws_->root() + "/n/m/file.txt", "x");
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(created->created);
  EXPECT_EQ(read(base_ / "ws" / "n" / "m" / "file.txt"), "x");
  // Refused writes leave nothing behind.
  EXPECT_FALSE(ws_->write(ws_->root() + "/out/secret", "pwned"));
  EXPECT_EQ(read(base_ / "outside" / "secret"), "s\n");
  // The iterator does not descend through links to folders, but starting at base_ it visits the
  // outside folder directly.
  for (const auto& e : fs::recursive_directory_iterator(base_))
    EXPECT_EQ(e.path().filename().string().find(".korvane-acp-"), std::string::npos) << e.path();
}

namespace {

// Polls the terminals until `done` holds.
template <typename Done>
void pollUntil(acp::Terminals& terms, Done done) {
  // The deadline turns a hung terminal into a failure instead of a hung test run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Built afresh each round, because the set of descriptors shrinks as streams close. The
    // condition sees this list before the wait, and the 100 ms timeout makes it be asked again
    // even when no descriptor wakes the poll.
    std::vector<pollfd> fds;
    std::vector<std::string> owners;
    terms.addPollFds(fds, owners);
    if (done(fds)) return;
    ::poll(fds.data(), fds.size(), 100);
    terms.handle(fds, 0, owners);
  }
  FAIL() << "the terminal did not get there";
}

// Until `id` has ended and its output is drained.
void runToEnd(acp::Terminals& terms, const std::string& id) {
  // An exit alone is not enough: output may still sit in a pipe, so the descriptors must be gone
  // as well.
  pollUntil(terms, [&](const std::vector<pollfd>& fds) { return terms.exitOf(id) && fds.empty(); });
}

}  // namespace

TEST_F(Workspace, TerminalOutputIsBoundedAtACharacterBoundary) {
  acp::Terminals terms;
  // "%.0s" consumes one number from seq and prints nothing, so the three-byte "aé" appears 100
  // times; the "é" on stderr makes 302 bytes in all, far over the limit of 10.
  auto id = terms.create(Json{{"command", "sh"},
                              {"args", {"-c", "printf 'aé%.0s' $(seq 1 100); printf 'é' >&2; exit 4"}},
                              {"outputByteLimit", 10}},
                         *ws_);
  ASSERT_TRUE(id) << id.error().text;
  runToEnd(terms, *id);
  const auto out = terms.output(*id);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["output"], "éaéaéé");  // 10 bytes would start inside an "é": 9 are kept
  EXPECT_EQ((*out)["truncated"], true);
  EXPECT_EQ((*out)["exitStatus"]["exitCode"], 4);
  EXPECT_TRUE(terms.release(*id));
  EXPECT_FALSE(terms.known(*id));
}

TEST_F(Workspace, TerminalsRunInsideAndCanBeKilled) {
  acp::Terminals terms;
  auto outside = terms.create(Json{{"command", "true"}, {"cwd", base_.string() + "/outside"}}, *ws_);
  ASSERT_FALSE(outside);
  auto id = terms.create(Json{{"command", "sh"}, {"args", {"-c", "pwd; sleep 30"}}, {"cwd", "src"}}, *ws_);
  ASSERT_TRUE(id) << id.error().text;
  // Waiting for pwd's line proves that the shell is up before it is killed.
  pollUntil(terms, [&](const std::vector<pollfd>&) { return (*terms.output(*id))["output"] != ""; });
  // The sleep of 30 seconds outlasts the 20 seconds of pollUntil, so the end seen below has to
  // come from the kill.
  EXPECT_FALSE(terms.exitOf(*id));
  EXPECT_TRUE(terms.kill(*id));
  runToEnd(terms, *id);
  // Asked to end first (SIGKILL only follows for what outlasts the grace).
  EXPECT_EQ(terms.exitOf(*id)->signal, "SIGTERM");
  // The relative "src" was taken from the workspace root, and output gathered before the kill can
  // still be read after the exit.
  EXPECT_EQ((*terms.output(*id))["output"], ws_->root() + "/src\n");
}
