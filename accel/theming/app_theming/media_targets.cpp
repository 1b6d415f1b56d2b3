#include "accel/theming/app_theming/media_targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/terminal_target.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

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

std::vector<std::string> steam_themes(std::string_view home) {
  std::set<std::string> found;
  for (const auto& root : steam_roots(home)) {
    std::string skin = app_theming::join(root, "millennium/themes/Material-Theme");
    if (!app_theming::is_file(app_theming::join(skin, "skin.json"))) continue;
    char resolved[PATH_MAX];
    if (::realpath(skin.c_str(), resolved)) found.insert(resolved);
  }
  return {found.begin(), found.end()};
}

namespace {

bool is_hex_colour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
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
      if (!is_hex_colour(v->str())) return fail(ErrorKind::Other, invalid_for(roles));
      return v->str();
    }
  }
  if (is_hex_colour(fallback)) return std::string(fallback);
  return fail(ErrorKind::Other, invalid_for(roles));
}

Result<std::string> mode(const std::string& generated) {
  auto bytes = app_theming::read_input(app_theming::join(generated, "theme-meta.json"), app_theming::kSettingsCap);
  if (!bytes) {
    if (bytes.error().code != ENOENT) return app_theming::fail_os(bytes.error().os_code());
    return std::string("dark");
  }
  auto doc = jsonvalue::parse(*bytes);
  if (!doc) return std::unexpected(doc.error());
  const Json* m = doc->get("mode");
  return std::string(m && m->is_string() && m->str() == "light" ? "light" : "dark");
}

namespace {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

// What reading a file as text reports for bytes that are not UTF-8.
std::unexpected<app_theming::Error> not_text() {
  return fail(ErrorKind::Other, "stream did not contain valid UTF-8");
}

}  // namespace

std::unexpected<app_theming::Error> not_utf8(std::string_view bytes) {
  std::size_t at = *base::utf8::first_invalid(bytes);
  std::size_t len = base::utf8::invalid_length(bytes, at, base::utf8::Replace::MaximalSubpart);
  auto lead = static_cast<unsigned char>(bytes[at]);
  if (at + len == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
    return fail(ErrorKind::Other, "incomplete utf-8 byte sequence from index " + std::to_string(at));
  return fail(ErrorKind::Other,
              "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(at));
}

namespace {

// Lines split at line feeds, a final one giving no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string joined(const std::vector<std::string>& lines, std::string_view base) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (base.ends_with('\n')) out += '\n';
  return out;
}

// Unicode white space, as launchers' command lines are split into words.
std::size_t space_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  std::size_t n = base::utf8::decode_at(s, i, cp);
  if (n == 0) return 0;
  bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
               (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
               cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

// The first word of a command line, and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t n = space_at(value, i);
    if (n == 0) break;
    i += n;
  }
  std::size_t start = i;
  while (i < value.size() && space_at(value, i) == 0) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(value, i, cp);
    i += n ? n : 1;
  }
  return {value.substr(start, i - start), value.substr(i)};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string user_launchers(std::string_view home) { return join(home, ".local/share/applications"); }

std::vector<std::string> launchers_of(std::string_view home) {
  std::vector<std::string> dirs{user_launchers(home)};
  const char* env = std::getenv("XDG_DATA_DIRS");
  for (const std::string& dir : base::xdg_dirs(env && *env ? env : "/usr/local/share:/usr/share"))
    dirs.push_back(join(dir, "applications"));
  std::vector<std::string> out;
  for (const auto& dir : dirs)
    for (auto& entry : app_theming::entries(dir)) {
      std::string name = app_theming::file_name(entry);
      if (name.size() > 8 && name.ends_with(".desktop")) out.push_back(std::move(entry));
    }
  return out;
}

std::optional<std::string> launcher_text(const std::string& path) {
  auto bytes = app_theming::read_input(path);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

bool names_command(std::string_view word, std::string_view command) {
  return word == command || (word.starts_with("/usr/bin/") && word.substr(9) == command);
}

bool runs_command(std::string_view line, std::string_view command) {
  return line.starts_with("Exec=") && names_command(first_word(line.substr(5)).first, command);
}

std::string text_of(const std::optional<std::string>& bytes) { return bytes ? *bytes : std::string(); }

Result<void> flags_file_flag(const app_theming::Paths& paths, std::string_view flags_file, const std::string& flag) {
  std::string path = join(paths.config, flags_file);
  auto read = app_theming::files::read(path);
  if (!read) return std::unexpected(read.error());
  std::string text = text_of(*read);
  if (!base::utf8::valid(text)) return not_utf8(text);
  for (std::string_view line : lines_of(text))
    if (without_cr(line) == flag) return {};
  std::string next = text;
  if (!next.empty() && !next.ends_with('\n')) next += '\n';
  next += flag + "\n";
  auto written = app_theming::files::write(path, *read, next);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<void> launcher_flag(const app_theming::Paths& paths, std::string_view command, const std::string& flag) {
  for (const auto& launcher : launchers_of(paths.home)) {
    auto text = launcher_text(launcher);
    if (!text) continue;
    bool matches = false;
    for (std::string_view line : lines_of(*text))
      if (runs_command(without_cr(line), command)) matches = true;
    if (!matches) continue;

    std::string path = join(user_launchers(paths.home), app_theming::file_name(launcher));
    auto read = app_theming::files::read(path);
    if (!read) return std::unexpected(read.error());
    if (*read && !base::utf8::valid(**read)) return not_utf8(**read);
    const std::string& base = *read ? **read : *text;
    std::vector<std::string> out;
    for (std::string_view line : lines_of(base)) {
      if (runs_command(line, command) && line.find("--remote-debugging-port=") == std::string_view::npos) {
        auto [word, rest] = first_word(line.substr(5));
        out.push_back("Exec=" + std::string(word) + " " + flag + std::string(rest));
      } else {
        out.emplace_back(line);
      }
    }
    auto written = app_theming::files::write(path, *read, joined(out, base));
    if (!written) return std::unexpected(written.error());
    return {};
  }
  return {};
}

// A number as a float parser reads one: the GTK font size.
bool is_number(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string l = lower(s);
  if (l == "inf" || l == "infinity" || l == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::vector<std::string> launchers(std::string_view home) { return launchers_of(home); }

Result<std::optional<Json>> palette(const std::string& generated) {
  for (const char* name : {"app-palette.json", "palette.json", "colors.json"}) {
    std::string path = join(generated, name);
    if (!app_theming::is_file(path)) continue;
    auto doc = app_theming::config(path);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return fail(ErrorKind::Other, "invalid application palette");
    return std::optional<Json>(std::move(*doc));
  }
  return std::optional<Json>();
}

Result<std::string> font(const std::string& config) {
  auto bytes = app_theming::read_input(join(config, "gtk-3.0/settings.ini"), app_theming::kSettingsCap);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::string();
    return app_theming::fail_os(bytes.error().os_code());
  }
  if (!base::utf8::valid(*bytes)) return not_text();
  std::string value;
  for (std::string_view line : lines_of(*bytes)) {
    line = without_cr(line);
    if (line.starts_with("gtk-font-name=")) {
      value = line.substr(14);
      break;
    }
  }
  std::erase(value, '"');
  if (auto space = value.rfind(' '); space != std::string::npos && is_number(std::string_view(value).substr(space + 1)))
    value.resize(space);
  std::string out;
  for (char c : value) {
    if (c == '\\') out += '\\';
    if (c != '\r') out += c;
  }
  return out;
}

Result<std::string> css(const app_theming::Paths& paths, const Json& palette, std::string_view template_name,
                        const std::vector<ColorRow>& rows) {
  auto text = app_theming::read_text(join(join(paths.colors, "templates"), template_name));
  if (!text) return std::unexpected(text.error());
  app_theming::files::TemplateValues values;
  for (const auto& row : rows) {
    auto c = color(palette, row.roles, row.fallback);
    if (!c) return std::unexpected(c.error());
    values[row.field] = std::move(*c);
  }
  auto m = mode(paths.generated);
  if (!m) return std::unexpected(m.error());
  values["mode"] = std::move(*m);
  return app_theming::files::render_template(*text, values);
}

bool process_running(std::string_view home, const std::vector<std::string>& names) {
  for (const auto& dir : app_theming::entries("/proc")) {
    if (!terminal_target::owned_process(home, dir)) continue;
    auto cmdline = base::read_file(join(dir, "cmdline"), {.max_bytes = 1u << 20});
    if (!cmdline) continue;
    std::vector<std::string_view> args;
    std::string_view rest = *cmdline;
    for (;;) {
      std::size_t nul = rest.find('\0');
      std::string_view arg = rest.substr(0, nul);
      if (base::utf8::valid(arg)) args.push_back(arg);
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    if (args.empty()) continue;
    std::string program = app_theming::file_name(args.front());
    for (const auto& name : names) {
      if (program == name) return true;
      std::string asar = "/" + name + "/app.asar";
      for (std::string_view arg : args)
        if (arg.ends_with(asar)) return true;
    }
  }
  return false;
}

Result<void> ensure_cdp_flag(const app_theming::Paths& paths, const ElectronApp& app, std::string_view flags_file,
                             std::uint16_t port) {
  if (!app.path) return {};
  std::string flag = "--remote-debugging-port=" + std::to_string(port);
  // A start script that reads a flags file names it; a binary does not.
  // The cap is a start script's: a binary is larger and names no file.
  auto command = app_theming::read_input(*app.path, 1u << 20);
  if (command && command->find(flags_file) != std::string::npos) return flags_file_flag(paths, flags_file, flag);
  return launcher_flag(paths, app.name, flag);
}

std::string limusic_module(const app_theming::Paths& paths) {
  return join(paths.generated, "bin/libnexil-webkit-theme.so");
}

Result<void> limusic_launchers(const app_theming::Paths& paths, bool on) {
  const std::string prefix = "env \"GTK_MODULES=" + limusic_module(paths) + "\" ";
  const std::string user = user_launchers(paths.home);
  for (const auto& launcher : launchers_of(paths.home)) {
    auto text = launcher_text(launcher);
    if (!text) continue;
    bool limusic = false;
    for (std::string_view line : lines_of(*text)) {
      line = without_cr(line);
      if (line.starts_with("Exec=") && lower(line).find("limusic") != std::string::npos) limusic = true;
    }
    if (!limusic) continue;

    std::string path = join(user, app_theming::file_name(launcher));
    bool is_override = path == launcher;
    if (!on && !is_override) continue;  // a system launcher never had the prefix from here
    struct stat st{};
    if (on && !is_override && ::lstat(path.c_str(), &st) == 0) continue;  // its override is handled as its own

    auto read = app_theming::files::read(path);
    if (!read) return std::unexpected(read.error());
    std::vector<std::string> out;
    for (std::string_view line : lines_of(*text)) {
      if (!line.starts_with("Exec=")) {
        out.emplace_back(line);
        continue;
      }
      std::string_view value = line.substr(5);
      if (on) {
        if (value.find("GTK_MODULES=") == std::string_view::npos &&
            lower(first_word(value).first).find("limusic") != std::string::npos)
          out.push_back("Exec=" + prefix + std::string(value));
        else
          out.emplace_back(line);
      } else {
        std::string v(value);
        if (auto at = v.find(prefix); at != std::string::npos) v.erase(at, prefix.size());
        out.push_back("Exec=" + v);
      }
    }
    auto written = app_theming::files::write(path, *read, joined(out, *text));
    if (!written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace accel::media_targets
