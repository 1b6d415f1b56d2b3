/*
 * Turns a palette and six terminal colours into the text of a VS Code colour theme. The colours
 * are settled first: derive picks each base colour with a fallback, then syntax_set pulls the
 * terminal colours towards the tint and away from the background. render_theme does this once and
 * hands the same set to the token rules and the semantic tokens, so both agree on how a keyword or
 * a type looks. The workbench colours come from generate_colors, which resolves its own fallbacks
 * from the same two maps. The whole is gathered in a J tree and written out at the end.
 */
#include "accel/theming/vscode/theme.h"

#include <algorithm>

#include "accel/theming/gotheme/write.h"
#include "accel/theming/vscode/colour.h"
#include "accel/theming/vscode/workbench.h"

namespace accel::vscode {

namespace {

using gotheme::J;
using gotheme::pick;

bool dark_background(const std::string& background) { return hex_to_hsl(background).l < 0.5; }

// Rules keep the order of the add calls, and the test reads them by index (10 is string.regexp, 48
// is invalid.deprecated), so inserting or moving a call shifts those positions.
J build_rules(const Derived& d) {
  J rules = J::array();
  auto add = [&rules](std::vector<std::string> scopes, const std::string& foreground, std::string_view style) {
    std::vector<std::pair<std::string, std::string>> settings{{"foreground", foreground}};
    // Without a style the key is left out altogether; an empty fontStyle would tell VS Code to
    // clear any style the token inherits.
    if (!style.empty()) settings.emplace_back("fontStyle", std::string(style));
    rules.push(rule(scopes, settings));
  };
  const Syntax& s = d.syntax;
  const std::string& comment = d.comment;
  const std::string& doc_comment = d.doc_comment;
  const std::string& ink = d.ink;
  const std::string& secondary_ink = d.secondary_ink;
  const std::string& error = d.error;
  add({"comment", "punctuation.definition.comment"}, comment, "italic");
  add({"comment.block.documentation", "comment.block.javadoc"}, doc_comment, "italic");
  add({"keyword", "storage.type", "storage.modifier"}, s.keyword, "");
  add({"keyword.control", "keyword.control.flow"}, s.keyword, "");
  add({"keyword.operator", "keyword.operator.assignment"}, s.keyword, "");
  add({"keyword.other.unit"}, s.constant, "");
  add({"constant", "constant.language", "constant.character"}, s.constant, "");
  add({"constant.numeric", "constant.numeric.integer", "constant.numeric.float"}, s.constant, "");
  add({"constant.other.color", "constant.other.symbol"}, s.constant, "");
  add({"string", "string.quoted"}, s.string, "");
  add({"string.regexp"}, s.special, "");
  add({"string.template", "string.interpolated"}, s.string, "");
  add({"string.other.link"}, s.function, "");
  add({"punctuation.definition.string"}, s.string, "");
  add({"constant.character.escape", "string.escape"}, s.special, "");
  add({"entity.name.function", "support.function"}, s.function, "");
  add({"meta.function-call", "entity.name.function.call"}, s.function, "");
  add({"support.function.builtin"}, s.function, "");
  add({"entity.name.function.decorator", "meta.decorator"}, s.special, "italic");
  add({"entity.name.type", "entity.name.class", "support.type", "support.class"}, s.type, "");
  add({"entity.other.inherited-class"}, s.type, "italic");
  add({"entity.name.type.interface"}, s.type, "");
  add({"entity.name.type.enum"}, s.type, "");
  add({"support.type.builtin", "support.type.primitive"}, s.type, "");
  add({"variable", "variable.other"}, ink, "");
  add({"variable.language"}, s.special, "italic");
  add({"variable.parameter", "variable.parameter.function"}, ink, "");
  add({"variable.other.property", "support.variable.property", "variable.other.object.property"}, s.property, "");
  add({"entity.other.attribute-name"}, s.property, "");
  add({"meta.object-literal.key"}, s.property, "");
  add({"entity.name.tag"}, s.special, "");
  add({"punctuation.definition.tag"}, s.special, "");
  add({"entity.name.tag.css"}, s.type, "");
  add({"support.type.property-name.css"}, s.property, "");
  add({"support.constant.property-value.css"}, s.constant, "");
  add({"punctuation"}, ink, "");
  add({"punctuation.separator", "punctuation.terminator"}, secondary_ink, "");
  add({"punctuation.section.embedded"}, s.special, "");
  add({"markup.heading"}, s.function, "bold");
  add({"markup.bold"}, ink, "bold");
  add({"markup.italic"}, ink, "italic");
  add({"markup.underline.link"}, s.function, "underline");
  add({"markup.inline.raw", "markup.fenced_code"}, s.string, "");
  add({"markup.list"}, s.keyword, "");
  add({"markup.deleted"}, error, "");
  add({"markup.inserted"}, s.string, "");
  add({"markup.changed"}, s.constant, "");
  add({"invalid"}, error, "");
  add({"invalid.deprecated"}, error, "italic strikethrough");
  return rules;
}

}  // namespace

// Saturation, blend, lightness band, then contrast: with_contrast has to be last, because a later
// clamp could pull the colour back under the ratio. With no SCSS and the default tint on a dark
// background, "#888888" blends to a lightness near 0.58, is lifted to 0.72 and ends as "#bcb7b2".
std::string syntax_color(const gotheme::StringMap& scss, const std::string& tint, const std::string& background,
                         int n) {
  const std::string base = pick(scss, "term" + std::to_string(n), "#888888");
  const Hsl start = hex_to_hsl(base);
  if (dark_background(background)) {
    // A near-grey base passes untouched: its hue carries no meaning, and forcing saturation on it
    // would bring out an arbitrary colour.
    std::string c = start.s < 0.01 ? base : hsl_to_hex({start.h, std::max(0.42, std::min(1.0, start.s)), start.l});
    // Caps what the floor let through, so a coloured base enters the blend between 0.42 and 0.62:
    // "#cc241d", at about 0.75, comes down to 0.62.
    if (const Hsl back = hex_to_hsl(c); back.s > 0.62) c = hsl_to_hex({back.h, 0.62, back.l});
    const Hsl m = hex_to_hsl(blend_colors(c, tint, 0.25));
    const double l = m.l > 0.86 ? 0.86 : m.l < 0.72 ? 0.72 : m.l;
    return with_contrast(hsl_to_hex({m.h, m.s, l}), background, true);
  }
  // Light backgrounds boost saturation and have no 0.62 cap: 0.3 becomes 0.36 and is raised to
  // 0.45, while 0.9 becomes 1.08 and stops at 1.0.
  const std::string c =
      start.s < 0.01 ? base : hsl_to_hex({start.h, std::max(0.45, std::min(1.0, start.s * 1.2)), start.l});
  const Hsl m = hex_to_hsl(blend_colors(c, tint, 0.2));
  // The band for light backgrounds lies wholly below 0.5, as the dark one lies wholly above it, so
  // the contrast step starts on the right side.
  const double l = m.l > 0.46 ? 0.46 : m.l < 0.22 ? 0.22 : m.l;
  return with_contrast(hsl_to_hex({m.h, m.s, l}), background, false);
}

// The function and type colours must be set before the property colour, which mixes the two
// finished values and then goes through its own contrast step.
Syntax syntax_set(const gotheme::StringMap& scss, const std::string& tint, const std::string& background) {
  Syntax s;
  s.keyword = syntax_color(scss, tint, background, 5);
  s.string = syntax_color(scss, tint, background, 2);
  s.function = syntax_color(scss, tint, background, 4);
  s.type = syntax_color(scss, tint, background, 6);
  s.constant = syntax_color(scss, tint, background, 3);
  s.special = syntax_color(scss, tint, background, 1);
  // Pure: the n = 4 and n = 6 colours are the function and type ones.
  s.property = with_contrast(blend_colors(s.function, s.type, 0.5), background, dark_background(background));
  return s;
}

Derived derive(const gotheme::StringMap& palette, const gotheme::StringMap& scss) {
  Derived d;
  d.tint = pick(palette, "primary", "#d4b796");
  d.ink = pick(palette, "on_surface", "#e3dfd9");
  d.secondary_ink = pick(palette, "on_surface_variant", "#c4bfb8");
  // An empty or absent background takes the surface, and only then the literal; generate_colors
  // follows the same chain, so both halves of the document assume one background.
  d.background = pick(palette, "background", pick(palette, "surface", "#080809"));
  d.dark = is_dark_theme(palette);
  const bool lighten = dark_background(d.background);
  // 170 and 204 are the alpha bytes aa and cc: the default palette gives "#c4bfb8aa" and
  // "#c4bfb8cc". On "#fafafa" both inks come out as the opaque "#797064".
  d.comment = muted_ink(d.secondary_ink, d.background, 170, lighten);
  d.doc_comment = muted_ink(d.secondary_ink, d.background, 204, lighten);
  d.error = pick(palette, "error", "#ffb4ab");
  // A grey error stays as given. Any other is saturated by 1.4 within 0.5 to 1.0 and written back
  // as hex, which alone can shift a digit: the default "#ffb4ab" becomes "#ffb3aa".
  if (const Hsl e = hex_to_hsl(d.error); e.s >= 0.01)
    d.error = hsl_to_hex({e.h, std::max(0.5, std::min(1.0, e.s * 1.4)), e.l});
  d.syntax = syntax_set(scss, d.tint, d.background);
  return d;
}

J rule(const std::vector<std::string>& scopes, const std::vector<std::pair<std::string, std::string>>& settings) {
  J scope = J::array();
  for (const std::string& s : scopes) scope.push(J::string(s));
  // A map sorts its keys, so fontStyle is written before foreground although build_rules passes it
  // second.
  J values = J::map();
  for (const auto& [key, value] : settings) values.set(key, J::string(value));
  J out = J::object();
  out.add("scope", std::move(scope));
  out.add("settings", std::move(values));
  return out;
}

J generate_syntax(const gotheme::StringMap& palette, const gotheme::StringMap& scss) {
  return build_rules(derive(palette, scss));
}

gotheme::StringMap generate_semantic(const Derived& d) {
  const Syntax& s = d.syntax;
  return {
      {"class", s.type},
      {"comment", d.comment},
      {"decorator", s.special},
      {"enum", s.type},
      {"enumMember", s.constant},
      {"function", s.function},
      {"interface", s.type},
      {"keyword", s.keyword},
      {"keyword.control", s.keyword},
      {"method", s.function},
      {"namespace", s.type},
      {"number", s.constant},
      {"operator", s.keyword},
      {"parameter", d.ink},
      {"property", s.property},
      {"regexp", s.special},
      {"string", s.string},
      {"struct", s.type},
      {"type", s.type},
      {"typeParameter", s.constant},
      {"variable", d.ink},
      {"variable.constant", s.constant},
      {"variable.defaultLibrary", s.special},
  };
}

std::string render_theme(const gotheme::StringMap& palette, const gotheme::StringMap* scss) {
  // Gives the reference something to bind to when scss is null; both arms of the conditional are
  // lvalues, so the caller's map is not copied.
  static const gotheme::StringMap kNone;
  const gotheme::StringMap& terminal = scss ? *scss : kNone;
  const Derived d = derive(palette, terminal);
  J colors = J::map();
  for (auto& [key, value] : generate_colors(palette, terminal)) colors.set(key, J::string(value));
  J semantic = J::map();
  for (auto& [key, value] : generate_semantic(d)) semantic.set(key, J::string(value));
  J doc = J::map();
  doc.set("$schema", J::string("vscode://schemas/color-theme"));
  doc.set("colors", std::move(colors));
  doc.set("name", J::string(d.dark ? "nexil Material" : "nexil Material Light"));
  doc.set("semanticHighlighting", J::boolean(true));
  doc.set("semanticTokenColors", std::move(semantic));
  doc.set("tokenColors", build_rules(d));
  doc.set("type", J::string(d.dark ? "dark" : "light"));
  std::string out;
  gotheme::write(out, doc, "  ", 0);
  // The encoder leaves off the final newline, and the golden files are compared byte for byte.
  out += '\n';
  return out;
}

}  // namespace accel::vscode
