// A look: the shareable part of the shell's configuration (family, design,
// the settings under the look's root keys that differ from the shell's
// defaults, the wallpaper) and its *.look.json file. What only makes sense
// on one machine or for one person (paths, monitor layouts, favourites,
// places, lock security) never leaves the configuration and is never
// overwritten by a look; the wallpaper's path travels only in the look's
// own wallpaper entry.
#pragma once

#include <algorithm>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/look/object.h"
#include "nexil/look/stamp.h"

namespace nexil::look {

// The top-level settings a look is made of, in the order a look applies
// them.
inline constexpr std::string_view kRootKeys[] = {"panelFamily", "appearance", "background", "material",
                                                 "nexil",       "ferrows",    "lock"};
inline bool isRootKey(std::string_view key) {
  return std::find(std::begin(kRootKeys), std::end(kRootKeys), key) != std::end(kRootKeys);
}

struct Wallpaper {
  std::string Path;  // the file on the machine that made the look
  std::string URL;   // a public https link to it; may be empty
};

struct File {
  std::string Name;
  Time Made;
  std::string Family;  // panelFamily
  std::string Design;  // nexil › appearance › design, for the nexil family alone
  look::Wallpaper Wallpaper;
  std::optional<Object> Config;  // the settings tree

  // The look file's text; a missing Config becomes an empty object first.
  std::string Bytes();
};

// Whether the dotted setting belongs to the person or the machine: one of
// the personal prefixes, whole keys, or a last key ending in "path" or
// naming pinned items, screens, a city or a cast output.
bool personal(const std::vector<std::string>& keys);

// The look of a configuration against the shell's defaults (either may be
// missing; without defaults every non-personal setting counts), made now.
File Export(const Object* config, const Object* defaults);

// The full-size image link of a Wallhaven wallpaper file name, else empty.
std::string Link(std::string_view path);

// A look file's bytes. Errors: "not a look file: <parse error>", "not a
// look file (no nexilLook field)", "look format <n> is newer than this
// nexil reads (1): update nexil". Fields of another kind are empty.
std::expected<File, std::string> Read(std::string_view bytes);

}  // namespace nexil::look
