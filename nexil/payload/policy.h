// The payload policy a payload directory carries in sdata/: which names
// and paths never belong to the runtime payload, and the path rule that
// every payload path must pass (a manifest line ends its path at the
// first colon, so what it cannot hold is refused everywhere).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"

namespace nexil::payload {

// sdata/runtime-exclusions.json.
struct exclusions {
  std::vector<std::string> Names;     // excludedNames: an element equal to one
  std::vector<std::string> Prefixes;  // excludedNamePrefixes: an element beginning with one
  std::vector<std::string> Suffixes;  // excludedNameSuffixes: an element ending with one
  std::vector<std::string> Paths;     // excludedPaths: the path and everything below it
  // excludedDirectorySuffixes: an element whose parent path is the key and
  // whose name ends with one of the key's suffixes.
  std::map<std::string, std::vector<std::string>> Directory;

  // Whether the payload-relative `path` is excluded. On the installed side
  // only the excluded paths under assets/ count: the rest of what a
  // checkout leaves out may well exist in a runtime directory, and is the
  // user's there.
  bool excludes(std::string_view path, bool installedSide) const;
};

namespace detail {

// The policy JSON as decoded, before it is checked: an absent member (or a
// null one) stays empty.
struct decodedExclusions {
  using list = std::optional<std::vector<std::string>>;
  list Names, Prefixes, Suffixes, Paths;
  std::optional<std::map<std::string, list>> Directory;
};

std::expected<decodedExclusions, Error> decodeExclusions(std::string_view json);

}  // namespace detail

// The policy JSON decoded and checked: member names in any letter case,
// unknown members ignored, all five required and not null, every entry
// valid. Errors carry the policy's own messages.
std::expected<exclusions, Error> parseExclusions(std::string_view json);

// A path that a manifest line can hold and that stays inside the payload:
// slash-separated, no empty, "." or ".." element, and none of NUL, line
// feed, carriage return, tab, colon and backslash.
bool relative(std::string_view path);

// One list file (root files, payload directories): an entry a line,
// trimmed, blank lines and # comments skipped; empty lists refused.
std::expected<std::vector<std::string>, Error> list(std::string_view bytes);

// Whether the manifest fingerprints the file: a .qml, .js, .py, .sh or
// .fish file whose name is more than its extension.
bool codeFile(std::string_view path);

}  // namespace nexil::payload
