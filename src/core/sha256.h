#pragma once
// SHA-256 of a stream of bytes, computed by the system's libcrypto (OpenSSL), which is opened
// on first use like libcurl: only a download that is checked against a digest needs it.
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class Sha256 {
 public:
  // Fails when libcrypto cannot be loaded or set up.
  static Result<Sha256> create();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;

  Status update(std::string_view bytes);
  // The digest of everything passed to update, as 64 lower-case hex digits. Ends the hash.
  Result<std::string> hexDigest();

 private:
  Sha256() = default;
  void* ctx_ = nullptr;  // EVP_MD_CTX*
};

// Exactly 64 hexadecimal digits, in either case.
bool isSha256Hex(std::string_view text);

}  // namespace core
