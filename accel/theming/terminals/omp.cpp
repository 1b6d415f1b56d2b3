/*
 * Turns the colour dictionary into an oh-my-posh theme and writes it as JSON. The colours are
 * settled first, then segments are built, grouped into three blocks and wrapped in one document,
 * which is turned into text and written in a single step. A colour that cannot be blended ends the
 * run before the output file is touched, while an absent key simply becomes a JSON null.
 */
#include <cmath>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/theming/terminals/colours.h"
#include "accel/theming/terminals/fileops.h"
#include "accel/theming/terminals/tools.h"

#ifndef NEXIL_OMP_SCHEMA_URL
#define NEXIL_OMP_SCHEMA_URL "https://raw.githubusercontent.com/JanDeDobbeleer/oh-my-posh/main/themes/schema.json"
#endif

namespace accel::terminals {

// Follows Python's rules for truth: null, false, zero, and empty strings, lists and objects are
// false. The string "0" is true because it is not empty, and NaN is true because it is not zero.
bool truthy(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return false;
    case Json::Kind::Bool: return v.boolean();
    case Json::Kind::Int: return v.integer() != 0;
    case Json::Kind::Float: return v.number() != 0.0 || std::isnan(v.number());
    case Json::Kind::Str: return !v.str().empty();
    case Json::Kind::List: return !v.items().empty();
    case Json::Kind::Object: return !v.entries().empty();
  }
  return false;
}

namespace {

Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

// A null `bg` or `properties` leaves that key out altogether. A null Json in `fg` is different:
// the key is written with the value null.
Json segment(const char* type, const Json& fg, const Json* bg, const char* tpl, const Json* properties) {
  Json s = Json::object();
  s.set("type", Json(type));
  s.set("style", Json("plain"));
  s.set("foreground", fg);
  if (bg) s.set("background", *bg);
  s.set("template", Json(tpl));
  if (properties) s.set("properties", *properties);
  return s;
}

}  // namespace

std::expected<void, Exc> omp(const Dict& c, const std::string& output_path) {
  auto value = [&](std::string_view key) { return c.get_or(key, Json(nullptr)); };
  Json bg = value("term0"), fg0 = value("term15");
  Json surface, surface_high;
  // Both terminal colours are needed for a blend. If either is absent, null or empty, the
  // palette's own container colours are used, and nothing is parsed that could fail.
  if (truthy(bg) && truthy(fg0)) {
    auto s = blend_hex(bg, fg0, 0.08);
    if (!s) return std::unexpected(std::move(s.error()));
    auto h = blend_hex(bg, fg0, 0.14);
    if (!h) return std::unexpected(std::move(h.error()));
    surface = Json(std::move(*s));
    surface_high = Json(std::move(*h));
  } else {
    surface = value("surface_container");
    surface_high = value("surface_container_high");
  }
  Json fg = truthy(fg0) ? fg0 : value("on_surface");
  // Only an absent term7 falls back. With both set to "", term15 gives way to on_surface, but
  // term7 is kept as the empty string.
  Json muted = c.get("term7") ? *c.get("term7") : value("on_surface_variant");

  Json exec_props = object({{"style", Json("austin")}, {"threshold", Json(500)}});
  Json path_props = object({{"style", Json("full")}, {"folder_separator_icon", Json("/")}});
  Json git_props = object({{"branch_icon", Json("")}, {"fetch_status", Json(true)}});
  // Held in variables because segment() takes the background by address, which a temporary
  // returned by value() does not have.
  Json error_bg = value("error_container"), primary_bg = value("primary_container");

  Json first = Json::list();
  first.push(segment("executiontime", muted, &surface_high, " {{ .FormattedMs }} ", &exec_props));
  // The glyph and the code appear only for codes above 0; for 0 the template gives just its two
  // outer spaces.
  first.push(segment("status", value("on_error_container"), &error_bg,
                     " {{ if gt .Code 0 }}\u2717 {{ .Code }}{{ end }} ", nullptr));
  first.push(segment("path", fg, &surface, " {{ .Path }} ", &path_props));
  first.push(segment("git", value("on_primary_container"), &primary_bg,
                     " {{ .HEAD }}{{ if .Working.Changed }} \u25cf{{ end }}{{ if .Staging.Changed }} \u271a{{ end }} ",
                     &git_props));
  Json second = Json::list();
  second.push(segment("time", muted, nullptr, " {{ .CurrentDate | date \"15:04\" }} ", nullptr));
  Json third = Json::list();
  third.push(segment("text", value("primary"), nullptr, "\u276f ", nullptr));

  // The first block holds the information line, the second the clock on the right, and the third
  // starts a new line for the input sign. Segments and blocks are listed in the order they are
  // pushed.
  Json blocks = Json::list();
  blocks.push(object({{"type", Json("prompt")}, {"alignment", Json("left")}, {"segments", first}}));
  blocks.push(object({{"type", Json("rprompt")}, {"segments", second}}));
  blocks.push(object(
      {{"type", Json("prompt")}, {"alignment", Json("left")}, {"newline", Json(true)}, {"segments", third}}));
  Json doc = object({{"$schema", Json(NEXIL_OMP_SCHEMA_URL)}, {"version", Json(4)}, {"blocks", blocks}});

  std::string text;
  py::dump_into(doc, 0, text);
  // The success message comes after this check, so a failed write returns its error and prints
  // nothing here.
  if (auto ok = write_generated(output_path, text); !ok) return ok;
  pyrt::stdout_write("✓ Generated oh-my-posh theme\n");
  return {};
}

}  // namespace accel::terminals
