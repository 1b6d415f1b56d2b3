#include "base/sha256.h"

// libcrypto's own low-level calls: the one-call and EVP forms go through
// the provider machinery, which a statically linked program would carry
// whole (megabytes, and relocations at every start); these bring the
// digest alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace base {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(out.data(), &ctx);
  return out;
}

}  // namespace base
