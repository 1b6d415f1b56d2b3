/*
 * Answers which animation types exist and what spring each starts with, all from one compile-time
 * table. The list of names is copied out of that table, and the full document is built row by row
 * through the single-type lookup, so a row added or moved there changes all three answers
 * together.
 */
#include "accel/niri/niriconfig/tables.h"

#include <array>
#include <string>

namespace accel::niriconfig {

namespace {

struct Spring {
  std::string_view type;
  double damping_ratio;
  // An int, so it is reported as an integer, while a damping ratio of 1.0 stays a float.
  int stiffness;
  double epsilon;
};

// niri's own defaults; window-close bounces (0.18) and the recent-windows
// switcher settles sooner (epsilon 0.001).
constexpr Spring kDefaults[] = {
    {"workspace-switch", 0.98, 300, 0.0001},
    {"window-open", 0.98, 300, 0.0001},
    {"window-close", 0.18, 300, 0.0001},
    {"horizontal-view-movement", 0.98, 300, 0.0001},
    {"window-movement", 0.98, 900, 0.0001},
    {"window-resize", 0.98, 300, 0.0001},
    {"config-notification-open-close", 0.98, 300, 0.0001},
    {"exit-confirmation-open-close", 0.6, 500, 0.01},
    {"screenshot-ui-open", 0.98, 300, 0.0001},
    {"overview-open-close", 1.0, 800, 0.0001},
    {"recent-windows-close", 1.0, 800, 0.001},
};

constexpr auto kTypes = [] {
  std::array<std::string_view, std::size(kDefaults)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kDefaults[i].type;
  return names;
}();

}  // namespace

std::span<const std::string_view> animation_types() { return kTypes; }

std::vector<std::pair<std::string_view, py::Json>> animation_default(std::string_view name) {
  for (const Spring& row : kDefaults) {
    if (row.type != name) continue;
    return {{"mode", py::Json("spring")},
            {"damping_ratio", py::Json(row.damping_ratio)},
            {"stiffness", py::Json(row.stiffness)},
            {"epsilon", py::Json(row.epsilon)}};
  }
  // An unknown name gives no pairs rather than an error.
  return {};
}

py::Json default_types() {
  py::Json types = py::Json::object();
  for (const Spring& row : kDefaults) {
    py::Json entry = py::Json::object();
    // The pairs are a temporary that lives until this loop ends, so each value can be moved out.
    for (auto& [key, value] : animation_default(row.type)) entry.set(std::string(key), std::move(value));
    types.set(std::string(row.type), std::move(entry));
  }
  return types;
}

}  // namespace accel::niriconfig
