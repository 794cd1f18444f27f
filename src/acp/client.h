#pragma once
// korvane-acp's heart: one loop that reads frames from the surface (standard input), JSON-RPC
// from the agent it started (the agent's standard output), the agent's standard error and the
// terminals' output, and answers each in turn. Nothing here blocks: what goes to either peer
// waits in a bounded queue written as the pipe takes it. While the surface's queue is long the
// agent is not read, so a slow surface slows the agent down; an agent that stops reading while
// it keeps asking is ended once its queue passes its bound.
//
// The two directions of JSON-RPC number their requests independently: our ids live in
// `pending_`, the agent's come back to it untouched.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "acp/frame_fit.h"
#include "acp/json.h"
#include "acp/mapping.h"
#include "acp/mcp_config.h"
#include "acp/out_queue.h"
#include "acp/prompt_blocks.h"
#include "acp/session_memory.h"
#include "acp/terminals.h"
#include "acp/text.h"
#include "acp/tool_table.h"
#include "acp/workspace_fs.h"
#include "core/process.h"
#include "core/value.h"

namespace acp {

inline constexpr std::string_view kVersion = "3.15.5";
inline constexpr std::int64_t kAcpVersion = 1;
// What is kept of the agent's standard error, and what of it a failure shows.
inline constexpr std::size_t kStderrTailBytes = 64 * 1024;
inline constexpr std::size_t kStderrShownBytes = 4 * 1024;
// The longest line either peer may send (a file written whole travels in one line).
inline constexpr std::size_t kMaxAgentLineBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxSurfaceLineBytes = 4 * 1024 * 1024;
// Frames are written together up to this much; more goes out at once.
inline constexpr std::size_t kSurfaceBatchBytes = 64 * 1024;
// What may wait for a peer that does not read: the agent is ended past its bound (it asks and
// does not read the answers); past the surface's, korvane-acp quits. Above the high water the
// agent and the terminals are not read until the surface has caught up.
inline constexpr std::size_t kAgentQueueBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kSurfaceQueueBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kSurfaceHighWater = 4 * 1024 * 1024;
// How long initialize and session/new (or session/load) may take each; the environment's
// KORVANE_ACP_HANDSHAKE_MS overrides it.
inline constexpr std::chrono::milliseconds kHandshakeTimeout{30'000};
inline constexpr std::size_t kMaxToolCalls = 512;
// Terminals linked to tool calls, and command lines not shown yet, kept at most.
inline constexpr std::size_t kMaxTerminalLinks = 1024;
// How long a permission waits for the user before it is denied; the environment's
// KORVANE_ACP_PERMISSION_MS overrides it.
inline constexpr std::chrono::milliseconds kPermissionTimeout{300'000};
// A positive whole number of milliseconds in the environment variable `name`, else `fallback`.
std::chrono::milliseconds millisFromEnv(const char* name, std::chrono::milliseconds fallback);
// A login runs the agent's own flow (a browser, a key it reads): it may take a while.
inline constexpr std::chrono::milliseconds kLoginTimeout{600'000};

struct Options {
  std::vector<std::string> agent;  // program and arguments
  std::string workspace;           // the agent's cwd; empty = the current folder
  int surfaceIn = 0;
  int surfaceOut = 1;
};

class Client {
 public:
  explicit Client(Options opts);
  // Runs until the surface says shutdown or goes away, or the agent dies after its session
  // started; the exit status.
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Idle, Handshake, Login, Ready, Failed };
  enum class Ask {
    Initialize,
    Authenticate,
    NewSession,
    ResumeSession,
    LoadSession,
    Prompt,
    SetMode,
    SetModel,
    SetConfig,
    ListSessions
  };
  struct Pending {
    Ask ask;
    std::string arg;
  };
  using Tool = ToolCall;
  struct Permission {
    Json rpcId;
    Json options;
    std::string toolId;  // the card that waits for it
    std::string title;
    Clock::time_point deadline;
  };
  struct Turn {
    bool active = false;
    std::int64_t promptId = 0;
    Clock::time_point started;
    std::int64_t toolCalls = 0;
    std::vector<std::string> files;
    bool cancelRequested = false;
    Clock::time_point cancelDeadline;
  };

  // wire
  void toSurface(std::string_view kind, const core::Value& params = {});
  void flushSurface();
  void notice(const std::string& text, std::string_view level = "info");
  void errorFrame(const std::string& message);
  void toAgent(const Json& msg);
  std::int64_t request(std::string_view method, Json params, Ask ask, std::string arg = {});
  void notify(std::string_view method, Json params);
  void respond(const Json& id, Json result);
  void respondError(const Json& id, int code, const std::string& message);

  // the agent's life
  void startAgent();
  void failStart(const std::string& why);
  void handshakeRequest(std::string_view method, Json params, Ask ask, std::string arg = {});
  void agentExited();
  void endStalledAgent();
  void loseAgent(const std::string& message);
  void stopAgent(std::chrono::milliseconds grace);
  void drainAgent();
  void readAgent(int fd, bool isStderr);
  std::string agentCommandLine() const;
  std::string stderrTail() const;

  // from the surface
  void onSurfaceLine(std::string_view line);
  void onPrompt(std::string text, bool amend, Attachments attachments = {});
  void onCommand(const std::string& text, bool amend);
  void onCancel();
  void onRequestList(const std::string& what);
  void onApprovalReply(const std::string& id, bool approved, const std::string& option);
  void beginTurn(const std::string& text, const Attachments& attachments = {});
  void endTurn(std::string_view stopReason, const Json* error, const Json& result);
  void sendReady();

  // login (client_login.cpp)
  bool offerLogin(const std::string& why);
  void showLoginPicker();
  void login(const std::string& methodId);
  void onAuthenticated(const Pending& p, const Json& msg);
  void newSession();

  // MCP servers (client_session.cpp), prompt blocks (client_prompt.cpp)
  bool loadMcpServers();
  void chooseMcpServers();
  Json promptFor(const std::string& text, const Attachments& attachments);

  // from the agent
  void onAgentLine(std::string_view line);
  void onResponse(const Json& msg);
  void onHandshakeResponse(Ask ask, const Json& msg);
  void onAgentRequest(const Json& msg);
  void onPermissionRequest(const Json& id, const Json& params);
  bool ownSession(const std::string& sid) const;
  bool lateReplyText();
  bool acceptUpdate(const std::string& sid, std::string_view kind);
  void onSessionUpdate(const Json& params);
  void onToolCall(const Json& call);
  void showToolContent(const std::string& toolId, Tool& tool, const Json& content);
  void toolOutput(const std::string& toolId, LineStream& lines, std::string_view bytes);
  void closeTool(const std::string& toolId, Tool& tool, bool ok);
  // The tool_call frame that draws (or redraws) a call's card.
  void showToolCard(const std::string& toolId, const Tool& tool);
  // Answers a waiting permission (and the card stops waiting); every one at a turn's end.
  void settlePermission(const std::string& frameId, const Json& outcome);
  void settlePermissions();
  // Permissions nobody answered in time are denied.
  std::optional<Clock::time_point> permissionDeadline() const;
  void expirePermissions(Clock::time_point now);
  void showDiff(const std::string& shownPath, std::string_view oldText, std::string_view newText);
  void showCommands(bool all);
  void flushThought();
  void flushReplayedUser();
  void setSessionState(const Json& result);
  std::optional<SelectOption> modelOption() const;

  // services for the agent
  void onReadTextFile(const Json& id, const Json& params);
  void onWriteTextFile(const Json& id, const Json& params);
  void onTerminal(const std::string& method, const Json& id, const Json& params);
  void onTerminalEvents(const Terminals::Events& ev);

  Options opts_;
  std::optional<WorkspaceFs> fs_;
  std::string workspaceError_;

  // agent process
  std::unique_ptr<core::Process> agent_;
  core::UniqueFd agentIn_, agentOut_, agentErr_, agentPid_;
  LineSplitter agentLines_{kMaxAgentLineBytes};
  OutQueue toAgentQ_;
  bool agentStalled_ = false;  // its queue passed its bound: it is ended after this round
  std::chrono::milliseconds handshakeTimeout_ = kHandshakeTimeout;
  std::optional<Clock::time_point> handshakeDeadline_;
  std::string handshakeStep_;  // the request the deadline is for
  std::uint64_t agentLineNo_ = 0;
  Tail stderr_{kStderrTailBytes};
  Phase phase_ = Phase::Idle;
  bool quitting_ = false;
  int exitStatus_ = 0;

  // surface
  LineSplitter surfaceLines_{kMaxSurfaceLineBytes};
  OutQueue toSurfaceQ_;
  bool surfaceOpen_ = true;

  // JSON-RPC
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Pending> pending_;
  std::size_t malformed_ = 0;
  std::size_t strayResponses_ = 0;
  bool foreignSessionSeen_ = false;

  // session
  SessionMemory memory_ = SessionMemory::forParent();
  std::string resuming_;  // the session taken up again after a restart; its replay is not shown
  std::string sessionId_;
  std::string loadingSession_;
  Json agentCaps_ = Json::object();
  Json agentInfo_ = Json::object();
  Json authMethods_ = Json::array();
  std::pair<std::string, std::string> failedLogin_;  // the method that failed last, and why
  std::vector<McpServer> mcpConfig_;                 // read at each start of the agent
  Json mcpServers_ = Json::array();                  // those the agent can take, in ACP's form
  Json modes_;                                       // SessionModeState
  Json configOptions_;                               // SessionConfigOption[]
  Json models_;                                      // the older SessionModelState
  Json commands_ = Json::array();
  bool readySent_ = false;
  std::optional<Clock::time_point> readyDeadline_;
  std::int64_t turns_ = 0;

  // turn
  Turn turn_;
  bool turnOver_ = false;         // a turn ended and no other began yet
  bool lateTextNoticed_ = false;  // the notice about text after the turn, once a turn
  struct Waiting {
    std::string text;
    Attachments attachments;
  };
  std::deque<Waiting> waiting_;      // prompts that came before the session was ready
  std::vector<std::string> queued_;  // amendments for the next turn
  Attachments queuedAttachments_;    // what they carried
  ToolTable tools_{kMaxToolCalls};
  std::map<std::string, std::string> terminalTool_;  // terminal id -> tool call id
  std::map<std::string, LineStream> terminalLines_;
  // A terminal's command line waits one message of the agent's for a tool call that links it
  // (shown first in its output); else it is shown as a notice.
  struct UnshownCommand {
    std::string line;
    std::uint64_t createdAt = 0;  // agentLineNo_ of the request that made it
  };
  std::map<std::string, UnshownCommand> unshownCommands_;
  std::map<std::string, Permission> permissions_;
  std::uint64_t nextPermission_ = 1;
  std::string thought_;
  Clock::time_point thoughtSince_;
  std::string replayedUser_;
  // Every diff shown this turn (path and a hash of the new text): the agent's own write of an
  // edit it showed for approval is not shown twice.
  std::set<std::string> shownDiffs_;

  Terminals terminals_;
  std::map<std::string, std::vector<Json>> exitWaiters_;  // terminal id -> request ids
};

}  // namespace acp
