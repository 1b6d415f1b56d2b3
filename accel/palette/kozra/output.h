// The solved result and its one-line JSON document, in the member order
// and string escaping of the former stand-alone solver.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accel/palette/kozra/palette.h"

namespace accel::kozra {

struct StyleSwatch {
  std::string surface, high, text, accent;
  std::vector<std::string> dots;
};

using StyleMap = std::map<std::string, std::map<std::string, StyleSwatch>>;

struct Output {
  std::int32_t version = 36;
  std::string request;  // echoed as a string, not parsed
  std::optional<std::vector<std::string>> families;
  std::map<std::string, Palette> schemes;
  std::optional<StyleMap> styles;

  std::string to_json() const;
};

void write_list(std::string& out, const std::vector<std::string>& list);
void write_map(std::string& out, const ColourMap& map);

}  // namespace accel::kozra
