/*
 * Looks up dotted paths in the parsed settings and narrows the result by JSON type, so a missing
 * or mistyped value yields a fallback, not an exception from the library.
 */
#include "nexil/doctor/settings.h"

#include <algorithm>

#include "nexil/doctor/repair.h"

namespace nexil::doctor {

std::optional<nlohmann::json> setting(const Settings& settings, std::string_view path) {
  if (!settings) return std::nullopt;
  return dig(*settings, path);
}

std::optional<std::string> textSetting(const Settings& settings, std::string_view path) {
  auto v = setting(settings, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool flag(const Settings& settings, std::string_view path, bool absent) {
  auto v = setting(settings, path);
  return v && v->is_boolean() ? v->get<bool>() : absent;
}

bool noPanelEndingIn(const Settings& settings, std::string_view suffix) {
  auto panels = setting(settings, "enabledPanels");
  if (!panels || !panels->is_array()) return false;
  // An empty list gives true, and an entry that is not a string never counts as a match.
  return std::none_of(panels->begin(), panels->end(), [&](const nlohmann::json& panel) {
    return panel.is_string() && panel.get_ref<const std::string&>().ends_with(suffix);
  });
}

}  // namespace nexil::doctor
