/*
 * Finds Steam below a home directory, picks a checked colour from a palette and reads the light or
 * dark mode. The colour lookup turns absence into a fallback but malformed data into an error, and
 * the mode lookup treats a missing file the same way. Nothing is cached, so each call looks at the
 * disk or the palette again.
 */
#include "accel/app_theming/media_targets.h"

#include <cctype>
#include <cerrno>

#include "accel/app_theming/files.h"
#include "accel/app_theming/paths.h"
#include "base/read_file.h"

namespace accel::media_targets {

std::array<std::string, 3> steam_roots(std::string_view home) {
  return {app_theming::join(home, ".steam/steam"), app_theming::join(home, ".local/share/Steam"),
          app_theming::join(home, ".var/app/com.valvesoftware.Steam/.steam/steam")};
}

bool steam_installed(std::string_view home) {
  for (const auto& root : steam_roots(home))
    if (app_theming::is_dir(root)) return true;
  return app_theming::command_path("steam").has_value();
}

namespace {

bool is_hex_colour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  // The cast matters because isxdigit is undefined for a negative char.
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::string invalid_for(const std::vector<std::string>& roles) {
  std::string text = "invalid colour for ";
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i) text += '/';
    text += roles[i];
  }
  return text;
}

}  // namespace

Result<std::string> color(const Json& palette, const std::vector<std::string>& roles, std::string_view fallback) {
  using app_theming::ErrorKind;
  using app_theming::fail;
  if (palette.is_object()) {
    for (const auto& role : roles) {
      const Json* v = palette.get(role);
      if (!v || v->is_null()) continue;
      if (!v->is_string()) return fail(ErrorKind::Other, "invalid colour value");
      // The first role present decides: with roles a and b, "#12345" under a fails even when b is
      // valid.
      if (!is_hex_colour(v->str())) return fail(ErrorKind::Other, invalid_for(roles));
      return v->str();
    }
  }
  // The fallback is checked only once it is needed, so a malformed one stays unnoticed while a
  // role matches.
  if (is_hex_colour(fallback)) return std::string(fallback);
  return fail(ErrorKind::Other, invalid_for(roles));
}

Result<std::string> mode(const std::string& generated) {
  auto bytes = base::read_file(app_theming::join(generated, "theme-meta.json"), {.follow_link = true});
  if (!bytes) {
    if (bytes.error().code != ENOENT) return app_theming::fail_os(bytes.error().code);
    return std::string("dark");
  }
  auto doc = publication::parse(*bytes);
  if (!doc) return std::unexpected(doc.error());
  const Json* m = doc->get("mode");
  // The comparison is exact, so "LIGHT" gives dark.
  return std::string(m && m->is_string() && m->str() == "light" ? "light" : "dark");
}

}  // namespace accel::media_targets
