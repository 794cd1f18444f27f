#pragma once
// The boot phase: reports the install or update step an outer launcher prepared and, when
// asked, downloads the release artifact first. Everything arrives in KORVANE_BOOT_*
// variables; everything is written to standard error.
#include <cstdint>
#include <functional>
#include <string>

#include "core/boot.h"
#include "core/boot_fetch.h"
#include "core/error.h"

namespace core {

struct BootSettings {
  std::string action;               // KORVANE_BOOT_ACTION
  std::string versionFrom;          // KORVANE_BOOT_VERSION_FROM
  std::string versionTo;            // KORVANE_BOOT_VERSION_TO, or the from version when empty
  std::string artifactUrl;          // KORVANE_BOOT_ARTIFACT_URL
  std::string artifactDest;         // KORVANE_BOOT_ARTIFACT_DEST
  int64_t artifactSize = 0;         // KORVANE_BOOT_ARTIFACT_SIZE; 0 when unset or not a number
  std::string artifactSha256 = {};  // KORVANE_BOOT_ARTIFACT_SHA256; empty: not checked
};

// Looks a variable up; returns empty when it is unset.
using EnvLookup = std::function<std::string(const char* name)>;

// Reads the settings from the environment (the process's own when `env` is empty); every
// value is trimmed.
BootSettings readBootSettings(const EnvLookup& env = {});

// Runs the phase. Prints nothing on failure: the caller reports the error. A download with a
// SHA-256 value that is not 64 hex digits fails before anything is fetched.
// `fetch.barOut` also receives the report when set (tests), else both go to standard error.
Status runBootPhase(const BootSettings& settings, std::string_view surfaceVersion,
                    const FetchOptions& fetch = {});

}  // namespace core
