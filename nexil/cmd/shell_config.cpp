#include "nexil/cmd/shell_config.h"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "nexil/gofmt/gofmt.h"
#include "nexil/look/config_path.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

namespace {

bool readFile(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> loadConfigFile(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) return std::unexpected("no config at " + path);
  nlohmann::ordered_json value;
  try {
    value = gofmt::Parse<nlohmann::ordered_json>(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(path + ": " + e.what());
  }
  if (!value.is_object()) return std::unexpected(path + " is not a JSON object");
  return value;
}

std::expected<nlohmann::ordered_json, std::string> loadConfig() { return loadConfigFile(look::ConfigPath()); }

std::expected<look::Object, std::string> loadConfigObjectFile(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) return std::unexpected("no config at " + path);
  auto object = look::ParseObject(text);
  if (!object && object.error().notObject) return std::unexpected(path + " is not a JSON object");
  if (!object) return std::unexpected(path + ": " + object.error().text);
  return std::move(*object);
}

std::expected<look::Object, std::string> loadConfigObject() { return loadConfigObjectFile(look::ConfigPath()); }

std::optional<look::Object> shellDefaults() {
  for (const std::string& dir : shell::ConfigDirsFrom(shell::Getenv)) {
    auto installed = shell::Installed(dir);
    if (!installed) continue;
    const std::string path = *installed + "/defaults/config.json";
    if (::access(path.c_str(), F_OK) != 0) continue;
    auto object = loadConfigObjectFile(path);
    if (!object) return std::nullopt;
    return std::move(*object);
  }
  return std::nullopt;
}

}  // namespace nexil::cmd
