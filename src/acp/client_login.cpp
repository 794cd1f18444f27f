// A login before the session: the agent's ways to log in offered in a picker (a "list" frame
// with "what": "login"); the one chosen (the "/login ID" command) goes to the agent with
// authenticate, and the session starts once it succeeds.
#include "acp/client.h"

namespace acp {

namespace {

// Methods the agent runs itself (no "type", or "agent"); a "terminal" one runs the agent's
// program in a terminal of the user's own.
bool inTerminal(const Json& m) { return text(m, "type") == "terminal"; }

}  // namespace

// False when the agent offers no way to log in: then only its own command can.
bool Client::offerLogin(const std::string& why) {
  if (!authMethods_.is_array() || authMethods_.empty()) return false;
  phase_ = Phase::Login;
  handshakeDeadline_.reset();  // the user takes their time
  notice(why + " Choose how in the list (Esc closes it; /login opens it again).", "warn");
  showLoginPicker();
  return true;
}

void Client::showLoginPicker() {
  core::Value::Array items;
  for (const auto& m : authMethods_) {
    const std::string id = text(m, "id");
    if (id.empty()) continue;
    std::string detail = text(m, "description");
    // The one that failed says why where the user looks again.
    if (id == failedLogin_.first) detail = "failed: " + failedLogin_.second;
    if (inTerminal(m)) detail += std::string(detail.empty() ? "" : " · ") + "runs in a terminal";
    items.push_back(listItem(id, text(m, "name", id), detail, false));
  }
  toSurface("list", core::Value{{"what", "login"}, {"items", std::move(items)}});
}

void Client::login(const std::string& methodId) {
  const Json* method = nullptr;
  for (const auto& m : authMethods_)
    if (text(m, "id") == methodId) method = &m;
  if (method == nullptr) {
    notice("The agent offers no login called " + methodId + ".", "warn");
    showLoginPicker();
    return;
  }
  if (inTerminal(*method)) {
    std::vector<std::string> line = opts_.agent;
    for (const auto& a : field(*method, "args"))
      if (a.is_string()) line.push_back(a.get<std::string>());
    notice("This login runs in a terminal: run `" + commandLine(line) + "` there, then choose again.",
           "warn");
    showLoginPicker();
    return;
  }
  notice("Logging in: " + text(*method, "name", methodId) + " — the agent runs its own login…");
  phase_ = Phase::Handshake;
  handshakeStep_ = "authenticate";
  handshakeDeadline_ = Clock::now() + std::max(kLoginTimeout, handshakeTimeout_);
  request("authenticate", Json{{"methodId", methodId}}, Ask::Authenticate, methodId);
}

void Client::onAuthenticated(const Pending& p, const Json& msg) {
  if (const Json* error = msg.contains("error") ? &msg["error"] : nullptr) {
    std::string why = text(*error, "message", "no reason given");
    if (const Json& data = field(*error, "data"); data.is_string()) why += ": " + data.get<std::string>();
    failedLogin_ = {p.arg, why};
    offerLogin("The login (" + p.arg + ") failed: " + why + ".");
    return;
  }
  failedLogin_ = {};
  newSession();
}

}  // namespace acp
