/*
 * Checks the prompt history, a file with one JSON object a line that is read leniently, appended
 * to, and cut back to its newest prompts once it grows past a limit. Most tests write or append to
 * a file in a temporary folder and read it back with readHistory, which reports the prompts kept,
 * the lines found and the lines skipped. Two tests fork real processes that share one file, to
 * check appends and compactions against each other. The last ones cover where the file lives and
 * how a setting turns history off.
 */
#include "core/history_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/lock.h"
#include "ui/base/settings.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it on scope exit, also when an ASSERT returns
// early. The removal takes an error_code so that a failure cannot throw from the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-history-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller reads it. Opening truncates, which lets a table of cases reuse one path.
void spill(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The range is half open: numbered(250, 450) gives the 200 prompts p250 to p449.
std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("p" + std::to_string(i));
  return out;
}

TEST(HistoryFile, ReadsWhatItCanAndCountsTheRest) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;
    std::size_t skipped;
  };
  // In the garbage case six lines are skipped: the non-JSON text, the array, the object without
  // "text", the number, the empty prompt and the torn end. Blank lines and repeated prompts do not
  // count as skipped.
  const Case cases[] = {
      {"plain", "{\"text\":\"a\"}\n{\"text\":\"b\"}\n", {"a", "b"}, 0},
      {"last line without a break", "{\"text\":\"a\"}\n{\"text\":\"b\"}", {"a", "b"}, 0},
      {"multi-line prompt stays whole", "{\"text\":\"one\\ntwo\"}\n", {"one\ntwo"}, 0},
      {"garbage, wrong shapes and a torn line are skipped",
       "{\"text\":\"a\"}\nnot "
       "json\n[1]\n{\"txt\":\"x\"}\n{\"text\":3}\n{\"text\":\"\"}\n{\"text\":\"b\"}\n{\"te",
       {"a", "b"},
       6},
      {"blank lines are not counted", "\n  \n{\"text\":\"a\"}\n\n", {"a"}, 0},
      {"equal prompts in a row count once",
       "{\"text\":\"a\"}\n{\"text\":\"a\"}\n{\"text\":\"b\"}\n{\"text\":\"a\"}\n",
       {"a", "b", "a"},
       0},
      {"invalid UTF-8 inside a line", "{\"text\":\"\xff\"}\n{\"text\":\"ok\"}\n", {"ok"}, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path / "h.jsonl";
    spill(path, c.file);
    auto got = core::readHistory(path.string());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->prompts, c.want);
    EXPECT_EQ(got->skipped, c.skipped);
  }
}

// A file that does not exist yet is a normal first start, not a failure; a path that exists but
// cannot be read as a file must be reported.
TEST(HistoryFile, MissingFileIsEmptyAndAFolderIsAnError) {
  TempDir dir;
  auto none = core::readHistory((dir.path / "absent.jsonl").string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->prompts.empty());
  EXPECT_FALSE(core::readHistory(dir.path.string()));
}

TEST(HistoryFile, RoundTripsAwkwardTextAndCreatesPrivateFiles) {
  TempDir dir;
  const auto path = dir.path / "state" / "korvane" / "history" / "w.jsonl";
  core::HistoryFile f(path.string());
  const std::vector<std::string> prompts = {"line one\nline two", "quote \" back\\slash", "tab\tand \x1b[31m",
                                            "é — ⚡"};
  for (const auto& p : prompts) ASSERT_TRUE(f.append(p));
  auto got = core::readHistory(path.string());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->prompts, prompts);
  // One line per prompt, although the first prompt holds a line break: it has to be escaped, or
  // one prompt would become two broken lines.
  EXPECT_EQ(got->lines, prompts.size());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HistoryFile, KeepsTheNewest200AndCompactsWhenItGrows) {
  TempDir dir;
  const auto path = dir.path / "h.jsonl";
  std::string lines;
  for (const auto& p : numbered(0, 450)) lines += core::encodeHistoryLine(p);
  spill(path, lines);
  core::HistoryFile f(path.string());
  auto got = f.load();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->prompts, numbered(250, 450));
  // Loading a file past the limit rewrote it to its newest prompts.
  auto after = core::readHistory(path.string());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->lines, core::kHistoryKeep);
  // The file holds 200 lines here, and 201 appends, p450 to p650, take it to 401, one past the
  // limit of 400. The last append is thus the one that compacts; compacting already at 400 would
  // leave 201 lines.
  for (const auto& p :
       numbered(450, 450 + static_cast<int>(core::kHistoryCompactAt - core::kHistoryKeep) + 1))
    ASSERT_TRUE(f.append(p));
  after = core::readHistory(path.string());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->lines, core::kHistoryKeep);
  EXPECT_EQ(after->prompts.back(), "p650");
}

// Surfaces appending at once lose no line and tear none.
TEST(HistoryFile, ConcurrentWritersInterleaveWholeLines) {
  TempDir dir;
  const auto path = dir.path / "h.jsonl";
  constexpr int kWriters = 3, kEach = 120;  // fewer than a compaction needs
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would run the rest of the test twice, and
    // TempDir's destructor would delete the folder the others still use. It reports failure by
    // exit status, since its gtest failures would not reach the parent.
    if (pid == 0) {
      core::HistoryFile f(path.string());
      const std::string pad(3000, 'x');  // past PIPE_BUF, as a long prompt would be
      for (int i = 0; i < kEach; ++i)
        if (!f.append("w" + std::to_string(w) + "-" + std::to_string(i) + pad)) ::_exit(1);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto got = core::readHistory(path.string());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->skipped, 0u);
  // All 360 lines are counted, though only the newest 200 come back as prompts.
  EXPECT_EQ(got->lines, static_cast<std::size_t>(kWriters * kEach));
  // The newest 200 are read; each writer's appear in its own order.
  std::map<char, int> last;
  for (const auto& p : got->prompts) {
    const char w = p[1];
    // For "w1-37xxx", p[1] is the writer and stoi reads 37, stopping at the padding.
    const int i = std::stoi(p.substr(3));
    // Without this check last[w] would start at 0, and a writer whose first prompt seen is number
    // 0 would fail.
    if (last.contains(w)) {
      EXPECT_GT(i, last[w]) << p.substr(0, 10);
    }
    last[w] = i;
  }
}

// A compaction racing appends of another surface keeps every line written after it.
TEST(HistoryFile, CompactionRacingAppendsLosesNothingNewer) {
  TempDir dir;
  const auto path = dir.path / "h.jsonl";
  std::string lines;
  for (const auto& p : numbered(0, 390)) lines += core::encodeHistoryLine(p);
  spill(path, lines);
  std::vector<pid_t> kids;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      core::HistoryFile f(path.string());
      // Loading first lets the child's count start from the 390 lines on disk, so about eleven
      // appends pass the limit of 400.
      if (!f.load()) ::_exit(1);
      // Each pushes its own count past the limit, so both compact while the other appends.
      for (int i = 0; i < 40; ++i)
        if (!f.append("w" + std::to_string(w) + "-" + std::to_string(i))) ::_exit(1);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto got = core::readHistory(path.string());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->skipped, 0u);
  // The two children add 80 prompts in all, fewer than the 200 kept, so the last of each must
  // survive however they interleave. Which older prompts remain depends on timing and is not
  // checked.
  for (const char* want : {"w0-39", "w1-39"})
    EXPECT_NE(std::find(got->prompts.begin(), got->prompts.end(), want), got->prompts.end()) << want;
}

TEST(HistoryFile, PathsFollowTheStateHomeAndTheLockName) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"state home wins", "/s", "/h", "/s/korvane/history"},
      {"relative state home is ignored", "rel", "/h", "/h/.local/state/korvane/history"},
      {"unset state home", "", "/h/", "/h/.local/state/korvane/history"},
      {"nothing known", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::historyDir(c.xdg, c.home), c.want);
  }
  // The file is named by the workspace's lock name, so history and lock agree on what counts as
  // the same workspace.
  EXPECT_EQ(core::historyFilePath("/s", "/home/u/a/app"),
            "/s/" + core::workspaceLockName("/home/u/a/app") + ".jsonl");
}

TEST(HistoryFile, ALinkedWorkspaceSharesItsHistoryWithTheFolder) {
  TempDir t;
  fs::create_directory(t.path / "app");
  fs::create_directory_symlink(t.path / "app", t.path / "link");
  const std::string real = (t.path / "app").string();
  EXPECT_EQ(core::historyFilePath("/s", (t.path / "link").string()), core::historyFilePath("/s", real));
  EXPECT_EQ(core::historyFilePath("/s", real), "/s/" + core::workspaceLockName(real) + ".jsonl");
}

TEST(HistoryFile, SettingsTurnItOff) {
  std::map<std::string, std::string> env{{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}};
  // The lambda reads env by reference, so the second readSettings sees the added variable; an
  // unset name reads as an empty string.
  auto get = [&](const char* n) { return env.contains(n) ? env[n] : std::string(); };
  EXPECT_EQ(ui::readSettings(get).historyDir, "/s/korvane/history");
  env["KORVANE_HISTORY"] = " OFF ";
  // The value is matched without regard to case or surrounding blanks, and an empty folder name
  // stands for no history.
  EXPECT_EQ(ui::readSettings(get).historyDir, "");
}

}  // namespace
