// 64-bit FNV-1a: a fast hash for telling texts apart, where nothing is at
// stake if two collide (a known script version, a block seen before). Not
// for anything an adversary may choose to collide: that is sha256's job.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

inline constexpr std::uint64_t kFnv1aOffset = 0xcbf29ce484222325ULL;

// The hash of `data`; `h` the hash of what came before it, so a long text
// can be hashed piece by piece.
std::uint64_t fnv1a64(std::string_view data, std::uint64_t h = kFnv1aOffset);

}  // namespace base
