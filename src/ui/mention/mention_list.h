#pragma once
// The `@` list at work: following the word at the composer's cursor, ranking, the listing of
// the workspace's files and the list's keys (mention.cpp), its drawing (mention_view.cpp).
// They change the list's state and, on accepting a path, the composer's text; the model hands
// them those parts and starts the work they return.
#include <functional>
#include <optional>
#include <string>

#include "ui/composer/composer.h"
#include "ui/mention/mention_state.h"

namespace ui {

// Listing the workspace's files on a worker: `first`, then `second` once the first's message
// was handled.
struct MentionListing {
  std::function<MentionFilesMsg()> first;
  std::function<MentionFilesMsg()> second;
};

// What a change of the list leaves for the model to do.
struct MentionWork {
  std::optional<MentionListing> listing;  // start listing the workspace's files
  bool submit = false;                    // Enter on an empty list: the prompt goes as it is
};

struct MentionList {
  MentionState& mention;
  Composer& composer;
  const std::string& workspace;
  std::function<void()> layout;  // sizes the panes again (the list takes rows from the stream)
  std::function<int()> rows;     // the rows the list holds now

  // The text after "@" of the word the cursor ends, when that word starts with "@".
  std::optional<std::string> fragmentAtCursor() const;
  // Opens, filters or closes the list after the composer changed; may start a listing.
  MentionWork sync();
  MentionWork follow();
  void adopt(MentionFilesMsg&& m);
  void rank();
  MentionWork handleKey(const std::string& name);
  void accept();
};

// The rows the list takes when `room` rows are left to it (none while it is closed).
int mentionRows(const MentionState& mention, int room);
// The list in `rows` rows of a screen `width` columns wide.
std::string renderMention(const MentionState& mention, int width, int rows);

}  // namespace ui
