/*
 * Holds the constant design tables and assembles them into one Languages object. Each language
 * starts from base, which copies the shared swatches and anchors, and then sets its three schemes
 * and whatever it replaces. The material languages are made from one function, once per entry of
 * material_variants. langs builds the whole on its first call and hands out the same object from
 * then on, so readers share it and must not expect changes.
 */
#include "accel/palette/kozra/languages.h"

#include "accel/palette/kozra/request.h"

namespace accel::kozra {

namespace {

// A text that does not parse gives black without any error, so a mistyped literal in the tables
// below would show only as a wrong colour.
LCH hex_lch(std::string_view hex) {
  const auto c = parse_hex(hex);
  return c ? c->lch() : LCH{0, 0, 0};
}

// Rows are filled by position, and nearly every field is a plain number, so two swapped values
// would still compile. The order in the braces must follow this declaration.
struct Row {
  LCH black, graphite, midnight;
  double paperL, paperC, highStep, highestStep, textL, accentL;
  Bounds accentChroma;
  double statusL, colourChroma, widgetScale;
};

Spec spec(const char* name, const Row& r, bool dark) {
  Spec s;
  s.papers = {{"black", r.black}, {"graphite", r.graphite}, {"midnight", r.midnight}};
  s.name = name;
  s.paperL = r.paperL;
  s.paperC = r.paperC;
  s.highStep = r.highStep;
  s.highestStep = r.highestStep;
  s.textL = r.textL;
  s.accentL = r.accentL;
  s.accentChroma = r.accentChroma;
  s.statusL = r.statusL;
  s.colourChroma = r.colourChroma;
  s.widgetScale = r.widgetScale;
  s.dark = dark;
  return s;
}

// The rows must be passed as dark, ink, light. Only the first is marked dark; ink therefore counts
// as a scheme that is not dark.
std::vector<Spec> specs(const Row& dark, const Row& ink, const Row& light) {
  return {spec("dark", dark, true), spec("ink", ink, false), spec("light", light, false)};
}

// The swatch tables, built on first use rather than at the start of every
// accelerator command.
struct Tables {
  std::vector<Swatch> accents = {
      {"blue", "#0a60d1"}, {"mint", "#0f8f66"}, {"rose", "#c2274f"}, {"lilac", "#6b47c9"}};
  // Unlike the shared accents this list has a "design" and a "green" entry, so a name valid here
  // may not exist in another language.
  std::vector<Swatch> accentsOlvena = {{"design", "#e5341b"}, {"blue", "#4c6cb3"}, {"mint", "#00a3af"},
                                              {"rose", "#d0576b"},   {"lilac", "#a59aca"}, {"green", "#b9d08b"}};
  std::vector<Swatch> highlights = {
      {"orange", "#ff9f0a"}, {"yellow", "#ffd60a"}, {"red", "#ff453a"}, {"pink", "#ff375f"}, {"green", "#30d158"}};
  std::vector<Swatch> highlightsOlvena = {{"design", "#f8b500"}, {"orange", "#ee7800"}, {"yellow", "#f8b500"},
                                                 {"red", "#e5341b"},    {"pink", "#eebbcb"},   {"green", "#b9d08b"}};

  // The twelve names stand in the same order in both lists of named colours below; a new name
  // needs a row in all three to stay consistent.
  std::vector<HueAnchor> anchors = {
      {"blue", 255, 0, 0},       {"sky", 232, 0.05, -0.02},      {"teal", 200, 0, -0.02}, {"green", 148, 0, 0},
      {"yellow", 84, 0.04, 0.01}, {"orange", 58, 0, 0},          {"red", 27, 0, 0.02},    {"pink", 2, 0, 0},
      {"indigo", 278, -0.03, 0}, {"purple", 308, 0, 0},          {"lavender", 295, 0.06, -0.05}, {"gray", -1, 0, 0},
  };

  std::vector<Swatch> namedNexil = {
      {"blue", "#0a84ff"},  {"sky", "#64d2ff"},    {"teal", "#30b0c7"},   {"green", "#34c759"},
      {"yellow", "#e0a800"}, {"orange", "#ff9f0a"}, {"red", "#ff453a"},    {"pink", "#ff375f"},
      {"indigo", "#5e5ce6"}, {"purple", "#bf5af2"}, {"lavender", "#b4a0ff"}, {"gray", "#8e8e93"},
  };
  std::vector<Swatch> namedOlvena = {
      {"blue", "#4c6cb3"},  {"sky", "#a0d8ef"},    {"teal", "#00a3af"},   {"green", "#68be8d"},
      {"yellow", "#f8b500"}, {"orange", "#ee7800"}, {"red", "#e5341b"},    {"pink", "#eebbcb"},
      {"indigo", "#165e83"}, {"purple", "#7058a3"}, {"lavender", "#bbbcde"}, {"gray", "#949495"},
  };

  std::vector<std::string> materials = {"black", "graphite", "midnight", "wallpaper", "theme"};
};

// The table is built once and lives until the program ends, so references to it stay valid. base
// copies from it, so a language can replace its own lists without touching the others.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Schemes, fill values and neutral hue are left for the caller. Named colours are not set either,
// so kozra and the material languages keep the default of that field.
Language base(LanguageKind kind) {
  Language l;
  l.kind = kind;
  l.materials = tables().materials;
  l.accentSwatches = tables().accents;
  l.highlightSwatches = tables().highlights;
  l.colourAnchors = tables().anchors;
  return l;
}

Language kozra_language() {
  Language l = base({LanguageKind::kozra, 0});
  // Read against Row, the dark line gives three papers, then paperL 0.18, paperC 0.03, steps 0.055
  // and 0.11, textL 0.94, accentL 0.72, the chroma bounds 0.13 to 0.18, statusL 0.74, colourChroma
  // 0.15 and widgetScale 1. The steps are positive in the dark scheme and negative in the other
  // two, here and in every other language.
  l.specs = specs({{0, 0, 0}, {0.215, 0.011, 72}, {0.19, 0.028, 258}, 0.18, 0.03, 0.055, 0.11, 0.94, 0.72,
                   {0.13, 0.18}, 0.74, 0.15, 1.0},
                  {{0.905, 0.018, 88}, {0.865, 0.03, 72}, {0.89, 0.014, 232}, 0.9, 0.035, -0.035, -0.07, 0.25,
                   0.56, {0.11, 0.16}, 0.62, 0.16, 1.0},
                  {{0.975, 0.011, 88}, {0.935, 0.007, 85}, {0.95, 0.014, 240}, 0.965, 0.025, -0.03, -0.06, 0.21,
                   0.6, {0.12, 0.17}, 0.65, 0.17, 1.1});
  l.huePull = 12;
  l.neutralHue = 80;
  // The same colour as the black paper of the light scheme above; it is written out twice, so a
  // change to one does not reach the other.
  l.onFillLight = LCH{0.975, 0.011, 88}.rgb();
  l.onFillDark = {0.2, 0.03};
  l.fillLightness = {0.66, 0.52};
  l.fillChroma = {0.12, 0.18};
  return l;
}

Language nexil_language() {
  Language l = base({LanguageKind::nexil, 0});
  // The light scheme's first paper has chroma 0, so its hue has no effect on the colour.
  l.specs = specs({{0, 0, 0}, {0.192, 0.004, 286}, {0.161, 0.022, 271}, 0.19, 0.045, 0.035, 0.1, 0.97, 0.82,
                   {0.06, 0.1}, 0.76, 0.16, 1.0},
                  {{0.88, 0.018, 89}, {0.827, 0.02, 91}, {0.843, 0.009, 248}, 0.85, 0.04, -0.044, -0.081, 0.26,
                   0.48, {0.06, 0.1}, 0.58, 0.14, 1.0},
                  {{1.0, 0, 286}, {0.935, 0.007, 286}, {0.938, 0.018, 258}, 0.95, 0.03, -0.037, -0.077, 0.23, 0.51,
                   {0.09, 0.13}, 0.62, 0.17, 1.0});
  l.namedColours = tables().namedNexil;
  l.huePull = 0;
  l.neutralHue = 286;
  l.onFillLight = {1, 1, 1};
  l.onFillDark = {0.23, 0.004};
  l.fillLightness = {0.7, 0.56};
  l.fillChroma = {0.1, 0.16};
  return l;
}

Language olvena_language() {
  Language l = base({LanguageKind::olvena, 0});
  // Both text lightnesses are taken from hex colours. The light one is also the first paper of the
  // ink scheme and the colour of onFillLight.
  const double darkText = hex_lch("#e9e6df").l;
  const double inkText = hex_lch("#141414").l;
  l.specs = specs({hex_lch("#0b0b0c"), hex_lch("#18181b"), {0.165, 0.024, 262}, 0.165, 0.022, 0.058, 0.139, darkText,
                   0.62, {0.14, 0.22}, 0.74, 0.15, 1.0},
                  {hex_lch("#e9e6df"), {0.87, 0.012, 85}, {0.9, 0.016, 250}, 0.91, 0.02, -0.04, -0.09, inkText, 0.56,
                   {0.13, 0.2}, 0.6, 0.14, 1.0},
                  {{0.97, 0.006, 85}, {0.935, 0.005, 85}, {0.955, 0.012, 250}, 0.962, 0.012, -0.035, -0.08, 0.17,
                   0.58, {0.13, 0.2}, 0.64, 0.15, 1.1});
  std::vector<LCH> wheel;
  for (const char* h : {"#d0576b", "#e5341b", "#ee7800", "#f8b500", "#d7cf3a", "#b9d08b", "#68be8d", "#00a3af",
                        "#2a83a2", "#4c6cb3", "#7058a3", "#e95295"})
    wheel.push_back(hex_lch(h));
  // Stable insertion sort by hue.
  for (std::size_t i = 1; i < wheel.size(); ++i) {
    // Moves each entry down while its hue is smaller than its neighbour's. The strict comparison
    // leaves equal hues in listed order, and j > 0 stops the walk at the front. The wheel ends up
    // in ascending hue, whatever order the hex list has.
    for (std::size_t j = i; j > 0 && wheel[j].h < wheel[j - 1].h; --j) std::swap(wheel[j], wheel[j - 1]);
  }
  l.wheel = std::move(wheel);
  // These two replace the shared swatches that base has put in.
  l.accentSwatches = tables().accentsOlvena;
  l.highlightSwatches = tables().highlightsOlvena;
  l.namedColours = tables().namedOlvena;
  // The same hex as the "design" and "yellow" highlights of this language.
  l.dangerHex = "#f8b500";
  l.huePull = 0;
  l.neutralHue = 85;
  l.onFillLight = hex_lch("#e9e6df").rgb();
  l.onFillDark = {0.14, 0.002};
  l.fillLightness = {0.6, 0.56};
  l.fillChroma = {0.09, 0.24};
  l.keepsInkSchemes = true;
  l.fillsFromHighlight = true;
  l.neutralTextHue = true;
  return l;
}

// The variant must outlive the language, because its address is kept below. The index is its
// position in material_variants and becomes part of the kind.
Language material_language(int index, const MaterialVariant& v) {
  Language l = base({LanguageKind::material, index});
  const LCH zero{0, 0, 0};
  const Bounds chroma{v.accentChromaMin, v.accentChromaMax};
  // All three papers are zero here, so Spec::paper still finds the names but yields black. The
  // dark scheme uses the variant's dark paper chroma and accent lightness; ink and light share the
  // other pair.
  l.specs = specs({zero, zero, zero, 0.165, v.darkPaperC, 0.05, 0.104, 0.924, v.darkAccentL, chroma, 0.8,
                   v.colourChroma, 1.0},
                  {zero, zero, zero, 0.915, v.paperC, -0.035, -0.07, 0.3, v.accentL, chroma, 0.55, v.colourChroma, 1.0},
                  {zero, zero, zero, 0.982, v.paperC, -0.033, -0.067, 0.317, v.accentL, chroma, 0.55, v.colourChroma,
                   1.0});
  l.huePull = 15;
  l.neutralHue = 250;
  l.onFillLight = {1, 1, 1};
  l.onFillDark = {0.37, 0.06};
  // The pair runs dark first, then light, matching the accent lightness of the schemes.
  l.fillLightness = {v.darkAccentL, v.accentL};
  l.fillChroma = {v.accentChromaMin, v.accentChromaMax};
  l.isMaterial = true;
  l.variant = &v;
  return l;
}

Languages build() {
  Languages t{kozra_language(), nexil_language(), olvena_language(), {}};
  const auto& variants = material_variants();
  // Material languages are appended in the order of the variants, so position i in one list
  // belongs to position i in the other. The reference taken above refers to a static list, which
  // keeps the stored pointers valid.
  for (std::size_t i = 0; i < variants.size(); ++i) t.material.push_back(material_language(static_cast<int>(i), variants[i]));
  return t;
}

}  // namespace

const LCH* Spec::paper(std::string_view n) const {
  for (const auto& p : papers) {
    // The pointer leads into this Spec and is valid only while the Spec and its papers stay
    // unchanged. Materials such as "wallpaper" and "theme" have no paper, so callers must be ready
    // for null.
    if (p.name == n) return &p.colour;
  }
  return nullptr;
}

const std::vector<MaterialVariant>& material_variants() {
  // Entries are filled by position, and their order sets the index of each material language;
  // inserting one in the middle shifts those after it.
  static const std::vector<MaterialVariant> v = {
      {"tonalSpot", 0.012, 0.01, 0.05, 0.085, 0.83, 0.48, 0.44, 0.87, 0.075, 0.1},
      {"vibrant", 0.06, 0.03, 0.1, 0.18, 0.77, 0.48, 0.75, 0.76, 0.17, 0.14},
      {"expressive", 0.03, 0.016, 0.07, 0.13, 0.86, 0.49, 0.82, 0.83, 0.11, 0.12},
      {"fidelity", 0.015, 0.012, 0.02, 0.2, 0.83, 0.45, 0.55, 0.55, 0.2, 0.12},
      {"monochrome", 0, 0, 0, 0, 0.99, 0.02, 0.87, 0.35, 0, 0.07},
  };
  return v;
}

// build must never call this function, directly or through a helper, since re-entering the
// initialisation of a local static is undefined.
const Languages& langs() {
  static const Languages table = build();  // one-time, thread-safe
  return table;
}

}  // namespace accel::kozra
