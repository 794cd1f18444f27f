#include "ui/session_lock.h"

#include <memory>

#include "core/recovery.h"

namespace ui {

std::function<void()> sessionLockRelease(const std::string& workspace) {
  auto lock = std::make_shared<core::Recovery>();
  lock->Workspace = workspace;
  lock->StreamHost = core::ResolveStreamHost();
  return [lock] { lock->ReleaseLock(); };
}

}  // namespace ui
