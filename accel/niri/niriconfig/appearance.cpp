/*
 * Answers two read-only queries by searching niri's KDL text with regular expressions and printing
 * one JSON object for each. The blur query joins the version niri reports, the top-level blur
 * block of the section file, and a search of the other config files for further blur blocks. The
 * window-rule query starts from a document of defaults and lets the rules that apply overwrite its
 * fields in file order. A file that cannot be read or a number that cannot be converted is
 * returned as an error before emit runs, so a failed query prints no partial document.
 */
#include "accel/niri/niriconfig/appearance.h"

#include <string>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/window_rules.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

// A run of ASCII digits as an integer; none past 128 bits.
std::optional<Int> decimal(std::string_view digits) {
  // All 128 bits set, shifted right once, gives 2^127 - 1, the largest value a signed 128-bit
  // integer holds.
  constexpr Int kMax = static_cast<Int>(~static_cast<unsigned __int128>(0) >> 1);
  Int value = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tested before the multiplication, because signed overflow is undefined. kMax ends in 7, so a
    // value of kMax / 10 still takes the digit 7 but is refused with 8.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::string decimal_text(Int value) {
  if (value == 0) return "0";
  std::string text;
  // Digits come out lowest first and go in at the front: 120 builds "0", "20", "120". Zero needs
  // its own return above because it would never enter this loop.
  for (; value > 0; value /= 10) text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
  return text;
}

struct Version {
  Int major = 0, minor = 0;
};

// What `niri --version` says, whatever its status; niri missing or slow is
// no version rather than a failure.
std::optional<Version> niri_version() {
  const auto ran = run({"niri", "--version"}, 5);
  if (!ran) return std::nullopt;
  // Takes the first "digits.digits" anywhere in the output, so "niri 26.3.0 (abc)" gives 26 and 3.
  const auto found = pyrt::re(R"re(([0-9]+)\.([0-9]+))re").search(ran->stdout);
  if (!found) return std::nullopt;
  // The parts are read as two integers, not as one fraction: "26.04" has minor 4 and "25.12" has
  // minor 12. If either part overflows, the whole version is dropped.
  const auto major = decimal(*found->group(1)), minor = decimal(*found->group(2));
  if (!major || !minor) return std::nullopt;
  return Version{*major, *minor};
}

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return path_str(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Comments go first so that a commented-out block is not found. The returned body is therefore
// free of line comments too, which the key and flag lookups on it depend on.
std::optional<std::string> blur_body(std::string_view text) {
  const std::string plain = strip_kdl_line_comments(text);
  const auto bounds = find_block_bounds(plain, "blur", true);
  if (!bounds) return std::nullopt;
  return plain.substr(bounds->body_start, bounds->body_end - bounds->body_start);
}

}  // namespace

std::expected<double, pyrt::Exc> blur_value(std::optional<std::string_view> body, std::string_view key,
                                            double fallback) {
  // The key must start its line and the first such line wins. The number class is loose on purpose
  // of catching malformed values whole: "1.2.3" is captured entire and fails in float_of instead
  // of being read as 1.2.
  const auto found = cap(R"re((?m)^\s*)re" + re_escape(key) + R"re(\s+([-0-9.]+))re", body.value_or(""));
  if (!found) return fallback;
  return float_of(*found);
}

Outcome get_blur(Words) {
  const auto version = niri_version();
  // Compared part by part, so 26.10 counts as newer than 26.4. No version means not available.
  const bool available = version && (version->major > 26 || (version->major == 26 && version->minor >= 4));
  const std::string version_text =
      version ? decimal_text(version->major) + "." + decimal_text(version->minor) : std::string();

  const std::string file = section_file("config.d/80-layer-rules.kdl");
  const auto text = read_or_empty(file);
  if (!text) return std::unexpected(text.error());
  const std::optional<std::string> body = blur_body(*text);

  // Blur set in another file too: the page warns that its own setting may
  // not be the one niri uses.
  Json elsewhere = Json::list();
  // The section file can itself be in this list, either as config.kdl or as a config.d file, and
  // is taken out again in the loop.
  std::vector<std::string> others = {config_path()};
  for (std::string& path : kdl_files(config_dir() + "/config.d")) others.push_back(std::move(path));
  // Compared after resolving, so that a symbolic link to the section file is not reported as a
  // second place that sets blur.
  const std::string own = resolve(file);
  for (const std::string& path : others) {
    if (!pyrt::exists(path) || resolve(path) == own) continue;
    const auto other = keybinds::read_config_text(path);
    if (!other) return std::unexpected(other.error());
    if (blur_body(*other)) elsewhere.push(s(file_name(path)));
  }

  // The view points into body, so body has to outlive the lookups below.
  const std::optional<std::string_view> view = body ? std::optional<std::string_view>(*body) : std::nullopt;
  const auto passes = blur_value(view, "passes", 3.0);
  if (!passes) return std::unexpected(passes.error());
  const auto offset = blur_value(view, "offset", 3.0);
  if (!offset) return std::unexpected(offset.error());
  std::string strength = "custom";
  // Exact comparison works here because 2, 3, 4 and 4.5 have exact binary forms. A missing key
  // counts as 3: no block at all is "balanced", while "passes 2" alone gives the pair 2 and 3,
  // which is "custom".
  if (*passes == 2.0 && *offset == 2.0) {
    strength = "light";
  } else if (*passes == 3.0 && *offset == 3.0) {
    strength = "balanced";
  } else if (*passes == 4.0 && *offset == 4.5) {
    strength = "strong";
  }
  // Without a block blur counts as on; a block turns it off only with the flag at its own level,
  // not inside a nested block.
  const bool enabled = !body || !has_top_level_flag(*body);
  const auto noise = blur_value(view, "noise", 0.02);
  if (!noise) return std::unexpected(noise.error());
  const auto saturation = blur_value(view, "saturation", 1.5);
  if (!saturation) return std::unexpected(saturation.error());

  emit(obj({{"available", Json(available)},
            {"version", s(version_text)},
            {"enabled", Json(enabled)},
            {"strength", s(strength)},
            {"noise", Json(*noise)},
            {"saturation", Json(*saturation)},
            {"elsewhere", std::move(elsewhere)}}));
  return 0;
}

Outcome get_window_rules(Words) {
  // These values stand for each setting that no applicable rule sets, and are the whole answer
  // when the section file does not exist.
  Json out = obj({{"corner_radius", Json(Int(16))},
                  {"clip_to_geometry", Json(true)},
                  {"inactive_opacity", Json(0.9)},
                  {"active_opacity", Json(1.0)},
                  {"blur", Json(false)},
                  {"xray", Json(true)},
                  {"border_behind", Json(false)}});
  const std::string file = section_file("config.d/30-window-rules.kdl");
  if (!pyrt::exists(file)) {
    emit(out);
    return 0;
  }
  const auto text = keybinds::read_config_text(file);
  if (!text) return std::unexpected(text.error());

  // The bodies come with their comments blanked: a commented-out line
  // sets nothing.
  bool geometry_seen = false;
  for (const auto& rule : window_rule_blocks(*text)) {
    const std::string& body = rule.body;
    const bool has_matcher = pyrt::re(R"re((?m)^\s*(match|exclude)\b)re").search(body).has_value();
    const bool inactive = pyrt::re(R"re(match\s+is-active\s*=\s*false)re").search(body).has_value();
    if (inactive) {
      if (const auto opacity = cap(R"re(opacity\s+([0-9.]+))re", body)) {
        const auto value = float_of(*opacity);
        if (!value) return std::unexpected(value.error());
        put(out, {"inactive_opacity"}, Json(*value));
      }
      // A `match is-active=false` line is a matcher as well, so such a rule normally ends here and
      // its opacity never reaches active_opacity.
      if (has_matcher) continue;
    } else if (has_matcher) {
      continue;  // rules for particular windows are not the page's
    } else if (!geometry_seen) {
      // Radius and clipping come together from the first global rule that sets either. If that
      // rule has only `clip-to-geometry false`, a radius of 12 in a later rule is ignored and 16
      // stays. The pattern takes whole digits, so 12.5 reads as 12.
      const auto radius = cap(R"re(geometry-corner-radius\s+([0-9]+))re", body);
      if (radius) {
        const auto value = int_of(*radius);
        if (!value) return std::unexpected(value.error());
        put(out, {"corner_radius"}, Json(*value));
      }
      const auto clip = cap(R"re(clip-to-geometry\s+(true|false))re", body);
      if (clip) put(out, {"clip_to_geometry"}, Json(*clip == "true"));
      geometry_seen = radius || clip;
    }
    // No first-rule guard here: the opacity, effect and border settings of a later global rule
    // overwrite those of an earlier one.
    if (const auto opacity = cap(R"re((?m)^\s*opacity\s+([0-9.]+))re", body)) {
      const auto value = float_of(*opacity);
      if (!value) return std::unexpected(value.error());
      put(out, {"active_opacity"}, Json(*value));
    }
    if (const auto effect = cap(R"re(background-effect\s*\{([^}]*)\})re", body)) {
      if (const auto blur = cap(R"re(blur\s+(true|false))re", *effect)) put(out, {"blur"}, Json(*blur == "true"));
      if (const auto xray = cap(R"re(xray\s+(true|false))re", *effect)) put(out, {"xray"}, Json(*xray == "true"));
    }
    if (const auto border = cap(R"re(draw-border-with-background\s+(true|false))re", body)) {
      // The sense is inverted: `draw-border-with-background false` is what sets border_behind to
      // true.
      put(out, {"border_behind"}, Json(*border == "false"));
    }
  }
  emit(out);
  return 0;
}

}  // namespace accel::niriconfig
