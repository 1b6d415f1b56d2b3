#include "accel/theming/app_theming/manifests.h"

#include <sys/stat.h>

#include "accel/runtime/quote/quote.h"

namespace accel::app_theming {

namespace {

// The extension as a path library gives it: after the last dot of the
// name, with a name like ".json" having none.
std::string_view extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::vector<std::string> manifests(const Paths& paths) {
  std::vector<std::string> dirs{join(paths.colors, "targets")};
  for (const auto& entry : entries(paths.modules)) {
    if (file_name(entry).starts_with('.')) continue;
    dirs.push_back(join(entry, "colors/targets"));
  }
  std::vector<std::string> out;
  for (const auto& dir : dirs) {
    for (auto& entry : entries(dir)) {
      std::string name = file_name(entry);
      if (name.starts_with('.') || extension(name) != "json" || !is_file(entry)) continue;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

Result<Module> resolve_manifest(std::string_view colors_root, const std::string& manifest_path, const Json& doc) {
  if (auto t = targets::declared(colors_root, manifest_path, doc)) return Module{manifest_path, t};
  const Json* module = doc.get("module");
  if (!module || !module->is_string() || module->str().empty() || module->str() == "." || module->str() == ".." ||
      module->str().find('/') != std::string::npos)
    return fail(ErrorKind::Other, "invalid module name");
  auto dir = parent(manifest_path);
  auto up = dir ? parent(*dir) : std::nullopt;
  if (!dir || !up) return fail(ErrorKind::Other, "invalid manifest path");
  std::string script = join(join(*up, "modules"), module->str());
  if (!is_file(script)) return fail(ErrorKind::Other, "missing module " + quote::path(script));
  return Module{script, std::nullopt};
}

}  // namespace accel::app_theming
