/*
 * Reads the dependency table from TOML, checks it, and works out from it what to install on one
 * distribution for the groups asked for. Load hands the file's bytes to detail::parse, which
 * decodes the fields of fixed type, then looks for unknown keys, the schema number, repeated names
 * and bad groups. Distribution values stay TOML nodes that keep the document alive, and Dep::Spec
 * interprets them on demand. parse tries Spec for all distribution keys, so Table::Plan can pass
 * over a failing one without reporting it. Errors travel as text, and the first one found ends the
 * work.
 */
#include "nexil/deps/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <span>
#include <utility>

#include "nexil/deps/internal/files.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::deps {

namespace {

using Error = std::unexpected<std::string>;

// The keys a [[dep]] entry holds besides the distribution keys.
constexpr std::array<std::string_view, 3> kEntryKeys = {"name", "group", "groups"};

bool among(std::string_view word, std::span<const std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

// Covers the words typeName returns, of which only "integer" and "array" start with a vowel. A new
// one that does must be added here.
std::string_view article(std::string_view type) {
  return type == "integer" || type == "array" ? "an" : "a";
}

std::string typed(const toml::node& value) {
  std::string_view t = typeName(value);
  return fmt::format("{} {}", article(t), t);
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// A key part as a TOML document would have to write it: bare when it can
// be, else a basic string.
std::string keyPart(std::string_view part) {
  // An empty part cannot be bare and comes out as a pair of quotes.
  bool bare = !part.empty() && std::ranges::all_of(part, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (bare) return std::string(part);
  std::string out = "\"";
  // The bytes are taken as unsigned so that those of a multi-byte character, 0x80 and up, are not
  // negative. They would otherwise pass the test for control characters below.
  for (unsigned char c : part) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Four hexadecimal digits with leading zeros: byte 0x1b ends in 001B.
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The parts "dep" and "a b" give dep."a b". Since keyPart returns at least two quotes for an empty
// part, testing `out` for emptiness is enough to place the dots.
std::string dotted(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '.';
    out += keyPart(p);
  }
  return out;
}

// A value of the wrong type where the file format fixes one.
std::string mismatch(const toml::node& value, std::string_view key, std::string_view wanted) {
  return fmt::format("line {}: {} is {}, not {}", value.source().begin.line, key, typed(value), wanted);
}
std::string stray(const toml::node& element, std::string_view key, std::string_view wanted) {
  return fmt::format("line {}: {} holds {}, not only {}", element.source().begin.line, key, typed(element), wanted);
}

// A missing key gives an empty string, not an error. For "name" that is caught later, when parse
// refuses an empty name.
std::expected<std::string, std::string> text(const toml::table& entry, std::string_view key) {
  const toml::node* v = entry.get(key);
  if (!v) return std::string();
  if (!v->is_string()) return Error(mismatch(*v, dotted({"dep", key}), "a string"));
  return v->as_string()->get();
}

// A missing key and an empty list give the same result, and Dep::groups then falls back on the
// single `group`.
std::expected<std::vector<std::string>, std::string> texts(const toml::table& entry, std::string_view key) {
  std::vector<std::string> out;
  const toml::node* v = entry.get(key);
  if (!v) return out;
  const toml::array* list = v->as_array();
  if (!list) return Error(mismatch(*v, dotted({"dep", key}), "an array of strings"));
  for (const toml::node& e : *list) {
    if (!e.is_string()) return Error(stray(e, dotted({"dep", key}), "strings"));
    out.push_back(e.as_string()->get());
  }
  return out;
}

// The typed part of the document: the fields whose types the format fixes.
std::expected<Table, std::string> decode(const std::shared_ptr<const toml::table>& doc) {
  Table t;
  if (const toml::node* schema = doc->get("schema")) {
    if (!schema->is_integer()) return Error(mismatch(*schema, "schema", "an integer"));
    t.Schema = schema->as_integer()->get();
  }
  const toml::node* deps = doc->get("dep");
  if (!deps) return t;
  const toml::array* list = deps->as_array();
  if (!list) return Error(mismatch(*deps, "dep", "an array of tables"));
  for (const toml::node& e : *list) {
    const toml::table* entry = e.as_table();
    if (!entry) return Error(stray(e, "dep", "tables"));
    Dep d;
    auto name = text(*entry, "name");
    if (!name) return Error(name.error());
    auto group = text(*entry, "group");
    if (!group) return Error(group.error());
    auto groups = texts(*entry, "groups");
    if (!groups) return Error(groups.error());
    d.Name = std::move(*name);
    d.Group = std::move(*group);
    d.Groups = std::move(*groups);
    auto keep = [&](std::string_view key) -> Value {
      const toml::node* v = entry->get(key);
      // The pointer shares ownership of the whole document while pointing at one node inside it. A
      // Dep can therefore be copied or outlive the Table without its values dangling.
      return v ? Value(doc, v) : nullptr;
    };
    d.Arch = keep("arch");
    d.Fedora = keep("fedora");
    d.Debian = keep("debian");
    d.Ubuntu = keep("ubuntu");
    d.Void = keep("void");
    d.Aerynos = keep("aerynos");
    t.Deps.push_back(std::move(d));
  }
  return t;
}

// The first key, in document order, that the typed part does not hold.
// Keys inside a distribution value are Spec's to judge.
std::optional<std::string> unknownKey(const toml::table& doc) {
  std::optional<std::pair<toml::source_position, std::string>> first;
  auto note = [&](const toml::key& k, std::string key) {
    if (!first || before(k.source().begin, first->first)) first.emplace(k.source().begin, std::move(key));
  };
  constexpr std::array<std::string_view, 2> top = {"schema", "dep"};
  for (const auto& [k, v] : doc) {
    if (!among(k.str(), top)) note(k, dotted({k.str()}));
  }
  if (const toml::array* list = doc.get_as<toml::array>("dep")) {
    for (const toml::node& e : *list) {
      for (const auto& [k, v] : *e.as_table()) {
        if (!among(k.str(), kEntryKeys) && !isDistro(k.str())) note(k, dotted({"dep", k.str()}));
      }
    }
  }
  if (!first) return std::nullopt;
  return std::move(first->second);
}

// A table's members in the order the file writes them, so the first
// error reported is the first one a reader meets.
std::vector<std::pair<std::string_view, const toml::node*>> inFileOrder(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [k, v] : t) members.emplace_back(&k, &v);
  std::ranges::stable_sort(members, [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  for (const auto& [k, v] : members) out.emplace_back(k->str(), v);
  return out;
}

// Reads the table form of a distribution value. Groups left empty here mean that the entry's own
// groups apply, which Table::Plan decides.
std::expected<deps::Spec, std::string> tableSpec(const toml::table& t) {
  deps::Spec s;
  // Makes the result independent of the order of the two keys. `groups` after `group` overwrites
  // it, and `group` after `groups` is checked for its type but otherwise ignored.
  bool listedGroups = false;
  for (const auto& [key, value] : inFileOrder(t)) {
    std::vector<std::string>* into = nullptr;
    if (key == "pkg") {
      into = &s.Packages;
    } else if (key == "aur") {
      into = &s.AUR;
    } else if (key == "first") {
      into = &s.First;
    } else if (key == "groups") {
      into = &s.Groups;
      listedGroups = true;
    } else if (key == "build") {
      if (!value->is_string() || value->as_string()->get().empty()) return Error("build is a recipe name");
      s.Build = value->as_string()->get();
    } else if (key == "group") {
      if (!value->is_string()) return Error("group is a name");
      // A table that also lists `groups` means that list.
      if (!listedGroups) s.Groups = {value->as_string()->get()};
    } else {
      return Error(fmt::format("unknown key {}", gofmt::Quote(key)));
    }
    if (into) {
      // Goes through the same reading as the short form, so pkg = "x" and pkg = ["x"] mean the
      // same.
      auto names = words(*value);
      if (!names) return Error(names.error());
      *into = std::move(*names);
    }
  }
  // Groups alone are not enough, since there would be nothing to install. An empty list counts as
  // not given, so a table with only pkg = [] is refused too.
  if (s.Packages.empty() && s.AUR.empty() && s.First.empty() && s.Build.empty())
    return Error("says neither pkg, aur, first nor build");
  for (const auto& g : s.Groups) {
    if (!validGroup(g)) return Error(fmt::format("no group {}", gofmt::Quote(g)));
  }
  return s;
}

}  // namespace

// "core" is accepted beside the optional groups because it needs no request: Plan takes it
// whatever the caller wants.
bool validGroup(std::string_view name) { return name == "core" || among(name, OptionalGroups); }

bool isDistro(std::string_view word) { return among(word, DistroKeys); }

std::string_view typeName(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::none: break;
  }
  return "none";
}

// A single string becomes a list of one and is not split at spaces. An empty list is accepted and
// gives no names.
std::expected<std::vector<std::string>, std::string> words(const toml::node& value) {
  if (const auto* one = value.as_string()) return std::vector<std::string>{one->get()};
  const toml::array* list = value.as_array();
  if (!list) return Error(fmt::format("a name or a list of names, not {}", typeName(value)));
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const toml::node& e : *list) {
    if (!e.is_string()) return Error(fmt::format("lists hold names, not {}", typeName(e)));
    out.push_back(e.as_string()->get());
  }
  return out;
}

// The list wins over the single name. With neither given, the result holds one empty name, which
// parse then puts to validGroup.
std::vector<std::string> Dep::groups() const {
  if (!Groups.empty()) return Groups;
  return {Group};
}

// Null means either that the entry has no such key or that the word is not a distribution key. The
// node belongs to the document, so the pointer is good only while something still holds that
// document.
const toml::node* Dep::raw(std::string_view key) const {
  const Value* v = key == "arch"      ? &Arch
                   : key == "fedora"  ? &Fedora
                   : key == "debian"  ? &Debian
                   : key == "ubuntu"  ? &Ubuntu
                   : key == "void"    ? &Void
                   : key == "aerynos" ? &Aerynos
                                      : nullptr;
  return v ? v->get() : nullptr;
}

// Has three outcomes: an error for a malformed value, an empty optional when the entry says
// nothing for this distribution, and otherwise the packages. Callers have to test both layers
// before using the result.
std::expected<std::optional<deps::Spec>, std::string> Dep::Spec(std::string_view key) const {
  const toml::node* v = raw(key);
  // Ubuntu uses the Debian value only when it has none of its own. The two are not merged, so an
  // ubuntu value replaces the debian one entirely.
  if (!v && key == "ubuntu") v = Debian.get();
  if (!v) return std::nullopt;
  if (v->is_string() || v->is_array()) {
    auto names = words(*v);
    if (!names) return Error(names.error());
    deps::Spec s;
    s.Packages = std::move(*names);
    return s;
  }
  if (const toml::table* t = v->as_table()) return tableSpec(*t);
  return Error(fmt::format("a package, a list or a table, not {}", typeName(*v)));
}

std::expected<deps::Plan, std::string> Table::Plan(std::string_view key,
                                                   const std::map<std::string, bool>& wanted) const {
  if (!isDistro(key)) {
    return Error(fmt::format("no distro {} in the table ({})", gofmt::Quote(key), fmt::join(DistroKeys, ", ")));
  }
  // A group missing from `wanted` counts as not wanted, and names outside OptionalGroups are
  // ignored even when the map sets them to true.
  auto isWanted = [&](std::string_view g) {
    if (!among(g, OptionalGroups)) return false;
    auto it = wanted.find(std::string(g));
    return it != wanted.end() && it->second;
  };
  deps::Plan p;
  p.Distro = std::string(key);
  // Walking OptionalGroups rather than `wanted` fixes the order of the groups in the plan. "core"
  // is not looked up here, as it applies without being asked for.
  for (std::string_view g : OptionalGroups) {
    if (isWanted(g)) p.Groups.emplace_back(g);
  }
  // The sets drop names that several entries share and leave the package lists sorted. `builds`
  // only remembers which recipes were already added.
  std::set<std::string> packages, aur, builds;
  for (const Dep& d : Deps) {
    auto spec = d.Spec(key);
    if (!spec || !*spec) continue;
    const deps::Spec& s = **spec;
    std::string chosen;
    // Picks one group to account for the entry: "core" wherever it stands in the list, else the
    // first wanted one. With groups ["a", "core"] and "a" wanted, `chosen` is first "a" and then
    // "core".
    for (const auto& g : s.Groups.empty() ? d.groups() : s.Groups) {
      if (g == "core") {
        chosen = g;
      } else if (chosen.empty() && isWanted(g)) {
        chosen = g;
      }
    }
    // No group applies, so the entry is left out whole, its `First` and `Build` included.
    if (chosen.empty()) continue;
    auto place = [&](std::set<std::string>& into, const std::vector<std::string>& names) {
      for (const auto& n : names) {
        into.insert(n);
        // The first entry to bring in a name sets its group, and a later one changes it only to
        // "core". A package needed by "a" and by core is thus listed under core, whichever entry
        // comes first.
        auto [it, fresh] = p.Group.try_emplace(n, chosen);
        if (!fresh && chosen == "core") it->second = chosen;
      }
    };
    place(packages, s.Packages);
    place(aur, s.AUR);
    // These lists are kept apart, one for each entry in table order, and are neither merged nor
    // cleared of duplicates. Their names get no place in `Group` from here.
    if (!s.First.empty()) p.First.push_back(s.First);
    // A recipe that several entries name is added once, at the place of its first mention.
    if (!s.Build.empty() && builds.insert(s.Build).second) p.Builds.push_back(s.Build);
  }
  p.Packages.assign(packages.begin(), packages.end());
  p.AUR.assign(aur.begin(), aur.end());
  return p;
}

namespace detail {

std::expected<Table, std::string> parse(const std::string& path, std::string_view bytes) {
  toml::parse_result parsed = base::toml_parse(bytes, path);
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    return Error(fmt::format("{}: line {}, column {}: {}", path, e.source().begin.line, e.source().begin.column,
                             e.description()));
  }
  // The document moves into shared ownership before decoding, because the values decode keeps must
  // hold on to it after this function returns.
  auto doc = std::make_shared<const toml::table>(std::move(parsed.table()));
  auto table = decode(doc);
  if (!table) return Error(fmt::format("{}: {}", path, table.error()));
  if (auto key = unknownKey(*doc)) return Error(fmt::format("{}: unknown key {}", path, *key));
  if (table->Schema != kSchema) {
    return Error(fmt::format("{}: schema {}, this nexil reads {}", path, table->Schema, kSchema));
  }
  // The views point into the names held by `table`, which is not changed while the loop runs.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < table->Deps.size(); ++i) {
    const Dep& d = table->Deps[i];
    if (d.Name.empty() || !seen.insert(d.Name).second) {
      // The position counts from 1, so the third [[dep]] is reported as dep 3; an entry without a
      // name has nothing else to identify it.
      return Error(fmt::format("{}: dep {} has no name or repeats {}", path, i + 1, gofmt::Quote(d.Name)));
    }
    for (const auto& g : d.groups()) {
      if (!validGroup(g)) return Error(fmt::format("{}: {}: no group {}", path, d.Name, gofmt::Quote(g)));
    }
    for (std::string_view key : DistroKeys) {
      // All distributions are tried, not just the running one, so a mistake in any of them shows
      // up on every system at load time.
      if (auto spec = d.Spec(key); !spec) return Error(fmt::format("{}: {}: {}: {}", path, d.Name, key, spec.error()));
    }
  }
  return table;
}

}  // namespace detail

std::expected<Table, std::string> Load(const std::string& path) {
  auto bytes = internal::readWhole(path);
  // The reader's own text is returned as it is; the path is put in front only of errors that parse
  // finds.
  if (!bytes) return Error(std::move(bytes.error().text));
  return detail::parse(path, *bytes);
}

}  // namespace nexil::deps
