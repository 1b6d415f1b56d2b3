// BIP-340 Schnorr signatures over secp256k1 (libsecp256k1's schnorrsig and
// extrakeys modules) and the signing key's random bytes: what the social
// layer signs and checks its events with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub::detail {

// Whether the 32 bytes are a usable secret key: not zero and below the
// group order.
bool validSecret(std::string_view secret);

// The 32-byte x coordinate of the secret's public point; none for a
// secret that is not usable.
std::optional<std::string> xonlyPublicKey(std::string_view secret);

// The 64-byte signature of `message` (32 bytes) under `secret`. The
// events are signed with no auxiliary data (`aux` null); the 32 bytes of
// `aux` are there so that the signer can be checked against published
// signatures made with them.
Result<std::string> schnorrSign(std::string_view secret, std::string_view message, const std::uint8_t* aux = nullptr);

// Whether `signature` (64 bytes) signs `message` (any length) under the
// x-only public key `publicKey` (32 bytes); false when either does not
// parse.
bool schnorrVerify(std::string_view publicKey, std::string_view message, std::string_view signature);

// 32 bytes of the system's cryptographic random source that make a
// usable secret key.
Result<std::string> newSecret();

}  // namespace nexil::hub::detail
