/*
 * Checks fuzzy path matching, the ranking of matches, and the collecting of workspace paths by
 * walking folders or asking git. A ranker is given the path vector by pointer in reset before rank
 * is called, and its results carry indexes into that vector, so each test keeps the vector alive
 * and unchanged while it ranks. The file list tests build a real temporary tree, collect the
 * lists, delete the tree and only then compare what they hold in memory.
 */
#include "ui/mention/fuzzy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/file_list.h"

namespace {

// Smart case hangs on the query alone: one with no capitals matches either case, while a capital
// makes it exact, so "README" misses "readme.md". An empty query still gives a match, not an empty
// optional.
TEST(Fuzzy, SubsequenceAndSmartCase) {
  struct Case {
    const char* name;
    const char* path;
    const char* query;
    bool matches;
  };
  const Case cases[] = {
      {"in order", "src/core/process.cpp", "scp", true},
      {"out of order", "src/core/process.cpp", "cppsrc", false},
      {"lower case ignores case", "README.md", "readme", true},
      {"upper case is exact", "readme.md", "README", false},
      {"upper case exact hit", "docs/README.md", "RM", true},
      {"empty query", "anything", "", true},
      {"longer than the path", "ab", "abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::fuzzyMatch(c.path, c.query).has_value(), c.matches);
  }
}

TEST(Fuzzy, PositionsPreferTheFileName) {
  auto m = ui::fuzzyMatch("src/main/domain/main.cpp", "main");
  ASSERT_TRUE(m);
  // "main" occurs at offsets 4, 11 and 16 of this path; taking the first hit from the left would
  // give 4 to 7.
  EXPECT_EQ(m->positions, (std::vector<std::uint32_t>{16, 17, 18, 19}));
}

// Which of two paths ranks first for a query.
TEST(Fuzzy, RankingRewardsStartsAndRuns) {
  struct Case {
    const char* name;
    const char* query;
    const char* better;
    const char* worse;
  };
  const Case cases[] = {
      {"file name start over the middle of a word", "view", "src/ui/view.cpp", "src/overview/a.cpp"},
      {"consecutive over scattered", "proc", "core/process.h", "src/pr/o/c.h"},
      {"segment start over inside", "tui", "src/tui/x.h", "src/gitui/x.h"},
      {"ties go to the shorter path", "a", "b/a.txt", "b/a.txtx"},
      {"word starts count", "fl", "file_list.cpp", "afxlz.cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The worse path goes in first, so a ranker that merely kept the input order would fail each
    // case.
    std::vector<std::string> paths{c.worse, c.better};
    ui::FuzzyRanker r;
    r.reset(&paths);
    auto got = r.rank(c.query, 50);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(paths[got[0].index], c.better);
  }
}

// Typing narrows from the previous candidates; deleting widens: the same as a fresh ranking.
TEST(Fuzzy, NarrowingAgreesWithAFreshRanking) {
  // Six of the seven paths contain an "a" in some case, yet rank is asked for only three.
  // Narrowing from "a" to "ab" must therefore start from all six matches, not from the three
  // returned.
  std::vector<std::string> paths{"src/a.cpp", "src/ab.cpp", "lib/abc.h", "ABC.md",
                                 "x/y/z",     "bca",        "src/aBc.h"};
  ui::FuzzyRanker typed;
  typed.reset(&paths);
  // Kept queries are gone back to ("ab" after "abc"), and an exact query extends a folded one.
  for (const char* q : {"a", "ab", "abc", "ab", "A", "AB", "b", "", "a", "aB", "aBc", "aB", "a", "ax"}) {
    SCOPED_TRACE(q);
    ui::FuzzyRanker fresh;
    fresh.reset(&paths);
    auto a = typed.rank(q, 3), b = fresh.rank(q, 3);
    // The sizes must agree before the loop, which indexes both results by the length of the first.
    // Both may be empty, as for "ax", which no path matches.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].index, b[i].index);
      EXPECT_EQ(a[i].score, b[i].score);
    }
  }
}

TEST(FileList, WalkSkipsHiddenAndBuildFolders) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "korvane-files-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so it needs the string's own writable
  // buffer.
  const fs::path root = ::mkdtemp(tmpl.data());
  for (const char* f : {"a.txt", "src/b.cpp", "src/deep/c.h", ".git/config", "node_modules/x/y.js",
                        "build/out.o", "sub/target/t", ".hidden/h", "with space/d e.md", ".env"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "x";
  }
  auto got = core::walkWorkspace(root.string());
  // The tree goes before the first assertion, because a failing ASSERT returns at once and would
  // leave it behind.
  fs::remove_all(root);
  ASSERT_TRUE(got);
  auto paths = got->paths;
  std::sort(paths.begin(), paths.end());
  // Folders end in a slash. Hidden folders are left out but the hidden file .env is kept, and
  // "sub/" stays although its only content, the target folder, is skipped.
  EXPECT_EQ(paths, (std::vector<std::string>{".env", "a.txt", "src/", "src/b.cpp", "src/deep/",
                                             "src/deep/c.h", "sub/", "with space/", "with space/d e.md"}));
}

// git's list comes in two halves, tracked then untracked (ignored files left out); together
// they are the one list, each folder once.
TEST(FileList, GitHalvesMergeIntoTheWholeList) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "korvane-git-files-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const std::string q = "'" + root.string() + "'";
  for (const char* f : {"src/a.cpp", "src/deep/b.h", ".gitignore"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << (std::string(f) == ".gitignore" ? "*.o\n" : "x");
  }
  // Adding to the index is enough to make files tracked; no commit is needed, so the test does not
  // depend on a configured git identity.
  const std::string setup = "git -C " + q + " init -q && git -C " + q + " add -A";
  if (std::system((setup + " 2>/dev/null").c_str()) != 0) {
    fs::remove_all(root);
    GTEST_SKIP() << "no git";
  }
  // Written after the add, so none of these is tracked; src/x.o also matches the *.o pattern in
  // .gitignore and must appear in no list.
  for (const char* f : {"src/new.cpp", "src/deep/more/c.h", "src/x.o", "top.md"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "x";
  }
  auto tracked = core::listGitFiles(root.string(), core::GitFiles::Tracked, std::chrono::seconds(10));
  auto untracked = core::listGitFiles(root.string(), core::GitFiles::Untracked, std::chrono::seconds(10));
  auto whole = core::listWorkspaceFiles(root.string(), std::chrono::seconds(10));
  fs::remove_all(root);
  ASSERT_TRUE(tracked && untracked && whole);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(tracked->paths),
            (std::vector<std::string>{".gitignore", "src/", "src/a.cpp", "src/deep/", "src/deep/b.h"}));
  const core::FileList merged = core::mergeFileLists(*tracked, std::move(*untracked));
  EXPECT_EQ(sorted(merged.paths), sorted(whole->paths));
  EXPECT_EQ(sorted(merged.paths),
            (std::vector<std::string>{".gitignore", "src/", "src/a.cpp", "src/deep/", "src/deep/b.h",
                                      "src/deep/more/", "src/deep/more/c.h", "src/new.cpp", "top.md"}));
  // Only files count here: nine paths less the folders src/, src/deep/ and src/deep/more/ leaves
  // six.
  EXPECT_EQ(merged.files, 6u);
}

}  // namespace
