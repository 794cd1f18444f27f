/*
 * Builds the lock object up front; the returned callable owns it.
 */
#include "ui/startup/session_lock.h"

#include "core/lock.h"

namespace ui {

std::function<void()> sessionLockRelease(const std::string& workspace) {
  return [lock = core::SessionLock(workspace)] { lock.release(); };
}

}  // namespace ui
