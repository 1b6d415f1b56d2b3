// The eight built-in design languages: for each of its schemes (dark, ink,
// light) the papers and the lightness and chroma anchors the solver starts
// from, and for the language the named accents, highlights and identity
// colours and the flags that change how roles are solved. Built once, on
// first use, and read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/kozra/oklab.h"

namespace accel::kozra {

struct LanguageKind {
  enum Family { kozra, nexil, olvena, material };
  Family family = kozra;
  int variant = 0;  // the material variant index, 0 to 4
  bool operator==(const LanguageKind&) const = default;
};

struct Swatch {
  std::string name;
  std::string hex;
};

struct NamedPaper {
  std::string name;
  LCH colour;
};

struct HueAnchor {
  std::string name;
  double hue;  // negative for the grey
  double dL;
  double dC;
};

struct Bounds {
  double lower, upper;
};

struct MaterialVariant {
  std::string_view name;
  double darkPaperC, paperC, accentChromaMin, accentChromaMax, darkAccentL, accentL, containerFloorDark,
      containerCapLight, containerChromaMax, colourChroma;
};

struct Spec {
  std::vector<NamedPaper> papers;  // "black", "graphite", "midnight"
  std::string name;
  double paperL = 0, paperC = 0, highStep = 0, highestStep = 0, textL = 0, accentL = 0;
  Bounds accentChroma{0, 0};
  double statusL = 0, colourChroma = 0, widgetScale = 1.0;
  bool dark = false;

  // The named paper, if the scheme has one of that name.
  const LCH* paper(std::string_view name) const;
};

struct Language {
  LanguageKind kind;
  std::vector<Spec> specs;
  std::optional<std::vector<LCH>> wheel;  // sorted by hue
  std::vector<std::string> materials;
  std::vector<Swatch> accentSwatches;
  std::vector<Swatch> highlightSwatches;
  std::vector<HueAnchor> colourAnchors;
  std::vector<Swatch> namedColours;
  std::string dangerHex;
  double huePull = 0;
  double neutralHue = 0;
  RGB onFillLight;
  struct Ink {
    double lightness, chroma;
  } onFillDark{0, 0};
  struct Lightness {
    double dark, other;
  } fillLightness{0, 0};
  Bounds fillChroma{0, 0};
  bool isMaterial = false;
  bool keepsInkSchemes = false;
  bool fillsFromHighlight = false;
  bool neutralTextHue = false;
  // The variant's values, for the material languages only.
  const MaterialVariant* variant = nullptr;

  bool has_wheel() const { return wheel && !wheel->empty(); }
};

struct Languages {
  Language kozra, nexil, olvena;
  std::vector<Language> material;  // by variant index
};

const Languages& langs();

// The variants in index order.
const std::vector<MaterialVariant>& material_variants();

}  // namespace accel::kozra
