/*
 * Finds the user's home directory: a non-empty HOME wins, then the password database, else an
 * empty string.
 */
#include "ui/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ui {

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace ui
