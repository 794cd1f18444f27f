/*
 * Supplies the fixed rows, sample jobs and reply texts of the demo. pickJob draws one Job from the
 * caller's generator, and planSteps and replyTokens then take that Job, so passing the same one to
 * both keeps the plan and the reply on the same file, pattern and test command. A reply is first
 * built as one string, with the prompt shortened by clip, and then cut up by tokensOf. The route,
 * command and capability tables are local statics handed out by reference, while jobs, rows and
 * tokens are returned by value.
 */
#include "content.h"

#include <sstream>

namespace demo {

const std::vector<Route>& routes() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<Route> kR = {
      {"swift", "korvane/swift", "fast replies, 128k context"},
      {"deep", "korvane/deep", "slower, plans more carefully"},
      {"local", "local/coder-7b", "runs on this machine"},
  };
  return kR;
}

// Accepts either form of a route: "deep" and "korvane/deep" both give "korvane/deep". An unknown
// name comes back unchanged, so the result is not proof that the route exists.
std::string routeLabel(const std::string& id) {
  for (const Route& r : routes())
    if (r.id == id || r.label == id) return r.label;
  return id;
}

const std::vector<std::string>& commandNames() {
  static const std::vector<std::string> kC = {"/model", "/mode",  "/resume", "/sessions", "/status",
                                              "/help",  "/clear", "/retry",  "/exit"};
  return kC;
}

// Both lists exist as separate statics because the function returns a reference; adding "markdown"
// to a shared list would change what earlier callers see. A new capability that applies in both
// modes has to go into both.
const std::vector<std::string>& capabilities(bool markdown) {
  static const std::vector<std::string> kC = {"tools", "approval", "clarify", "diff", "subagents"};
  static const std::vector<std::string> kMarkdown = {"tools", "approval",  "clarify",
                                                     "diff",  "subagents", "markdown"};
  return markdown ? kMarkdown : kC;
}

nlohmann::json listItems(const std::string& what, const std::string& route, const std::string& mode,
                         const std::string& session) {
  using nlohmann::json;
  // Starts as an explicit array so that an unknown list name yields [] and not null.
  json items = json::array();
  // Builds one row and appends it to items. The strings are taken by value and moved into the
  // JSON, and the two defaulted arguments cover the common row: enabled, with no time of last
  // change.
  auto row = [&](std::string id, std::string label, std::string detail, bool active, bool enabled = true,
                 std::string updated = "") {
    json item = {{"id", std::move(id)},
                 {"label", std::move(label)},
                 {"detail", std::move(detail)},
                 {"active", active},
                 {"enabled", enabled}};
    // The key is left out altogether when there is no time, so a reader of the row must treat
    // "updated" as optional.
    if (!updated.empty()) item["updated"] = std::move(updated);
    items.push_back(std::move(item));
  };
  if (what == "models") {
    // The active row is found by label, not by id: a route of "korvane/swift" marks the "swift"
    // row, while a bare "swift" would mark none. routeLabel turns an id into the form needed here.
    for (const Route& r : routes()) row(r.id, r.label, r.detail, r.label == route);
  } else if (what == "sessions") {
    // The session ids are written twice in each row, once as the id and once in the comparison,
    // and both must change together. A session that matches none of them leaves every row
    // inactive.
    row("s-0412", "Fix flaky login test", "14 turns · 3 files", session == "s-0412", true,
        "2026-12-15 08:41");
    row("s-0409", "Add rate limiting to the API", "31 turns · 9 files", session == "s-0409", true,
        "2026-12-14 17:05");
    row("s-0397", "Explain the billing module", "6 turns", session == "s-0397", true, "2026-12-12 10:22");
    row("s-0388", "Migrate settings to TOML", "22 turns · 5 files", session == "s-0388", true,
        "2026-12-09 15:48");
  } else if (what == "modes") {
    row("build", "build", "plan, edit and test", mode == "build");
    row("plan", "plan", "propose a plan, change nothing", mode == "plan");
    row("review", "review", "read the diff and comment", mode == "review");
    row("explain", "explain", "answer questions about the code", mode == "explain");
  } else if (what == "tools") {
    row("list_files", "list_files", "list a folder", false);
    row("read_file", "read_file", "read a file", false);
    row("search", "search", "search the workspace", false);
    row("apply_patch", "apply_patch", "change files (asks first)", false);
    row("shell", "shell", "run a command in the workspace", false);
    // The second false disables the row: it is still listed, but with "enabled" set to false.
    row("web_fetch", "web_fetch", "fetch a page", false, false);
  } else if (what == "commands") {
    for (const std::string& c : commandNames()) row(c, c, "", false);
  }
  return items;
}

// Fills in all three jobs on each call and returns a copy of one. The choice advances the caller's
// generator, so the sequence of jobs depends on the seed and on how many draws came before.
Job pickJob(std::mt19937& rng) {
  std::vector<Job> jobs(3);
  jobs[0].file = "src/app/auth.py";
  jobs[0].testFile = "tests/test_auth.py";
  jobs[0].pattern = "token_expired";
  jobs[0].listing = {"src/app/__init__.py", "src/app/auth.py",    "src/app/routes.py",
                     "src/app/models.py",   "tests/test_auth.py", "tests/test_routes.py"};
  jobs[0].source = {"  1  import time",
                    "  2  from .models import Session",
                    "  3",
                    "  4  def token_expired(session):",
                    "  5      # TODO: compare in UTC",
                    "  6      return session.expires < time.localtime()",
                    "  7",
                    "  8  def refresh(session):",
                    "  9      session.expires = time.time() + 3600"};
  jobs[0].matches = {
      "src/app/auth.py:4:def token_expired(session):", "src/app/routes.py:31:    if token_expired(session):",
      "tests/test_auth.py:12:def test_token_expired_after_an_hour():"};
  jobs[0].diff =
      "--- a/src/app/auth.py\n+++ b/src/app/auth.py\n@@ -3,5 +3,5 @@\n \n def token_expired(session):\n"
      "-    # TODO: compare in UTC\n-    return session.expires < time.localtime()\n"
      "+    # Expiry times are stored as epoch seconds.\n+    return session.expires < time.time()\n \n";
  jobs[0].testsPassed = 7;

  jobs[1].file = "src/cli/config.go";
  jobs[1].testFile = "src/cli/config_test.go";
  jobs[1].pattern = "LoadConfig";
  jobs[1].listing = {"src/cli/main.go", "src/cli/config.go", "src/cli/config_test.go", "src/cli/flags.go",
                     "go.mod"};
  jobs[1].source = {" 18  func LoadConfig(path string) (*Config, error) {",
                    " 19  \tdata, err := os.ReadFile(path)",
                    " 20  \tif err != nil {",
                    " 21  \t\treturn nil, nil",
                    " 22  \t}",
                    " 23  \tvar c Config",
                    " 24  \treturn &c, json.Unmarshal(data, &c)",
                    " 25  }"};
  jobs[1].matches = {"src/cli/config.go:18:func LoadConfig(path string) (*Config, error) {",
                     "src/cli/main.go:40:\tcfg, err := LoadConfig(*configPath)"};
  jobs[1].diff =
      "--- a/src/cli/config.go\n+++ b/src/cli/config.go\n@@ -18,7 +18,7 @@\n func LoadConfig(path string) "
      "(*Config, error) {\n"
      " \tdata, err := os.ReadFile(path)\n \tif err != nil {\n-\t\treturn nil, nil\n"
      "+\t\treturn nil, fmt.Errorf(\"read config: %w\", err)\n \t}\n \tvar c Config\n";
  jobs[1].testsPassed = 12;

  jobs[2].file = "web/src/cart.ts";
  jobs[2].testFile = "web/src/cart.test.ts";
  jobs[2].pattern = "total";
  jobs[2].listing = {"web/src/cart.ts", "web/src/cart.test.ts", "web/src/api.ts", "web/package.json"};
  jobs[2].source = {" 9  export function total(items: Item[]): number {",
                    "10    return items.reduce((sum, i) => sum + i.price, 0);", "11  }"};
  jobs[2].matches = {"web/src/cart.ts:9:export function total(items: Item[]): number {",
                     "web/src/checkout.ts:22:  const amount = total(cart.items);"};
  jobs[2].diff =
      "--- a/web/src/cart.ts\n+++ b/web/src/cart.ts\n@@ -9,3 +9,3 @@\n export function total(items: Item[]): "
      "number {\n"
      "-  return items.reduce((sum, i) => sum + i.price, 0);\n"
      "+  return items.reduce((sum, i) => sum + i.price * i.quantity, 0);\n }\n";
  jobs[2].testsPassed = 5;

  // Runs after the file names are set, since the command follows from the suffix of file. The Go
  // command names a package path and not testFile, so a Go job in another folder would need its
  // own command.
  for (Job& j : jobs) {
    if (j.file.ends_with(".py"))
      j.testCommand = "pytest -q " + j.testFile;
    else if (j.file.ends_with(".go"))
      j.testCommand = "go test ./src/cli/...";
    else
      j.testCommand = "npx vitest run " + j.testFile;
  }
  // Both bounds are inclusive, hence size() - 1: with three jobs the index is 0, 1 or 2.
  std::uniform_int_distribution<std::size_t> pick(0, jobs.size() - 1);
  return jobs[pick(rng)];
}

std::vector<std::string> planSteps(const Job& job) {
  return {"Map the code around " + job.pattern, "Read " + job.file, "Patch " + job.file + " (asks first)",
          "Run " + job.testCommand};
}

// Counts UTF-8 code points, not bytes, so "é" in its two-byte form counts once. Line breaks and
// tabs each become one blank first; "a\nbcd" with a limit of 3 gives "a b…". The mark comes on top
// of the limit, and text of exactly the limit is returned without it.
std::string clip(const std::string& text, std::size_t chars) {
  std::string one;
  for (char c : text) one.push_back(c == '\n' || c == '\t' || c == '\r' ? ' ' : c);
  std::size_t count = 0, i = 0;
  for (; i < one.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so only the first byte of a
    // character is counted.
    if ((static_cast<unsigned char>(one[i]) & 0xC0) != 0x80) {
      // Checked at the start of the next character, so the cut falls between characters and
      // happens only when there is more text to drop.
      if (count == chars) return one.substr(0, i) + "…";
      ++count;
    }
  }
  return one;
}

namespace {

// The reply as a Markdown document with every element the surface draws.
std::string markdownReply(const std::string& prompt, const Job& job, bool patched) {
  // clip also flattens the prompt to one line; a blank line inside it would end the paragraph in
  // the middle of the emphasis.
  std::string r =
      "## What I found\n\nI looked at *\"" + clip(prompt, 48) + "\"* against `" + job.file + "`. ";
  if (patched) {
    r += "The problem was in `" + job.pattern + "`: the patch above fixes it, and **" + job.testCommand +
         "** now passes (" + std::to_string(job.testsPassed) +
         " tests). ~~A workaround~~ No workaround is needed.\n\n";
  } else {
    r += "I found the cause in `" + job.pattern +
         "`, but the change was **not approved**, so the workspace " + "is ~~patched~~ unchanged.\n\n";
  }
  // From here on the text is the same for all jobs except for the file, pattern and test file, and
  // the two words that depend on patched. The code block and the times are fixed samples, not
  // results of a run.
  r += "### The fix\n\n"
       "```cpp\n"
       "// " +
       job.file +
       "\n"
       "if (session.expired() && !session.renewing()) {\n"
       "  return Error{\"session expired\"};  // the caller retries once\n"
       "}\n"
       "```\n\n"
       "1. Read the failing test\n"
       "2. Found the cause in `" +
       job.pattern +
       "`\n"
       "   - checked every caller\n"
       "   - left the public API as it was\n"
       "3. Re-ran the tests\n\n"
       "- [x] fix " +
       std::string(patched ? "applied" : "proposed") +
       "\n"
       "- [ ] regression test in " +
       job.testFile +
       "\n\n"
       "> The workspace keeps every other change you made.\n\n"
       "| Step | Result | Time |\n"
       "|:-----|:------:|-----:|\n"
       "| tests | " +
       std::string(patched ? "passed" : "skipped") +
       " | 1.2 s |\n"
       "| lint | clean | 0.4 s |\n\n"
       "---\n\n"
       "See [the guide](https://commonmark.org/help/) or https://example.com/docs for more.";
  return r;
}

}  // namespace

// patched must match what happened to the approval in the turn, because the text either refers to
// "the patch above" or says that the workspace is unchanged.
std::vector<std::string> replyTokens(const std::string& prompt, const Job& job, bool patched, bool markdown) {
  if (markdown) return tokensOf(markdownReply(prompt, job, patched));
  std::string reply = "I looked at \"" + clip(prompt, 48) + "\" against the code in " + job.file + ". ";
  if (patched) {
    reply += "The problem was in " + job.pattern + ": the patch above fixes it, and " + job.testCommand +
             " now passes (" + std::to_string(job.testsPassed) + " tests).\n\nNext, you may want to " +
             "add a regression test in " + job.testFile + " so this cannot come back.";
  } else {
    reply += "I found the cause in " + job.pattern + ", but the change was not approved, so the workspace " +
             "is unchanged.\n\nApprove the patch next time, or tell me how you would like it done instead.";
  }
  return tokensOf(reply);
}

// Joining the tokens gives back the reply byte for byte. "a b\n\nc" becomes "a ", "b\n\n" and "c";
// a second blank in a row becomes a token of its own.
std::vector<std::string> tokensOf(const std::string& reply) {
  std::vector<std::string> tokens;
  // Keep the blank after each word, as model tokens do; newlines stay inside their token.
  std::size_t start = 0;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == ' ' || reply[i] == '\n') {
      std::size_t end = i + 1;
      while (end < reply.size() && reply[end] == '\n') ++end;
      tokens.push_back(reply.substr(start, end - start));
      start = end;
      // The loop's own ++i then lands on end, the first character of the next token.
      i = end - 1;
    }
  }
  // The last word has no blank after it, so the loop has not stored it. An empty reply gives no
  // tokens.
  if (start < reply.size()) tokens.push_back(reply.substr(start));
  return tokens;
}

}  // namespace demo
