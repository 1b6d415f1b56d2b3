/*
 * Builds a theme document from the terminal's colours and the palette's primary, returning at the
 * first input that fails. The shared inputs are read first, the accent is derived from the
 * primary, and the entries are then set in the order they will be written. The soft variant goes
 * on to replace "text" and "professionalBlue" in place and to append status colours and two
 * shimmers. Those last steps read entries back from the object, so they must follow the ones that
 * set them.
 */
#include "accel/theming/claude_theme/dynamic.h"

#include <algorithm>
#include <string>

#include "accel/theming/claude_theme/convert.h"
#include "accel/theming/claude_theme/obj.h"

namespace accel::claude_theme {

namespace {

struct Status {
  std::string_view key;
  int light, dark;
};

// Claude Code's status colours and the ANSI slots they take.
constexpr Status kStatus[] = {
    {"success", 2, 10},    {"error", 1, 9},       {"warning", 3, 11},     {"permission", 4, 12},
    {"suggestion", 4, 12}, {"remember", 4, 12},   {"planMode", 6, 14},    {"autoAccept", 5, 13},
    {"skill", 5, 13},      {"bashBorder", 5, 13}, {"merged", 5, 13},      {"ide", 4, 4},
};

// The row has slot 4 for both modes, so the result is 4 either way, as is the fallback after the
// loop.
int ide_slot(bool dark) {
  for (const Status& s : kStatus)
    if (s.key == "ide") return dark ? s.dark : s.light;
  return 4;
}

}  // namespace

// Declares `var` as the whole expected in the current scope, so later code reads it through * or
// ->. It expands to two statements, so it cannot be the unbraced body of an if, and it returns
// from the function around it.
#define TRY(var, expr)                                  \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(std::move(var.error()))

std::expected<py::Json, pyrt::Exc> dynamic(std::string_view name, bool soft, const py::Json& terminal,
                                           const py::Json& palette, std::string_view mode) {
  const bool dark = mode != "light";
  // The sign moves surfaces away from the background: 12 * s takes a dark tone of 10 up to 22 and
  // a light tone of 95 down to 83.
  const double s = dark ? 1 : -1;
  auto hue_of = [&](const py::Json& doc, std::string_view key) -> std::expected<colour::Hct, pyrt::Exc> {
    auto v = item(doc, key);
    if (!v) return std::unexpected(std::move(v.error()));
    return to_hct(**v);
  };

  TRY(bg, hue_of(terminal, "term0"));
  TRY(primary, hue_of(palette, "primary"));
  // These two are kept as raw JSON values beside the parsed colours, so "text" and "inverseText"
  // carry the terminal's own text unchanged.
  TRY(fg_value, item(terminal, "term15"));
  TRY(bg_value, item(terminal, "term0"));
  TRY(magenta, hue_of(terminal, "term5"));
  TRY(cyan, hue_of(terminal, "term6"));
  TRY(green, hue_of(terminal, "term2"));
  TRY(red, hue_of(terminal, "term1"));
  const double h0 = bg->hue, c0 = bg->chroma, t0 = bg->tone;
  const double hp = primary->hue, cp = primary->chroma;

  // A primary with chroma 20 is raised to 36 and one with 80 is cut to 60; the soft accent ignores
  // the primary's chroma and keeps only its hue.
  const double accent_chroma = soft ? 30 : std::clamp(cp, 36.0, 60.0);
  const double accent_tone = soft ? (dark ? 70 : 46) : (dark ? 74 : 42);
  const std::string accent = hct_hex(hp, accent_chroma, accent_tone);
  // The accent is read back from its hex text, so the shimmer takes the hue and chroma of the
  // colour that could be displayed, not those asked for.
  TRY(shimmer, retone(accent, dark ? 86 : 55, 1));

  Obj o;
  o.set("text", **fg_value);
  o.set("inverseText", **bg_value);
  o.set("claude", accent);
  o.set("claudeShimmer", *shimmer);
  o.set("clawd_body", accent);
  o.set("rate_limit_fill", accent);
  o.set("rate_limit_empty", hct_hex(h0, std::min(c0, 14.0), t0 + 12 * s));
  // Borders, "subtle" and the selection use fixed tones for each mode, while the surfaces around
  // them are offsets from t0.
  o.set("promptBorder", hct_hex(hp, soft ? 10 : 16, dark ? 48 : 56));
  o.set("promptBorderShimmer", hct_hex(hp, soft ? 14 : 22, dark ? 62 : 44));
  o.set("subtle", hct_hex(h0, std::min(c0, 8.0), dark ? 40 : 72));
  o.set("inactive", "ansi:blackBright");
  o.set("inactiveShimmer", dark ? "ansi:white" : "ansi:black");
  o.set("professionalBlue", ansi(ide_slot(dark)));
  o.set("userMessageBackground", hct_hex(hp, soft ? 10 : 14, t0 + 11 * s));
  o.set("userMessageBackgroundHover", hct_hex(hp, soft ? 12 : 16, t0 + 15 * s));
  o.set("composerSidebarBackground", hct_hex(h0, std::min(c0, 12.0), t0 + 5 * s));
  o.set("bashMessageBackgroundColor", hct_hex(magenta->hue, dark ? 14 : 10, t0 + 10 * s));
  o.set("memoryBackgroundColor", hct_hex(cyan->hue, dark ? 12 : 9, t0 + 10 * s));
  o.set("selectionBg", hct_hex(hp, dark ? 24 : 18, dark ? 34 : 84));
  const double added = dark ? 18 : 14, added_word = dark ? 30 : 24;
  o.set("diffAdded", hct_hex(green->hue, added, t0 + 8 * s));
  o.set("diffAddedWord", hct_hex(green->hue, added_word, t0 + 16 * s));
  o.set("diffAddedDimmed", hct_hex(green->hue, 8, t0 + 5 * s));
  // The removed side takes 0.7 of the added side's chroma: 18 gives 12.6 on dark, and the dimmed
  // 5.6 is 0.7 of 8.
  o.set("diffRemoved", hct_hex(red->hue, added * 0.7, t0 + 8 * s));
  o.set("diffRemovedWord", hct_hex(red->hue, added_word * 0.7, t0 + 16 * s));
  o.set("diffRemovedDimmed", hct_hex(red->hue, 5.6, t0 + 5 * s));

  if (soft) {
    TRY(fg, hue_of(terminal, "term15"));
    o.set("text", hct_hex(fg->hue, fg->chroma, fg->tone + (dark ? -4 : 4)));
    for (const Status& row : kStatus) {
      const int n = dark ? row.dark : row.light;
      // Folds a bright slot onto its normal one, so 12 reads "term4" and 9 reads "term1"; a slot
      // below 9 stays as it is.
      const int m = n < 9 ? n : n - 8;
      TRY(v, hue_of(terminal, "term" + std::to_string(m)));
      // retone() of the colour at its own tone (+3 on light): the hue and
      // chroma it reads are those just read.
      o.set(row.key, hct_hex(v->hue, v->chroma * 0.8, v->tone + (dark ? 0 : 3)));
    }
    // Replaces the ANSI name set earlier with the hex colour the loop has just stored under "ide",
    // so it must come after the loop.
    o.set("professionalBlue", o.get_str("ide"));
    TRY(warning, retone(o.get_str("warning"), dark ? 84 : 52, 1));
    o.set("warningShimmer", *warning);
    TRY(permission, retone(o.get_str("permission"), dark ? 84 : 52, 1));
    o.set("permissionShimmer", *permission);
  }
  return theme(name, dark ? "dark-ansi" : "light-ansi", std::move(o));
}

#undef TRY

}  // namespace accel::claude_theme
