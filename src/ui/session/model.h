#pragma once
// The session model: the whole state of the surface, its messages and the update loop's entry
// points. Update and View run on the program loop only; background commands reach the model
// only through the messages they return. Each part's state comes from its folder's header. A
// feature's functions live in its folder and take the parts they change; the methods below that
// call them are thin, and each section names the file that holds them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bridge.h"
#include "core/error.h"
#include "core/protocol.h"
#include "core/recovery.h"
#include "tui/messages.h"
#include "tui/program.h"
#include "tui/spinner.h"
#include "tui/text.h"
#include "tui/textarea.h"
#include "tui/viewport.h"
#include "ui/base/clock.h"
#include "ui/base/options.h"
#include "ui/composer/composer.h"
#include "ui/composer/editor.h"
#include "ui/find/find_state.h"
#include "ui/history/history_search.h"
#include "ui/mention/mention_list.h"
#include "ui/overlays/overlay.h"
#include "ui/recovery/recovery_state.h"
#include "ui/session/connection_state.h"
#include "ui/session/runtime_info.h"
#include "ui/session/turn.h"
#include "ui/session/view_state.h"
#include "ui/text/sanitize.h"
#include "ui/text/strings.h"
#include "ui/transcript/transcript.h"

namespace ui {

struct ActionInfo;
struct ActionCall;

struct TickMsg {
  TimePoint at;
};
struct BridgeReadyMsg {
  std::shared_ptr<core::Bridge> bridge;
  std::function<void()> cancel;
  std::optional<core::Error> err;
};
// One event of a bridge. `source` names the bridge whose queue it came from (null for the
// failure of a send, which did not come from a queue and must not re-arm a reader).
struct BridgeEventMsg {
  core::EventKind kind = core::EventKind::Frame;
  core::Frame frame;
  std::string text;
  std::optional<core::Error> err;
  const core::Bridge* source = nullptr;
  // A failed send (not from the queue) of the frame that started the turn on screen.
  bool turnNotSent = false;
};
// `serial` names the reconnection it was scheduled as; a newer schedule supersedes it.
struct ReconnectMsg {
  int attempt = 0;
  int serial = 0;
};
// Progress of one recovery run; `steps` and `done` are that run's queues, so its reader is
// re-armed on the same run even after a newer run replaced it in the model.
struct RecoveryStepMsg {
  core::Step step;
  std::shared_ptr<StepQueue> steps;
  std::shared_ptr<OutcomeQueue> done;
};
struct RecoveryDoneMsg {
  core::Outcome outcome;
  std::shared_ptr<StepQueue> steps;
  std::shared_ptr<OutcomeQueue> done;
};
struct ClipboardMsg {
  bool ok = false;
  std::optional<core::Error> err;
  // Not empty when the copy goes through the terminal: the OSC 52 sequence to write.
  std::string terminal;
  std::uint64_t notKept = 0;  // bytes of the reply's start the transcript no longer held
};

using Msg =
    std::variant<tui::KeyMsg, tui::MouseMsg, tui::PasteMsg, tui::WindowSizeMsg, tui::BackgroundColorMsg,
                 tui::SpinnerTickMsg, tui::SignalMsg, TickMsg, BridgeReadyMsg, BridgeEventMsg, ReconnectMsg,
                 RecoveryStepMsg, RecoveryDoneMsg, ClipboardMsg, tui::FocusMsg, EditorMsg, MentionFilesMsg,
                 FindIndexMsg, ClipboardImageMsg>;
using Cmd = tui::Cmd<Msg>;

// One rail chip: its drawn text and what a click on it does (screen/rail.cpp).
struct ChipSpec {
  std::string text;
  std::string action;
};
// A switch chip (dot lit when on) and an opener chip (open or closed glyph).
std::string pill(const std::string& label, const std::string& key, bool on, bool hovered);
std::string actionPill(const std::string& label, const std::string& key, bool open, bool hovered);
// Pipes `text` into the system clipboard program; an error when there is none or it fails
// (input/clipboard.cpp).
std::optional<core::Error> writeClipboard(const std::string& text);

// Said in the footer while the next Ctrl+C leaves the session.
inline constexpr std::string_view kQuitArmedNote = "Ctrl+C again leaves";

struct Model {
  using Msg = ui::Msg;

  // Builds the initial model (applies the default palette first).
  static Model create(const Options& opts);

  Options opts;
  Connection conn;
  Turn turn;
  Composer composer;
  Recovery recovery;
  RuntimeInfo runtime;
  ViewState screen;
  std::unique_ptr<Transcript> script = std::make_unique<Transcript>();
  Overlay overlay;
  FindState find;
  HistorySearch historySearch;
  MentionState mention;
  bool quitting = false;
  bool copying = false;  // a Ctrl+Y copy is on its way to the clipboard
  std::string theme = "Rezi Aurora";
  // What the terminal said its background is (OSC 11, else COLORFGBG); unknown until then.
  std::optional<bool> lightTerminal;
  bool autoPush = false;
  bool livePreview = false;
  std::string hint = "Starting the runtime — Bedrock, memory, tools and shell come up together.";
  TimePoint hintAt{};     // when the hint last changed; the footer shows it for a while
  TimePoint lastNudge{};  // when the bell last rang for the user (input/notify.cpp)
  bool confirmQuit = false;
  // Mouse reporting is off (F2, or KORVANE_MOUSE=off) so the terminal's own selection works.
  bool mouseReleased = false;
  // The window has focus; a terminal that never reports focus counts as focused.
  bool termFocused = true;

  // Whether the sheet paints its own background instead of showing the terminal's (update.cpp).
  bool paintsBackground() const;

  // --- the loop (session/model.cpp, session/update.cpp); each feature's messages are handled
  // in its folder, below
  Cmd init();
  // Hands the message to its handler below (or to the connection's and recovery's).
  Cmd update(Msg&& msg);
  Cmd on(tui::KeyMsg&& m);
  Cmd on(tui::MouseMsg&& m);
  Cmd on(tui::PasteMsg&& m);
  Cmd on(tui::WindowSizeMsg&& m);
  Cmd on(tui::BackgroundColorMsg&& m);
  Cmd on(tui::SpinnerTickMsg&& m);
  Cmd on(tui::FocusMsg&& m);
  Cmd on(TickMsg&& m);
  Cmd on(BridgeEventMsg&& m);
  Cmd on(ClipboardMsg&& m);
  Cmd on(EditorMsg&& m);
  Cmd on(ClipboardImageMsg&& m);  // input/clipboard_image.cpp
  Cmd attachClipboardImage();
  void setHint(const std::string& text);

  // --- connection (session/connection.cpp)
  Cmd handleBridgeReady(BridgeReadyMsg msg);
  Cmd handleBridgeEvent(BridgeEventMsg msg);
  Cmd send(const std::string& kind, core::Value params = core::Value::Object());
  Cmd requestList(const std::string& what, const std::string& title);
  Cmd shutdown();

  // --- frames (session/frames.cpp)
  void applyFrame(const core::Frame& f);
  void applyList(const core::Frame& f);

  // --- keys (input/keys.cpp), Enter and the slash commands (input/submit.cpp), the pointer
  // (input/mouse.cpp)
  Cmd handleKey(const tui::KeyMsg& key);
  Cmd handleInterrupt();
  void focusPromptNow();
  void focusStreamNow();
  // F2: mouse reporting off or back on.
  void toggleMouse();
  Cmd submit();
  Cmd handleClick(const tui::MouseMsg& m);
  // One of the program's actions (actions/table.cpp); nullopt when it does not apply where it
  // was reached.
  std::optional<Cmd> runAction(const ActionInfo& action, const ActionCall& how);

  // --- what leaves for the desktop (input/clipboard.cpp, input/notify.cpp)
  Cmd copyLastReply();
  // The bell and a desktop notification for a frame the user must answer (or a long turn
  // that ended) while the window has no focus; none otherwise.
  Cmd nudgeFor(const core::Frame& f, bool wasBusy, TimePoint started);

  // --- the composer: the prompt history, Ctrl+G's editor and the box are composer/'s
  // (prompt_history.h, editor.h); these hand them the parts they change
  // (session/composer_dispatch.cpp)
  // Reads the history kept between runs.
  void loadHistory();
  void recallHistory(int delta);
  void rememberHistory(const std::string& text);
  // Ctrl+G: the composer's text in the user's editor.
  Cmd openEditor() const;
  std::string renderComposer() const;

  // --- the find prompt: its keys, index and row are find/'s (FindPrompt, find_prompt.h); these
  // hand it the parts it changes (session/find_dispatch.cpp)
  // The find prompt or the history search holds the row above the composer.
  bool searchRowOpen() const;
  Cmd openFind();
  void closeFind(bool restore);
  void syncFind();
  // Starts indexing the stream on a worker when the index is stale and none is being built.
  Cmd startFindIndex();
  Cmd on(FindIndexMsg&& m);
  void runFind();
  Cmd handleFindKey(const tui::KeyMsg& key);
  const std::vector<std::string>& streamLines() const;
  // The row of whichever search is open, and the column of the real cursor in it.
  std::string renderSearchRow() const;
  int searchRowCursor() const;
  // The stream's rows with the find prompt's matches marked.
  std::string renderFoundStream() const;

  // --- the history search: its keys, the search and its row are history/'s (HistoryPrompt,
  // history_prompt.h); these hand it the parts it changes (session/history_dispatch.cpp)
  void openHistorySearch();
  // The newest history entry at or before `from` that holds the query (index -1 when none).
  void searchHistory(int from);
  Cmd handleHistorySearchKey(const tui::KeyMsg& key);
  std::string renderHistoryRow() const;
  int historyRowCursor() const;

  // --- `@` file mentions: following the cursor's word, the listing, the keys and the list's
  // drawing are mention/'s (MentionList, mention_list.h); these hand it the parts it changes
  // and start the work it returns (session/mention_dispatch.cpp)
  // Opens, filters or closes the list after the composer changed; may start a listing.
  Cmd syncMention();
  Cmd on(MentionFilesMsg&& m);
  Cmd handleMentionKey(const std::string& name);
  Cmd run(MentionWork work);
  int mentionRows() const;
  std::string renderMention() const;

  // --- overlays: the keys, accepting a row, the pointer's row and the background work's rows are
  // overlays/' (OverlayKeys, overlay_keys.h); these hand them the parts they change and send the
  // frame a key returns (session/overlay_dispatch.cpp)
  Cmd handleOverlayKey(const std::string& key);
  Cmd acceptOverlay();
  std::optional<int> findOverlayItemAt(int x, int y) const;
  // `option`: the agent's option chosen, when the request offered its own (sent with the reply).
  Cmd answerApproval(bool approved, const std::string& option = {});
  std::vector<core::ListItem> taskItems() const;

  // --- recovery: the flow that drives the connection after a drop (session/recovery_flow.cpp);
  // the panel's state and drawing are recovery/'s
  Cmd scheduleReconnect();
  std::string interruptedPrompt() const;
  Cmd runRecovery();
  void handleRecoveryDone(const core::Outcome& outcome);
  Cmd handleRecoveryStep(const RecoveryStepMsg& msg);
  void handleRecoveryDone(const RecoveryDoneMsg& msg);
  Cmd handleReconnect(const ReconnectMsg& msg);
  Cmd handleRecoveryKey(const std::string& key);
  Cmd resumeInterruptedTurn();

  // --- geometry (screen/geometry.cpp)
  int inputHeight() const;
  int railRows() const;
  int chrome() const;
  int streamRows() const;
  int bodyHeight() const;
  int sidebarWidth() const;
  int streamWidth() const;
  bool tooSmall() const;
  int helpRows() const;

  // --- the frame and what changed on screen since the last one (screen/view.cpp)
  tui::View view() const;
  // Nothing changed on screen since the last frame (the loop then composes no view).
  bool viewUnchanged() const { return screen.damage == 0; }
  // Before each frame: brings the stream up to date with what arrived since the last one.
  void prepareFrame();
  // The rows that changed since the last frame, composed on their own; nullopt when the
  // whole view has to be composed.
  std::optional<std::vector<tui::RowBand>> viewBands();
  // What the clock alone changes on screen, as the last tick saw it.
  struct ClockFace {
    std::string job;
    std::string hint;
    long long countdown = 0;
    bool operator==(const ClockFace&) const = default;
  };
  ClockFace clockShown() const;
  ClockFace lastClock;
  // Marks what the clock changed on screen since it was last noted.
  void noteClock();
  // Where the parts sat in the last view composed in full; valid for the plain screen only.
  struct ComposedLayout {
    bool valid = false;
    int width = 0, height = 0;
    int headerRows = 0, titleTop = -1, titleLeft = 0, footerTop = 0, footerRows = 0;
  };
  mutable ComposedLayout composed;
  // The stream box's title row as it shows in the body (from the box's left border on).
  std::string streamTitleRow() const;
  void layout();
  void refresh();
  void scroll(int n);
  std::pair<int, int> composerInputOrigin() const;
  std::string renderTooSmall() const;
  // The hint while it is fresh (shown in the footer), else empty.
  std::string footerHint() const;

  // --- the screen's pieces: header and footer (screen/header_footer.cpp), the stream pane
  // (screen/stream_pane.cpp), the rail (screen/rail.cpp), the dashboard and sidebar
  // (screen/dashboard.cpp)
  std::string renderHeader() const;
  std::string renderFooter() const;
  std::string connectionChip() const;
  std::string statusWord() const;
  std::string linkText() const;
  std::string renderBody() const;
  std::string renderStream() const;
  std::string streamTitle() const;
  std::string jobLabel() const;
  std::string renderRail() const;
  std::vector<PillZone> computeZones() const;
  std::vector<ChipSpec> allRailChips() const;
  std::vector<ChipSpec> railChips() const;
  bool isChipHovered(int i) const;
  std::string renderIdle() const;
  std::string renderSidebar(int rows) const;
};

// session/connection.cpp
Cmd startBridge(const std::string& workspace);
// The clock's tick, due after `interval` (session/model.cpp).
Cmd tickEvery(std::chrono::milliseconds interval);
// session/recovery_flow.cpp
Cmd drainRecovery(std::shared_ptr<StepQueue> steps, std::shared_ptr<OutcomeQueue> done);
Cmd reconnectIn(std::chrono::milliseconds delay, int attempt, int serial = 0);

// "command" for a text that starts with "/" after trimming, "prompt" otherwise (session/frames.cpp).
std::string promptKind(const std::string& text);

// The screen's labels and counts (screen/header_footer.cpp, stream_pane.cpp, dashboard.cpp).
std::string shortRoute(const std::string& route);
std::string intelligenceLabel(const std::string& route);
std::string compactCount(long long n);
std::vector<std::string> sortedAgentNames(const std::map<std::string, bool>& agents);
std::string shortenPath(const std::string& path);

}  // namespace ui
