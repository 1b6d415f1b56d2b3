/*
 * Turns a solved Output into one line of JSON by appending to a single string. to_json() writes
 * the outer document and calls write_palette for each scheme, which in turn uses write_map and
 * write_list for its nested values. Fixed members appear in the order of the code, map entries in
 * the sorted order of std::map, so equal results give equal texts.
 */
#include "accel/palette/kozra/output.h"

#include "accel/runtime/gojson/writer.h"

namespace accel::kozra {

namespace {

void key(std::string& out, std::string_view k) {
  gojson::write_str(out, k);
  out += ':';
}

// Puts its comma in front, so the object must already hold a member when this is called.
void member(std::string& out, std::string_view k, const std::string& v) {
  out += ',';
  key(out, k);
  gojson::write_str(out, v);
}

void write_palette(std::string& out, const Palette& p) {
  out += "{\"dark\":";
  out += p.dark ? "true" : "false";
  // The order of this table is the order in the document, and a role missing from it would not be
  // written at all.
  const std::pair<const char*, const std::string*> roles[] = {
      {"material", &p.material},
      {"surface", &p.surface},
      {"surfaceHigh", &p.surfaceHigh},
      {"surfaceHighest", &p.surfaceHighest},
      {"text", &p.text},
      {"textSecondary", &p.textSecondary},
      {"textTertiary", &p.textTertiary},
      {"fillInk", &p.fillInk},
      {"accent", &p.accent},
      {"onAccent", &p.onAccent},
      {"accentContainer", &p.accentContainer},
      {"onAccentContainer", &p.onAccentContainer},
      {"highlight", &p.highlight},
      {"onHighlight", &p.onHighlight},
      {"success", &p.success},
      {"warning", &p.warning},
      {"danger", &p.danger},
      {"onDanger", &p.onDanger},
      {"accentFill", &p.accentFill},
      {"onAccentFill", &p.onAccentFill},
      {"dangerFill", &p.dangerFill},
      {"onDangerFill", &p.onDangerFill},
      {"highlightFill", &p.highlightFill},
      {"onHighlightFill", &p.onHighlightFill},
  };
  for (const auto& [k, v] : roles) member(out, k, *v);
  out += ',';
  key(out, "identity");
  write_map(out, p.identity);
  out += ',';
  key(out, "widgets");
  out += '{';
  bool first = true;
  // Written out here because the values are lists, which write_map does not take.
  for (const auto& [k, list] : p.widgets) {
    if (!first) out += ',';
    first = false;
    key(out, k);
    write_list(out, list);
  }
  out += '}';
  // These four are written even when empty, as {}.
  for (const auto& [k, m] : {std::pair{"materials", &p.materials}, std::pair{"accents", &p.accents},
                             std::pair{"highlights", &p.highlights}, std::pair{"apps", &p.apps}}) {
    out += ',';
    key(out, k);
    write_map(out, *m);
  }
  // Unlike the maps above, papers is left out both when absent and when empty.
  if (p.papers && !p.papers->empty()) {
    out += ',';
    key(out, "papers");
    write_map(out, *p.papers);
  }
  out += '}';
}

}  // namespace

void write_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    gojson::write_str(out, list[i]);
  }
  out += ']';
}

void write_map(std::string& out, const ColourMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    key(out, k);
    gojson::write_str(out, v);
  }
  out += '}';
}

std::string Output::to_json() const {
  std::string out;
  // Only saves reallocations; a longer document still grows the string.
  out.reserve(32768);
  out += "{\"version\":";
  out += std::to_string(version);
  out += ",\"request\":";
  gojson::write_str(out, request);
  // An absent list drops the member, while an empty one is written as [].
  if (families) {
    out += ",\"families\":";
    write_list(out, *families);
  }
  out += ",\"schemes\":{";
  bool first = true;
  for (const auto& [name, palette] : schemes) {
    if (!first) out += ',';
    first = false;
    key(out, name);
    write_palette(out, palette);
  }
  out += "},\"styles\":";
  // Absent styles keep their member, with null as its value.
  if (!styles) {
    out += "null";
  } else {
    out += '{';
    bool first_style = true;
    // Nested by style id, then scheme name, so each level needs its own flag for the first comma.
    for (const auto& [id, swatches] : *styles) {
      if (!first_style) out += ',';
      first_style = false;
      key(out, id);
      out += '{';
      bool first_scheme = true;
      for (const auto& [scheme, s] : swatches) {
        if (!first_scheme) out += ',';
        first_scheme = false;
        key(out, scheme);
        // The surface is written by hand as the first member, so that member() can add the rest
        // with leading commas.
        out += "{\"surface\":";
        gojson::write_str(out, s.surface);
        member(out, "high", s.high);
        member(out, "text", s.text);
        member(out, "accent", s.accent);
        out += ",\"dots\":";
        write_list(out, s.dots);
        out += '}';
      }
      out += '}';
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace accel::kozra
