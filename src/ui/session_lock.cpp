/*
 * Fills in a recovery object and returns a callable that releases its lock; copies of the callable
 * share that object.
 */
#include "ui/session_lock.h"

#include <memory>

#include "core/recovery.h"

namespace ui {

std::function<void()> sessionLockRelease(const std::string& workspace) {
  auto lock = std::make_shared<core::Recovery>();
  lock->workspace = workspace;
  lock->streamHost = core::resolveStreamHost();
  return [lock] { lock->releaseLock(); };
}

}  // namespace ui
