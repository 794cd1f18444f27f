/*
 * Turns the boot variables into settings, then acts on them in one pass. Values are trimmed before
 * they are parsed or tested, so a blank-only variable counts as unset. The run checks the digest's
 * form, fetches the artifact if one is configured, and reaches the report only when those steps
 * succeeded.
 */
#include "core/boot_phase.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/sha256.h"

namespace core {

namespace {

std::string trimmed(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return std::string(s.substr(first, last - first + 1));
}

// Base-10 byte count; anything else (blank, junk, out of range) is 0, "unknown".
int64_t parseSize(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Overflow sets errno, no digits leaves end at the start, and trailing text leaves it short of
  // the terminator: "12MB" stops at "M" and gives 0. A negative number passes through, and
  // fetchArtifact treats it as unknown.
  if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
  return static_cast<int64_t>(v);
}

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

BootSettings readBootSettings(const EnvLookup& env) {
  auto get = [&](const char* name) { return trimmed(env ? env(name) : processEnv(name)); };
  BootSettings s;
  s.action = get("KORVANE_BOOT_ACTION");
  s.versionFrom = get("KORVANE_BOOT_VERSION_FROM");
  s.versionTo = get("KORVANE_BOOT_VERSION_TO");
  if (s.versionTo.empty()) s.versionTo = s.versionFrom;
  s.artifactUrl = get("KORVANE_BOOT_ARTIFACT_URL");
  s.artifactDest = get("KORVANE_BOOT_ARTIFACT_DEST");
  s.artifactSize = parseSize(get("KORVANE_BOOT_ARTIFACT_SIZE"));
  s.artifactSha256 = get("KORVANE_BOOT_ARTIFACT_SHA256");
  return s;
}

Status runBootPhase(const BootSettings& settings, std::string_view surfaceVersion,
                    const FetchOptions& fetch) {
  std::string action = settings.action;
  std::vector<std::string> extra;
  // With only one of URL and destination set, nothing is downloaded and the run goes on to the
  // report.
  if (!settings.artifactUrl.empty() && !settings.artifactDest.empty()) {
    if (!settings.artifactSha256.empty() && !isSha256Hex(settings.artifactSha256)) {
      return fail("KORVANE_BOOT_ARTIFACT_SHA256 is not a SHA-256 digest: it must be 64 hexadecimal digits");
    }
    // The copy keeps the caller's timeouts, clock and sink, but its digest is always replaced,
    // even by an empty one.
    FetchOptions checked = fetch;
    checked.sha256 = settings.artifactSha256;
    auto bytes = fetchArtifact(settings.artifactUrl, settings.artifactDest, settings.artifactSize, checked);
    if (!bytes) return std::unexpected(bytes.error());
    if (action.empty()) action = settings.versionFrom.empty() ? "Installed" : "Updated";
    // Trailing slashes go first, or the name would come out empty: "/opt/tool/" gives "tool".
    std::string name = settings.artifactDest;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    extra.push_back("artifact  " + name + " (" + humanBytes(*bytes) + ")");
  } else if (action.empty()) {
    action = "Verified";
  }
  printSuccess(fetch.barOut, action, settings.versionFrom, settings.versionTo, surfaceVersion, extra);
  return {};
}

}  // namespace core
