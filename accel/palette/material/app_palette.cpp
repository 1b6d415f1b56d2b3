/*
 * Resolves the base roles through fallback chains, derives text, hover, active, selection and
 * status colours from them, and writes the results over a copy of the input. The order matters:
 * each container layer falls back to the one resolved before it, and the mixes use text already
 * made readable on its surface. Dark or light is decided by the tone of the background alone. The
 * first colour helper that yields nothing ends the build, so a caller gets a full palette or none.
 */
#include "accel/palette/material/app_palette.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/app_accent.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// The first entry's value when it is not empty.
const std::string* lookup(const Dict& roles, std::string_view key) {
  const std::string* v = roles.get(key);
  return v && !v->empty() ? v : nullptr;
}

// a || b || ... || fallback, over role keys.
std::string first_of(const Dict& roles, std::initializer_list<std::string_view> keys, const std::string& fallback) {
  for (std::string_view k : keys)
    if (const std::string* v = lookup(roles, k)) return *v;
  return fallback;
}

}  // namespace

std::optional<Dict> build_app_palette(const Dict& roles) {
  const std::string bg = first_of(roles, {"background", "surface"}, "#000000");
  // From here each layer falls back to the previous one, so a gap repeats its lower neighbour.
  // With only a background given, low, mid, high and highest are all equal to it.
  const std::string low = first_of(roles, {"surface_container_low", "surface"}, bg);
  const std::string mid = first_of(roles, {"surface_container"}, low);
  const std::string high = first_of(roles, {"surface_container_high"}, mid);
  const std::string highest = first_of(roles, {"surface_container_highest"}, high);
  const std::string fg = first_of(roles, {"on_surface", "on_background"}, "#FFFFFF");
  const std::string sub = first_of(roles, {"on_surface_variant"}, fg);
  const std::string acc = first_of(roles, {"primary"}, "#6750A4");
  const std::string acc_container = first_of(roles, {"primary_container"}, acc);

  // A given on_primary is taken as it is, with no contrast check. Only the fallback, the general
  // text colour, is made readable on the accent.
  std::string on_acc;
  if (const std::string* v = lookup(roles, "on_primary")) {
    on_acc = *v;
  } else {
    auto r = readable_hex(fg, acc, 4.5);
    if (!r) return std::nullopt;
    on_acc = std::move(*r);
  }
  const std::string outline = first_of(roles, {"outline"}, sub);
  std::string outline_variant;
  if (const std::string* v = lookup(roles, "outline_variant")) {
    outline_variant = *v;
  } else {
    auto r = mix_hex(low, outline, 0.72);
    if (!r) return std::nullopt;
    outline_variant = std::move(*r);
  }

  // Each layer gets its own text colour, because a foreground that reaches 4.5 on the background
  // need not reach it on a higher layer.
  auto on_bg = readable_hex(fg, bg, 4.5);
  if (!on_bg) return std::nullopt;
  auto on_low = readable_hex(fg, low, 4.5);
  if (!on_low) return std::nullopt;
  auto on_mid = readable_hex(fg, mid, 4.5);
  if (!on_mid) return std::nullopt;
  auto on_high = readable_hex(fg, high, 4.5);
  if (!on_high) return std::nullopt;
  auto on_highest = readable_hex(fg, highest, 4.5);
  if (!on_highest) return std::nullopt;
  // The weight belongs to the first colour: 0.92 keeps hover nearer to the surface than 0.85 keeps
  // the active state.
  auto hover = mix_hex(low, *on_low, 0.92);
  if (!hover) return std::nullopt;
  auto active = mix_hex(low, *on_low, 0.85);
  if (!active) return std::nullopt;

  std::optional<Hct> bg_hct = hct_of(bg);
  if (!bg_hct) return std::nullopt;
  const bool dark = bg_hct->tone < 50;

  // Here the text comes first, so the result is three quarters text and one quarter surface.
  auto faded = mix_hex(*on_low, low, 0.75);
  if (!faded) return std::nullopt;
  // Dark mode asks for 3.0 on the resting surface. Light mode asks for 4.5 on the active surface,
  // which has already moved towards the text and so leaves less contrast.
  auto subtext = dark ? readable_hex(*faded, low, 3.0) : readable_hex(*faded, *active, 4.5);
  if (!subtext) return std::nullopt;

  auto mid_hover = mix_hex(mid, *on_mid, 0.9);
  if (!mid_hover) return std::nullopt;
  auto mid_active = mix_hex(mid, *on_mid, 0.8);
  if (!mid_active) return std::nullopt;
  auto high_hover = mix_hex(high, *on_high, 0.9);
  if (!high_hover) return std::nullopt;
  auto high_active = mix_hex(high, *on_high, 0.8);
  if (!high_active) return std::nullopt;

  // The selection sits a fixed step off the background in the accent's
  // hue, with the chroma held down so text on it stays readable.
  std::optional<Hct> c = hct_of(acc_container);
  if (!c) return std::nullopt;
  const double b = bg_hct->tone;
  // The container's tone is used only when it lies further out than the fixed step. On a dark
  // background of tone 6, a container at 30 gives 30 and one at 10 gives 18; on a light one of 94,
  // a container at 70 gives 70.
  const double selection_tone = dark ? std::max(b + 12, c->tone) : std::min(b - 10, c->tone);
  const std::string selection = rgb_hex(Hct::from_hct(c->hue, std::min(20.0, c->chroma), selection_tone).argb);
  // Hover differs from the selection only in its chroma limit, so a container with a chroma of 20
  // or less gives the same colour for both.
  const std::string selection_hover = rgb_hex(Hct::from_hct(c->hue, std::min(26.0, c->chroma), selection_tone).argb);
  auto on_selection = readable_hex(*on_high, selection, 4.5);
  if (!on_selection) return std::nullopt;

  // Status colours keep their own hue but lean a little towards the
  // accent, so they sit in the palette instead of on top of it.
  std::optional<Hct> a = hct_of(acc);
  if (!a) return std::nullopt;
  const std::uint32_t bg_argb = bg_hct->argb;
  auto status = [&](double target_hue, double chroma) {
    return app_accent_hex(a->hue, dark, bg_argb, target_hue, chroma);
  };
  const std::string success = status(145, 48);
  const std::string warning = status(75, 56);
  const std::string* error_role = lookup(roles, "error");
  // A given error role skips the lean towards the accent but must still reach 4.5 on the
  // background.
  auto error = readable_hex(error_role ? *error_role : status(25, 60), bg, 4.5);
  if (!error) return std::nullopt;

  // Starting from a copy keeps roles that the table does not name, and keeps existing keys in
  // their places.
  Dict out = roles;
  // The pairs hold references to the strings resolved above, not to values inside out, so
  // overwriting one key cannot change what a later entry writes.
  const std::pair<std::string_view, const std::string&> entries[] = {
      {"background", bg},
      {"on_background", *on_bg},
      {"surface", bg},
      {"on_surface", *on_low},
      {"surface_dim", bg},
      {"surface_bright", high},
      {"surface_container_lowest", bg},
      {"surface_container_low", low},
      {"surface_container", mid},
      {"surface_container_high", high},
      {"surface_container_highest", highest},
      {"outline", outline},
      {"outline_variant", outline_variant},
      {"app_background", bg},
      {"app_foreground", *on_bg},
      {"app_subtext", *subtext},
      {"app_surface", low},
      {"app_surface_hover", *hover},
      {"app_surface_active", *active},
      {"app_surface_elevated", mid},
      {"app_surface_elevated_hover", *mid_hover},
      {"app_surface_elevated_active", *mid_active},
      {"app_surface_popup", high},
      {"app_surface_popup_hover", *high_hover},
      {"app_surface_popup_active", *high_active},
      {"app_on_surface", *on_low},
      {"app_on_surface_elevated", *on_mid},
      {"app_on_surface_popup", *on_high},
      {"app_on_surface_highest", *on_highest},
      {"app_border", outline},
      {"app_border_subtle", outline_variant},
      {"app_accent", acc},
      {"app_on_accent", on_acc},
      {"app_accent_container", acc_container},
      {"app_selection", selection},
      {"app_selection_hover", selection_hover},
      {"app_on_selection", *on_selection},
      {"app_success", success},
      {"app_warning", warning},
      {"app_error", *error},
      {"app_on_status", bg},
      {"app_window_bg", bg},
      {"app_view_bg", bg},
      {"app_headerbar_bg", bg},
      {"app_sidebar_bg", bg},
      {"app_card_bg", low},
      {"app_popover_bg", mid},
      {"app_dialog_bg", high},
      {"app_thumbnail_bg", highest},
  };
  for (const auto& [key, value] : entries) out.set(key, value);
  return out;
}

// New keys are appended in the order of these calls, while a key that is already present keeps its
// position and only changes its value.
void success_colours(Dict& roles, bool dark) {
  roles.set("success", dark ? "#B5CCBA" : "#4F6354");
  roles.set("onSuccess", dark ? "#213528" : "#FFFFFF");
  roles.set("successContainer", dark ? "#374B3E" : "#D1E8D5");
  roles.set("onSuccessContainer", dark ? "#D1E9D6" : "#0C1F13");
}

}  // namespace accel::material::script
