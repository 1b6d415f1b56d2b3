/*
 * Cuts a variant suffix off the trimmed theme name and builds an ordered list of sibling names
 * from the base and the mode. Each is looked for in the icon folders named by the environment, and
 * the first one found is returned. Environment and disk are read anew on each call, but only when
 * a switch is possible: a theme that already suits the mode returns before either is touched.
 */
#include "accel/session/apps/icon_theme.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::apps {

namespace {

// Unicode white space, as theme names are trimmed.
bool space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Keeps everything from the first to the last character that is not white space, so spaces inside
// a name stay. A byte that does not decode counts as text and is never trimmed.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(s, i, cp);
    bool ws = n != 0 && space(cp);
    if (n == 0) n = 1;
    if (!ws) {
      if (!seen) begin = i;
      seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? s.substr(begin, end - begin) : std::string_view();
}

std::string join(std::string_view base, std::string_view part) {
  if (base.empty()) return std::string(part);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += part;
  return out;
}

// The user's folders come before the system's. The order does not change which name is chosen, as
// installed only asks whether one of them holds it.
std::vector<std::string> icon_dirs() {
  std::vector<std::string> dirs;
  // Only absolute folders are searched; without a home its two are left out.
  const std::string home = base::home_dir();
  if (std::string data = base::xdg_absolute(std::getenv("XDG_DATA_HOME")); !data.empty() && base::utf8::valid(data))
    dirs.push_back(join(data, "icons"));
  else if (!home.empty())
    dirs.push_back(join(home + "/.local/share", "icons"));
  if (!home.empty()) dirs.push_back(join(home, ".icons"));
  const char* list = std::getenv("XDG_DATA_DIRS");
  // A list that is not valid UTF-8 is replaced whole by the default one, not entry by entry.
  for (const std::string& dir : base::xdg_dirs(list && base::utf8::valid(list) ? list : "/usr/local/share:/usr/share"))
    dirs.push_back(join(dir, "icons"));
  return dirs;
}

bool installed(const std::vector<std::string>& dirs, const std::string& name) {
  for (const auto& dir : dirs) {
    struct stat st{};
    std::string index = join(join(dir, name), "index.theme");
    // stat follows links, so a linked theme counts. A folder named index.theme does not.
    if (::stat(index.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

std::string icon_theme_for_mode(std::string_view theme, std::string_view mode) {
  std::string t(trim(theme));
  if (t.empty()) return t;
  bool dark_mode = mode == "dark";
  enum class Variant { Dark, Light, None } variant = Variant::None;
  std::string base = t;
  // Only these two spellings of each suffix count; "Papirus-DARK" is a name without a variant.
  if (t.size() >= 5 && (t.ends_with("-dark") || t.ends_with("-Dark"))) {
    variant = Variant::Dark;
    base = t.substr(0, t.size() - 5);
  } else if (t.size() >= 6 && (t.ends_with("-light") || t.ends_with("-Light"))) {
    variant = Variant::Light;
    base = t.substr(0, t.size() - 6);
  }
  std::vector<std::string> candidates;
  if (dark_mode) {
    if (variant == Variant::Dark) return t;
    // For "Adwaita-light" the order is "Adwaita-dark", "Adwaita-Dark", "Adwaita". The base is
    // added only after a light suffix was cut; otherwise it is the name itself, which is returned
    // anyway.
    candidates = {base + "-dark", base + "-Dark"};
    if (variant == Variant::Light) candidates.push_back(base);
  } else {
    if (variant != Variant::Dark) return t;
    // The bare name goes first, as a base without a suffix is taken for the light one.
    candidates = {base, base + "-light", base + "-Light"};
  }
  // Candidate before directory: the preferred spelling wins wherever it is.
  auto dirs = icon_dirs();
  for (const auto& c : candidates)
    if (installed(dirs, c)) return c;
  return t;
}

}  // namespace accel::apps
