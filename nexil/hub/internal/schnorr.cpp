#include "nexil/hub/internal/schnorr.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/proc.h"

namespace nexil::hub::detail {

namespace {

// Fills `out` from the kernel's random source, waiting for it to be
// seeded; an errno on failure.
int randomBytes(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

// One context for the process. The library's functions only read it, so
// the relay tasks may verify with it at the same time.
const secp256k1_context* context() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // Blinding guards the key against timing side channels; without a
    // seed the signatures are still correct, only unblinded.
    std::uint8_t seed[32];
    if (randomBytes(seed, sizeof seed) == 0 && !secp256k1_context_randomize(c, seed)) {
      // Left unblinded: it only fails for a context that cannot sign.
    }
    return c;
  }();
  return ctx;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool validSecret(std::string_view secret) {
  return secret.size() == 32 && secp256k1_ec_seckey_verify(context(), bytes(secret)) == 1;
}

std::optional<std::string> xonlyPublicKey(std::string_view secret) {
  if (!validSecret(secret)) return std::nullopt;
  secp256k1_keypair pair;
  secp256k1_xonly_pubkey pub;
  unsigned char out[32];
  if (!secp256k1_keypair_create(context(), &pair, bytes(secret)) ||
      !secp256k1_keypair_xonly_pub(context(), &pub, nullptr, &pair) ||
      !secp256k1_xonly_pubkey_serialize(context(), out, &pub)) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

Result<std::string> schnorrSign(std::string_view secret, std::string_view message, const std::uint8_t* aux) {
  if (!validSecret(secret)) return std::unexpected(Error{"sign: the signing key is not a secp256k1 secret key", 1});
  if (message.size() != 32) return std::unexpected(Error{"sign: the message is not 32 bytes", 1});
  secp256k1_keypair pair;
  unsigned char sig[64];
  if (!secp256k1_keypair_create(context(), &pair, bytes(secret)) ||
      !secp256k1_schnorrsig_sign32(context(), sig, bytes(message), &pair, aux)) {
    std::memset(&pair, 0, sizeof pair);
    return std::unexpected(Error{"sign: signing failed", 1});
  }
  std::memset(&pair, 0, sizeof pair);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

bool schnorrVerify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  secp256k1_xonly_pubkey pub;
  if (!secp256k1_xonly_pubkey_parse(context(), &pub, bytes(publicKey))) return false;
  return secp256k1_schnorrsig_verify(context(), bytes(signature), bytes(message), message.size(), &pub) == 1;
}

Result<std::string> newSecret() {
  std::string secret(32, '\0');
  // A draw that is not a usable secret (zero, or not below the group
  // order) has a chance of about 2^-128; draw again rather than fail.
  do {
    if (int e = randomBytes(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()); e != 0) {
      return std::unexpected(Error{"getrandom: " + base::proc::ErrnoText(e), 1});
    }
  } while (!validSecret(secret));
  return secret;
}

}  // namespace nexil::hub::detail
