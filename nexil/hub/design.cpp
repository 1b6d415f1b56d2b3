// What a Design may ship: one family, a few parts of its own, no shaders,
// values that fit the family's schema, and colour roles that stay legible.
#include <cmath>

#include <re2/re2.h>

#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// The pointer leads into obj and holds only while obj is unchanged. A non-object and an absent key
// both give nullptr, but a member set to null gives a pointer to that null, so "required" counts
// it as present.
const Item* get(const Item& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// obj[k1][k2]…, each step an object.
const Item* follow(const Item& obj, std::initializer_list<std::string_view> keys) {
  const Item* at = &obj;
  for (auto k : keys) {
    if (!at->is_object()) return nullptr;
    at = get(*at, k);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Characters are counted, not bytes, so maxLength sees "äöü" as 3 although it takes six bytes.
std::size_t chars(std::string_view s) { return base::utf8::count(s, base::utf8::Replace::PerByte); }

nlohmann::ordered_json ordered(const Item& v) {
  // nlohmann::json already holds its members in key order.
  return nlohmann::ordered_json::parse(v.dump());
}

struct Contrast {
  std::string_view fg, bg;
  double min;
};
// Findings for one role come out in this order, which the tests compare exactly. text is listed
// twice because it is judged on two backgrounds with different limits.
constexpr Contrast kPairs[] = {
    {"text", "surface", 7.0},          {"textSecondary", "surface", 4.5}, {"accent", "surface", 3.0},
    {"onAccentFill", "accentFill", 4.5}, {"onDangerFill", "dangerFill", 4.5}, {"text", "surfaceHigh", 4.5},
};

// `resolving`: the nodes passed through while judging this one value (its
// references and alternatives), so a reference back into them ends.
std::vector<std::string> validate(const Item& value, const Item* node, const Item& root, const std::string& path,
                                  std::vector<const Item*> resolving) {
  // 1: references, followed until a node without one.
  while (const Item* ref = get(*node, "$ref")) {
    if (!ref->is_string()) break;
    const std::string written = ref->get<std::string>();
    // Walks from root one key at a time: "#/definitions/a" loses its "#/", then definitions is
    // looked up and, inside it, a. The last key is the one with no slash after it.
    std::string_view rest = written;
    if (rest.starts_with("#/")) rest.remove_prefix(2);
    const Item* at = &root;
    bool ok = true;
    while (true) {
      auto slash = rest.find('/');
      std::string_view key = rest.substr(0, slash);
      if (!at->is_object()) {
        ok = false;
        break;
      }
      at = get(*at, key);
      if (at == nullptr) {
        ok = false;
        break;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (!ok || !at->is_object()) return {path + ": the schema's " + written + " is missing"};
    // The node is listed before the check, so a reference straight to itself is caught too. With a
    // to b to a, the step from b finds a in the list and ends with a finding instead of looping.
    resolving.push_back(node);
    if (std::find(resolving.begin(), resolving.end(), at) != resolving.end()) {
      return {path + ": the schema's " + written + " refers back to itself"};
    }
    // The target now stands in for the node, so keywords written beside $ref are not judged.
    node = at;
  }

  // 2: alternatives judge alone.
  if (const Item* any = get(*node, "anyOf"); any != nullptr && any->is_array()) {
    // Each alternative gets its own copy of this list, so two of them may refer to the same
    // definition, while one that leads back to this anyOf counts as not fitting.
    resolving.push_back(node);
    for (const Item& alt : *any) {
      if (!alt.is_object()) continue;
      // One alternative without findings settles it; what the others found is dropped, and
      // keywords beside anyOf are not reached.
      if (validate(value, &alt, root, path, resolving).empty()) return {};
    }
    return {path + ": " + jsonText(value) + " fits none of the allowed forms"};
  }

  // 3: the one type.
  if (const Item* type = get(*node, "type"); type != nullptr && type->is_string()) {
    const std::string t = type->get<std::string>();
    // An integer goes by value, not by spelling: 2 and 2.0 pass, 1.5 fails because it truncates to
    // 1. A type name not listed here leaves ok true.
    bool ok = true;
    if (t == "array") ok = value.is_array();
    else if (t == "number") ok = value.is_number();
    else if (t == "object") ok = value.is_object();
    else if (t == "string") ok = value.is_string();
    else if (t == "boolean") ok = value.is_boolean();
    else if (t == "integer") ok = value.is_number() && std::trunc(value.get<double>()) == value.get<double>();
    // Returning here keeps the checks below from piling more findings on a value of the wrong
    // kind.
    if (!ok) return {path + ": must be a " + t};
  }

  std::vector<std::string> out;
  // The comparison is by text, and jsonText writes members in key order, so an object matches an
  // entry whose keys were written in another order.
  if (const Item* e = get(*node, "enum"); e != nullptr && e->is_array()) {
    const std::string mine = jsonText(value);
    bool found = false;
    for (const Item& v : *e) found = found || jsonText(v) == mine;
    if (!found) out.push_back(path + ": " + mine + " is not one of " + jsonText(*e));
  }
  auto num = [&](std::string_view key) -> std::optional<double> {
    const Item* v = get(*node, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
  };
  // The value's own kind picks the branch, not the schema's type, so minimum says nothing about a
  // string. A value equal to a limit passes.
  if (value.is_number()) {
    const double x = value.get<double>();
    if (auto min = num("minimum"); min && *min > x) out.push_back(detail::sprintf("%s: below %v", {path, *min}));
    if (auto max = num("maximum"); max && *max < x) out.push_back(detail::sprintf("%s: above %v", {path, *max}));
  } else if (value.is_object()) {
    if (const Item* req = get(*node, "required"); req != nullptr && req->is_array()) {
      for (const Item& r : *req) {
        if (r.is_string() && get(value, r.get<std::string>()) == nullptr) {
          out.push_back(path + ": needs " + gofmt::Quote(r.get<std::string>()));
        }
      }
    }
    const Item* props = get(*node, "properties");
    const Item* extra = get(*node, "additionalProperties");
    // Only a literal false closes the object; with the keyword absent or set to a schema, unlisted
    // members pass unjudged.
    const bool closed = extra != nullptr && extra->is_boolean() && !extra->get<bool>();
    for (const auto& [name, member] : value.items()) {
      const Item* schema = props != nullptr ? get(*props, name) : nullptr;
      if (schema != nullptr && schema->is_object()) {
        // The list of visited nodes starts empty again because each call goes one level deeper
        // into the value. A schema may so describe itself recursively, and judging still ends
        // where the value does.
        auto more = validate(member, schema, root, path + "." + name, {});
        out.insert(out.end(), more.begin(), more.end());
      } else if (closed) {
        out.push_back(path + ": " + gofmt::Quote(name) + " is not a value the family reads");
      }
    }
  } else if (value.is_array()) {
    const auto n = static_cast<double>(value.size());
    if (auto min = num("minItems"); min && *min > n) {
      out.push_back(detail::sprintf("%s: needs at least %d items", {path, static_cast<std::int64_t>(*min)}));
    }
    if (auto max = num("maxItems"); max && *max < n) {
      out.push_back(detail::sprintf("%s: takes at most %d items", {path, static_cast<std::int64_t>(*max)}));
    }
    if (const Item* u = get(*node, "uniqueItems"); u != nullptr && u->is_boolean() && u->get<bool>()) {
      // Every copy after the first is reported, so [3,3,3] gives two findings.
      std::set<std::string> seen;
      for (const Item& v : value) {
        std::string t = jsonText(v);
        if (!seen.insert(t).second) out.push_back(path + ": repeats " + t);
      }
    }
    if (const Item* items = get(*node, "items"); items != nullptr && items->is_object()) {
      std::size_t i = 0;
      for (const Item& v : value) {
        auto more = validate(v, items, root, path + "[" + std::to_string(i++) + "]", {});
        out.insert(out.end(), more.begin(), more.end());
      }
    }
  } else if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (const Item* p = get(*node, "pattern"); p != nullptr && p->is_string()) {
      re2::RE2::Options opts;
      opts.set_log_errors(false);
      // A pattern that RE2 cannot compile is skipped without a finding. The match may fall
      // anywhere in the string, so a pattern meant to cover all of it needs its own ^ and $.
      re2::RE2 re(p->get<std::string>(), opts);
      if (re.ok() && !re2::RE2::PartialMatch(s, re)) {
        out.push_back(path + ": " + gofmt::Quote(s) + " does not match " + p->get<std::string>());
      }
    }
    if (auto max = num("maxLength"); max && *max < static_cast<double>(chars(s))) {
      out.push_back(detail::sprintf("%s: longer than %d", {path, static_cast<std::int64_t>(*max)}));
    }
  }
  return out;
}

}  // namespace

std::string jsonText(const Item& value) { return gofmt::Marshal(ordered(value), gofmt::HTML::Escape); }

// The match must come first: the offsets 1, 3 and 5 below count on two hex digits at each, and
// stoi throws where it finds none.
std::optional<double> luminanceOf(std::string_view colour) {
  if (!re2::RE2::PartialMatch(colour, auditTables().colour)) return std::nullopt;
  auto channel = [&](std::size_t at) {
    // Undoes the sRGB curve for one channel. 0x77 is 119/255 = 0.467, above 0.04045, so the power
    // branch gives about 0.184; the linear branch serves channels up to 0x0a.
    const double x = std::stoi(std::string(colour.substr(at, 2)), nullptr, 16) / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The lighter colour goes on top, so the order of a and b does not matter and the result runs from
// 1 to 21. #777777 with #ffffff gives 1.05 / 0.234 = 4.48.
std::optional<double> contrastOf(std::string_view a, std::string_view b) {
  auto la = luminanceOf(a), lb = luminanceOf(b);
  if (!la || !lb) return std::nullopt;
  return (std::max(*la, *lb) + 0.05) / (std::min(*la, *lb) + 0.05);
}

// References are looked up from root, so it must be the whole schema even when node is a part of
// it. An empty result means the value fits.
std::vector<std::string> validateSchema(const Item& value, const Item& node, const Item& root,
                                        const std::string& path) {
  return validate(value, &node, root, path, {});
}

// Findings go out through errorf, and the family names are returned on every path, even after a
// failed rule. Each early return stops where the later checks would lack what they need: a single
// family, its schema, or a design.json that parses.
std::vector<std::string> Repo::designRules(const std::string& folder, const Item& manifest) {
  const std::string plugin = base::join_path(folder, "plugin.json");
  std::vector<std::string> families;
  if (const Item* f = get(manifest, "families"); f != nullptr && f->is_array()) {
    for (const Item& v : *f) {
      if (v.is_string()) families.push_back(v.get<std::string>());
    }
  }
  if (families.size() != 1) {
    errorf(plugin, "\"families\" names the one family this Design dresses, e.g. [\"nexil\"]");
    return families;
  }
  const std::string family = families.front();
  if (const Item* parts = get(manifest, "parts"); parts != nullptr && parts->is_object()) {
    for (const std::string& key : sortedKeysAny(parts)) {
      if (key == "islandFace" || key == "insignia" || key == "preview") continue;
      errorf(plugin,
             "\"parts\" → \"%s\": a Design draws only %s of its own; the rest is the family's components, dressed by "
             "design.json",
             key, "islandFace, insignia, preview");
    }
  }
  for (const std::string& file : filesOf(folder)) {
    // The tests expect Glow.FRAG to be reported, so this comparison depends on extensionOf giving
    // lower case.
    const std::string ext = extensionOf(file);
    if (ext == ".qsb" || ext == ".frag" || ext == ".glsl" || ext == ".vert") {
      errorf(file, "a Design ships no shaders: a new material goes in the family for every Design (ask for it in an "
                   "issue)");
    }
  }
  const std::string schemaPath =
      base::join_path(Root, "families/" + family + "/designs/design.schema.json");
  if (!exists(schemaPath)) {
    errorf(plugin, "%s takes no Designs (no families/%s/designs/design.schema.json in this hub)", family, family);
    return families;
  }
  std::optional<Item> schema = loadJSON(schemaPath);
  const std::string designPath = base::join_path(folder, "design.json");
  auto bytes = base::read_file(designPath, detail::bounded(detail::kSettingsCap));
  if (!bytes) {
    errorf(designPath, "missing: a Design's values live here (start from templates/design)");
    return families;
  }
  auto design = decodeDocument(*bytes);
  if (!design) {
    // The text is parsed a second time only to obtain nlohmann's message. The default wording
    // stays if that parser accepts what decodeDocument refused.
    std::string why = "invalid character in the document";
    try {
      auto parsed = nlohmann::json::parse(*bytes);
      (void)parsed;
    } catch (const nlohmann::json::exception& e) {
      why = e.what();
      // Drops the bracketed id that opens nlohmann's messages, such as
      // [json.exception.parse_error.101].
      if (auto close = why.find("] "); close != std::string::npos) why = why.substr(close + 2);
    }
    errorf(designPath, "not valid JSON (%v)", why);
    return families;
  }
  if (schema) {
    for (const std::string& text : validateSchema(*design, *schema, *schema, "design.json")) {
      // The finding is passed as an argument because it can quote the Design's own text, where a
      // percent sign would otherwise be read as a format.
      errorf(designPath, "%s", text);
    }
  }
  // This runs even after schema findings, so each value's kind is tested again before use.
  if (const Item* files = follow(*design, {"tokens", "type", "files"}); files != nullptr && files->is_array()) {
    for (const Item& f : *files) {
      if (!f.is_string()) continue;
      const std::string name = f.get<std::string>();
      auto path = name.find("..") == std::string::npos ? inside(folder, name) : std::nullopt;
      struct stat st {};
      if (!path || ::stat(path->c_str(), &st) != 0) {
        errorf(designPath, "type.files names %s, which is not in the Design's folder", name);
      }
    }
  }
  if (const Item* roles = follow(*design, {"tokens", "colour", "roles"}); roles != nullptr && roles->is_object()) {
    for (const std::string& role : sortedKeysAny(roles)) {
      const Item& colours = (*roles)[role];
      if (!colours.is_object()) continue;
      for (const Contrast& pair : kPairs) {
        const Item* fg = get(colours, pair.fg);
        const Item* bg = get(colours, pair.bg);
        if (fg == nullptr || bg == nullptr || !fg->is_string() || !bg->is_string()) continue;
        if (fg->get<std::string>().empty() || bg->get<std::string>().empty()) continue;
        // A colour that luminanceOf does not read gives nullopt and leaves the pair out. The
        // unrounded ratio is compared, so 4.478 fails a limit of 4.5.
        auto ratio = contrastOf(fg->get<std::string>(), bg->get<std::string>());
        if (ratio && *ratio < pair.min) {
          errorf(designPath, "%s: %s on %s reads %.2f:1, it needs %.1f:1", role, pair.fg, pair.bg, *ratio, pair.min);
        }
      }
    }
  }
  return families;
}

}  // namespace nexil::hub
