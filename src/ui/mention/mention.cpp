// `@` file mentions: the word at the cursor starting with "@" opens a list of the workspace's
// files, filtered as it is typed; Tab or Enter put the chosen path in place of the word.
#include <algorithm>

#include "tui/text.h"
#include "ui/mention/mention_list.h"

namespace ui {

namespace {

constexpr std::size_t kShown = 50;
// A listing older than this is made again (in the background) when "@" is typed.
constexpr auto kStaleAfter = std::chrono::seconds(30);
// git gets this long before the walk takes over.
constexpr auto kGitDeadline = std::chrono::milliseconds(3000);

bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string quoted(const std::string& path) {
  if (std::none_of(path.begin(), path.end(), [](char c) { return c == ' ' || c == '\t'; })) return path;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// In a git work tree, the tracked files (read from git's index) are shown while git walks the
// tree for the untracked ones; elsewhere, or when git fails, the walk's list.
MentionListing listFiles(const std::string& root) {
  // The tracked half, handed from the first step to the second (which starts after the first's
  // message was handled); both only read it.
  auto tracked = std::make_shared<std::shared_ptr<const core::FileList>>();
  auto first = [root, tracked] {
    MentionFilesMsg msg;
    if (auto git = core::listGitFiles(root, core::GitFiles::Tracked, kGitDeadline)) {
      *tracked = std::make_shared<const core::FileList>(std::move(*git));
      msg.files = *tracked;
      msg.partial = true;
    } else if (auto walk = core::walkWorkspace(root)) {
      msg.files = std::make_shared<const core::FileList>(std::move(*walk));
    } else {
      msg.err = walk.error();
    }
    return msg;
  };
  auto second = [root, tracked] {
    MentionFilesMsg msg;
    if (!*tracked) return msg;  // the first step gave the whole list
    if (auto untracked = core::listGitFiles(root, core::GitFiles::Untracked, kGitDeadline))
      msg.files =
          std::make_shared<const core::FileList>(core::mergeFileLists(**tracked, std::move(*untracked)));
    else if (auto walk = core::walkWorkspace(root))  // git gave up: as when it is missing
      msg.files = std::make_shared<const core::FileList>(std::move(*walk));
    return msg;
  };
  return MentionListing{std::move(first), std::move(second)};
}

}  // namespace

std::optional<std::string> MentionList::fragmentAtCursor() const {
  const std::string value = composer.input.value();
  // The cursor's line, up to the cursor (columns count code points).
  std::size_t start = 0;
  for (int l = 0; l < composer.input.line(); ++l) {
    start = value.find('\n', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  std::size_t end = start;
  for (std::size_t chars = 0; chars < composer.input.column() && end < value.size() && value[end] != '\n';
       ++chars)
    tui::decodeRune(value, end);
  std::size_t word = end;
  while (word > start && !blankChar(value[word - 1])) --word;
  if (word == end || value[word] != '@') return std::nullopt;
  return value.substr(word + 1, end - word - 1);
}

void MentionList::rank() {
  mention.results.clear();
  mention.selected = 0;
  if (!mention.files) return;
  mention.results = mention.ranker.rank(mention.fragment, kShown);
}

MentionWork MentionList::sync() {
  const int rowsBefore = rows();
  MentionWork work = follow();
  // The list takes rows from the stream: the pane is sized again when it opens, grows or shuts.
  if (rows() != rowsBefore) layout();
  return work;
}

MentionWork MentionList::follow() {
  const auto fragment = fragmentAtCursor();
  if (!fragment) {
    mention.open = false;
    mention.dismissed = false;
    return {};
  }
  if (mention.dismissed) return {};
  const bool opened = !mention.open;
  mention.open = true;
  if (opened || *fragment != mention.fragment) {
    mention.fragment = *fragment;
    rank();
  }
  const bool stale = !mention.files || now() - mention.listedAt > kStaleAfter;
  if (opened && stale && !mention.listing) {
    mention.listing = true;
    return {listFiles(workspace)};
  }
  return {};
}

void MentionList::adopt(MentionFilesMsg&& m) {
  mention.listing = m.partial;
  mention.listedAt = now();
  if (m.err) {
    mention.note = "Files could not be listed: " + m.err->text;
    return;
  }
  if (!m.files) return;
  mention.files = std::move(m.files);
  mention.ranker.reset(&mention.files->paths);
  mention.note = mention.files->capped ? "The listing stopped at 1,000,000 paths." : std::string();
  if (mention.open) rank();
  layout();
}

MentionWork MentionList::handleKey(const std::string& name) {
  const int n = static_cast<int>(mention.results.size());
  if (name == "esc") {
    mention.open = false;
    mention.dismissed = true;
    layout();
    return {};
  }
  if (name == "up" || name == "down") {
    if (n > 0) mention.selected = (mention.selected + (name == "up" ? n - 1 : 1)) % n;
    return {};
  }
  // Tab or Enter.
  if (n == 0) {
    if (name == "enter") {
      mention.open = false;
      return {std::nullopt, true};  // the prompt goes as it is
    }
    return {};
  }
  accept();
  return sync();
}

void MentionList::accept() {
  const std::string& path =
      mention.files->paths[mention.results[static_cast<std::size_t>(mention.selected)].index];
  const std::size_t typed = tui::charCount(mention.fragment) + 1;
  for (std::size_t i = 0; i < typed; ++i) composer.input.update(tui::KeyMsg{"backspace", ""});
  // A folder stays open for its contents; a file ends the word.
  const bool folder = path.ends_with('/');
  composer.input.insert("@" + quoted(path) + (folder ? "" : " "));
  noteMention(composer.attachments, path);
  mention.open = false;
  mention.dismissed = false;
}

}  // namespace ui
