#pragma once
// What the demo agent talks about: list rows, a few imaginary code bases to "work" on, and the
// replies it streams. Everything is a pure function of its arguments, so runs are repeatable.
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo {

struct Route {
  std::string id, label, detail;
};
const std::vector<Route>& routes();
std::string routeLabel(const std::string& id);  // the id itself when unknown

const std::vector<std::string>& commandNames();
// What the ready frame declares; with `markdown`, also that replies are written in Markdown.
const std::vector<std::string>& capabilities(bool markdown);

// The rows of a "list" frame for `what`; an empty array for a list this runtime does not know.
nlohmann::json listItems(const std::string& what, const std::string& route, const std::string& mode,
                         const std::string& session);

// One imaginary piece of work: the file it touches, what it reads, the patch it proposes.
struct Job {
  std::string file;
  std::string testFile;
  std::string testCommand;
  std::vector<std::string> listing;  // list_files output
  std::vector<std::string> source;   // read_file output
  std::vector<std::string> matches;  // search output
  std::string pattern;
  std::string diff;
  int testsPassed = 0;
};
Job pickJob(std::mt19937& rng);

std::vector<std::string> planSteps(const Job& job);
// The reply, already cut into the token texts to stream.
// With `markdown`, the reply is a Markdown document using every element the surface draws.
std::vector<std::string> replyTokens(const std::string& prompt, const Job& job, bool patched, bool markdown);
// Text cut into token texts: each keeps the blank or line breaks after it, as model tokens do.
std::vector<std::string> tokensOf(const std::string& reply);
// First `chars` characters of a one-line version of `text`, with "…" when cut.
std::string clip(const std::string& text, std::size_t chars);

}  // namespace demo
