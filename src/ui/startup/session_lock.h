#pragma once
// The session lock at exit, as start-up needs it: one function to call when the surface leaves.
#include <functional>
#include <string>

namespace ui {

// Prepares the release of the session lock of `workspace`. Calling the result deletes the
// lock file only while it names this process, so a session that another surface took over
// stays with that surface.
std::function<void()> sessionLockRelease(const std::string& workspace);

}  // namespace ui
