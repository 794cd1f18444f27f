// Checks: a lock file is accepted exactly when its first line is a process id from 0 to INT_MAX, which reads
// back unchanged, and a sanitised lock name is a single safe path element.
//
// readLock on an arbitrary file content, checked against a reading of the format written out
// here: the trimmed text's first line, trimmed, is the decimal id; the rest, trimmed, is the
// executable. sanitiseLockName on the same bytes: never empty, only letters, digits, '-' and
// '_' (so never "/", "." or "..", and nothing that leaves the locks folder), and stable.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/lock.h"
#include "core/protocol.h"
#include "core/strings.h"
#include "fuzz_checks.h"

namespace {

constexpr const char* kTarget = "lock_fuzz";

// The id the first line names, or -1 when it names none.
long long expectedId(std::string_view content) {
  const std::string_view text = core::trimAsciiSpace(content);
  const std::string_view first = core::trimAsciiSpace(text.substr(0, text.find('\n')));
  std::string_view digits = first;
  if (digits.starts_with('-')) digits.remove_prefix(1);  // "-0" is still 0
  if (digits.empty()) return -1;
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    if (v > INT_MAX) return -1;  // already out of range; stop before overflowing
    v = v * 10 + (c - '0');
  }
  if (v > INT_MAX || (first.starts_with('-') && v != 0)) return -1;
  return v;
}

// One file per fuzzing process, removed when it exits (kept alive past static destructors).
const std::string& scratchPath() {
  static const std::string* path = [] {
    auto* p = new std::string("/tmp/korvane-lock-fuzz." + std::to_string(::getpid()));
    std::atexit([] { ::unlink(scratchPath().c_str()); });
    return p;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const auto holder = core::readLock(scratchPath());
  const long long want = size > core::kMaxLockBytes ? -1 : expectedId(content);
  if (holder.has_value() != (want >= 0))
    fuzzcheck::fail(
        kTarget, holder ? "a lock without a process id was accepted" : "a valid lock was rejected", content);
  if (holder) {
    if (holder->pid != want) fuzzcheck::fail(kTarget, "the process id read back differs", content);
    const std::string_view text = core::trimAsciiSpace(content);
    const std::size_t nl = text.find('\n');
    const std::string_view exe =
        nl == std::string_view::npos ? "" : core::trimAsciiSpace(text.substr(nl + 1));
    if (holder->exe != exe) fuzzcheck::fail(kTarget, "the executable read back differs", content);
  }

  const std::string name = core::sanitiseLockName(content);
  if (name.empty()) fuzzcheck::fail(kTarget, "an empty lock name", content);
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      fuzzcheck::fail(kTarget, "a lock name holds a character outside [A-Za-z0-9_-]", name);
  if (core::sanitiseLockName(name) != name)
    fuzzcheck::fail(kTarget, "sanitising a lock name twice changes it", name);
  return 0;
}
