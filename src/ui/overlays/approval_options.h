#pragma once
// The approval dialog for a request that carries the agent's own answers ("options"): each is
// shown under its name, y allows once, a allows always (when offered), n rejects once, Enter
// gives the selected one. An option's detail is its kind ("allow_once", "allow_always",
// "reject_once", "reject_always"). Also the change an edit would make, as a diff, and the countdown that
// says what the deadline does.
#include <optional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "ui/overlays/overlay.h"

namespace ui {

// Whether choosing the option lets the call run.
bool allowsCall(const core::ListItem& option);
// The option a key answers with (y, a, n, N, Esc, Enter); none for any other key or when the
// agent offers no option of that kind.
std::optional<core::ListItem> approvalOptionFor(const Overlay& o, const std::string& key);
// ←→↑↓ and Tab move the selection; false for other keys.
bool moveApprovalOption(Overlay& o, const std::string& key);
// One row per option, the selected one marked, each cut to `inner` cells.
std::vector<std::string> approvalOptionRows(const Overlay& o, int inner);
// The keys line under the options.
std::string approvalOptionKeys(const Overlay& o);
// The request's diff cut to `rows` lines of `inner` cells (a note counts what does not fit).
std::vector<std::string> approvalDiffLines(const Overlay& o, int inner, int rows);
// The countdown for `secs` whole seconds left, or that the deadline passed, styled.
std::string approvalCountdown(const Overlay& o, long long secs, bool passed);

}  // namespace ui
