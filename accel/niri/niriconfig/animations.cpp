/*
 * Prints the animation settings as one JSON document, laying what the configuration sets over the
 * built-in defaults. The section's text is read, stripped of line comments and cut down to the
 * top-level `animations` block, then each known type is read from that block by pattern search. A
 * missing file or an absent or empty block gives the defaults. Printing is the last step, so a
 * value that cannot be read leaves as an exception with nothing on standard output.
 */
#include "accel/niri/niriconfig/animations.h"

#include <string>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/tables.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

// One type's entry: the default spring, a spring line's parameters over
// it, or an easing made whole from a duration or curve line.
std::expected<Json, pyrt::Exc> read_type(std::string_view animations, std::string_view type) {
  Json entry = Json::object();
  for (auto& [key, value] : animation_default(type)) entry.set(std::string(key), std::move(value));
  const auto block = find_block_bounds(animations, type, false);
  if (!block || block->body_end == block->body_start) return entry;
  const std::string_view body = animations.substr(block->body_start, block->body_end - block->body_start);

  // A spring line is looked for first, so it wins over duration and curve lines in the same block.
  if (const auto spring = cap(R"(spring\s+(.*))", body)) {
    put(entry, {"mode"}, s("spring"));
    static constexpr std::pair<std::string_view, std::string_view> kParams[] = {
        {"damping-ratio", "damping_ratio"}, {"stiffness", "stiffness"}, {"epsilon", "epsilon"}};
    for (const auto& [niri, json] : kParams) {
      // The pattern lets through text such as `0..5`, which float_of then refuses; a parameter not
      // on the line keeps its default.
      const auto text = cap(std::string(niri) + "=([0-9.]+)", *spring);
      if (!text) continue;
      auto value = float_of(*text);
      if (!value) return std::unexpected(std::move(value.error()));
      put(entry, {json}, Json(*value));
    }
  } else {
    const auto duration = cap(R"(duration-ms\s+([0-9]+))", body);
    const auto curve = pyrt::re(R"re(curve\s+"([^"]*)"(.*))re").search(body);
    if (duration || curve) {
      // The duration a block with only a curve line gets.
      Int ms = 150;
      if (duration) {
        auto read = int_of(*duration);
        if (!read) return std::unexpected(std::move(read.error()));
        ms = *read;
      }
      // The whole entry is replaced, so no spring keys of the default remain beside the easing.
      entry = obj({{"mode", s("easing")},
                   {"duration_ms", Json(ms)},
                   {"curve", curve ? s(*curve->group(1)) : s("ease-out-expo")},
                   {"curve_args", curve ? s(py::strip(*curve->group(2))) : s("")}});
    }
  }
  // Tested after either branch, so `off` adds to the settings instead of replacing them, and comes
  // last in the entry.
  if (pyrt::re(R"((?m)^\s*off\s*$)").search(body)) put(entry, {"off"}, Json(true));
  return entry;
}

}  // namespace

Outcome get_animations(Words) {
  Json result = obj({{"enabled", Json(true)}, {"slowdown", Json(1.0)}, {"types", Json::object()}});
  const std::string path = section_file("config.d/60-animations.kdl");
  auto finish = [&](Json types) {
    put(result, {"types"}, std::move(types));
    emit(result);
    return 0;
  };
  if (!pyrt::exists(path)) return finish(default_types());
  auto read = keybinds::read_config_text(path);
  if (!read) return std::unexpected(std::move(read.error()));
  // Done before any search, or a commented `off` or `spring` would count as set.
  const std::string text = strip_kdl_line_comments(*read);
  const auto block = extract_block(text, "animations", true);
  if (!block || block->empty()) return finish(default_types());

  put(result, {"enabled"}, Json(!has_top_level_flag(*block)));
  if (const auto slowdown = cap(R"(slowdown\s+([0-9.]+))", *block)) {
    auto value = float_of(*slowdown);
    if (!value) return std::unexpected(std::move(value.error()));
    put(result, {"slowdown"}, Json(*value));
  }
  Json types = Json::object();
  for (const std::string_view type : animation_types()) {
    auto entry = read_type(*block, type);
    if (!entry) return std::unexpected(std::move(entry.error()));
    types.set(std::string(type), std::move(*entry));
  }
  return finish(std::move(types));
}

}  // namespace accel::niriconfig
