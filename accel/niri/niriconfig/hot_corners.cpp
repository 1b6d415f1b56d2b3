/*
 * Builds the hot corner report from two sources: the flattened configuration text and niri's own
 * list of outputs. The text is reduced to a global list and a set of named overrides. Each
 * reported output then takes the override matching its monitor description, else the one matching
 * its connector, else the global list. Throughout, a missing list means "not configured" and an
 * empty list means "switched off", so the two must stay apart.
 */
#include "accel/niri/niriconfig/hot_corners.h"

#include <algorithm>
#include <utility>

#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/include.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

namespace {

// An empty second value marks the word that disables corners; parse_hot_corners tests for it
// instead of adding a name.
constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
    {"top-left", "topLeft"},
    {"top-right", "topRight"},
    {"bottom-left", "bottomLeft"},
    {"bottom-right", "bottomRight"},
    {"off", ""},
};

// The corners of the `hot-corners` block at the top of a block's body.
std::optional<Corners> block_corners(std::string_view parent_body) {
  return parse_hot_corners(extract_block(parent_body, "hot-corners", true));
}

// make, model and serial as str() writes each one niri reports, the
// non-empty ones joined: the name an output block may use for a monitor.
std::string description(const Json& info) {
  if (!info.is_object()) return {};
  std::string out;
  for (std::string_view key : {"make", "model", "serial"}) {
    // A null pointer means the key is absent. A JSON null is a present value and goes on to
    // str_of, which writes it as "None".
    const Json* value = info.get(key);
    if (!value) continue;
    const std::string text = pyrt::str_of(*value);
    const std::string_view part = py::strip(text);
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

}  // namespace

std::optional<Corners> parse_hot_corners(std::optional<std::string_view> body) {
  if (!body) return std::nullopt;
  Corners corners;
  bool off = false;
  for (std::string_view line : pyrt::splitlines(*body)) {
    // The whole stripped line has to equal a word, so "top-left extra" and "bottom-right;" count
    // as no corner.
    const std::string_view token = py::strip(line);
    for (const auto& [word, name] : kTokens) {
      if (token != word) continue;
      if (name.empty()) off = true;
      else corners.emplace_back(name);
    }
  }
  // Checked after the loop so that `off` wins whether it stands before or after the corner names.
  if (off) return Corners{};
  if (corners.empty()) corners.emplace_back("topLeft");
  return corners;
}

Json corner_list(const Corners& corners) {
  Json list = Json::list();
  for (const std::string& name : corners) list.push(s(name));
  return list;
}

Outcome get_hot_corners(Words) {
  std::vector<std::string> seen;
  // flatten copies lines with their comments, so these are stripped here, before a commented-out
  // word or brace can be read as configuration.
  const std::string text = strip_kdl_line_comments(flatten(config_path(), seen));

  Corners global{"topLeft"};
  if (auto gestures = extract_block(text, "gestures", true))
    if (auto corners = block_corners(*gestures)) global = std::move(*corners);

  // By name in the order of first appearance; a later block of the same
  // name replaces the list.
  std::vector<std::pair<std::string, Corners>> overrides;
  for (const OutputBlock& block : iter_output_blocks(text)) {
    auto corners = block_corners(block.body);
    // An output block without its own hot-corners is no override and leaves its output to the
    // global list, while an empty list from `off` is stored.
    if (!corners) continue;
    auto at = std::find_if(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == block.name; });
    if (at != overrides.end()) at->second = std::move(*corners);
    else overrides.emplace_back(block.name, std::move(*corners));
  }
  auto override_for = [&](const std::string& name) -> const Corners* {
    for (const auto& [key, corners] : overrides)
      if (key == name) return &corners;
    // Null makes the caller try the next source; a pointer to an empty list ends the search.
    return nullptr;
  };

  Json effective = Json::object();
  const auto [out, status] = run_niri({"-j", "outputs"});
  // When the call fails or its output is no object, "effective" stays empty and the configured
  // lists are still printed.
  if (status == 0) {
    if (auto outputs = py::parse_document(out); outputs && outputs->is_object()) {
      for (const auto& [connector, info] : outputs->entries()) {
        const Corners* corners = override_for(description(info));
        if (!corners) corners = override_for(connector);
        // A connector named twice is one key, as json.loads makes it.
        effective.set(connector, corner_list(corners ? *corners : global));
      }
    }
  }

  Json overrides_doc = Json::object();
  for (const auto& [name, corners] : overrides) overrides_doc.set(name, corner_list(corners));
  emit(obj({{"global", corner_list(global)}, {"overrides", std::move(overrides_doc)}, {"effective", std::move(effective)}}));
  return 0;
}

}  // namespace accel::niriconfig
