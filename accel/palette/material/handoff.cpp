/*
 * Replaces generated role colours with those of a --kozra-roles document. apply_handoff() picks
 * the path: a document with a generation marker goes through checks, re-toning and contrast
 * repair, while any other is read again from disk and its colours copied. Every refusal in the
 * generation path comes before the first write, so a refused hand-off leaves the roles as they
 * were; a StepFailed can come later and leave them partly changed. The contrast steps run last
 * because they read the surfaces and accents set before them.
 */
#include "accel/palette/material/handoff.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/handoff_check.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/script_text.h"

namespace accel::material::script {

using colour::Hct;

namespace {

using Outcome = std::expected<std::optional<std::string>, StepFailed>;

// The surfaces a generation hand-off must carry before it may replace ours.
constexpr std::string_view kRequiredSurfaces[] = {
    "background",           "surface",           "surfaceDim",       "surfaceBright",        "surfaceVariant",
    "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh",
    "surfaceContainerHighest",
};
// Re-toned onto the run's seed, keeping their distance from the background.
constexpr std::string_view kToned[] = {
    "surfaceDim",          "surfaceBright",    "surfaceVariant",       "surfaceContainerLowest",
    "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh", "surfaceContainerHighest",
};
// Copied where given; a missing one keeps the generated colour. outlineVariant is in neither
// contrast table below, so it stays as copied.
constexpr std::string_view kSurfaceTexts[] = {
    "onBackground", "onSurface", "onSurfaceVariant", "outline", "outlineVariant", "inverseSurface", "inverseOnSurface",
};
// Where text and accents are read: the one the worst surface is picked from.
constexpr std::string_view kWorstCandidates[] = {
    "surface",          "surfaceContainerLowest", "surfaceContainerLow",
    "surfaceContainer", "surfaceContainerHigh",   "surfaceContainerHighest",
};
// Copied only when the hand-off's own primary is the run's accent. inversePrimary is also in the
// next list, so it may be copied first and then still be turned to the accent's hue.
constexpr std::string_view kPrimaryCompanions[] = {"onPrimary", "primaryContainer", "onPrimaryContainer",
                                                   "inversePrimary"};
constexpr std::string_view kAccentHued[] = {"primaryContainer", "primaryFixed", "primaryFixedDim", "inversePrimary"};

struct Minimum {
  std::string_view role;
  double ratio;
};
constexpr Minimum kOnWorst[] = {
    {"onBackground", 4.5}, {"onSurface", 4.5}, {"onSurfaceVariant", 4.5}, {"primary", 4.5},
    {"secondary", 4.5},    {"tertiary", 4.5},  {"error", 4.5},            {"outline", 3.0},
};

struct OnPair {
  std::string_view on, base;
};
// No role is both an on colour and a base here, so repairing one pair cannot spoil another.
constexpr OnPair kOnPairs[] = {
    {"onPrimary", "primary"},
    {"onPrimaryContainer", "primaryContainer"},
    {"onPrimaryFixed", "primaryFixed"},
    {"onPrimaryFixedVariant", "primaryFixedDim"},
    {"onSecondary", "secondary"},
    {"onSecondaryContainer", "secondaryContainer"},
    {"onTertiary", "tertiary"},
    {"onTertiaryContainer", "tertiaryContainer"},
    {"onError", "error"},
    {"inverseOnSurface", "inverseSurface"},
    {"inversePrimary", "inverseSurface"},
};

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Tone 50 itself counts as light.
bool on_mode_side(double tone, bool dark) { return dark ? tone < 50 : tone >= 50; }

// WCAG 2.0 relative luminance.
double luminance(std::uint32_t argb) {
  // Undoes the sRGB curve: 10 of 255 still takes the linear branch, while 51 becomes 0.2 and then
  // about 0.033. Alpha plays no part.
  auto channel = [&](int shift) {
    double c = static_cast<double>((argb >> shift) & 0xFF) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(16) + 0.7152 * channel(8) + 0.0722 * channel(0);
}

std::optional<py::Json> load(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return py::parse_document(*text);
}

// Python's truthiness, for the values a roles file may use to say "none".
bool falsy(const py::Json& v) {
  switch (v.kind()) {
    case py::Json::Kind::Null: return true;
    case py::Json::Kind::Bool: return !v.boolean();
    case py::Json::Kind::Int: return v.integer() == 0;
    case py::Json::Kind::Float: return v.number() == 0.0;
    case py::Json::Kind::Str: return v.str().empty();
    case py::Json::Kind::List: return v.items().empty();
    case py::Json::Kind::Object: return v.entries().empty();
  }
  return false;
}

Outcome generation_handoff(Dict& roles, bool dark, const Args& args, const py::Json& doc, const std::string& marker) {
  // An empty text, unlike nullopt, tells the caller that there was a marker but it was refused.
  const Outcome refused = std::optional<std::string>("");
  if (field(doc, "mode") != (dark ? "dark" : "light")) return refused;
  const std::string seed = field(doc, "seed");
  const std::string accent = field(doc, "accent");
  if (!kozra_seed_matches(seed, args.surface_seed) || !kozra_seed_matches(accent, args.accent_seed)) return refused;
  // Neither side has a seed: nothing is replaced and the roles are not even looked at, yet the
  // marker counts as applied.
  if (seed.empty() && accent.empty()) return std::optional<std::string>(marker);

  static const py::Json kNoRoles;
  const py::Json* member = doc.get("roles");
  const py::Json& given = member ? *member : kNoRoles;
  auto given_hex = [&](std::string_view key) -> std::optional<std::string> {
    std::string v = field(given, key);
    if (!is_hex6(v)) return std::nullopt;
    return v;
  };

  if (!seed.empty()) {
    auto s = hct_of(seed);
    if (!s) return std::unexpected(StepFailed{});
    // The required surfaces include every kToned name, so the loop below reads them without a test
    // of its own.
    if (kozra_roles_incomplete(kRequiredSurfaces, given) || !on_mode_side(s->tone, dark)) return refused;
    const std::string background = field(given, "background");
    auto bg = hct_of(background);
    if (!bg) return std::unexpected(StepFailed{});
    roles.set("background", seed);
    roles.set("surface", seed);
    // When the texts are equal, the values are copied digit for digit instead of going through HCT
    // and back.
    const bool solved_on_seed = same_ascii_case_blind(background, seed);
    for (std::string_view key : kToned) {
      std::string value = field(given, key);
      if (solved_on_seed) {
        roles.set(key, std::move(value));
        continue;
      }
      auto h = hct_of(value);
      if (!h) return std::unexpected(StepFailed{});
      // Keeps the step from the background: a surface of tone 20 on a background of 10 becomes 16
      // on a seed of 6. Clamping holds a result such as -1 at 0.
      double tone = std::clamp(h->tone + s->tone - bg->tone, 0.0, 100.0);
      roles.set(key, rgb_hex(Hct::from_hct(s->hue, s->chroma, tone).argb));
    }
    for (std::string_view key : kSurfaceTexts)
      if (auto v = given_hex(key)) roles.set(key, std::move(*v));
  }

  // Finds the surface that leaves text the least contrast: the lightest in a dark run, the darkest
  // in a light one. The roles are read as they now stand, so a hand-off with only an accent is
  // measured against the generated surfaces.
  auto worst = hex_to_argb(roles.get_or("background"));
  if (!worst) return std::unexpected(StepFailed{});
  double worst_l = luminance(*worst);
  for (std::string_view key : kWorstCandidates) {
    const std::string* value = roles.get(key);
    if (!value) continue;
    auto c = hex_to_argb(*value);
    if (!c) return std::unexpected(StepFailed{});
    double l = luminance(*c);
    if (dark ? l > worst_l : l <= worst_l) {
      worst = c;
      worst_l = l;
    }
  }
  const double target = dark ? 100.0 : 0.0;

  if (!accent.empty()) {
    auto a = hct_of(accent);
    if (!a) return std::unexpected(StepFailed{});
    if (same_ascii_case_blind(field(given, "primary"), accent))
      for (std::string_view key : kPrimaryCompanions)
        if (auto v = given_hex(key)) roles.set(key, std::move(*v));
    for (std::string_view key : kAccentHued) {
      const std::string* value = roles.get(key);
      if (!value) continue;
      auto h = hct_of(*value);
      if (!h) return std::unexpected(StepFailed{});
      // The shorter way round the hue circle: 350 and 10 give 180 - |340 - 180| = 20. Up to 2
      // degrees the colour is left untouched.
      double apart = 180.0 - std::fabs(std::fabs(a->hue - h->hue) - 180.0);
      if (apart > 2.0) roles.set(key, rgb_hex(Hct::from_hct(a->hue, std::min(a->chroma, h->chroma), h->tone).argb));
    }
    roles.set("primary", accent);
    roles.set("primaryPaletteKeyColor", accent);
  }

  // Must come before the pairs: primary, secondary, tertiary and error are bases there, and a base
  // changed afterwards would undo the check of its on colour.
  for (const Minimum& m : kOnWorst)
    if (!ensure_role_contrast(roles, m.role, *worst, dark, target, m.ratio)) return std::unexpected(StepFailed{});

  // Read after the repair, so the tint follows the final primary rather than the raw accent.
  if (const std::string* primary = roles.get("primary")) roles.set("surfaceTint", std::string(*primary));

  for (const OnPair& p : kOnPairs) {
    const std::string* base_text = roles.get(p.base);
    if (!base_text || !roles.has(p.on)) continue;
    auto base = hex_to_argb(*base_text);
    if (!base) return std::unexpected(StepFailed{});
    // The base, not the mode, decides the direction: a pale primary in a dark run gets darker
    // text. A tie goes to white.
    bool lighter = contrast_ratio(0xFFFFFFFFu, *base) >= contrast_ratio(0xFF000000u, *base);
    if (!ensure_role_contrast(roles, p.on, *base, lighter, lighter ? 100.0 : 0.0, 4.5)) return std::unexpected(StepFailed{});
  }
  return std::optional<std::string>(marker);
}

// A roles file: its colours are the user's choice and copied as they are,
// once its background suits the mode.
Outcome roles_file(Dict& roles, bool dark, const std::string& path) {
  auto doc = load(path);
  if (!doc) return std::nullopt;
  if (!doc->is_object()) {
    raise("AttributeError", "object has no attribute 'get'");
    return std::unexpected(StepFailed{});
  }
  const py::Json* given = doc->get("roles");
  // Empty values such as [] or 0 end quietly here; non-empty ones such as [1] or true go on to the
  // error below.
  if (!given || falsy(*given)) return std::nullopt;
  if (!given->is_object()) {
    raise("AttributeError", "object has no attribute 'get'");
    return std::unexpected(StepFailed{});
  }
  const py::Json* background = given->get("background");
  if (!background) return std::nullopt;
  if (!background->is_str()) {
    raise("TypeError", "expected string or bytes-like object");
    return std::unexpected(StepFailed{});
  }
  if (!is_hex6(background->str())) return std::nullopt;
  auto bg = hct_of(background->str());
  if (!bg) return std::unexpected(StepFailed{});
  if (!on_mode_side(bg->tone, dark)) return std::nullopt;
  // Any name is taken, known to the dictionary or not; entries that are no colour text are
  // skipped.
  for (const py::Entry& e : given->entries())
    if (e.value.is_str() && is_hex6(e.value.str())) roles.set(e.key, e.value.str());
  return std::nullopt;
}

}  // namespace

std::optional<py::Json> read_handoff(const Args& args) {
  if (!args.kozra_roles) return std::nullopt;
  return load(*args.kozra_roles);
}

std::expected<std::optional<std::string>, StepFailed> apply_handoff(Dict& roles, bool dark, const Args& args,
                                                                    const std::optional<py::Json>& handoff) {
  // A marker settles the path: a refused generation hand-off does not fall back to the plain copy.
  if (handoff) {
    if (std::string marker = field(*handoff, "generation"); !marker.empty())
      return generation_handoff(roles, dark, args, *handoff, marker);
  }
  if (!args.kozra_roles) return std::nullopt;
  return roles_file(roles, dark, *args.kozra_roles);
}

}  // namespace accel::material::script
