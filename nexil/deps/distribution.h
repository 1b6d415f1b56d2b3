// Which Linux distribution lives under a root directory, from its
// os-release file or, failing that, its release marker files. Reads files
// only; never runs a program.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace nexil::deps {

struct Distribution {
  // The key the catalogue and the package managers know it by: arch,
  // fedora, debian, ubuntu, opensuse, void, aerynos, gentoo, nixos,
  // alpine or unknown.
  std::string Family = "unknown";
  // ID lower-cased; the variant of an image-based Fedora.
  std::string ID = "unknown";
  std::string Version;
  std::string PrettyName;
  std::string Manager = "unknown";
  std::string Codename;
  bool Immutable = false;
};

// The distribution under `root` ("/" for the running system, through the
// test root where there is one). An unreadable or malformed os-release is
// an error; callers that go on without it take Distribution{}, which
// names nothing but "unknown".
std::expected<Distribution, std::string> DetectDistribution(const std::string& root);

namespace detail {
// The os-release text as key and value, quotes and escapes resolved;
// "invalid os-release value for KEY" for a value no shell would read the
// same way or one holding a control character.
std::expected<std::map<std::string, std::string>, std::string> parseOsRelease(std::string_view text);
}  // namespace detail

}  // namespace nexil::deps
