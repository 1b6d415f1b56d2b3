/*
 * Lists niri's outputs as JSON, applies changes to a running niri, and stores them in the managed
 * outputs file. Listing joins niri's own report with the VRR settings found in that file. Both
 * storing commands check their whole input first, then edit the text in memory, block by block,
 * and hand the result to write_validated once. Storing on-demand VRR also sees to a window rule in
 * a second file, before the outputs file is touched. Bad usage is reported with error() and status
 * 1, while failures that Python would raise travel up as Exc values.
 */
#include "accel/niri/niriconfig/outputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/numbers.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/niri/niriconfig/values.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"
#include "base/niri_config.h"

namespace accel::niriconfig {

using py::Json;

// The backslashes pass through two readers: the four written here are two in the KDL file, and
// KDL's string turns those into the one that escapes the dot in the pattern. The leading newline
// leaves a blank line after whatever text comes before.
const std::string_view detail::kVrrWindowRule =
    "\n"
    "// On-demand VRR: variable refresh rate only turns on for windows matched here.\n"
    "// Add your own app-ids to extend it, or remove the block to keep VRR always off.\n"
    "window-rule {\n"
    "    match app-id=\"^(gamescope|steam_app_[0-9]+|lutris|heroic|com\\\\.heroicgameslauncher\\\\.hgl|mpv|vlc)$\"\n"
    "\n"
    "    variable-refresh-rate true\n"
    "}\n";

namespace {

constexpr std::string_view kOutputsFile = "config.d/15-outputs.kdl";
constexpr std::string_view kRulesFile = "config.d/30-window-rules.kdl";

using Exc = pyrt::Exc;

// '%.3f' % x, as Python writes it (no sign on a NaN).
std::string three_decimals(double x) {
  if (std::isnan(x)) return "nan";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

// "key=value" at its first "="; no value when there is no "=".
std::pair<std::string_view, std::optional<std::string_view>> split_change(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos) return {word, std::nullopt};
  // Later equals signs stay in the value: "a=b=c" gives "a" and "b=c".
  return {word.substr(0, eq), word.substr(eq + 1)};
}

// Always gives one part more than there are commas, empty ones included: "" is one empty part and
// "10," is "10" and "". The parts are views into `value` and must not outlive it.
std::vector<std::string_view> split_commas(std::string_view value) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    parts.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The VRR setting each output block of the managed file's text makes.
std::map<std::string, std::string> vrr_modes(std::string_view managed) {
  std::map<std::string, std::string> modes;
  static const pyrt::Regex line = pyrt::re(R"re((?m)^\s*variable-refresh-rate([^\n]*))re");
  // Comments are stripped first, so a setting that is commented out does not count.
  for (const OutputBlock& block : iter_output_blocks(strip_kdl_line_comments(managed))) {
    // A block without the line is recorded as "off" rather than left out, which lets it override
    // what niri reports in output_entry.
    std::string mode = "off";
    if (auto m = line.search(block.body)) {
      mode = m->group(1).value_or("").find("on-demand=true") != std::string_view::npos ? "on-demand" : "on";
    }
    // When a name has several blocks, the last one wins.
    modes[block.name] = mode;
  }
  return modes;
}

// "{}x{}" of a mode's width and height, each as str() prints it.
std::expected<std::string, Exc> resolution_of(const Json& mode) {
  // A mode without a width or height is a KeyError, which fails the entry of the whole output.
  auto width = get(mode, "width");
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = get(mode, "height");
  if (!height) return std::unexpected(std::move(height.error()));
  return pyrt::str_of(*width) + "x" + pyrt::str_of(*height);
}

// modes[current_mode] under Python's indexing, or none.
std::expected<const Json*, Exc> current_of(const Json& current, const Json::List& modes) {
  if (current.is_null()) return nullptr;
  if (!current.is_int()) return std::unexpected(pyrt::exc("TypeError", "list indices must be integers or slices"));
  const auto n = static_cast<Json::Int>(modes.size());
  Json::Int at = current.integer();
  // An index past the end means no current mode, yet a negative one counts from the end as in
  // Python. With three modes, 3 gives none, -1 gives the last, and -4 becomes -1 after the
  // addition and raises.
  if (at >= n) return nullptr;
  if (at < 0) at += n;
  if (at < 0) return std::unexpected(pyrt::exc("IndexError", "list index out of range"));
  const Json& mode = modes[static_cast<std::size_t>(at)];
  // The pointer leads into `modes`, so the list must stay alive while it is used. An empty mode
  // object counts as none.
  return truthy(mode) ? &mode : nullptr;
}

// Builds the JSON entry of one output. Any lookup that fails returns its error for the whole
// entry, so there are no half-filled entries.
std::expected<Json, Exc> output_entry(const std::string& name, const Json& info,
                                      const std::map<std::string, std::string>& vrr_table) {
  auto modes_value = get_or(info, "modes", Json::list());
  if (!modes_value) return std::unexpected(std::move(modes_value.error()));
  auto current_value = get_or(info, "current_mode", nullptr);
  if (!current_value) return std::unexpected(std::move(current_value.error()));
  auto logical_value = get_or(info, "logical", nullptr);
  if (!logical_value) return std::unexpected(std::move(logical_value.error()));
  // A named empty list, so that the reference below stays valid to the end of the function when
  // "modes" is not a list.
  const Json::List no_modes;
  const Json::List& modes = modes_value->is_list() ? modes_value->items() : no_modes;
  // A null or empty "logical" becomes an empty object. get_or would refuse null with an
  // AttributeError; this way scale, transform and position take their defaults.
  const Json logical = truthy(*logical_value) ? std::move(*logical_value) : Json::object();

  // Resolutions in the order they first appear; a rate met again only
  // passes on its preference.
  std::vector<std::pair<std::string, Json>> resolutions;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const Json& mode = modes[i];
    auto res = resolution_of(mode);
    if (!res) return std::unexpected(std::move(res.error()));
    auto rate = rate_of(mode);
    if (!rate) return std::unexpected(std::move(rate.error()));
    auto preferred = get_or(mode, "is_preferred", false);
    if (!preferred) return std::unexpected(std::move(preferred.error()));

    // A linear search over a vector, since a map would lose the order in which niri names the
    // resolutions.
    auto it = std::find_if(resolutions.begin(), resolutions.end(), [&](const auto& r) { return r.first == *res; });
    if (it == resolutions.end()) {
      // Both lookups can be dereferenced unchecked: resolution_of has already found these keys in
      // this mode.
      resolutions.emplace_back(*res, obj({{"width", get(mode, "width")->get()},
                                          {"height", get(mode, "height")->get()},
                                          {"rates", Json::list()},
                                          {"preferred", *preferred}}));
      it = std::prev(resolutions.end());
    }
    Json& entry = it->second;
    Json::List& rates = entry.get("rates")->items();
    // Exact comparison of doubles works because rate_of has brought both sides to three decimals
    // in the same way.
    const bool seen = std::any_of(rates.begin(), rates.end(), [&](const Json& r) {
      const Json* known = r.get("rate");
      return known && known->is_float() && known->number() == *rate;
    });
    if (seen) {
      if (truthy(*preferred)) put(entry, {"preferred"}, true);
      continue;
    }
    // mode_index counts in niri's full list, not within this resolution. With 1920x1080 at 60,
    // 1280x720 at 60 and 1920x1080 at 59.94, the first resolution holds the indexes 0 and 2.
    rates.push_back(obj({{"rate", *rate},
                         {"rate_string", s(three_decimals(*rate))},
                         {"mode_index", static_cast<Json::Int>(i)},
                         {"preferred", *preferred}}));
  }

  auto current = current_of(*current_value, modes);
  if (!current) return std::unexpected(std::move(current.error()));
  // These stay empty and 0.0 when there is no current mode.
  Json current_resolution = s(""), current_rate = 0.0, current_rate_string = s("");
  if (*current) {
    auto res = resolution_of(**current);
    if (!res) return std::unexpected(std::move(res.error()));
    auto rate = rate_of(**current);
    if (!rate) return std::unexpected(std::move(rate.error()));
    current_resolution = s(*res);
    current_rate = *rate;
    current_rate_string = s(three_decimals(*rate));
  }

  auto vrr_enabled = get_or(info, "vrr_enabled", false);
  if (!vrr_enabled) return std::unexpected(std::move(vrr_enabled.error()));
  std::string vrr_mode = truthy(*vrr_enabled) ? "on" : "off";
  // The managed file has the last word, since niri's flag is read as on or off and cannot give
  // "on-demand".
  if (auto known = vrr_table.find(name); known != vrr_table.end()) vrr_mode = known->second;

  // Filled strictly in order, because the object at the end picks them by number: 0 to 3 from
  // `info`, 4 to 7 from `logical`, 8 is vrr_supported. A field added in between shifts all that
  // follow. If several fail, the first in this order is returned.
  std::vector<std::expected<Json, Exc>> fields;
  for (const auto& [key, fallback] : std::initializer_list<std::pair<std::string_view, Json>>{
           {"make", s("")}, {"model", s("")}, {"serial", s("")}, {"physical_size", Json(Json::List{0, 0})}}) {
    fields.push_back(get_or(info, key, fallback));
  }
  for (const auto& [key, fallback] : std::initializer_list<std::pair<std::string_view, Json>>{
           {"scale", 1.0}, {"transform", s("Normal")}, {"x", 0}, {"y", 0}}) {
    fields.push_back(get_or(logical, key, fallback));
  }
  fields.push_back(get_or(info, "vrr_supported", false));
  for (auto& f : fields) {
    if (!f) return std::unexpected(std::move(f.error()));
  }

  Json::List listed;
  for (auto& [key, entry] : resolutions) listed.push_back(std::move(entry));
  return obj({{"name", s(name)},
              {"make", std::move(*fields[0])},
              {"model", std::move(*fields[1])},
              {"serial", std::move(*fields[2])},
              {"physical_size", std::move(*fields[3])},
              {"current_resolution", std::move(current_resolution)},
              {"current_rate", std::move(current_rate)},
              {"current_rate_string", std::move(current_rate_string)},
              {"scale", std::move(*fields[4])},
              {"transform", std::move(*fields[5])},
              {"position", obj({{"x", std::move(*fields[6])}, {"y", std::move(*fields[7])}})},
              {"vrr_supported", std::move(*fields[8])},
              {"vrr_enabled", std::move(*vrr_enabled)},
              {"vrr_mode", s(vrr_mode)},
              {"resolutions", Json(std::move(listed))}});
}

// The words after `niri msg` for one live change.
std::vector<std::string> msg_words(const std::string& name, std::string_view key, std::string_view value) {
  std::vector<std::string> words = {"output", name};
  if (key == "dpms") {
    // For dpms the value is itself the command word: "dpms=off" becomes `output NAME off`.
    words.emplace_back(value);
  } else if (key == "vrr" && value == "on-demand") {
    words.insert(words.end(), {"vrr", "--on-demand", "on"});
  } else if (key == "position") {
    const auto parts = split_commas(value);
    if (parts.size() == 2) {
      // "1920,0" becomes `position set 1920 0`; a value without exactly one comma, such as "auto",
      // leaves the placement to niri.
      words.insert(words.end(), {"position", "set", std::string(parts[0]), std::string(parts[1])});
    } else {
      words.insert(words.end(), {"position", "auto"});
    }
  } else {
    // The remaining keys are passed on under their own name, which includes "vrr" with a value
    // other than "on-demand".
    words.insert(words.end(), {std::string(key), std::string(value)});
  }
  return words;
}

bool persisted_key(std::string_view key) {
  // "dpms" is missing on purpose: apply_output accepts it beside these keys, while persist_output
  // refuses it.
  return key == "mode" || key == "scale" || key == "transform" || key == "vrr" || key == "position";
}

// Where each change's value stands in the output block.
Stands stands_for(std::string_view key) {
  return key == "mode" || key == "transform" ? Stands::Quoted : Stands::Bare;
}

using Changes = std::vector<std::pair<std::string, std::string>>;

// Applies the changes one after another, each on the result of the one before. The first edit that
// fails discards them all, since the caller's text is not touched.
std::expected<std::string, Exc> edited_body(std::string body, const Changes& changes) {
  for (const auto& [key, value] : changes) {
    // Starting from the present body makes a change that matches no branch below leave it as it
    // is, for instance a position that is not two parts.
    Edited next = body;
    if (key == "vrr" && value == "off") {
      // Off is stored by removing the line. The pattern takes the line break and indentation in
      // front of it too, so no blank line stays behind, and without such a line nothing changes.
      next = sub(R"re(\n?\s*variable-refresh-rate[^\n]*)re", "", body);
    } else if (key == "vrr") {
      next = set_in_block(body, "variable-refresh-rate", value == "on-demand" ? "on-demand=true" : "");
    } else if (key == "mode" || key == "transform") {
      next = set_in_block(body, key, "\"" + value + "\"");
    } else if (key == "scale") {
      next = set_in_block(body, key, value);
    } else if (key == "position") {
      const auto parts = split_commas(value);
      if (parts.size() == 2) next = set_in_block(body, key, "x=" + std::string(parts[0]) + " y=" + std::string(parts[1]));
    }
    if (!next) return std::unexpected(std::move(next.error()));
    body = std::move(*next);
  }
  return body;
}

// Writes the settings in a fixed order, whatever the order of the changes. Name and values go in
// without escaping, so the caller must have passed them through refusal() first.
std::string new_block(const std::string& name, const Changes& changes) {
  auto value = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : changes) {
      // The pointer leads into `changes`. The first match is enough because persist_output keeps
      // one entry for each key.
      if (k == key) return &v;
    }
    return nullptr;
  };
  std::vector<std::string> lines;
  if (auto v = value("mode")) lines.push_back("    mode \"" + *v + "\"");
  if (auto v = value("scale")) lines.push_back("    scale " + *v);
  if (auto v = value("transform")) lines.push_back("    transform \"" + *v + "\"");
  if (auto v = value("position")) {
    const auto parts = split_commas(*v);
    if (parts.size() == 2) lines.push_back("    position x=" + std::string(parts[0]) + " y=" + std::string(parts[1]));
  }
  if (auto v = value("vrr")) {
    if (*v == "on-demand") {
      lines.push_back("    variable-refresh-rate on-demand=true");
    } else if (*v != "off") {
      // "off" adds no line, as vrr_modes reads a block without one as off.
      lines.push_back("    variable-refresh-rate");
    }
  }
  return "output \"" + name + "\" {\n" + joined(lines, "\n") + "\n}";
}

// The managed outputs file, its directory made, and its text.
std::expected<std::pair<std::string, std::string>, Exc> outputs_file() {
  std::string path = section_file(kOutputsFile);
  // The directory is made before the file is read, so the write that follows has a place to go.
  if (auto made = pyrt::makedirs(py::dirname(path)); !made) return std::unexpected(std::move(made.error()));
  auto text = read_or_empty(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::pair{std::move(path), std::move(*text)};
}

// A file of niri's written whole in place, as the validated writes do;
// the path that changed since it was read when nothing is written.
std::expected<std::optional<std::string>, Exc> write_in_place(const std::string& path, std::string_view text) {
  return put_config(path, path, text);
}

}  // namespace

std::expected<std::reference_wrapper<const Json>, Exc> get(const Json& value, std::string_view name) {
  return key(value, name);
}

std::expected<Json, Exc> get_or(const Json& value, std::string_view name, Json fallback) {
  if (!value.is_object()) {
    return std::unexpected(
        pyrt::exc("AttributeError", "'" + std::string(value.type_name()) + "' object has no attribute 'get'"));
  }
  // A key that is present with null gives null, not the fallback, as Python's dict.get does.
  if (const Json* found = value.get(name)) return *found;
  return fallback;
}

std::expected<double, Exc> rate_of(const Json& mode) {
  auto millihertz = get(mode, "refresh_rate");
  if (!millihertz) return std::unexpected(std::move(millihertz.error()));
  auto x = json_float(*millihertz);
  if (!x) return std::unexpected(std::move(x.error()));
  const double hz = *x / 1000.0;
  // NaN and the infinities have no decimals to round and are returned as they are.
  if (!std::isfinite(hz)) return hz;
  // Printing and reading back rounds to three decimals, so the number agrees with rate_string:
  // 59951 millihertz gives 59.951 and "59.951".
  return std::strtod(three_decimals(hz).c_str(), nullptr);
}

// Joins with exactly one blank line however many line breaks the text ended in: "a {}\n\n\n" and
// "b {}" give "a {}\n\nb {}\n". Text of white space alone is dropped, so a new file does not begin
// with empty lines.
std::string append_block(std::string_view text, std::string_view block) {
  if (py::strip(text).empty()) return std::string(block) + "\n";
  return rstrip(text) + "\n\n" + std::string(block) + "\n";
}

// Works on the two texts alone, without running niri or reading files. One output that cannot be
// read fails the whole list.
std::expected<Json, Exc> detail::output_list(std::string_view report, std::string_view managed) {
  auto data = py::loads(report);
  if (!data) return std::unexpected(pyrt::exc(data.error().type, data.error().message));
  if (!data->is_object()) return std::unexpected(pyrt::exc("AttributeError", "'list' object has no attribute 'items'"));
  const auto vrr_table = vrr_modes(managed);
  Json::List listed;
  for (const auto& [name, info] : data->entries()) {
    auto entry = output_entry(name, info, vrr_table);
    if (!entry) return std::unexpected(std::move(entry.error()));
    listed.push_back(std::move(*entry));
  }
  return Json(std::move(listed));
}

Outcome outputs(Words) {
  auto [out, status] = run_niri({"-j", "outputs"});
  if (status != 0) {
    error("niri msg failed: " + out);
    return 1;
  }
  // A managed file that cannot be read sets no VRR mode.
  auto managed = read_or_empty(section_file(kOutputsFile));
  auto listed = detail::output_list(out, managed ? *managed : std::string());
  if (!listed) return std::unexpected(std::move(listed.error()));
  emit(*listed);
  return 0;
}

// Sends each change to niri by itself, so a failure does not stop those after it. The status is 1
// when a niri call failed; a word turned down here shows up in the results alone.
Outcome apply_output(Words args) {
  if (args.size() < 2) {
    error("Usage: apply-output <name> <key=value>...");
    return 1;
  }
  const std::string& name = args[0];
  Json::List results;
  bool failed = false;
  for (const std::string& word : args.subspan(1)) {
    const auto [key, value] = split_change(word);
    // "scale" and "scale=" are treated alike.
    if (!value || value->empty()) {
      results.push_back(obj({{"key", s(key)}, {"error", s("missing value")}}));
    } else if (!persisted_key(key) && key != "dpms") {
      results.push_back(obj({{"key", s(key)}, {"error", s("unknown key")}}));
    } else {
      auto [out, status] = run_niri(msg_words(name, key, *value));
      failed = failed || status != 0;
      results.push_back(obj({{"key", s(key)}, {"value", s(*value)}, {"success", status == 0}, {"output", s(out)}}));
    }
  }
  emit(obj({{"results", Json(std::move(results))}}));
  return failed ? 1 : 0;
}

Outcome persist_output(Words args) {
  if (args.size() < 2) {
    error("Usage: persist-output <name> <key=value>...");
    return 1;
  }
  const std::string& name = args[0];
  std::vector<std::string> invalid_words;
  for (const std::string& word : args.subspan(1)) {
    // Refuses "scale" and "=2". An empty value, as in "scale=", gets past this test and is left to
    // refusal() below.
    if (word.find('=') == std::string::npos || word.starts_with('=')) invalid_words.push_back(word);
  }
  if (!invalid_words.empty()) {
    error("Invalid output change arguments: " + joined(invalid_words, ", "));
    return 1;
  }
  Changes changes;
  std::vector<std::string> unknown;
  for (const std::string& word : args.subspan(1)) {
    const auto [key, value] = split_change(word);
    auto known = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == key; });
    if (known != changes.end()) {
      // A repeated key keeps its first place and takes the last value: "scale=1 mode=a scale=2"
      // leaves scale 2, then mode a. The value can be dereferenced because words without "=" were
      // turned away above.
      known->second = std::string(*value);
    } else {
      changes.emplace_back(std::string(key), std::string(*value));
    }
    if (!persisted_key(key)) unknown.emplace_back(key);
  }
  if (!unknown.empty()) {
    // std::unique drops only neighbours that are equal, so the names must be sorted first.
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    error("Unknown output key(s): " + joined(unknown, ", "));
    return 1;
  }
  // The name ends up between quotes in the block's header, so it is checked by the rules for
  // quoted text.
  if (auto why = refusal("output name", name, Stands::Quoted)) {
    error(*why);
    return 1;
  }
  // Every value is checked before the loop below, which may already write the rules file.
  for (const auto& [key, value] : changes) {
    if (auto why = refusal(key, value, stands_for(key))) {
      error(*why);
      return 1;
    }
  }

  for (const auto& [key, value] : changes) {
    if (key == "vrr" && value == "on-demand") {
      auto rule = ensure_vrr_window_rule();
      if (!rule) return std::unexpected(std::move(rule.error()));
      // A path here means the rules file changed after it was read; the command stops before the
      // outputs file is opened.
      if (*rule) return refuse_changed(**rule);
    }
  }
  auto file = outputs_file();
  if (!file) return std::unexpected(std::move(file.error()));
  auto& [path, text] = *file;
  std::string updated;
  if (auto b = find_output_block_bounds(text, name)) {
    // Only the text between the braces is replaced, so the header and the other blocks keep their
    // exact form.
    auto body = edited_body(text.substr(b->body_start, b->body_end - b->body_start), changes);
    if (!body) return std::unexpected(std::move(body.error()));
    updated = splice(text, b->body_start, b->body_end, *body);
  } else {
    updated = append_block(text, new_block(name, changes));
  }
  return write_validated(path, updated);
}

// Sees that a VRR window rule exists. No value means the caller may go on: the rule was there, was
// added, or was rejected by niri and left out. A path names a file that changed since it was read,
// and an error is a failed read or write.
std::expected<std::optional<std::string>, Exc> ensure_vrr_window_rule() {
  const std::string path = section_file(kRulesFile);
  // Remembered before anything is written, because undoing the change differs for a file that was
  // not there.
  const bool existed = pyrt::exists(path);
  std::string text;
  if (existed) {
    auto read = keybinds::read_config_text(path);
    if (!read) return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  }
  // Any line that begins with the setting counts, whatever its value or the windows it is for. A
  // line that starts with "//" does not match.
  static const pyrt::Regex present = pyrt::re(R"re((?m)^\s*variable-refresh-rate\b)re");
  if (present.search(text)) return std::nullopt;
  if (auto made = pyrt::makedirs(py::dirname(path)); !made) return std::unexpected(std::move(made.error()));
  const std::string candidate = rstrip(text) + "\n" + std::string(detail::kVrrWindowRule);

  // Inside niri's directory the rule is judged on a copy, so that niri
  // never loads one it rejects; elsewhere it can only be judged in place.
  auto judged = validate_candidate(path, candidate, false);
  if (!judged) return std::unexpected(std::move(judged.error()));
  // Without a verdict the candidate could not be judged on a copy, and the steps below write it
  // first and check afterwards.
  if (*judged) {
    if (!(*judged)->ok) return std::nullopt;
    return write_in_place(path, candidate);
  }
  // Both an error and a changed file end the attempt here, before niri is asked about text that
  // was never written.
  if (auto wrote = write_in_place(path, candidate); !wrote || *wrote) return wrote;
  if (validate_config().ok) return std::nullopt;
  // niri rejected the rule, so the earlier state comes back: a file made here is removed, one that
  // existed gets its old text again.
  if (!existed) {
    if (auto edit = base::niri::EditScope::join()) (void)(*edit)->remove(path);
    return std::nullopt;
  }
  return write_in_place(path, text);
}

// Stores the positions of several outputs given as one JSON object of names to x and y. All are
// checked and formatted before the file is read, so one bad entry changes nothing.
Outcome persist_layout(Words args) {
  if (args.size() != 1) {
    error("Usage: persist-layout <json-object>");
    return 1;
  }
  auto layout = py::parse_document(args[0]);
  if (!layout) {
    error("Invalid layout JSON: Expecting value");
    return 1;
  }
  if (!layout->is_object() || layout->entries().empty()) {
    error("Layout must be a non-empty object.");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> positions;
  for (const auto& [name, place] : layout->entries()) {
    if (name.empty()) {
      error("Every output must have a non-empty name.");
      return 1;
    }
    if (auto why = refusal("output name", name, Stands::Quoted)) {
      error(*why);
      return 1;
    }
    // This tests for the presence of the keys only. A null x gets past it and fails in json_int
    // with the "Invalid" message instead.
    if (!place.is_object() || place.entries().empty() || !place.get("x") || !place.get("y")) {
      error("Missing x/y position for " + name + ".");
      return 1;
    }
    std::string xy[2];
    for (int i = 0; i < 2; ++i) {
      // Converts as Python's int() does: 1920.7 becomes 1920, "12" becomes 12 and true becomes 1.
      auto n = json_int(*place.get(i == 0 ? "x" : "y"));
      if (!n) {
        // An infinite number raises OverflowError, which in Python is not a ValueError, so it
        // leaves as an exception; NaN, null and unreadable text get the plain message.
        if (n.error().type == "OverflowError") return std::unexpected(std::move(n.error()));
        error("Invalid x/y position for " + name + ".");
        return 1;
      }
      xy[i] = pyrt::str_of(Json(*n));
    }
    positions.emplace_back(name, "x=" + xy[0] + " y=" + xy[1]);
  }

  auto file = outputs_file();
  if (!file) return std::unexpected(std::move(file.error()));
  auto& [path, text] = *file;
  for (const auto& [name, position] : positions) {
    // The bounds are looked up anew for each output, since the edit before may have changed the
    // length of the text and moved every later block.
    if (auto b = find_output_block_bounds(text, name)) {
      auto body = set_in_block(std::string_view(text).substr(b->body_start, b->body_end - b->body_start), "position",
                               position);
      if (!body) return std::unexpected(std::move(body.error()));
      text = splice(text, b->body_start, b->body_end, *body);
    } else {
      text = append_block(text, "output \"" + name + "\" {\n    position " + position + "\n}");
    }
  }
  // One write for the whole layout, so the file never holds some outputs moved and others not.
  return write_validated(path, text);
}

}  // namespace accel::niriconfig
