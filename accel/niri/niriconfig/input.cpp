/*
 * Reads niri's input and cursor settings out of configuration text with regular expressions and
 * prints them as one JSON document. The document starts as the full set of defaults, and values
 * found in the text are put over them, so a key never goes missing. Comments are stripped first,
 * then each block's body is cut out and handed to the function for its group, which writes into
 * the shared document through `Group`. A number that cannot be converted ends the reading, and its
 * error travels up to `get_input`, which prints only a complete document.
 */
#include "accel/niri/niriconfig/input.h"

#include <optional>
#include <string>

#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

using Json = py::Json;
using Done = std::expected<void, pyrt::Exc>;

// The body of the first block `name { ... }` in `text`; a block with
// nothing between its braces counts as absent, so its defaults stand.
std::optional<std::string_view> body(std::string_view text, std::string_view name, bool top_level) {
  auto b = find_block_bounds(text, name, top_level);
  // Only `{}` counts as empty. In `touchpad { }` the body is one space, so the block is read and
  // `tap` becomes false, while `touchpad {}` leaves it true.
  if (!b || b->body_end == b->body_start) return std::nullopt;
  return text.substr(b->body_start, b->body_end - b->body_start);
}

// One group of the document and the block text its values are read from.
struct Group {
  // All groups write into the one document of the caller. `name` and `text` are views as well, so
  // the stripped text must outlive the group.
  Json& doc;
  std::string_view name;
  std::string_view text;

  // A line holding only the word.
  void flag(std::string_view key, std::string_view word) {
    // Puts false as well as true, so a block that is present overrides a default of true by
    // leaving the word out. The word must fill its line: `dwtp` does not set `dwt`.
    put(doc, {name, key}, Json(pyrt::re(detail::pattern(detail::kFlag, word)).search(text).has_value()));
  }
  // Without a match the default stands, but a stated empty string is a value: `xcursor-theme ""`
  // gives an empty theme.
  void string(std::string_view key, std::string_view pattern) {
    if (auto found = cap(pattern, text)) put(doc, {name, key}, s(*found));
  }
  // No match is success and keeps the default. The patterns admit digits only, so what remains to
  // fail is a number too large for `int_of`; `0600` is read as 600.
  Done integer(std::string_view key, std::string_view pattern) {
    auto found = cap(pattern, text);
    if (!found) return {};
    auto n = int_of(*found);
    if (!n) return std::unexpected(std::move(n.error()));
    put(doc, {name, key}, Json(*n));
    return {};
  }
  // The pattern takes any run of digits, dots and minus signs, so `-` or `1.2.3` gets this far and
  // is refused by `float_of`. `accel-speed 1` is stored as the real 1.0.
  Done real(std::string_view key, std::string_view pattern) {
    auto found = cap(pattern, text);
    if (!found) return {};
    auto x = float_of(*found);
    if (!x) return std::unexpected(std::move(x.error()));
    put(doc, {name, key}, Json(*x));
    return {};
  }
};

void keyboard_layout(Group& kb, std::string_view xkb) {
  // Reads from the xkb body but writes to the keyboard group. A `layout` directly under `keyboard`
  // is therefore not taken.
  Group group{kb.doc, kb.name, xkb};
  // The words go into the pattern as they are; each is a plain name.
  for (std::string_view word : {"layout", "variant", "options"}) {
    // A fresh copy for each word, because the replacement uses up the `{}`. The pattern is bound
    // to the start of a line: in `options "x"; layout "de"` on one line only the options are
    // found.
    std::string pattern(detail::kXkbValue);
    pattern.replace(pattern.find("{}"), 2, word);
    group.string(word, pattern);
  }
}

Done keyboard(Json& doc, std::string_view text) {
  Group kb{doc, "keyboard", text};
  if (auto xkb = body(text, "xkb", false)) keyboard_layout(kb, *xkb);
  if (auto done = kb.integer("repeat_delay", detail::kRepeatDelay); !done) return done;
  if (auto done = kb.integer("repeat_rate", detail::kRepeatRate); !done) return done;
  kb.string("track_layout", detail::kTrackLayout);
  kb.flag("numlock", "numlock");
  return {};
}

Done touchpad(Json& doc, std::string_view text) {
  Group tp{doc, "touchpad", text};
  // Always put, so a touchpad block without a bare `tap` turns tapping off.
  tp.flag("tap", "tap");
  tp.flag("natural_scroll", "natural-scroll");
  tp.flag("dwt", "dwt");
  tp.flag("dwtp", "dwtp");
  tp.flag("drag_lock", "drag-lock");
  tp.flag("disabled_on_external_mouse", "disabled-on-external-mouse");
  tp.flag("left_handed", "left-handed");
  tp.flag("middle_emulation", "middle-emulation");
  tp.string("accel_profile", detail::kAccelProfile);
  if (auto done = tp.real("accel_speed", detail::kAccelSpeed); !done) return done;
  tp.string("tap_button_map", detail::kTapButtonMap);
  tp.string("click_method", detail::kClickMethod);
  tp.string("scroll_method", detail::kScrollMethod);
  tp.flag("scroll_button_lock", "scroll-button-lock");
  return {};
}

// The mouse and the trackpoint have the same keys.
Done pointer(Json& doc, std::string_view name, std::string_view text) {
  // `name` is both the block's name in the text and the group's key in the document, so the two
  // must stay spelled alike.
  Group p{doc, name, text};
  p.string("accel_profile", detail::kAccelProfile);
  p.flag("natural_scroll", "natural-scroll");
  if (auto done = p.real("accel_speed", detail::kAccelSpeed); !done) return done;
  p.string("scroll_method", detail::kScrollMethod);
  p.flag("left_handed", "left-handed");
  p.flag("middle_emulation", "middle-emulation");
  p.flag("scroll_button_lock", "scroll-button-lock");
  return {};
}

// The text is the whole input body with its nested blocks, so a `mod-key` line inside `keyboard`
// is found too.
Done general(Json& doc, std::string_view text) {
  Group g{doc, "general", text};
  g.flag("disable_power_key_handling", "disable-power-key-handling");
  g.flag("workspace_auto_back_and_forth", "workspace-auto-back-and-forth");
  g.string("mod_key", detail::kModKey);
  g.string("mod_key_nested", detail::kModKeyNested);
  if (auto m = pyrt::re(detail::kWarpMouse).search(text)) {
    put(doc, {"general", "warp_mouse_to_focus"}, Json(true));
    const auto mode = m->group(1);
    // A missing mode and `mode=""` both mean `separate`; `mode="center-xy"` is kept as written.
    put(doc, {"general", "warp_mouse_to_focus_mode"}, s(mode && !mode->empty() ? *mode : "separate"));
  }
  if (auto m = pyrt::re(detail::kFocusFollowsMouse).search(text)) {
    put(doc, {"general", "focus_follows_mouse"}, Json(true));
    // The percent sign lies outside the captured group, so `25%` gives 25. Without an amount the
    // default 0 stays.
    if (const auto amount = m->group(1); amount && !amount->empty()) {
      auto n = int_of(*amount);
      if (!n) return std::unexpected(std::move(n.error()));
      put(doc, {"general", "focus_follows_mouse_max_scroll"}, Json(*n));
    }
  }
  return {};
}

Done cursor(Json& doc, std::string_view text) {
  Group c{doc, "cursor", text};
  c.string("theme", detail::kCursorTheme);
  if (auto done = c.integer("size", detail::kCursorSize); !done) return done;
  // The default is true, but a cursor block without this line turns it off, just as a bare `flag`
  // would.
  put(doc, {"cursor", "hide_when_typing"}, Json(pyrt::re(detail::kHideWhenTyping).search(text).has_value()));
  return {};
}

}  // namespace

Json input_defaults() {
  auto pointer_defaults = [](std::string_view scroll_method) {
    return obj({{"natural_scroll", false},
                {"left_handed", false},
                {"middle_emulation", false},
                {"scroll_button_lock", false},
                {"accel_profile", s("flat")},
                {"accel_speed", 0.0},
                {"scroll_method", s(scroll_method)}});
  };
  // The order here is the order of the printed keys, since later puts replace values in place. The
  // speeds are written 0.0 so that they print as reals.
  return obj({
      {"keyboard", obj({{"layout", s("us")},
                        {"variant", s("")},
                        {"options", s("")},
                        {"track_layout", s("global")},
                        {"repeat_delay", 250},
                        {"repeat_rate", 50},
                        {"numlock", false}})},
      {"touchpad", obj({{"tap", true},
                        {"natural_scroll", false},
                        {"dwt", false},
                        {"dwtp", false},
                        {"drag_lock", false},
                        {"disabled_on_external_mouse", false},
                        {"left_handed", false},
                        {"middle_emulation", false},
                        {"accel_profile", s("adaptive")},
                        {"accel_speed", 0.0},
                        {"tap_button_map", s("left-right-middle")},
                        {"click_method", s("button-areas")},
                        {"scroll_method", s("two-finger")},
                        {"scroll_button_lock", false}})},
      {"mouse", pointer_defaults("no-scroll")},
      {"trackpoint", pointer_defaults("on-button-down")},
      {"cursor", obj({{"theme", s("capitaine-cursors-light")}, {"size", 24}, {"hide_when_typing", true}})},
      {"general", obj({{"disable_power_key_handling", false},
                       {"warp_mouse_to_focus", false},
                       {"warp_mouse_to_focus_mode", s("separate")},
                       {"focus_follows_mouse", false},
                       {"focus_follows_mouse_max_scroll", 0},
                       {"workspace_auto_back_and_forth", false},
                       {"mod_key", s("Super")},
                       {"mod_key_nested", s("Alt")}})},
  });
}

std::expected<Json, pyrt::Exc> input_settings(std::string_view config) {
  Json doc = input_defaults();
  // Stripping comes first so that `// tap` is not read as a setting and `tap // comment` still
  // fills its line. The blocks below are views into this string.
  const std::string text = strip_kdl_line_comments(config);
  if (auto input = body(text, "input", true)) {
    // The order of these steps decides which error is reported when several numbers are bad:
    // keyboard, touchpad, mouse, trackpoint, general, then cursor.
    if (auto kb = body(*input, "keyboard", false))
      if (auto done = keyboard(doc, *kb); !done) return std::unexpected(std::move(done.error()));
    if (auto tp = body(*input, "touchpad", false))
      if (auto done = touchpad(doc, *tp); !done) return std::unexpected(std::move(done.error()));
    for (std::string_view name : {"mouse", "trackpoint"})
      if (auto p = body(*input, name, false))
        if (auto done = pointer(doc, name, *p); !done) return std::unexpected(std::move(done.error()));
    if (auto done = general(doc, *input); !done) return std::unexpected(std::move(done.error()));
  }
  // Looked up in the whole text at top level, so a `cursor` block nested in `input` has no effect.
  if (auto c = body(text, "cursor", true))
    if (auto done = cursor(doc, *c); !done) return std::unexpected(std::move(done.error()));
  return doc;
}

Outcome get_input(Words) {
  // A file whose status cannot be read reads as empty: the defaults.
  auto text = read_or_empty(section_file("config.d/10-input-and-cursor.kdl"));
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = input_settings(*text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Reached only when everything was read, so a failure leaves no partial document on the output.
  emit(*doc);
  return 0;
}

}  // namespace accel::niriconfig
