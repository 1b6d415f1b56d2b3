#include "nexil/ui/palette.h"

#include <cstdlib>
#include <map>
#include <string>

#include "base/palette_set.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"

#include <nlohmann/json.hpp>

namespace nexil::ui {

namespace {

using ValueMap = std::map<std::string, nlohmann::json, std::less<>>;

// The set's files are a few kilobytes; a file past this is not one.
constexpr std::size_t kFileLimit = 1 << 20;

// Adds the keys of a JSON object file to `m`, replacing equal keys.
bool mergeObject(const std::filesystem::path& file, ValueMap& m) {
  auto bytes = base::read_file(file.string(), {.regular_only = true, .follow_link = true, .max_bytes = kFileLimit});
  if (!bytes) return false;
  nlohmann::json doc = gofmt::Decode<nlohmann::json>(*bytes);
  if (doc.is_discarded()) return false;
  if (doc.is_null()) return true;  // JSON null decodes to an empty map
  if (!doc.is_object()) return false;
  for (auto& [k, v] : doc.items()) m[k] = std::move(v);
  return true;
}

// The first key whose value is "#RRGGBB" fills the slot; none leaves it
// empty and the palette incomplete.
bool fill(Color& slot, const ValueMap& m, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    auto it = m.find(k);
    if (it == m.end() || !it->second.is_string()) continue;
    if (auto c = Color::Hex(it->second.get_ref<const std::string&>())) {
      slot = *c;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> generatedDir() {
  if (std::string state = base::xdg_absolute(std::getenv("XDG_STATE_HOME")); !state.empty())
    return std::filesystem::path(state) / "quickshell" / "user" / "generated";
  const std::string home = base::home_dir();
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "state" / "quickshell" / "user" / "generated";
}

std::pair<GeneratedPalette, bool> generatedFrom(const std::filesystem::path& dir) {
  GeneratedPalette p;
  ValueMap m;
  if (!mergeObject(dir / "colors.json", m)) return {GeneratedPalette{}, false};
  bool full = true;
  full &= fill(p.Primary, m, {"primary"});
  full &= fill(p.OnPrimary, m, {"on_primary"});
  full &= fill(p.Secondary, m, {"secondary"});
  full &= fill(p.Tertiary, m, {"tertiary"});
  full &= fill(p.Error, m, {"error"});
  full &= fill(p.OnError, m, {"on_error"});
  // Looked up before terminal.json joins the map: only colors.json's own
  // term10 stands in for success.
  full &= fill(p.Success, m, {"success", "term10"});
  full &= fill(p.OnSurface, m, {"on_surface"});
  full &= fill(p.OnSurfaceVariant, m, {"on_surface_variant"});
  full &= fill(p.Outline, m, {"outline"});
  full &= fill(p.OutlineVariant, m, {"outline_variant"});
  full &= fill(p.Surface, m, {"surface", "background"});
  full &= fill(p.SurfaceContainer, m, {"surface_container"});

  if (!mergeObject(dir / "terminal.json", m)) return {GeneratedPalette{}, false};
  for (int i = 0; i < 16; ++i) {
    std::string key = "term" + std::to_string(i);
    full &= fill(p.Terminal[static_cast<std::size_t>(i)], m, {key});
  }
  p.Warning = p.Terminal[11];
  if (!full) return {GeneratedPalette{}, false};
  return {p, true};
}

}  // namespace detail

std::pair<GeneratedPalette, bool> Generated() {
  auto dir = detail::generatedDir();
  if (!dir) return {GeneratedPalette{}, false};
  // Colours for a page are not worth a wait: while a publication runs, or
  // one died between its renames, the default colours stand in.
  std::pair<GeneratedPalette, bool> read{GeneratedPalette{}, false};
  if (!base::palette::read_whole_set(dir->string(), [&] { read = detail::generatedFrom(*dir); }))
    return {GeneratedPalette{}, false};
  return read;
}

}  // namespace nexil::ui
