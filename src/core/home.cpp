/*
 * Finds the home and temporary folders from the environment, treating an empty variable like an
 * unset one.
 */
#include "core/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace core {

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  // getpwuid_r: the recovery checks ask from a background thread.
  char buf[4096];
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // `pw_dir` points into `buf`, so the returned string must copy it before the buffer goes.
    return found->pw_dir;
  }
  return {};
}

std::string tempDir() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return t;
  return "/tmp";
}

}  // namespace core
