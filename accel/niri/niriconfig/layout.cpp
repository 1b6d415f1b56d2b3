/*
 * Builds a JSON document from a table of defaults and overwrites the values that regular
 * expressions find in the layout and overview blocks of one configuration text. Control runs from
 * get_layout through read_layout to read_decoration, all writing into the same Json result. The
 * defaults also act as a schema: read_decoration looks up a width or colour key there before it
 * reads the setting. A pattern that finds nothing leaves the value alone, while text that matches
 * but does not convert travels back up as an exception.
 */
#include "accel/niri/niriconfig/layout.h"

#include <string>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

namespace {

using Done = std::expected<void, pyrt::Exc>;

// Key order here is the order of the printed document, which the tests compare byte for byte.
// Adding or dropping a width or colour key in border, focus_ring or shadow also changes what
// read_decoration picks up.
Json defaults() {
  return obj({
      {"gaps", Json(25)},
      {"center_focused", s("never")},
      {"always_center_single_column", Json(true)},
      {"empty_workspace_above_first", Json(false)},
      {"default_column_display", s("normal")},
      {"border", obj({{"enabled", Json(false)},
                      {"width", Json(4)},
                      {"active_color", s("#707070")},
                      {"inactive_color", s("#d0d0d0")},
                      {"urgent_color", s("#cc4444")}})},
      {"focus_ring", obj({{"enabled", Json(false)},
                          {"width", Json(1)},
                          {"active_color", s("#808080")},
                          {"inactive_color", s("#505050")}})},
      {"shadow", obj({{"enabled", Json(true)},
                      {"softness", Json(30)},
                      {"spread", Json(5)},
                      {"offset_x", Json(0)},
                      {"offset_y", Json(5)},
                      {"color", s("#0007")}})},
      {"struts", obj({{"left", Json(0)}, {"right", Json(0)}, {"top", Json(0)}, {"bottom", Json(0)}})},
      {"overview_zoom", Json(0.75)},
  });
}

std::string dashes_to_underscores(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// int(float(text)), as gaps, softness, spread and the offsets are read.
std::expected<Int, pyrt::Exc> whole(std::string_view text) {
  auto value = float_of(text);
  if (!value) return std::unexpected(std::move(value.error()));
  // Drops the fraction toward zero: 12.9 gives 12 and -3.7 gives -3. A number too large for a
  // double arrives here as infinity and comes back as an OverflowError.
  return trunc(*value);
}

// A whole number captured by `pattern` in `body`, put under `path`.
Done put_whole(Json& result, std::initializer_list<std::string_view> path, std::string_view pattern,
               std::string_view body) {
  const auto text = cap(pattern, body);
  if (!text) return {};
  // The patterns accept loose runs of digits and dots, so a text such as 1.2.3 matches and is only
  // rejected by this conversion.
  auto value = whole(*text);
  if (!value) return std::unexpected(std::move(value.error()));
  put(result, path, Json(*value));
  return {};
}

// Parses the capture directly as an integer, with no float step, so callers pass patterns that
// capture digits only. The conversion can still fail, as it does for a run of fifty digits.
Done put_int(Json& result, std::initializer_list<std::string_view> path, std::string_view pattern,
             std::string_view body) {
  const auto text = cap(pattern, body);
  if (!text) return {};
  auto value = int_of(*text);
  if (!value) return std::unexpected(std::move(value.error()));
  put(result, path, Json(*value));
  return {};
}

Done read_decoration(Json& result, std::string_view layout, std::string_view name) {
  const auto block = find_block_bounds(layout, name, false);
  // Without a block the whole default object stands, its enabled value included.
  if (!block) return {};
  const std::string_view body = layout.substr(block->body_start, block->body_end - block->body_start);
  const std::string key = dashes_to_underscores(name);
  // The dereference relies on defaults() holding an object under this key, so a new decoration
  // name needs an entry there first.
  Json& object = *result.get(key);

  // Once a block exists, the default switch no longer counts: a focus ring starts on, a border or
  // shadow starts off. A shadow block with only a softness line therefore reports false, although
  // defaults() says true.
  bool enabled = name == "focus-ring";
  const std::string masked = mask_kdl_comments(body);
  const pyrt::Regex on_off = pyrt::re(R"((?m)^[ \t]*(on|off)[ \t]*$)");
  // A later match overwrites an earlier one, so on followed by off ends as false. The word must
  // stand alone on its line once comments are masked.
  for (auto m = on_off.search(masked); m; m = on_off.search(masked, m->end())) enabled = *m->group(1) == "on";
  put(object, {"enabled"}, Json(enabled));

  if (object.get("width") != nullptr)
    if (auto done = put_int(object, {"width"}, R"(width\s+([0-9]+))", body); !done) return done;

  // A colour name counts only as a whole name: the leftmost match of a
  // bare `color` or `active-color` would be the tail of an earlier
  // `inactive-color` line, and the page would show a colour the file
  // does not set.
  for (const std::string_view colour : {"active-color", "inactive-color", "urgent-color", "color"}) {
    const std::string field = dashes_to_underscores(colour);
    // Passes over urgent-color for the focus ring, and everything but color for the shadow.
    if (object.get(field) == nullptr) continue;
    if (const auto text = cap(R"((?<![\w-]))" + re_escape(colour) + R"re(\s+"([^"]*)")re", body))
      put(object, {field}, s(*text));
  }

  if (name != "shadow") return {};
  for (const std::string_view field : {"softness", "spread"})
    if (auto done = put_whole(object, {field}, std::string(field) + R"(\s+([0-9.-]+))", body); !done) return done;
  // One pattern covers both coordinates, so an offset that names only x matches nothing and both
  // defaults stay.
  if (const auto offset = pyrt::re(R"(offset\s+x=([0-9.-]+)\s+y=([0-9.-]+))").search(body)) {
    for (const auto& [group, field] : {std::pair{1, "offset_x"}, std::pair{2, "offset_y"}}) {
      auto value = whole(*offset->group(group));
      if (!value) return std::unexpected(std::move(value.error()));
      put(object, {field}, Json(*value));
    }
  }
  return {};
}

Done read_layout(Json& result, std::string_view layout) {
  if (auto done = put_whole(result, {"gaps"}, R"(gaps\s+([0-9.]+))", layout); !done) return done;
  if (const auto text = cap(R"re(center-focused-column\s+"([^"]*)")re", layout))
    put(result, {"center_focused"}, s(*text));
  // Written whether or not the line is found, so a layout body without it turns the default true
  // into false. The optional group accepts the bare flag or the flag with true; a trailing false
  // matches neither form.
  put(result, {"always_center_single_column"},
      Json(pyrt::re(R"((?m)^\s*always-center-single-column(?:\s+true)?\s*$)").search(layout).has_value()));
  put(result, {"empty_workspace_above_first"},
      Json(pyrt::re(R"((?m)^\s*empty-workspace-above-first(?:\s+true)?\s*$)").search(layout).has_value()));
  if (const auto text = cap(R"re(default-column-display\s+"([^"]*)")re", layout))
    put(result, {"default_column_display"}, s(*text));

  for (const std::string_view name : {"border", "focus-ring", "shadow"})
    if (auto done = read_decoration(result, layout, name); !done) return done;

  if (const auto struts = extract_block(layout, "struts", false); struts && !struts->empty()) {
    for (const std::string_view side : {"left", "right", "top", "bottom"})
      if (auto done = put_int(result, {"struts", side}, std::string(side) + R"(\s+([0-9]+))", *struts); !done)
        return done;
  }
  return {};
}

}  // namespace

Outcome get_layout(Words) {
  Json result = defaults();
  const std::string path = section_file("config.d/20-layout-and-overview.kdl");
  if (pyrt::exists(path)) {
    auto read = keybinds::read_config_text(path);
    if (!read) return std::unexpected(std::move(read.error()));
    const std::string text = strip_kdl_line_comments(*read);
    // An empty body skips read_layout and so keeps both flag defaults. A body holding just a line
    // break is not empty and does reach it.
    if (const auto layout = extract_block(text, "layout", true); layout && !layout->empty())
      if (auto done = read_layout(result, *layout); !done) return std::unexpected(std::move(done.error()));
    if (const auto overview = extract_block(text, "overview", true); overview && !overview->empty()) {
      if (const auto zoom = cap(R"(zoom\s+([0-9.]+))", *overview)) {
        auto value = float_of(*zoom);
        if (!value) return std::unexpected(std::move(value.error()));
        put(result, {"overview_zoom"}, Json(*value));
      }
    }
  }
  // Output waits until all conversions have succeeded, so a failure never leaves a partial
  // document on stdout.
  emit(result);
  return 0;
}

}  // namespace accel::niriconfig
