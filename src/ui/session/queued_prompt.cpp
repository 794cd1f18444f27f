#include "ui/session/queued_prompt.h"

namespace ui {

namespace {

// The entry that shows the queued text: a user entry marked as waiting.
Entry* queuedEntry(Transcript& t) {
  for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
    if ((*it)->kind == EntryKind::User && (*it)->status == kQueuedStatus) return it->get();
  return nullptr;
}

}  // namespace

Cmd submitDuringTurn(Model& m, const std::string& text) {
  if (text.starts_with("/")) {
    // The runtime answers its commands whenever they come; nothing waits here.
    m.script->addUser(text);
    m.refresh();
    return m.send("command", {{"text", text}, {"amend", true}});
  }
  Entry* e = queuedEntry(*m.script);
  m.turn.queued += (m.turn.queued.empty() ? "" : "\n\n") + text;
  if (e == nullptr) {
    m.script->addQueued(m.turn.queued);
  } else {
    e->body = TextBuffer(m.turn.queued);
    e->touch();
  }
  m.setHint("Queued for the next turn — Esc drops it.");
  m.refresh();
  return Cmd::none();
}

bool dropQueuedPrompt(Model& m, bool armQuit) {
  if (m.turn.queued.empty()) return false;
  m.turn.queued.clear();
  if (Entry* e = queuedEntry(*m.script)) m.script->remove(e);
  m.refresh();
  m.confirmQuit = armQuit;
  m.setHint(armQuit ? "Queued prompt dropped. Ctrl+C again leaves the session." : "Queued prompt dropped.");
  return true;
}

Cmd sendQueuedPrompt(Model& m) {
  if (m.turn.busy || m.turn.queued.empty() || !m.conn.bridge) return Cmd::none();
  const std::string text = std::exchange(m.turn.queued, {});
  // It goes out now: the user's entry moves to where the new turn starts.
  if (Entry* e = queuedEntry(*m.script)) m.script->remove(e);
  m.script->addUser(text);
  m.turn.start();
  m.refresh();
  return m.send("prompt", {{"text", text}});
}

}  // namespace ui
