// Typed reads of the shell's settings object (config.json) at dotted
// paths, as the checks and the performance report want its values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nexil::doctor {

// The settings object of config.json, or nothing when there is none.
using Settings = std::optional<nlohmann::json>;

// The value at the dotted path; nothing without settings or such a value.
std::optional<nlohmann::json> setting(const Settings& settings, std::string_view path);
// A text setting; nothing when it is missing or not a text.
std::optional<std::string> textSetting(const Settings& settings, std::string_view path);
// A boolean setting, `absent` when it is missing or not a boolean.
bool flag(const Settings& settings, std::string_view path, bool absent);

// enabledPanels is a list in which no panel's name ends in `suffix`;
// false without settings or such a list.
bool noPanelEndingIn(const Settings& settings, std::string_view suffix);

}  // namespace nexil::doctor
