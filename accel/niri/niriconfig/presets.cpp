/*
 * Merges the shipped animation presets with the user's, tells which of them the section file holds
 * now, and writes a chosen one into it. Both commands start from load_presets and both take their
 * text from animation_type_lines, so a preset is recognised by the very lines that applying it
 * would write. Errors in the data travel up as Python-style exceptions in std::expected; a bad
 * request or a refused preset is answered in JSON with status 1.
 */
#include "accel/niri/niriconfig/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pathlib.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/session/prewarm/shell_dir.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::niriconfig {

namespace {

constexpr std::string_view kSection = "config.d/60-animations.kdl";

pyrt::Exc not_iterable(const Json& value) {
  return pyrt::exc("TypeError", fmt::format("'{}' object is not iterable", value.type_name()));
}

// The last line gets no newline; whoever places the text adds what must follow.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) (out += i ? "\n" : "") += lines[i];
  return out;
}

// Only prints the answer; the caller still has to return 1.
void failure(std::string_view message) { emit(obj({{"success", Json(false)}, {"error", s(message)}})); }

// The first directory wins as soon as it exists, even if it holds no presets file; the second is
// used only when the first is absent. The path stays as bytes because it is opened, not printed.
std::string user_presets_path() {
  const std::string config = xdg_config();
  const std::string vivid = config + "/vivid-lattice";
  const std::string dir = pyrt::exists(vivid) ? vivid : config + "/nexil";
  return pathlib_bytes(dir + "/niri-animation-presets.json");
}

// The raw string a shader goes into: as many `#` as make sure that no
// quote inside is followed by enough of them to end it.
std::size_t raw_hashes(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return 0;
  std::size_t most = 0;
  // For a text with "# and "## in it the longest run is 2, so 3 hashes are used; a bare quote has
  // a run of 0 and needs 1.
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
    std::size_t run = 0;
    while (at + 1 + run < text.size() && text[at + 1 + run] == '#') ++run;
    most = std::max(most, run);
  }
  return most + 1;
}

// Gives one string of several lines. The caller indents only its first line, so the shader's lines
// and the closing quote carry their own spaces here. Blank shader lines stay empty, without
// trailing spaces.
std::expected<std::string, pyrt::Exc> shader_entry(const Json& shader) {
  auto text = pyrt::as_str(shader, "splitlines");
  if (!text) return std::unexpected(std::move(text.error()));
  std::string body;
  bool first = true;
  for (const std::string_view line : pyrt::splitlines(*text)) {
    if (!first) body += '\n';
    first = false;
    if (!line.empty()) (body += "            ") += line;
  }
  const std::string hashes(raw_hashes(*text), '#');
  return fmt::format("custom-shader r{}\"\n{}\n        \"{}", hashes, body, hashes);
}

// Why a preset's type may not be written: a name that would not stay a
// node name, a curve that would leave its string.
std::optional<std::string> unwritable(std::string_view preset, std::string_view name, const Json& config) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!plain) return fmt::format("Animation preset {}: type name may hold only ASCII letters, digits, - and _", preset);
  // With a spring present animation_type_lines never writes the curve, so there is nothing to
  // check.
  if (config.get("spring") != nullptr) return std::nullopt;
  const Json* curve = config.get("curve");
  if (curve == nullptr) return std::nullopt;
  // The same conversion animation_type_lines uses, so the text checked is the text written,
  // whatever JSON type the curve has.
  const std::string text = pyrt::str_of(*curve);
  const std::string what = fmt::format("Animation preset {}: curve", preset);
  if (auto refused = refusal(what, text, Stands::Own)) return refused;
  if (text.find('"') != std::string::npos) return what + " may not hold a double quote";
  if (text.find('\\') != std::string::npos) return what + " may not hold a backslash";
  // The editor counts braces inside strings too: a stray one would hide
  // the blocks after it from every later edit.
  if (text.find_first_of("{}") != std::string::npos) return what + " may not hold a brace";
  return std::nullopt;
}

// The result is a view into `text`, which must outlive it.
std::optional<std::string_view> block_body(std::string_view text, std::string_view name, bool top_level) {
  const auto b = find_block_bounds(text, name, top_level);
  if (!b) return std::nullopt;
  return text.substr(b->body_start, b->body_end - b->body_start);
}

// Whether every type the preset names has a block whose body reads as the
// preset would write it.
std::expected<bool, pyrt::Exc> matches(const Json& preset, std::string_view animations) {
  auto types = dict_get(preset, "types");
  if (!types) return std::unexpected(std::move(types.error()));
  // A preset without types asks for nothing and so matches whatever block is there; an empty types
  // object does the same through the loop.
  if (*types == nullptr) return true;
  auto entries = items(**types);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const py::Entry& entry : **entries) {
    auto lines = animation_type_lines(entry.value);
    if (!lines) return std::unexpected(std::move(lines.error()));
    const auto actual = block_body(animations, entry.key, false);
    // Both sides are normalised, so spacing and number spelling that differ from what apply writes
    // do not hide a match. Blocks the preset does not name are not looked at.
    if (!actual || normalize_animation_block(*actual) != normalize_animation_block(joined(*lines))) return false;
  }
  return true;
}

}  // namespace

pyrt::Exc not_dict(const Json& value, std::string_view attribute) {
  return pyrt::exc("AttributeError", fmt::format("'{}' object has no attribute '{}'", value.type_name(), attribute));
}

// Python's dict.get: a missing key is a null pointer and no error, while a value that is not an
// object is an AttributeError. Callers must test both layers.
std::expected<const Json*, pyrt::Exc> dict_get(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::unexpected(not_dict(value, "get"));
  return value.get(key);
}

std::expected<const Json::Object*, pyrt::Exc> items(const Json& value) {
  if (!value.is_object()) return std::unexpected(not_dict(value, "items"));
  return &value.entries();
}

// Equality as Python's == has it: true, 1 and 1.0 are equal, and a number never equals a string
// such as "1".
bool py_eq(const Json& a, const Json& b) {
  const auto numeric = [](const Json& v) -> std::optional<double> {
    switch (v.kind()) {
      case Json::Kind::Bool: return v.boolean() ? 1.0 : 0.0;
      case Json::Kind::Int: return static_cast<double>(v.integer());
      case Json::Kind::Float: return v.number();
      default: return std::nullopt;
    }
  };
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  // Entered when either side is a number, so a number against anything else ends here as unequal
  // instead of reaching the kind check.
  if (const auto x = numeric(a), y = numeric(b); x || y) return x && y && *x == *y;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Json::Kind::Str: return a.str() == b.str();
    case Json::Kind::List:
      return std::ranges::equal(a.items(), b.items(), [](const Json& x, const Json& y) { return py_eq(x, y); });
    case Json::Kind::Object: {
      // With equal sizes, finding each key of `a` in `b` is enough; the order of the keys does not
      // count.
      if (a.entries().size() != b.entries().size()) return false;
      for (const py::Entry& entry : a.entries()) {
        const Json* other = b.get(entry.key);
        if (other == nullptr || !py_eq(entry.value, *other)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// A file that cannot be read gives none and no error, so a user without a presets file still gets
// the shipped ones.
std::optional<Json> load_json(std::string_view path) {
  auto text = keybinds::read_config_text(path);
  if (!text) return std::nullopt;
  return py::parse_document(*text);
}

// Starts from the shipped document and lays the user's presets over it: one with a known id takes
// that preset's place in the list, a new one goes to the end.
std::expected<Json, pyrt::Exc> load_presets() {
  Json defaults = load_json(prewarm::shell_dir() + "/defaults/niri-animation-presets.json")
                      .value_or(obj({{"default", s("")}, {"presets", Json::list()}}));
  const Json user = load_json(user_presets_path()).value_or(Json::object());

  auto shipped = dict_get(defaults, "presets");
  if (!shipped) return std::unexpected(std::move(shipped.error()));
  Json presets = Json::list();
  if (*shipped != nullptr) {
    if (!(*shipped)->is_list()) return std::unexpected(not_iterable(**shipped));
    presets = **shipped;
  }

  // Iterating a string or a dict yields strings, none of them a preset.
  static const Json::List kNone;
  // Points at an empty list until a real one is found, so the loop below needs no case of its own
  // for a missing, string or object value.
  const Json::List* theirs = &kNone;
  if (const Json* list = user.get("presets")) {
    if (list->is_list())
      theirs = &list->items();
    else if (!list->is_str() && !list->is_object())
      return std::unexpected(not_iterable(*list));
  }
  for (const Json& p : *theirs) {
    const Json* id = p.get("id");
    const Json* types = p.get("types");
    // A user entry without a usable id or a types object is skipped silently; one bad entry does
    // not cost the user the others.
    if (id == nullptr || !truthy(*id) || types == nullptr || !types->is_object()) continue;
    Json copy = p;
    // Set on the copy over any value the file gave, so the mark always tells a user's preset from
    // a shipped one that was not replaced.
    copy.set("user", Json(true));
    bool replaced = false;
    // The list already holds user presets added earlier, so when two of them share an id the later
    // one wins, at the place of the first.
    for (Json& e : presets.items()) {
      auto theirs_id = dict_get(e, "id");
      if (!theirs_id) return std::unexpected(std::move(theirs_id.error()));
      if (*theirs_id != nullptr && py_eq(**theirs_id, *copy.get("id"))) {
        // `copy` is moved from here; `replaced` keeps it from being pushed afterwards.
        e = std::move(copy);
        replaced = true;
        break;
      }
    }
    if (!replaced) presets.push(std::move(copy));
  }
  defaults.set("presets", std::move(presets));
  return defaults;
}

// Gives the body of one type's block, without indentation. A spring decides alone: its three
// values are damping ratio, stiffness and epsilon in that order, and duration, curve and shader
// are then ignored.
std::expected<std::vector<std::string>, pyrt::Exc> animation_type_lines(const Json& config) {
  if (!config.is_object()) return std::unexpected(not_dict(config, "items"));
  if (const Json* spring = config.get("spring")) {
    if (!spring->is_list()) return std::unexpected(pyrt::exc("TypeError", "cannot unpack non-iterable value"));
    const Json::List& v = spring->items();
    if (v.size() != 3)
      return std::unexpected(pyrt::exc("ValueError", fmt::format("expected 3 values to unpack, got {}", v.size())));
    auto damping = kdl_number(v[0]);
    if (!damping) return std::unexpected(std::move(damping.error()));
    auto stiffness = json_int(v[1]);
    if (!stiffness) return std::unexpected(std::move(stiffness.error()));
    auto epsilon = kdl_number(v[2]);
    if (!epsilon) return std::unexpected(std::move(epsilon.error()));
    return std::vector<std::string>{fmt::format("spring damping-ratio={} stiffness={} epsilon={}", *damping,
                                                pyrt::str_of(Json(*stiffness)), *epsilon)};
  }
  auto duration_value = key(config, "duration-ms");
  if (!duration_value) return std::unexpected(std::move(duration_value.error()));
  auto duration = json_int(*duration_value);
  if (!duration) return std::unexpected(std::move(duration.error()));
  auto curve = key(config, "curve");
  if (!curve) return std::unexpected(std::move(curve.error()));

  std::vector<std::string> lines;
  lines.push_back("duration-ms " + pyrt::str_of(Json(*duration)));
  std::string curve_line = "curve \"" + pyrt::str_of(*curve) + "\"";
  // A null or empty curve-args counts as absent; otherwise the arguments follow the quoted curve
  // name on the same line.
  if (const Json* args = config.get("curve-args"); args != nullptr && truthy(*args)) {
    if (!args->is_list()) return std::unexpected(pyrt::exc("TypeError", "curve-args is not a list"));
    for (const Json& arg : args->items()) {
      auto text = kdl_number(arg);
      if (!text) return std::unexpected(std::move(text.error()));
      (curve_line += ' ') += *text;
    }
  }
  lines.push_back(std::move(curve_line));
  // The shader is a single element that spans several lines, so the count of elements is not the
  // count of text lines.
  if (const Json* shader = config.get("custom-shader"); shader != nullptr && truthy(*shader)) {
    auto entry = shader_entry(*shader);
    if (!entry) return std::unexpected(std::move(entry.error()));
    lines.push_back(std::move(*entry));
  }
  return lines;
}

// Makes two spellings of a block comparable: numbers become Python float reprs, each run of
// whitespace one space, and the ends are stripped. "  duration-ms 250\n" and "duration-ms 250.0"
// both become "duration-ms 250.0".
std::string normalize_animation_block(std::string_view text) {
  static const pyrt::Regex number = pyrt::re(R"(-?[0-9]+(?:\.[0-9]+)?)");
  static const pyrt::Regex space = pyrt::re(R"(\s+)");
  std::string numbers;
  std::size_t at = 0;
  // `at` is the end of the last match, so the text between matches is copied as it stands. The
  // pattern needs at least one digit, so no match is empty and the search always moves on.
  for (auto m = number.search(text); m; m = number.search(text, m->end())) {
    numbers.append(text.substr(at, m->start() - at));
    numbers += py::float_repr(py::parse_float(*m->group(0)).value_or(NAN));
    at = m->end();
  }
  numbers.append(text.substr(at));
  std::string spaced;
  at = 0;
  for (auto m = space.search(numbers); m; m = space.search(numbers, m->end())) {
    spaced.append(numbers.substr(at, m->start() - at));
    spaced += ' ';
    at = m->end();
  }
  spaced.append(numbers.substr(at));
  return std::string(py::strip(spaced));
}

// The active id stays "" when the section file is missing, has no top-level animations block, or
// matches no preset. Where several match, the first in the merged order is reported.
Outcome get_animation_presets(Words) {
  auto data = load_presets();
  if (!data) return std::unexpected(std::move(data.error()));
  const Json* listed = data->get("presets");
  const Json presets = listed != nullptr && listed->is_list() ? *listed : Json::list();
  Json active = s("");

  const std::string path = section_file(kSection);
  if (pyrt::exists(path)) {
    // A section file that exists but cannot be read is an error, unlike a missing one, which only
    // leaves the active id empty.
    auto text = keybinds::read_config_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    const auto animations = block_body(*text, "animations", true);
    if (animations) {
      for (const Json& p : presets.items()) {
        auto found = matches(p, *animations);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) continue;
        auto id = key(p, "id");
        if (!id) return std::unexpected(std::move(id.error()));
        active = *id;
        break;
      }
    }
  }
  const Json* shipped_default = data->get("default");
  emit(obj({{"default", shipped_default != nullptr ? *shipped_default : s("")},
            {"active", std::move(active)},
            {"presets", presets}}));
  return 0;
}

Outcome apply_animation_preset(Words args) {
  if (args.empty()) {
    failure("Usage: apply-animation-preset ID");
    return 1;
  }
  const std::string& wanted = args.front();
  auto data = load_presets();
  if (!data) return std::unexpected(std::move(data.error()));
  const Json* preset = nullptr;
  if (const Json* listed = data->get("presets"); listed != nullptr && listed->is_list()) {
    for (const Json& p : listed->items()) {
      auto id = dict_get(p, "id");
      if (!id) return std::unexpected(std::move(id.error()));
      // The argument is text, so only string ids can be chosen: a preset whose id is the number 1
      // is not found by "1".
      if (*id != nullptr && (*id)->is_str() && (*id)->str() == wanted) {
        preset = &p;
        break;
      }
    }
  }
  if (preset == nullptr) {
    failure("Unknown animation preset: " + wanted);
    return 1;
  }

  const std::string path = section_file(kSection);
  std::string text;
  // A missing file starts as empty text and gets its first block; a read error returns before
  // anything is written.
  if (pyrt::exists(path)) {
    auto read = keybinds::read_config_text(path);
    if (!read) return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  }
  const auto bounds = find_block_bounds(text, "animations", true);

  // The global switch and the slowdown are the user's; everything else of
  // the old block is the preset's to replace.
  std::vector<std::string> kept;
  if (bounds) {
    long depth = 0;
    const std::string_view body =
        std::string_view(text).substr(bounds->body_start, bounds->body_end - bounds->body_start);
    for (const std::string_view line : pyrt::splitlines(body)) {
      const std::string_view stripped = py::strip(line);
      // Only lines directly in the block count: an "off" inside "window-open { ... }" stands at
      // depth 1 and goes with the old block. The depth is updated after the test, so a line is
      // judged by the depth at which it starts.
      if (depth == 0 && (stripped == "off" || stripped.starts_with("slowdown")))
        kept.push_back("    " + std::string(stripped));
      depth += std::ranges::count(line, '{') - std::ranges::count(line, '}');
    }
  }
  // Without an active switch a commented one is put first. The old block's own "// off" is not
  // among the kept lines, so applying again does not pile them up.
  if (std::ranges::none_of(kept, [](const std::string& line) { return py::strip(line) == "off"; }))
    kept.insert(kept.begin(), "    // off");

  std::vector<std::string> block = {"animations {"};
  block.insert(block.end(), kept.begin(), kept.end());
  auto types = key(*preset, "types");
  if (!types) return std::unexpected(std::move(types.error()));
  auto entries = items(*types);
  if (!entries) return std::unexpected(std::move(entries.error()));
  // The whole block is built in memory first: a bad value or a refusal at a later type returns
  // with the section file untouched.
  for (const py::Entry& entry : **entries) {
    auto lines = animation_type_lines(entry.value);
    if (!lines) return std::unexpected(std::move(lines.error()));
    if (auto refused = unwritable(wanted, entry.key, entry.value)) {
      failure(*refused);
      return 1;
    }
    // `kept` holds at least the switch line by now, so a blank line goes before each type, the
    // first included.
    if (block.size() > 1) block.emplace_back();
    block.push_back("    " + entry.key + " {");
    for (const std::string& line : *lines) block.push_back("        " + line);
    block.emplace_back("    }");
  }
  block.emplace_back("}");

  std::string updated;
  if (bounds) {
    updated = text.substr(0, bounds->head_start);
    // The bounds may begin at the newline before the block; it is put back so that the new block
    // still starts on its own line.
    if (bounds->head_start < text.size() && text[bounds->head_start] == '\n') updated += '\n';
    updated += joined(block);
    updated += std::string_view(text).substr(bounds->end);
  } else {
    // With no old block the new one goes to the end, after exactly one blank line; a file that is
    // empty or only whitespace begins with the block itself.
    updated = rstrip(text);
    if (!py::strip(text).empty()) updated += "\n\n";
    updated += joined(block);
    updated += '\n';
  }
  return write_validated(path, updated);
}

}  // namespace accel::niriconfig
