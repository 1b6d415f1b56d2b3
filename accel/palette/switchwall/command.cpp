/*
 * Turns the command line into Options and Paths and hands both to run(). run_cli answers the
 * capability query first, then requires an absolute shell root that holds defaults/config.json,
 * and only then parses the remaining words. It returns 2 for missing arguments or an unusable
 * root, 1 when parsing or run() fails, and 0 on success. parse_options reads left to right, so a
 * repeated option overwrites its earlier value, and it checks the workspace range only after the
 * last word.
 */
#include "accel/palette/switchwall/command.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "accel/session/apps/config_dir.h"
#include "accel/palette/switchwall/switch.h"
#include "base/output.h"
#include "base/xdg.h"

namespace accel::switchwall {

namespace {

using jsonvalue::ErrorKind;
using jsonvalue::fail;

// Accepts an optional sign and then digits only, with no spaces or trailing text. The sign is
// handled here because std::from_chars rejects a leading '+'. A value outside 64 bits gives
// nullopt.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The minus goes back in before the conversion instead of negating the result, so the lowest
  // 64-bit value, which has no positive counterpart, still parses.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A bare "--" counts as an option, but "-" and "-x.png" do not, so those can be given as values.
bool looks_like_option(const std::string& w) { return w.size() >= 2 && w.starts_with("--"); }

}  // namespace

bool valid_color(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

jsonvalue::Result<Options> parse_options(std::span<const std::string> words) {
  Options o;
  std::size_t i = 0;
  // Takes the word after the option and leaves i on it, so the loop's own increment then steps
  // past both.
  auto value = [&](const std::string& option) -> jsonvalue::Result<std::string> {
    if (i + 1 >= words.size() || looks_like_option(words[i + 1])) {
      return fail(ErrorKind::InvalidInput, "missing value for " + option);
    }
    return words[++i];
  };
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--image" || w == "--mode" || w == "--type" || w == "--monitor" || w == "--start-workspace" ||
        w == "--end-workspace") {
      auto v = value(w);
      if (!v) return std::unexpected(v.error());
      if (w == "--image") {
        o.image = *v;
      } else if (w == "--mode") {
        if (*v != "dark" && *v != "light") return fail(ErrorKind::InvalidInput, "expected dark or light");
        o.mode = *v;
      } else if (w == "--type") {
        o.type = *v;
      } else if (w == "--monitor") {
        o.monitor = *v;
      } else {
        auto n = parse_i64(*v);
        bool first = w == "--start-workspace";
        if (!n) return fail(ErrorKind::InvalidInput, first ? "invalid first workspace" : "invalid last workspace");
        (first ? o.start_workspace : o.end_workspace) = *n;
      }
    } else if (w == "--color") {
      // With no word to take, i stays put and the next option is parsed normally: "--color --mode
      // light" gives Pick and then mode light.
      if (i + 1 >= words.size() || words[i + 1].starts_with("--")) {
        o.color = {Color::State::Pick, {}};
        continue;
      }
      const std::string& next = words[++i];
      if (next == "clear") {
        o.color = {Color::State::Clear, {}};
      } else if (valid_color(next)) {
        o.color = {Color::State::Hex, next};
      } else {
        // The word is used up even when it is no colour, so "--color blue" means Pick and "blue"
        // does not become the image.
        o.color = {Color::State::Pick, {}};
      }
    } else if (w == "--noswitch") {
      o.noswitch = true;
      o.skip_config_write = true;
    } else if (w == "--auto-only") {
      o.auto_only = true;
    } else if (w == "--skip-config-write") {
      o.skip_config_write = true;
    } else if (w == "--skip-accent-write") {
      o.skip_accent_write = true;
    } else if (w.starts_with("-") || !o.image.empty()) {
      // Reached by an unknown dashed word, or by a bare word when an image is already set. An
      // empty bare word leaves the image empty, so one more is still accepted after it.
      return fail(ErrorKind::InvalidInput, "unknown wallpaper option " + w);
    } else {
      o.image = w;
    }
  }
  // The range matters only together with a monitor; without one, 5 to 4 is accepted. The check
  // waits until here because the three options may come in any order.
  if (!o.monitor.empty() && !(1 <= o.start_workspace && o.start_workspace <= o.end_workspace)) {
    return fail(ErrorKind::InvalidInput, "invalid workspace range");
  }
  return o;
}

Paths derive_paths(const std::string& root) {
  // Filled by position, so the order must match the members of Paths.
  return Paths{root, apps::shell_config_dir() + "/config.json", base::xdg_dir("XDG_CONFIG_HOME") + "/matugen",
               base::xdg_dir("XDG_STATE_HOME") + "/quickshell/user/generated",
               base::xdg_dir("XDG_CACHE_HOME") + "/quickshell"};
}

int run_cli(std::span<const std::string> args) {
  if (args.empty()) return 2;
  if (args.size() == 1 && args[0] == "--capability") {
    base::out("switchwall-native-v1\n");
    return 0;
  }
  const std::string& root = args[0];
  struct stat st;
  if (root.empty() || root[0] != '/' || ::stat((root + "/defaults/config.json").c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    base::err("switchwall: invalid shell payload\n");
    return 2;
  }
  auto options = parse_options(args.subspan(1));
  if (!options) {
    base::err("switchwall: " + options.error().text + "\n");
    return 1;
  }
  auto done = run(derive_paths(root), std::move(*options));
  if (!done) {
    base::err("switchwall: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::switchwall
