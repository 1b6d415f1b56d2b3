// The door into the colour generation: the `material-colors` command and
// the native stand-in for the shell's generate_colors_material.py.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accel::material {

// 64-bit FNV-1a of the one generate_colors_material.py this port
// reproduces byte for byte, once it is known. That script ships with the
// shell, not in this repository, and no copy of it has been at hand to
// take the digest from: so none is known, and every
// generate_colors_material.py goes to the real interpreter. Tests reach the
// native path through run_script_with and a digest of their own.
inline constexpr std::optional<std::uint64_t> kScriptDigest = std::nullopt;

// `material-colors` with the arguments after the word or program name.
int run_cli(std::span<const std::string> args);

// The shim's port: run_cli when the script file is the ported version,
// else 125 (the real interpreter runs it); always 125 while no digest is
// known.
int run_script(const std::string& script, std::span<const std::string> args);

namespace detail {
// run_script against a given digest.
int run_script_with(const std::string& script, std::span<const std::string> args, std::uint64_t digest);
}  // namespace detail

}  // namespace accel::material
