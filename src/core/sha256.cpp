/*
 * Feeds bytes to a digest context in libcrypto, whose functions are looked up at run time and kept
 * in one table shared by the whole process. A context lives from create until hexDigest or the
 * destructor frees it, and a null ctx_ marks a digest that is finished or moved from. A non-null
 * ctx_ also proves that the library loaded, so the later calls dereference crypto() without a
 * check.
 */
#include "core/sha256.h"

#include "core/runtime_library.h"

#include <openssl/evp.h>

#include <mutex>
#include <type_traits>
#include <utility>

namespace core {

namespace {

struct Crypto {
  decltype(&EVP_MD_CTX_new) ctxNew;
  decltype(&EVP_MD_CTX_free) ctxFree;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
};

// The loaded library; nullptr (and why in `why`) when it cannot be loaded.
const Crypto* crypto(std::string* why = nullptr) {
  static Crypto api{};
  static std::string error;
  static bool loaded = false;
  static std::once_flag once;
  // Runs once even when threads race here, and a failed load is remembered rather than tried
  // again. The pointers outlive lib because RuntimeLibrary has no destructor that closes the
  // handle.
  std::call_once(once, [] {
    RuntimeLibrary lib("libcrypto.so.3", "SHA-256", "libcrypto");
    auto bind = [&](auto& fn, const char* name) { lib.bind(fn, name); };
    bind(api.ctxNew, "EVP_MD_CTX_new");
    bind(api.ctxFree, "EVP_MD_CTX_free");
    bind(api.sha256, "EVP_sha256");
    bind(api.init, "EVP_DigestInit_ex");
    bind(api.update, "EVP_DigestUpdate");
    bind(api.final, "EVP_DigestFinal_ex");
    loaded = lib.ok();
    if (!loaded) error = lib.error();
  });
  if (!loaded && why) *why = error;
  return loaded ? &api : nullptr;
}

}  // namespace

Result<Sha256> Sha256::create() {
  std::string why;
  const Crypto* c = crypto(&why);
  if (!c) return fail(why);
  Sha256 h;
  h.ctx_ = c->ctxNew();
  // When init fails, returning destroys h, whose destructor frees the context.
  if (!h.ctx_ || c->init(static_cast<EVP_MD_CTX*>(h.ctx_), c->sha256(), nullptr) != 1) {
    return fail("SHA-256: cannot start a digest");
  }
  return h;
}

Sha256::~Sha256() {
  if (ctx_) crypto()->ctxFree(static_cast<EVP_MD_CTX*>(ctx_));
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Status Sha256::update(std::string_view bytes) {
  if (!ctx_) return fail("SHA-256: digest already finished");
  if (crypto()->update(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) {
    return fail("SHA-256: digest update failed");
  }
  return {};
}

Result<std::string> Sha256::hexDigest() {
  if (!ctx_) return fail("SHA-256: digest already finished");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool ok = crypto()->final(static_cast<EVP_MD_CTX*>(ctx_), md, &len) == 1 && len == 32;
  // Frees the context on success and failure alike, and nulls ctx_ so that the destructor cannot
  // free it again.
  crypto()->ctxFree(static_cast<EVP_MD_CTX*>(std::exchange(ctx_, nullptr)));
  if (!ok) return fail("SHA-256: digest failed");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // High four bits first: 0xA7 becomes "a7".
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 0xF];
  }
  return hex;
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace core
