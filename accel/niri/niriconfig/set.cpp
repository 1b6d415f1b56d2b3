/*
 * Carries out `set <section> <key> <value>` on the niri configuration. A table row gives the
 * section its file, its edit function and its way of writing; the file is read into a string, the
 * edit function changes that string in place, and the result is written either after niri's
 * validation or plainly. An edit ends as a changed text, as a refusal printed as an error document
 * with status 1, or as an exception passed up, and the last two leave the section's file
 * unwritten. Output requests take another path and are handed to `persist_output`.
 */
#include "accel/niri/niriconfig/set.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/cursor_env.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/outputs.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/niri/niriconfig/window_rules.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"

namespace accel::niriconfig {

namespace {

using std::string;
using std::string_view;

// An edit's end: the text changed in place (none), or the message of the
// error document that turns the request down; an exception travels up.
using Refusal = std::optional<string>;
using Done = std::expected<Refusal, pyrt::Exc>;

// Success is a present outer value around an empty optional. Code that chains edits therefore
// tests `!done || *done`, which stops on an exception as well as on a refusal.
Done edited() { return Refusal(); }
Done refuse(string message) { return Refusal(std::move(message)); }

// Replaces the text when the helper delivered a new one; on an exception `text` keeps its old
// content.
Done take(string& text, Edited result) {
  if (!result) return std::unexpected(std::move(result.error()));
  text = std::move(*result);
  return edited();
}

bool contains(std::span<const string_view> words, string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}
bool contains(std::initializer_list<string_view> words, string_view word) {
  return contains(std::span<const string_view>(words.begin(), words.size()), word);
}

// The result is a view into `text`, so it has to be used up or copied before `text` is edited.
string_view body_of(string_view text, const BlockBounds& b) {
  return text.substr(b.body_start, b.body_end - b.body_start);
}

// The value conventions of the key tables.

Done raw(string& text, string_view block, string_view key, string_view value, bool top) {
  // The value is written without quotes and is judged for that place first, so a refusal leaves
  // the text as it was.
  if (auto why = refusal("value", value, Stands::Bare)) return refuse(std::move(*why));
  return take(text, set_value_in_block(text, block, key, value, top));
}

Done quoted(string& text, string_view block, string_view key, string_view value, bool top) {
  if (auto why = refusal("value", value, Stands::Quoted)) return refuse(std::move(*why));
  // The quotes go around the value as it is, with no escaping, which is why it is judged as
  // `Stands::Quoted` beforehand.
  return take(text, set_value_in_block(text, block, key, "\"" + string(value) + "\"", top));
}

Done flag(string& text, string_view block, string_view key, string_view value, bool top) {
  // Just the exact word `on` sets the flag; any other value clears it.
  return take(text, toggle_flag(text, block, key, value == "on", top));
}

// `enabled` of blur and of animations: a depth-0 `off` line in the
// top-level block written or removed.
Done switch_off(string& text, string_view block, string_view value) {
  const auto b = find_block_bounds(text, block, true);
  // Line comments are stripped first, so a commented-out `off` does not count. A missing block is
  // read as an empty body.
  const bool off = has_top_level_flag(strip_kdl_line_comments(b ? body_of(text, *b) : string_view()));
  // The text changes just when the state does: `off` for a block that is already off, `on` for one
  // that is not, and any other word leave it alone.
  if (value == "off" && !off) return take(text, set_value_in_block(text, block, "off", "", true));
  if (value == "on" && off) text = remove_key_from_section(text, block, "off");
  return edited();
}

// blur: the top-level block of the layer rules.

struct Strength {
  // The numbers are kept as text because they go into the file exactly as spelled here.
  string_view name, passes, offset;
};
constexpr Strength kStrengths[] = {
    {"light", "2", "2.0"},
    {"balanced", "3", "3.0"},
    {"strong", "4", "4.5"},
};

// Makes sure a top-level `blur` block exists before looking at the key, so the setters below have
// one to write into. If the key or value is then refused, the added block is lost with the string,
// as nothing is written after a refusal.
Done edit_blur(string& text, string_view key, string_view value) {
  if (!find_block_bounds(text, "blur", true)) {
    // Cuts all trailing newlines so that one blank line separates the new block from what precedes
    // it. When the text is empty or holds newlines alone, `npos + 1` wraps to 0 and the whole
    // string is cleared.
    text.erase(text.find_last_not_of('\n') + 1);
    text += "\n\n// Niri's blur behind surfaces that ask for it (nexil glass set to Blur).\nblur {\n}\n";
  }
  if (key == "strength") {
    const auto row = std::find_if(std::begin(kStrengths), std::end(kStrengths),
                                  [&](const Strength& s) { return s.name == value; });
    if (row == std::end(kStrengths)) return refuse(fmt::format("unknown blur strength: {}", value));
    // One preset makes two edits: `strong` writes passes 4 and then offset 4.5. A failure of the
    // first returns before the second is tried.
    if (auto done = take(text, set_value_in_block(text, "blur", "passes", row->passes, true)); !done || *done)
      return done;
    return take(text, set_value_in_block(text, "blur", "offset", row->offset, true));
  }
  if (key == "noise" || key == "saturation") {
    // Parsing serves as a check; the number itself is dropped and the word is written as the user
    // gave it.
    if (!py::parse_float(value)) return refuse(fmt::format("invalid {}: {}", key, value));
    return raw(text, "blur", key, value, true);
  }
  if (key == "enabled") return switch_off(text, "blur", value);
  return refuse(fmt::format("unknown blur key: {}", key));
}

// input: the subsections' property tables and the top-level keys.

enum class Kind : std::uint8_t {
  // The first three kinds match the functions `flag`, `raw` and `quoted` above: a word that is
  // present or absent, a bare value, and a value in quotes.
  Flag,
  Raw,
  Quoted,
  // Goes through `set_xkb_value`, which takes no block name, so the subsection's block is not used
  // for it.
  Xkb,
  // The two cursor kinds write like Raw and Quoted and then also pass the value to
  // `sync_cursor_env`.
  CursorSize,
  CursorTheme,
  // For this kind and the next, `off` removes the key from the block instead of writing a value.
  Warp,
  Follow,
};

// In the input tables the name is both what the user types after the dot and what is written to
// the file.
struct Prop {
  string_view name;
  Kind kind;
};

constexpr Prop kPointer[] = {
    {"left-handed", Kind::Flag},    {"natural-scroll", Kind::Flag}, {"middle-emulation", Kind::Flag},
    {"scroll-button-lock", Kind::Flag}, {"accel-speed", Kind::Raw}, {"accel-profile", Kind::Quoted},
    {"scroll-method", Kind::Quoted},
};
constexpr Prop kCursor[] = {
    {"xcursor-size", Kind::CursorSize},
    {"xcursor-theme", Kind::CursorTheme},
    {"hide-when-typing", Kind::Flag},
};
constexpr Prop kKeyboard[] = {
    {"layout", Kind::Xkb},        {"variant", Kind::Xkb},      {"options", Kind::Xkb},
    {"numlock", Kind::Flag},      {"repeat-rate", Kind::Raw},  {"repeat-delay", Kind::Raw},
    {"track-layout", Kind::Quoted},
};
constexpr Prop kTouchpad[] = {
    {"tap", Kind::Flag},
    {"dwt", Kind::Flag},
    {"dwtp", Kind::Flag},
    {"drag-lock", Kind::Flag},
    {"left-handed", Kind::Flag},
    {"natural-scroll", Kind::Flag},
    {"middle-emulation", Kind::Flag},
    {"scroll-button-lock", Kind::Flag},
    {"disabled-on-external-mouse", Kind::Flag},
    {"accel-speed", Kind::Raw},
    {"click-method", Kind::Quoted},
    {"accel-profile", Kind::Quoted},
    {"scroll-method", Kind::Quoted},
    {"tap-button-map", Kind::Quoted},
};
// The keys without a dot, written at the top of the `input` block itself.
constexpr Prop kInputKeys[] = {
    {"mod-key", Kind::Quoted},
    {"mod-key-nested", Kind::Quoted},
    {"warp-mouse-to-focus", Kind::Warp},
    {"focus-follows-mouse", Kind::Follow},
    {"disable-power-key-handling", Kind::Flag},
    {"workspace-auto-back-and-forth", Kind::Flag},
};

struct Subsection {
  string_view name;  // also the block edited
  // Whether the block is looked up at the top level. `cursor` is such a block of its own, although
  // its keys are reached through the `input` section.
  bool top;
  std::span<const Prop> props;
};

constexpr Subsection kSubsections[] = {
    {"mouse", false, kPointer},
    {"trackpoint", false, kPointer},
    {"cursor", true, kCursor},
    {"keyboard", false, kKeyboard},
    {"touchpad", false, kTouchpad},
};

// Returns a pointer into one of the constant tables, which live as long as the program, or null
// when the name is not listed.
const Prop* find_prop(std::span<const Prop> props, string_view name) {
  const auto it = std::find_if(props.begin(), props.end(), [&](const Prop& p) { return p.name == name; });
  return it == props.end() ? nullptr : &*it;
}

// The single place where a kind becomes an edit, used by the input and layout sections alike. It
// trusts the caller to have picked a block that suits the property.
Done apply(string& text, string_view block, bool top, const Prop& prop, string_view value) {
  switch (prop.kind) {
    case Kind::Flag:
      return flag(text, block, prop.name, value, top);
    case Kind::Raw:
      return raw(text, block, prop.name, value, top);
    case Kind::Quoted:
      return quoted(text, block, prop.name, value, top);
    case Kind::Xkb:
      // `set_xkb_value` receives the plain value, so the judgement that `quoted` makes for other
      // strings is made here.
      if (auto why = refusal("value", value, Stands::Quoted)) return refuse(std::move(*why));
      return take(text, set_xkb_value(text, prop.name, value));
    case Kind::CursorSize:
    case Kind::CursorTheme: {
      const bool theme = prop.kind == Kind::CursorTheme;
      Done done = theme ? quoted(text, block, prop.name, value, top) : raw(text, block, prop.name, value, top);
      // Stops on a refusal or an exception, or the cursor environment would take on a value that
      // never reached the text.
      if (!done || *done) return done;
      // Before the validated write: the other programs follow even when
      // niri turns the file down.
      auto synced = theme ? sync_cursor_env(string(value), std::nullopt) : sync_cursor_env(std::nullopt, string(value));
      if (!synced) return std::unexpected(std::move(synced.error()));
      return edited();
    }
    case Kind::Warp:
      if (value == "off") {
        text = remove_key_from_section(text, block, prop.name);
        return edited();
      }
      // The two centering words become a property, so `center-xy` is written as
      // `mode="center-xy"`. Any other value apart from `off` writes the key with nothing after it.
      if (value == "center-xy" || value == "center-xy-always")
        return take(text, set_value_in_block(text, block, prop.name, fmt::format("mode=\"{}\"", value), top));
      return take(text, set_value_in_block(text, block, prop.name, "", top));
    case Kind::Follow:
      if (value == "off") {
        text = remove_key_from_section(text, block, prop.name);
        return edited();
      }
      // Whatever is not `off` becomes the key's bare argument and is judged as such inside `raw`.
      return raw(text, block, prop.name, value, top);
  }
  // The switch returns for each kind listed; this line gives the function a result on the
  // remaining path.
  return edited();
}

Done edit_input(string& text, string_view key, string_view value) {
  const std::size_t dot = key.find('.');
  // Without a dot the key belongs to `input` itself, with a dot to one of the subsections.
  if (dot == string_view::npos) {
    const Prop* prop = find_prop(kInputKeys, key);
    if (!prop) return refuse(fmt::format("Unknown input key: {}", key));
    return apply(text, "input", true, *prop, value);
  }
  // The split is at the first dot: `touchpad.accel-speed` gives `touchpad` and `accel-speed`.
  const string_view sub = key.substr(0, dot), name = key.substr(dot + 1);
  const auto it = std::find_if(std::begin(kSubsections), std::end(kSubsections),
                               [&](const Subsection& s) { return s.name == sub; });
  if (it == std::end(kSubsections)) return refuse(fmt::format("Unknown input subsection: {}", sub));
  // The trackpoint block is created before the property is looked up, so the setter finds it. An
  // unknown property is refused afterwards, and the changed string is then not written.
  if (sub == "trackpoint") text = ensure_subsection(text, "input", "trackpoint");
  const Prop* prop = find_prop(it->props, name);
  if (!prop) return refuse(fmt::format("Unknown {} prop: {}", sub, name));
  return apply(text, it->name, it->top, *prop, value);
}

// layout: whole keys first, then PROP before SUB.

struct LayoutKey {
  // The block and the written name can differ from the key: `overview.zoom` and `overview-zoom`
  // both set `zoom` in the `overview` block.
  string_view key, block, written;
  Kind kind;
};

constexpr LayoutKey kLayoutKeys[] = {
    {"gaps", "layout", "gaps", Kind::Raw},
    {"overview.zoom", "overview", "zoom", Kind::Raw},
    {"overview-zoom", "overview", "zoom", Kind::Raw},
    {"center-focused-column", "layout", "center-focused-column", Kind::Quoted},
    {"default-column-display", "layout", "default-column-display", Kind::Quoted},
    {"always-center-single-column", "layout", "always-center-single-column", Kind::Flag},
    {"empty-workspace-above-first", "layout", "empty-workspace-above-first", Kind::Flag},
};

Done edit_layout(string& text, string_view key, string_view value) {
  // Whole keys have to be tried before the split, or `overview.zoom` would be read as property
  // `zoom` of `overview` and refused as an unknown sub-prop.
  for (const LayoutKey& k : kLayoutKeys) {
    if (k.key == key) return apply(text, k.block, true, Prop{k.written, k.kind}, value);
  }
  const std::size_t dot = key.find('.');
  if (dot == string_view::npos) return refuse(fmt::format("Unknown layout key: {}", key));
  const string_view sub = key.substr(0, dot), prop = key.substr(dot + 1);
  // For width, colors and `enabled` the part before the dot names the block to edit, so
  // `border.width` with 2 sets `width` to 2 inside `border`.
  if (prop == "width") return raw(text, sub, prop, value, false);
  if (contains({"color", "active-color", "inactive-color", "urgent-color"}, prop))
    return quoted(text, sub, prop, value, false);
  if (prop == "enabled") {
    text = toggle_subsection_enabled(text, sub, value == "on");
    return edited();
  }
  if (sub == "shadow" && (prop == "spread" || prop == "softness")) return raw(text, "shadow", prop, value, false);
  if (sub == "shadow" && prop == "offset") {
    // `set_shadow_offset` gets the value directly and not by way of `raw`, so it is judged here.
    if (auto why = refusal("value", value, Stands::Bare)) return refuse(std::move(*why));
    return take(text, set_shadow_offset(text, value));
  }
  if (sub == "struts" && contains({"top", "left", "right", "bottom"}, prop)) {
    // `raw` judges the value too, but this check comes before `ensure_subsection`, so a refused
    // value does not add an empty `struts` block.
    if (auto why = refusal("value", value, Stands::Bare)) return refuse(std::move(*why));
    text = ensure_subsection(text, "layout", "struts");
    return raw(text, "struts", prop, value, false);
  }
  return refuse(fmt::format("Unknown layout sub-prop: {}", key));
}

// animations: every edit of a type is made inside the top-level
// `animations` block and the type's own block in it. Searching the whole
// file instead would find another type that carries an identical spring
// line earlier, or `recent-windows-close {` for `window-close {`, and
// change that one while reporting success.

constexpr string_view kAnimationTypes[] = {
    "window-open",
    "window-close",
    "window-resize",
    "window-movement",
    "workspace-switch",
    "screenshot-ui-open",
    "overview-open-close",
    "recent-windows-close",
    "horizontal-view-movement",
    "exit-confirmation-open-close",
    "config-notification-open-close",
};
// `enabled` stands in this list so that one check admits it; it is handled separately as an `off`
// line and does not end up in a spring line.
constexpr string_view kSpringParams[] = {"damping-ratio", "stiffness", "epsilon", "enabled"};

// Substitutes `head` (a pattern for a block's head, from the block's name
// on) once, by `replacement`, where the block found at `b` begins: the
// first match from there is that head itself.
Done substitute_at_head(string& text, const BlockBounds& b, string_view name, const pyrt::Regex& head,
                        string_view replacement) {
  // Searching backwards from the body's start finds the nearest occurrence of the name, the
  // block's own head. The substitution then works on the tail from there, so an earlier block of
  // the same name cannot be hit.
  const std::size_t at = text.rfind(name, b.body_start);
  if (!head.match(text, at)) return edited();
  auto tail = pyrt::sub(head, replacement, string_view(text).substr(at), 1);
  if (!tail) return std::unexpected(std::move(tail.error()));
  text.replace(at, string::npos, *tail);
  return edited();
}

// A type block that was not there, as the first entry of `animations`.
Done add_type(string& text, const BlockBounds& animations, string_view replacement) {
  // Both patterns need a first group, because the replacements begin with `\g<1>` to put the
  // matched head back before the new block.
  static const pyrt::Regex followed = pyrt::re(detail::kAnimationsHead);
  static const pyrt::Regex brace = pyrt::re(detail::kAnimationsBrace);
  // A one-line block has no line break after its brace to take.
  const std::size_t at = text.rfind("animations", animations.body_start);
  const pyrt::Regex& head = followed.match(text, at) ? followed : brace;
  return substitute_at_head(text, animations, "animations", head, replacement);
}

// The two keys without a dot concern the whole block; the others have the form TYPE.PARAM, such as
// `window-open.stiffness`. Type and parameter are both checked against the lists before any
// lookup, so a misspelled name is refused and not added to the file.
Done edit_animations(string& text, string_view key, string_view value) {
  if (key == "slowdown") return raw(text, "animations", "slowdown", value, true);
  if (key == "enabled") {
    // Refused here because `switch_off` reads a missing block as an empty one and would go on to
    // edit it.
    if (!find_block_bounds(text, "animations", true)) return refuse("animations block not found");
    return switch_off(text, "animations", value);
  }
  const std::size_t dot = key.find('.');
  if (dot == string_view::npos) return refuse(fmt::format("Unknown animations key: {}", key));
  const string_view type = key.substr(0, dot), param = key.substr(dot + 1);
  if (!contains(kAnimationTypes, type)) return refuse(fmt::format("Unknown animation type: {}", type));
  if (!contains(kSpringParams, param)) return refuse(fmt::format("Unknown spring param: {}", param));
  const auto animations = find_block_bounds(text, "animations", true);
  if (!animations) return refuse("animations block not found");

  // The type is looked up in this cut-out alone, which keeps a block of the same name outside
  // `animations` from being found.
  const string body(body_of(text, *animations));
  auto found = find_block_bounds(body, type, false);
  // A type block with an empty body counts as missing.
  if (found && found->body_end == found->body_start) found.reset();
  std::optional<BlockBounds> block;
  if (found) {
    // Offsets in `found` count from the start of `body`, while later edits count from the start of
    // `text`. If the body begins at 100, a type body at 20 is at 120 in the file, and all four
    // offsets shift alike.
    const std::size_t base = animations->body_start;
    block = BlockBounds{found->head_start + base, found->body_start + base, found->body_end + base,
                        found->end + base};
  }

  if (param == "enabled") {
    if (block) {
      // The flag in the file is `off`, so the sense is turned round: `on` clears it and any other
      // value sets it.
      auto toggled = toggle_flag(body, type, "off", value != "on", false);
      if (!toggled) return std::unexpected(std::move(toggled.error()));
      text = splice(text, animations->body_start, animations->body_end, *toggled);
      return edited();
    }
    // A type without a block carries no `off` line, so there is nothing to remove.
    if (value == "on") return edited();
    // In the format string `{{` and `}}` stand for single braces, so the new block is the type's
    // name with an `off` line between braces.
    return add_type(text, *animations, fmt::format("\\g<1>\n    {} {{\n        off\n    }}\n", type));
  }

  if (auto why = refusal("value", value, Stands::Bare)) return refuse(std::move(*why));
  if (!block) {
    return add_type(text, *animations,
                    fmt::format("\\g<1>\n    {} {{\n        spring {}={}\n    }}\n", type, param, value));
  }
  static const pyrt::Regex spring = pyrt::re(detail::kSpringLine);
  // This view and `old` below point into `text`, so the new line is built in a separate string
  // before `text` is replaced.
  const string_view type_body = body_of(text, *block);
  if (auto line = spring.search(type_body)) {
    const string_view old = *line->group(0);
    const pyrt::Regex setting = pyrt::re(detail::pattern(detail::kSpringSetting, param));
    string renewed;
    // A parameter already on the spring line gets its new value in place, and the other parameters
    // on that line stay.
    if (setting.search(old)) {
      auto replaced = pyrt::sub(setting, fmt::format("{}={}", param, value), old, 0);
      if (!replaced) return std::unexpected(std::move(replaced.error()));
      renewed = std::move(*replaced);
    } else {
      // A parameter not yet on the line is added at its end: `spring stiffness=800` with epsilon
      // 0.001 becomes `spring stiffness=800 epsilon=0.001`.
      renewed = fmt::format("{} {}={}", old, param, value);
    }
    // The match positions count from the type's body, so its start is added to turn them into
    // positions in `text`.
    text = splice(text, block->body_start + line->start(), block->body_start + line->end(), renewed);
    return edited();
  }
  // The type has a block but no spring line in it, so one is put directly after the block's head,
  // holding just the given parameter.
  const pyrt::Regex head = pyrt::re(detail::pattern(detail::kTypeHead, type));
  return substitute_at_head(text, *block, type, head, fmt::format("\\g<1>\n        spring {}={}", param, value));
}

// window-rules: the effects of the global rule.

bool truthy(string_view value) { return value == "1" || value == "true" || value == "on"; }

// Most effects go to the global rule through helpers that return the whole new text. The word for
// on is read once at the top, but not all keys use it: the radius and the opacities take numbers,
// and `clip-to-geometry` compares the value itself.
Done edit_window_rules(string& text, string_view key, string_view value) {
  const bool on = truthy(value);
  if (key == "blur") {
    text = set_global_effect(text, "blur", on ? std::optional<string_view>("true") : std::nullopt);
    // Runs after the effect is set, so it works on a text that already has the blur, and is
    // skipped when blur is turned off.
    if (on) text = protect_games_rule(text);
    return edited();
  }
  if (key == "xray") {
    // The opposite of blur: on passes no value and off passes `false`.
    text = set_global_effect(text, "xray", on ? std::nullopt : std::optional<string_view>("false"));
    return edited();
  }
  if (key == "corner-radius") {
    auto number = float_of(value);
    if (!number) return std::unexpected(std::move(number.error()));
    auto whole = trunc(*number);
    if (!whole) return std::unexpected(std::move(whole.error()));
    // The number is cut to a whole one before it is written, so `12.7` becomes `12`. A value that
    // is no number ends as an exception and not as a refusal.
    text = set_global_rule_property(text, "geometry-corner-radius", pyrt::str_of(py::Json(*whole)));
    return edited();
  }
  if (key == "border-behind") {
    if (on) {
      text = set_global_rule_property(text, "draw-border-with-background", "false");
      return edited();
    }
    static const pyrt::Regex line =
        pyrt::re(detail::kBorderLine);
    const auto rules = global_rules(text);
    // Goes from the last rule to the first, because removing a line shifts all that follows it.
    // The positions of the rules still to be visited lie before the change and stay right.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
      auto kept = pyrt::sub(line, "", string_view(text).substr(rule->start, rule->end - rule->start), 0);
      if (!kept) return std::unexpected(std::move(kept.error()));
      text = splice(text, rule->start, rule->end, *kept);
    }
    return edited();
  }
  if (key == "active-opacity") {
    auto number = float_of(value);
    if (!number) return std::unexpected(std::move(number.error()));
    // Unlike for blur, the games rule is handled for any opacity, a value of 1 included.
    text = protect_games_rule(set_global_opacity(text, *number));
    return edited();
  }
  if (key == "inactive-opacity") {
    if (auto why = refusal("value", value, Stands::Bare)) return refuse(std::move(*why));
    static const pyrt::Regex dimmed = pyrt::re(detail::kDimmedRule);
    // A rule that already dims inactive windows has its opacity replaced, so repeated calls do not
    // pile up rules.
    if (dimmed.search(text)) {
      return take(text, sub(detail::kDimmedOpacity, fmt::format("\\g<1>\\g<2>{}", value), text, 1));
    }
    // Trailing space is cut first, so one blank line stands before the appended rule.
    text = fmt::format("{}\n\nwindow-rule {{\n    match is-active=false\n    opacity {}\n}}\n", rstrip(text), value);
    return edited();
  }
  if (key == "clip-to-geometry") {
    // The word has to be exactly `true`; `1` and `on`, which `truthy` accepts, give `false` here.
    text = set_global_rule_property(text, "clip-to-geometry", value == "true" ? "true" : "false");
    return edited();
  }
  return refuse(fmt::format("Unknown window-rules key: {}", key));
}

// output: handed on to persist-output as NAME and PROP=VALUE.

Outcome set_output(string_view key, string_view value) {
  // The output's name ends at the first dot: `DP-1.scale` with 1.5 is handed on as `DP-1` and
  // `scale=1.5`.
  const std::size_t dot = key.find('.');
  if (dot == string_view::npos) {
    error("output key must be <name>.<prop>");
    return 1;
  }
  const string_view prop = key.substr(dot + 1);
  if (!contains({"vrr", "mode", "scale", "position", "transform"}, prop)) {
    error(fmt::format("Unknown output prop: {}", prop));
    return 1;
  }
  const string args[] = {string(key.substr(0, dot)), fmt::format("{}={}", prop, value)};
  return persist_output(args);
}

// How a section ends: written once niri accepts it, written without asking niri, or passed on to
// `persist_output`.
enum class Write : std::uint8_t { Validated, Plain, Output };

struct Section {
  string_view name;
  string_view file;
  string_view missing;
  Write write;
  // Null for the output row, so `set` has to branch off to `set_output` before it calls this.
  Done (*edit)(string& text, string_view key, string_view value);
};

constexpr Section kSections[] = {
    {"blur", "config.d/80-layer-rules.kdl", "layer rules config file not found", Write::Plain, edit_blur},
    {"input", "config.d/10-input-and-cursor.kdl", "input config file not found", Write::Validated, edit_input},
    {"layout", "config.d/20-layout-and-overview.kdl", "layout config file not found", Write::Validated,
     edit_layout},
    {"output", "", "", Write::Output, nullptr},
    {"animations", "config.d/60-animations.kdl", "animations config file not found", Write::Validated,
     edit_animations},
    {"window-rules", "config.d/30-window-rules.kdl", "window rules config file not found", Write::Validated,
     edit_window_rules},
};

// The layer rules as they are, without niri's judgement, through base's
// writer so that no reader ever sees half a file.
Outcome write_plain(const string& path, string_view text) {
  // There are three ends: an exception, a present value that goes to `refuse_changed`, and an
  // empty one, which means the write went through.
  auto done = put_config(path, path, text);
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done) return refuse_changed(**done);
  emit(obj({{"ok", true}}));
  return 0;
}

}  // namespace

// Checks go from cheap to costly: word count, section, value, file, and then the edit. Words after
// the third are ignored.
Outcome set(Words args) {
  if (args.size() < 3) {
    error("Usage: set <section> <key> <value>");
    return 1;
  }
  const string& name = args[0];
  const string& key = args[1];
  const string& value = args[2];
  const auto section =
      std::find_if(std::begin(kSections), std::end(kSections), [&](const Section& s) { return s.name == name; });
  if (section == std::end(kSections)) {
    error(fmt::format("Unknown section: {}", name));
    return 1;
  }
  // The output's words are judged where persist-output judges its own.
  if (section->write == Write::Output) return set_output(key, value);
  // A general judgement made before the file is read. The edit functions judge the value again for
  // the place where it will stand, bare or in quotes.
  if (auto why = refusal("value", value, Stands::Own)) {
    error(*why);
    return 1;
  }

  const string path = section_file(section->file);
  struct stat st{};
  // Gives an absent file the section's own message; a failure to read a file that is there travels
  // up as an exception instead.
  if (::stat(path.c_str(), &st) != 0) {
    error(section->missing);
    return 1;
  }
  auto text = keybinds::read_config_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  Done done = section->edit(*text, key, value);
  if (!done) return std::unexpected(std::move(done.error()));
  // An edit may have changed the string before it refused, as with a new `blur` block; returning
  // here drops that string and leaves the file as it was.
  if (*done) {
    error(**done);
    return 1;
  }
  if (section->write == Write::Plain) return write_plain(path, *text);
  return write_validated(path, *text);
}

}  // namespace accel::niriconfig
