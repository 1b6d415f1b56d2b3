// The dependency catalogue (sdata/deps.toml): which packages each
// distribution needs for each component of the shell, in which group, and
// which source build stands in where a distribution has no package; and
// the package plan for one distribution and a set of wanted groups. Pure:
// nothing here runs a program or looks at the system.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/deps/toml.h"

namespace nexil::deps {

// The catalogue's distribution keys and optional groups, in the order
// every loop over them keeps.
inline constexpr std::array<std::string_view, 6> DistroKeys = {"arch", "fedora", "debian", "ubuntu", "void", "aerynos"};
inline constexpr std::array<std::string_view, 4> OptionalGroups = {"audio", "toolkit", "screencapture", "fonts"};

// "core" or an optional group.
bool validGroup(std::string_view name);
// One of DistroKeys.
bool isDistro(std::string_view word);

// A value as the TOML reader produced it; it keeps the whole document
// alive, so copies are cheap. Null when the key is absent.
using Value = std::shared_ptr<const toml::node>;

// One entry seen on one distribution.
struct Spec {
  std::vector<std::string> Packages;
  std::vector<std::string> AUR;
  // Alternatives tried in order; one may join several names with "+".
  std::vector<std::string> First;
  std::string Build;  // a source build recipe
  // Groups that replace the entry's own on this distribution.
  std::vector<std::string> Groups;
};

// One [[dep]] entry.
struct Dep {
  std::string Name;
  std::string Group;
  std::vector<std::string> Groups;
  Value Arch, Fedora, Debian, Ubuntu, Void, Aerynos;

  // Groups when non-empty, else the one group (possibly "").
  std::vector<std::string> groups() const;
  // The stored value for a distribution key; null for any other word.
  const toml::node* raw(std::string_view key) const;
  // What the entry needs on `key` (ubuntu falls back to debian); nothing
  // when it names no value there.
  std::expected<std::optional<deps::Spec>, std::string> Spec(std::string_view key) const;
};

// What one distribution needs.
struct Plan {
  std::string Distro;
  std::vector<std::string> Groups;    // wanted optional groups, in list order
  std::vector<std::string> Packages;  // sorted by byte value, each once
  std::vector<std::string> AUR;       // the same
  std::vector<std::vector<std::string>> First;  // one list per entry, file order
  std::vector<std::string> Builds;              // first-seen order
  // The group each repository or AUR package was planned under.
  std::map<std::string, std::string> Group;
};

// The whole file.
struct Table {
  std::int64_t Schema = 0;
  std::vector<Dep> Deps;

  // The plan for a distribution key with the optional groups whose flag
  // is set (core is always planned).
  std::expected<deps::Plan, std::string> Plan(std::string_view key, const std::map<std::string, bool>& wanted) const;
};

// The schema this reader takes.
inline constexpr std::int64_t kSchema = 1;

// Reads and checks the catalogue at `path`; no partial result.
std::expected<Table, std::string> Load(const std::string& path);

// The name-list reading: a text is one name, a list must hold texts only.
std::expected<std::vector<std::string>, std::string> words(const toml::node& value);

// TOML's own name for the node's type ("string", "integer", "table", …).
std::string_view typeName(const toml::node& value);

namespace detail {
// Load over bytes already read; `path` names the file in messages.
std::expected<Table, std::string> parse(const std::string& path, std::string_view text);
}  // namespace detail

}  // namespace nexil::deps
