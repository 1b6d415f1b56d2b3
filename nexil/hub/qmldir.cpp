#include "nexil/hub/qmldir.h"

#include <algorithm>

#include <re2/re2.h>

#include "base/path.h"
#include "base/read_file.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

struct Pragmas {
  bool internal = false;
  bool singleton = false;
};

// The pragmas live in the file's header: everything up to the first line
// that opens the root object. Import lines may hold braces of their own
// and do not end it.
Pragmas pragmas(const std::string& path) {
  Pragmas found;
  auto text = base::read_file(path, detail::bounded(detail::kManifestCap));
  if (!text) return found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line == "//@ pragma Internal") found.internal = true;
    if (line == "pragma Singleton") found.singleton = true;
    if (!line.starts_with("import ") && line.find('{') != std::string_view::npos) break;
  }
  return found;
}

}  // namespace

std::pair<bool, bool> qmlPragmas(const std::string& path) {
  const Pragmas p = pragmas(path);
  return {p.internal, p.singleton};
}

bool qmlFileName(std::string_view name) {
  // Only a type name: each counted file becomes one line of the qmldir,
  // so a line feed or a blank in a name would write directives of its own
  // (a "plugin" line loads a native library).
  if (!name.ends_with(".qml")) return false;
  name.remove_suffix(4);
  if (name.empty() || name.front() < 'A' || name.front() > 'Z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string synthQmldir(std::string_view modulePath, std::vector<std::string> files) {
  std::string out;
  if (RE2::FullMatch(modulePath, tables().modulePath)) {
    out += "module qs.";
    std::string dotted(modulePath);
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    out += dotted;
    out += '\n';
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string name = base::base_name(file);
    if (!qmlFileName(name)) continue;
    const Pragmas p = pragmas(file);
    if (p.internal) out += "internal ";
    if (p.singleton) out += "singleton ";
    name.resize(name.size() - 4);
    out += name + " 1.0 " + name + ".qml\n";
  }
  return out;
}

}  // namespace nexil::hub
