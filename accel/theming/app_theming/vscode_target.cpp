#include "accel/theming/app_theming/vscode_target.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/paths.h"
#include "accel/runtime/quote/quote.h"
#include "accel/theming/vscode/forks.h"
#include "accel/theming/vscode/package.h"
#include "accel/theming/vscode/theme.h"
#include "base/utf8.h"

namespace accel::vscode {

namespace {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::Json;
using app_theming::join;
using app_theming::Result;
namespace files = app_theming::files;

constexpr std::string_view kThemeKey = "workbench.colorTheme";
constexpr std::string_view kPreviousKey = "nexil.previousColorTheme";

// Paths in component order: a directory's files come right after it.
struct ComponentOrder {
  static std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> out;
    while (true) {
      const std::size_t slash = path.find('/');
      out.push_back(path.substr(0, slash));
      if (slash == std::string_view::npos) return out;
      path.remove_prefix(slash + 1);
    }
  }
  bool operator()(const std::string& a, const std::string& b) const {
    const auto pa = parts(a), pb = parts(b);
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
  }
};

struct Planned {
  files::Expected before;
  std::string bytes;
};
using WritePlan = std::map<std::string, Planned, ComponentOrder>;
using RemovalPlan = std::map<std::string, files::Expected, ComponentOrder>;

struct InstalledEditor {
  const Fork* fork;
  bool enabled;
};

bool is_dir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* v = object.get(key);
  return v && v->is_string() ? v->str() : std::string();
}

bool our_manifest(const Json& object) {
  return string_member(object, "name") == kExtensionName && string_member(object, "publisher") == kPublisher;
}

bool our_theme(const Json& object) {
  const Json* name = object.get("name");
  return name && name->is_string() && is_our_label(name->str());
}

bool our_entry(const Json& entry) {
  const Json* identifier = entry.get("identifier");
  if (!identifier || !identifier->is_object()) return false;
  const Json* id = identifier->get("id");
  return id && id->is_string() && id->str() == kExtensionId;
}

// A registry is a plain JSON array; anything else is the reader's error.
Result<Json::Array> read_registry(std::string_view text) {
  jsonvalue::Reader reader(text);
  const auto c = reader.peek_ws();
  if (!c || *c != '[') return std::unexpected(reader.invalid_type("a sequence"));
  auto value = reader.value();
  if (!value) return std::unexpected(value.error());
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return std::move(value->items());
}

Json entry_for(const std::string& path) {
  Json::Object identifier{{"id", Json(std::string(kExtensionId))}};
  Json::Object location{{"$mid", Json(jsonvalue::Number::of_unsigned(1))},
                        {"path", Json(path)},
                        {"scheme", Json("file")}};
  return Json(Json::Object{{"identifier", Json(std::move(identifier))},
                           {"location", Json(std::move(location))},
                           {"relativeLocation", Json(std::string(kExtensionName))},
                           {"version", Json(std::string(kExtensionVersion))}});
}

// A JSONC file of ours or not: none when absent.
Result<std::optional<std::pair<std::string, Json>>> read_object(const std::string& path) {
  auto bytes = files::read(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::nullopt;
  auto object = files::json_object(**bytes);
  if (!object) return std::unexpected(object.error());
  return std::make_pair(std::move(**bytes), std::move(*object));
}

}  // namespace

Result<bool> read_switch(const Json& theming, const std::string& pointer) {
  const Json* v = theming.pointer(pointer);
  if (!v || v->is_null()) return true;
  if (v->kind() == Json::Kind::Bool) return v->boolean();
  return fail(ErrorKind::Other, "invalid boolean " + pointer);
}

Result<void> apply_native(const std::string& home, const std::string& config_home, const Json& theming,
                          const gotheme::StringMap& palette, const gotheme::StringMap& scss) {
  auto all_on = read_switch(theming, "/enableVSCode");
  if (!all_on) return std::unexpected(all_on.error());
  std::vector<InstalledEditor> editors;
  for (const Fork& fork : kForks) {
    if (!is_dir(join(config_home, fork.name))) continue;
    bool enabled = false;
    if (*all_on) {
      auto on = read_switch(theming, "/vscodeEditors/" + std::string(fork.switch_name));
      if (!on) return std::unexpected(on.error());
      enabled = *on;
    }
    editors.push_back({&fork, enabled});
  }
  if (editors.empty()) return {};

  const ThemeVariant& variant = theme_variant(palette);
  const std::string theme = render_theme(palette, &scss);
  const std::string manifest = extension_manifest();
  WritePlan writes;
  RemovalPlan removals;
  auto plan = [&writes](const std::string& path, files::Expected before, std::string bytes) {
    writes.insert_or_assign(path, Planned{std::move(before), std::move(bytes)});
  };

  for (const InstalledEditor& editor : editors) {
    const Fork& fork = *editor.fork;
    // The settings: our theme selected, the user's own remembered; or
    // theirs given back.
    const std::string settings = join(join(config_home, fork.name), "User/settings.json");
    auto before = files::read(settings);
    if (!before) return std::unexpected(before.error());
    std::string text = *before ? **before : std::string("{}\n");
    auto object = files::json_object(text);
    if (!object) return std::unexpected(object.error());
    const std::string current = string_member(*object, kThemeKey);
    auto set = [&text](std::string_view key, std::optional<Json> value) -> Result<void> {
      auto next = files::json_set(text, key, value);
      if (!next) return std::unexpected(next.error());
      text = std::move(*next);
      return {};
    };
    if (editor.enabled) {
      if (!current.empty() && !is_our_label(current))
        if (auto r = set(kPreviousKey, Json(current)); !r) return r;
      if (auto r = set(kThemeKey, Json(std::string(variant.label))); !r) return r;
    } else {
      if (is_our_label(current)) {
        const std::string previous = string_member(*object, kPreviousKey);
        if (auto r = set(kThemeKey, previous.empty() ? std::nullopt : std::optional<Json>(Json(previous))); !r)
          return r;
      }
      if (auto r = set(kPreviousKey, std::nullopt); !r) return r;
    }
    if ((*before && text != **before) || (!*before && editor.enabled)) plan(settings, *before, text);

    // The registry, kept while any enabled editor uses this directory.
    const std::string extensions = join(home, fork.extensions_dir);
    const std::string registry = join(extensions, "extensions.json");
    auto listed = files::read(registry);
    if (!listed) return std::unexpected(listed.error());
    Json::Array entries;
    if (*listed) {
      auto parsed = read_registry(**listed);
      if (!parsed) return std::unexpected(parsed.error());
      entries = std::move(*parsed);
    }
    bool keep = false;
    for (const InstalledEditor& other : editors)
      keep = keep || (other.enabled && other.fork->extensions_dir == fork.extensions_dir);
    const std::string dir = join(extensions, kExtensionName);
    if (keep) {
      bool ours = false;
      for (const Json& e : entries) ours = ours || our_entry(e);
      if (!ours) {
        // The entry names the directory as a JSON string, which only UTF-8 can be.
        if (!base::utf8::valid(dir)) return fail(ErrorKind::Other, "non-UTF-8 editor extension path " + quote::path(dir));
        entries.push_back(entry_for(dir));
      }
      plan(registry, *listed, jsonvalue::compact(Json(entries)));
    } else {
      std::erase_if(entries, our_entry);
      if (*listed) plan(registry, *listed, jsonvalue::compact(Json(entries)));
    }

    const std::string manifest_path = join(dir, "package.json");
    if (editor.enabled) {
      auto m = read_object(manifest_path);
      if (!m) return std::unexpected(m.error());
      if (*m && !our_manifest((*m)->second))
        return fail(ErrorKind::Other, "foreign editor extension " + quote::path(manifest_path));
      plan(manifest_path, *m ? std::optional((*m)->first) : std::nullopt, manifest);
      const std::string theme_path = join(join(dir, "themes"), variant.file);
      auto t = read_object(theme_path);
      if (!t) return std::unexpected(t.error());
      if (*t && !our_theme((*t)->second))
        return fail(ErrorKind::Other, "foreign editor theme " + quote::path(theme_path));
      plan(theme_path, *t ? std::optional((*t)->first) : std::nullopt, theme);
    } else if (!keep) {
      for (std::string_view file : {std::string_view("package.json"), std::string_view("themes/nexil-material-color-theme.json"),
                                    std::string_view("themes/nexil-material-light-color-theme.json")}) {
        const std::string path = join(dir, file);
        auto f = read_object(path);
        if (!f) return std::unexpected(f.error());
        if (!*f) continue;
        const bool ours = file == "package.json" ? our_manifest((*f)->second) : our_theme((*f)->second);
        if (ours) removals.insert_or_assign(path, (*f)->first);
      }
    }
  }

  // Nothing changes unless every planned file is still as it was read.
  for (const auto& [path, p] : writes)
    if (auto r = files::unchanged(path, p.before); !r) return r;
  for (const auto& [path, before] : removals)
    if (auto r = files::unchanged(path, before); !r) return r;
  for (const auto& [path, p] : writes)
    if (auto r = files::write(path, p.before, p.bytes); !r) return std::unexpected(r.error());
  for (const auto& [path, before] : removals)
    if (auto r = files::remove(path, before); !r) return r;
  return {};
}

}  // namespace accel::vscode
