#pragma once
#include <string>

namespace core {

// The user's home folder: $HOME when set and not empty, else the password database's entry.
// Empty when neither is known.
std::string homeDir();

// The temporary folder: $TMPDIR when set and not empty, else "/tmp".
std::string tempDir();

}  // namespace core
