#include "nexil/cmd/shell_config.h"

#include <nlohmann/json.hpp>

#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/look/config_path.h"
#include "nexil/look/edit.h"

namespace nexil::cmd {

std::expected<nlohmann::ordered_json, std::string> loadConfigFile(const std::string& path) {
  // One read for both readers, so that they judge the same bytes; the
  // order-keeping reader decides what reads as a configuration, so both
  // fail alike.
  auto text = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = look::kSettingsMaxBytes});
  if (!text) return std::unexpected("no config at " + path);
  if (auto checked = look::parseObject(path, *text); !checked) return std::unexpected(checked.error());
  nlohmann::ordered_json value;
  try {
    value = gofmt::Parse<nlohmann::ordered_json>(*text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(path + ": " + e.what());
  }
  if (!value.is_object()) return std::unexpected(path + " is not a JSON object");
  return value;
}

std::expected<nlohmann::ordered_json, std::string> loadConfig() { return loadConfigFile(look::ConfigPath()); }

}  // namespace nexil::cmd
