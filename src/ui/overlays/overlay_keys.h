#pragma once
// An open overlay's keys: the list overlays' (help, pickers, the question) and accepting a row
// (overlay_keys.cpp), the approval dialog's (approval.cpp), the diff viewer's (diff.cpp) and the
// background work's (tasks.cpp). They change the overlay and the parts the model hands them for
// one call; a key that answers the runtime returns the frame, and the model sends it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/value.h"
#include "ui/overlays/overlay.h"
#include "ui/transcript/transcript.h"

namespace ui {

// A frame for the runtime: its kind and its params.
struct OutFrame {
  std::string kind;
  core::Value params = core::Value::Object();
};
// The frame a key sends; nullopt when it sends none.
using KeyReply = std::optional<OutFrame>;

struct OverlayKeys {
  Overlay& overlay;
  Transcript& script;
  std::string& mode;   // the runtime's workflow mode, set when a mode is picked
  std::string& theme;  // the palette's name, set when a theme is picked
  bool turnBusy;
  int width;  // the screen's
  int height;
  std::function<void(const std::string&)> setHint;
  std::function<void()> refresh;
  // A help row accepted: the command goes into the prompt, which takes the focus.
  std::function<void(const std::string&)> insertCommand;

  KeyReply handleOverlayKey(const std::string& key);
  KeyReply acceptOverlay();
  KeyReply handleApprovalKey(const std::string& key);
  // `option`: the agent's option chosen, when the request offered its own (sent with the reply).
  KeyReply answerApproval(bool approved, const std::string& option = {});
  KeyReply handleDiffKey(const std::string& key);
  KeyReply handleTasksKey(const std::string& key);

  static OutFrame send(const std::string& kind, core::Value params = core::Value::Object()) {
    return OutFrame{kind, std::move(params)};
  }
};

// The list row under the pointer at (x, y) of a screen `width` x `height`, for an overlay that is
// drawn (the model checks that nothing hides it).
std::optional<int> overlayItemAt(const Overlay& overlay, int x, int y, int width, int height);

// The background work's rows: the running turn (`busy`; `turns` ended before it, running
// `activeJob` for `elapsed` seconds) and the subagents.
std::vector<core::ListItem> taskItems(bool busy, long long turns, double elapsed,
                                      const std::string& activeJob,
                                      const std::map<std::string, bool>& agents);

}  // namespace ui
