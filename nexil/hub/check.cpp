// The rules every item of a hub repository is held to, kind by kind, and
// the run over a whole repository.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <re2/re2.h>

#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/qmldir.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/version.h"

namespace nexil::hub {

namespace {

// Three ceilings in bytes. 716800 is 700 * 1024, which is the "700 KB" the preview message prints.
// The plugin and item limits are whole megabytes because the size message divides them by 1024 *
// 1024 to show 64 or 2. Each is compared with >, so a size exactly at the limit passes.
constexpr std::int64_t kPreviewLimit = 716800;
constexpr std::int64_t kPluginLimit = 64 * 1024 * 1024;
constexpr std::int64_t kItemLimit = 2 * 1024 * 1024;

// Colours a "theme" item has to define; check() gathers the absent ones into one message. A theme
// may carry further m3 keys, and their values are held to the same colour pattern.
const std::vector<std::string_view>& themeColours() {
  static const std::vector<std::string_view> names = {
      "m3background", "m3onBackground", "m3surface", "m3onSurface", "m3surfaceVariant", "m3onSurfaceVariant",
      "m3surfaceContainerLowest", "m3surfaceContainerLow", "m3surfaceContainer", "m3surfaceContainerHigh",
      "m3surfaceContainerHighest", "m3outline", "m3outlineVariant", "m3primary", "m3onPrimary",
      "m3primaryContainer", "m3onPrimaryContainer", "m3secondary", "m3onSecondary", "m3secondaryContainer",
      "m3onSecondaryContainer", "m3tertiary", "m3onTertiary", "m3tertiaryContainer", "m3onTertiaryContainer",
      "m3error", "m3onError", "m3errorContainer", "m3onErrorContainer"};
  return names;
}

// Colours of the small preview strip, in the order they are stored in "swatch". Keep each name in
// themeColours() too, so that a theme lacking one is reported there instead of quietly showing the
// black fallback.
const std::vector<std::string_view>& swatchColours() {
  static const std::vector<std::string_view> names = {"m3background", "m3surfaceContainer", "m3primary",
                                                      "m3secondary",  "m3tertiary",         "m3onSurface"};
  return names;
}

// Ids a "nexil-theme" item can't take. They are compared exactly with the folder name, and the
// other kinds don't consult the list.
const std::vector<std::string_view>& productThemes() {
  static const std::vector<std::string_view> ids = {
      "nexil",   "liquid-glass", "frost",   "obsidian", "aurora",       "terminal",      "neo-tokyo",
      "afterglow", "y2k",        "faded-light", "film-burn", "grain-orb", "polaroid",    "twilight",
      "daybreak", "horizon",     "monolith", "sakura",  "meadow",       "unit-01",       "magical-girl",
      "spirit-forest", "signal", "lume",    "adaptive"};
  return ids;
}

// Looks a member up without throwing or inserting it: a non-object or an absent key gives nullptr.
// A member that is present but null gives a pointer to a null Item, so callers that care must test
// both. The pointer leads into obj and is valid only while obj lives unchanged.
const Item* get(const Item& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

std::string textAt(const Item& obj, std::string_view key) { return textOf(get(obj, key)); }

// Text of nothing but blanks becomes an empty string, which is how the required-text checks catch
// a field filled with spaces.
std::string trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

// Text limits are measured through this instead of size(), which would count an accented letter as
// two or more bytes.
std::size_t chars(std::string_view s) { return base::utf8::count(s, base::utf8::Replace::PerByte); }

// PartialMatch accepts a hit anywhere in the text, so a pattern has to carry its own ^ and $ to
// judge the whole string.
bool full(const re2::RE2& pattern, std::string_view text) { return re2::RE2::PartialMatch(text, pattern); }

// Takes an optional so that the result of inside() can be passed straight in: no path counts as
// not existing. stat follows symbolic links, so a dangling link is missing too, and a directory
// counts as existing.
bool pathExists(const std::optional<std::string>& path) {
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

// 0 without the member, 1 for the number 1, -1 for anything else.
std::int64_t epochOf(const Item& manifest) {
  const Item* v = get(manifest, "versionEpoch");
  if (v == nullptr) return 0;
  // Comparing as a double lets both 1 and 1.0 through. A string "1", true or an explicit null
  // falls to -1, so a malformed member is told apart from an absent one.
  if (v->is_number() && v->get<double>() == 1.0) return 1;
  return -1;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

Item strings(const std::vector<std::string>& list) {
  Item out = Item::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

// Joins the dash-separated parts, raising the first letter of each: "world-clock" gives
// "WorldClock" and "unit-01" gives "Unit01". Empty parts add nothing, so "a--b" gives "AB" and an
// empty id gives an empty string.
std::string pascal(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  // The bound is <= because an id ending in a dash leaves start equal to the size. substr still
  // accepts that position and yields an empty part, and the missing dash then ends the loop.
  while (start <= id.size()) {
    auto dash = id.find('-', start);
    std::string_view part = id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!part.empty()) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      out += part.substr(1);
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

// Pairs each surface a widget offers with its entry file. "desktop", when present, is the first
// pair, and check() relies on that when it takes entries.front() as the desktop file. Nothing here
// looks at the disk; check() tests that the files exist.
std::vector<std::pair<std::string, std::string>> widgetEntries(const Item& manifest, std::string_view id) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string main = pascal(id) + ".qml";
  // An absent or null "main" keeps the default, so "world-clock" gets WorldClock.qml. An empty
  // string replaces the default and thereby opts out of the desktop surface, which is how a widget
  // can offer only an island or a sidebar.
  if (const Item* m = get(manifest, "main"); m != nullptr && !m->is_null()) main = textOf(m);
  if (!main.empty()) out.emplace_back("desktop", main);
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"nexil", "island"}, {"ferrow", "ferrow-widgets"}, {"vl", "sidebar"}};
  for (const auto& [key, surface] : kFamilies) {
    const Item* sub = get(manifest, key);
    if (sub == nullptr || !sub->is_object()) continue;
    std::string file = trim(textAt(*sub, "main"));
    if (!file.empty()) out.emplace_back(surface, file);
  }
  return out;
}

// Reads the optional release notes. A bad entry is reported and left out while the others go on,
// so one run shows every bad entry. Without the member the result is empty and no error is raised.
std::vector<Change> Repo::changes(const std::string& hubPath, const Item& hub, const std::string& version) {
  std::vector<Change> out;
  const Item* member = get(hub, "changes");
  if (member == nullptr) return out;
  if (!member->is_object()) {
    errorf(hubPath,
           "\"changes\" maps each version to its notes: {\"1.1.0\": [\"Clock face follows the wallpaper\"]}");
    return out;
  }
  // Entries are compared with the item's version only if that version is itself well formed;
  // check() has already reported a malformed one, and comparing against it would add misleading
  // errors to each entry.
  const bool versioned = full(tables().version, version);
  for (const auto& [key, value] : member->items()) {
    bool sound = full(tables().version, key) && value.is_array() && !value.empty() && value.size() <= 6;
    std::vector<std::string> notes;
    if (sound) {
      for (const Item& note : value) {
        if (!note.is_string()) {
          sound = false;
          break;
        }
        std::string t = trim(note.get<std::string>());
        // The limit applies after trimming, so surrounding blanks don't count, and a blank line
        // makes the whole entry unsound.
        if (t.empty() || chars(t) > 140) {
          sound = false;
          break;
        }
        notes.push_back(std::move(t));
      }
    }
    if (!sound) {
      errorf(hubPath, "\"changes\" › \"%s\": an x.y.z version with 1-6 lines of up to 140 characters", key);
      continue;
    }
    if (versioned && buildinfo::Newer(key, version)) {
      errorf(hubPath, "\"changes\" › \"%s\" is above \"version\" (%s)", key, version);
      continue;
    }
    out.push_back(Change{key, std::move(notes)});
  }
  // Newest first, and it has to come before the cut to 8: cutting first would keep whichever
  // versions the object happened to list first instead of the latest ones.
  std::stable_sort(out.begin(), out.end(),
                   [](const Change& a, const Change& b) { return buildinfo::Newer(a.Version, b.Version); });
  if (out.size() > 8) out.resize(8);
  return out;
}

// Holds every folder of a plugin to a qmldir that agrees with its .qml files. It first gathers the
// folders, with "" standing for the plugin's own, then treats each alone. With Fix set, a missing
// qmldir is written, but one that is already there is only compared, never rewritten, so hand-made
// lines survive.
void Repo::qmldirsWhole(const std::string& folder, const std::string& provides) {
  std::vector<std::string> dirs{""};
  walkTree(folder, [&](const std::string& relPath, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    // Hidden folders such as .git are neither listed nor answered with true, so they are not held
    // to the qmldir rule.
    if (base::base_name(relPath).starts_with('.')) return false;
    dirs.push_back(relPath);
    return true;
  });
  for (const std::string& relDir : dirs) {
    const std::string dir = relDir.empty() ? folder : base::join_path(folder, relDir);
    std::vector<std::string> types;
    walkTree(dir, [&](const std::string& name, const struct stat& st) {
      // QML takes a file as a type only if its name starts with a capital, so "Clock.qml" has to
      // be listed and "helpers.qml" does not.
      if (!S_ISDIR(st.st_mode) && name.size() > 4 && name[0] >= 'A' && name[0] <= 'Z' && name.ends_with(".qml")) {
        types.push_back(name);
      }
      return false;
    });
    // A folder without types, for instance one of images or scripts, needs no qmldir.
    if (types.empty()) continue;
    const std::string qmldir = base::join_path(dir, "qmldir");
    auto text = base::read_file(qmldir, detail::bounded(detail::kManifestCap));
    if (!text) {
      if (!Fix) {
        errorf(dir, "has no qmldir, so Quickshell can't find its types (nexil hub validate --fix writes it)");
        continue;
      }
      std::vector<std::string> files;
      for (const auto& t : types) files.push_back(base::join_path(dir, t));
      // A subfolder's module path extends the plugin's own: "modules/clock" with "parts" becomes
      // "modules/clock/parts".
      const std::string module = relDir.empty() ? provides : provides + "/" + relDir;
      if (auto written = writeAtomic(qmldir, synthQmldir(module, files)); !written) {
        errorf(dir, "can't write its qmldir: %v", written.error());
        continue;
      }
      (out != nullptr ? *out : base::proc::Stdout()).write("wrote " + rel(qmldir) + "\n");
      // A file just generated from the same list of types has nothing to be compared with, so the
      // checks below are skipped.
      continue;
    }
    struct Declared {
      bool internal = false, singleton = false;
    };
    // Keyed by file name, since that is what a qmldir line and the folder listing have in common.
    // If a file is listed twice, the later line wins.
    std::map<std::string, Declared> declared;
    std::string_view rest = *text;
    // Walks the text line by line; a last line without a newline is still read, because find then
    // gives npos and substr takes all that remains.
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      std::vector<std::string_view> fields;
      std::size_t i = 0;
      // Splits at any run of whitespace, so tabs work and the carriage return of a CRLF file
      // doesn't stick to the last field, where it would defeat the .qml test below.
      while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        if (j > i) fields.push_back(line.substr(i, j - i));
        i = j;
      }
      // Type lines end in the file they name; others, such as "module …", are passed over.
      // "singleton Theme 1.0 Theme.qml" is stored under "Theme.qml" with singleton set.
      if (fields.empty() || !fields.back().ends_with(".qml")) continue;
      Declared d;
      for (auto f : fields) {
        if (f == "internal") d.internal = true;
        if (f == "singleton") d.singleton = true;
      }
      declared[std::string(fields.back())] = d;
    }
    for (const std::string& t : types) {
      auto [internal, singleton] = qmlPragmas(base::join_path(dir, t));
      auto it = declared.find(t);
      if (it == declared.end()) {
        errorf(qmldir, "lists no %s: Quickshell won't know that type", t);
      } else if (it->second.singleton != singleton) {
        errorf(qmldir, "%s is %s in its file: its qmldir line says otherwise", t,
               singleton ? "a singleton" : "not a singleton");
      } else if (it->second.internal != internal) {
        errorf(qmldir, "%s is %s in its file: its qmldir line says otherwise", t,
               internal ? "internal" : "not internal");
      }
    }
  }
}

// Holds one item folder to the rules and builds its catalogue record along the way. Most failures
// are reported and checking goes on, so an author sees them together; it stops early only when the
// folder belongs to no kind or a manifest can't be loaded. The result is empty in those cases, and
// also when errors were added after the manifests loaded.
std::optional<entry> Repo::check(const std::string& folder) {
  auto kind = kindOfDir(folder);
  if (!kind) {
    std::string dirs;
    for (const Kind& k : Kinds()) dirs += (dirs.empty() ? "" : ", ") + std::string(k.Dir) + "/";
    errorf(folder, "items live in one of: %s", dirs);
    return std::nullopt;
  }
  const std::string id = base::base_name(folder);
  if (!validID(*kind, id)) errorf(folder, "folder name is the id: 3-48 chars, lowercase letters, digits and dashes");
  const std::string hubPath = base::join_path(folder, "hub.json");
  const std::string nativePath = base::join_path(folder, kind->Native);
  auto hubDoc = loadJSON(hubPath);
  auto nativeDoc = loadJSON(nativePath);
  if (!hubDoc || !nativeDoc) return std::nullopt;
  const Item& hub = *hubDoc;
  const Item& native = *nativeDoc;
  // Errors gathers the messages of the whole run, so this item's own are told by growth of the
  // count: section 12 compares against this mark.
  const std::size_t before = Errors.size();
  const std::string kindName(kind->Name);

  entry e;
  e.kind = *kind;
  e.id = id;
  e.folder = folder;
  e.item = Item::object();
  // Stays null unless a "nexil-theme" brings a "values" object.
  e.values = nullptr;

  // 4: what every hub.json holds.
  const std::string version = textAt(hub, "version");
  if (!full(tables().version, version)) errorf(hubPath, "\"version\" must be x.y.z, got \"%s\"", version);
  const std::string summary = trim(textAt(hub, "summary"));
  if (chars(summary) < 8 || chars(summary) > 80) {
    errorf(hubPath, "\"summary\" is what the card says, 8-80 characters (two lines on the smallest card)");
  }
  {
    const Item* authors = get(hub, "authors");
    bool ok = authors != nullptr && authors->is_array() && !authors->empty();
    if (ok) {
      // ok is tested first, so nothing more is examined after the first bad entry, and is_string()
      // comes before get so that a number is never read as text.
      for (const Item& a : *authors) ok = ok && a.is_string() && full(auditTables().accountName, a.get<std::string>());
    }
    if (!ok) errorf(hubPath, "\"authors\" lists GitHub handles, e.g. [\"tarnwick\"]");
  }
  const std::string license = trim(textAt(hub, "license"));
  if (license.empty()) errorf(hubPath, "\"license\" is an SPDX id such as \"MIT\" or \"GPL-3.0-or-later\"");
  if (const Item* tags = get(hub, "tags"); tags != nullptr) {
    bool ok = tags->is_array() && tags->size() <= 6;
    if (ok) {
      for (const Item& t : *tags) ok = ok && full(auditTables().tag, textOf(t));
    }
    if (!ok) errorf(hubPath, "\"tags\": up to 6 lowercase words");
  }
  // Optional for most items, but an item with versionEpoch 1 can't do without it.
  const std::string minNexil = trim(textAt(hub, "minNexil"));
  if (!minNexil.empty() && !full(tables().version, minNexil)) errorf(hubPath, "\"minNexil\" must be x.y.z");
  const std::int64_t epoch = epochOf(hub);
  {
    // Both manifests must give the same epoch. Since absence reads as 0, a member in only one of
    // them fails: 1 in hub.json and nothing in the native file compares 1 with 0.
    bool ok = validEpoch(id, kindName, version, epoch) && epochOf(native) == epoch;
    // The reset needs a well-formed minNexil of at least 3.2.1: "3.2.0" fails because 3.2.1 is
    // newer, while "3.2.1" itself passes.
    if (ok && epoch == 1) ok = full(tables().version, minNexil) && !buildinfo::Newer("3.2.1", minNexil);
    if (!ok) {
      errorf(hubPath,
             "versionEpoch is reserved for the official ToVaN 1.4+ reset; match the native manifest and require "
             "nexil %s or newer",
             "3.2.1");
    }
  }
  std::vector<Change> changeList = changes(hubPath, hub, version);
  // Filled only when the whole list is sound. With one unknown word it stays empty, so the later
  // checks against the code may also report permissions that the list did name.
  std::set<std::string> declared;
  if (const Item* perms = get(hub, "permissions"); perms != nullptr) {
    bool ok = perms->is_array();
    if (ok) {
      for (const Item& p : *perms) ok = ok && p.is_string() && findPermission(p.get<std::string>()) != nullptr;
    }
    if (!ok) {
      errorf(hubPath, "\"permissions\" may hold: %s", "process, network, files, inject");
    } else {
      for (const Item& p : *perms) declared.insert(p.get<std::string>());
    }
  }

  // 5: name and description.
  const std::string name = trim(textAt(native, "name"));
  if (name.empty()) errorf(nativePath, "\"name\" is required");
  std::string description = trim(textAt(native, "description"));
  // The native manifest's description comes first; the one in hub.json only fills in when that is
  // blank.
  if (description.empty()) description = trim(textAt(hub, "description"));
  if (chars(description) > 600) errorf(folder, "description: keep it under 600 characters");

  // 6: the kind's own rules.
  e.item["surfaces"] = Item::array();
  e.item["families"] = Item::array();
  const std::string icon = textAt(native, "icon");
  auto iconOr = [&](std::string_view fallback) { return icon.empty() ? std::string(fallback) : icon; };
  // Called by each branch except "theme" and "widget", whose native manifests are not held to an
  // "id".
  auto idRule = [&] {
    if (textAt(native, "id") != id) errorf(nativePath, "\"id\" must be \"%s\" (the folder name)", id);
  };
  if (kindName == "theme") {
    const Item* dark = get(native, "darkmode");
    if (dark == nullptr || !dark->is_boolean()) errorf(nativePath, "\"darkmode\" is true or false");
    std::string missing;
    // Collects the absent names first, so a theme lacking ten colours gives one message and not
    // ten.
    for (auto c : themeColours()) {
      if (get(native, c) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(c);
    }
    if (!missing.empty()) errorf(nativePath, "missing colours: %s", missing);
    for (const auto& [key, value] : native.items()) {
      // Other members, such as "name" and "darkmode", are not colours. Each m3 key enters the
      // palette even if its value is bad; the error already raised keeps the record from being
      // returned.
      if (!key.starts_with("m3")) continue;
      const std::string colour = textOf(value);
      if (!full(auditTables().colour, colour)) errorf(nativePath, "%s must be \"#rrggbb\", got \"%s\"", key, colour);
      e.palette[key] = colour;
    }
    e.item["families"] = strings({"material", "ferrow"});
    e.item["surfaces"] = strings({"colours"});
    e.item["icon"] = "palette";
    Item swatch = Item::array();
    for (auto c : swatchColours()) {
      auto it = e.palette.find(std::string(c));
      // Black fills a gap so that the swatch has an entry for each name whatever the theme lacks.
      swatch.push_back(it == e.palette.end() || it->second.empty() ? std::string("#000000") : it->second);
    }
    e.item["swatch"] = swatch;
    e.item["dark"] = dark != nullptr && dark->is_boolean() && dark->get<bool>();
  } else if (kindName == "nexil-theme") {
    // "version" here is the number of the file format, not of the item, which is why section 7
    // leaves themes out of its comparison.
    if (textAt(native, "nexil") != "theme" || textAt(native, "version") != "1") {
      errorf(nativePath, "an nexil theme starts with \"nexil\": \"theme\", \"version\": 1");
    }
    idRule();
    const Item* values = get(native, "values");
    bool ok = values != nullptr && values->is_object() && !values->empty();
    if (ok) {
      for (const auto& [key, v] : values->items()) ok = ok && key.starts_with("nexil.");
    }
    if (!ok) {
      errorf(nativePath,
             "\"values\" maps nexil paths (\"nexil.…\") to values; export one from nexil Settings › Colour › Themes");
    }
    if (std::find(productThemes().begin(), productThemes().end(), id) != productThemes().end()) {
      errorf(folder, "\"%s\" is one of nexil's own themes: pick another id", id);
    }
    if (values != nullptr && values->is_object()) e.values = *values;
    e.item["families"] = strings({"nexil"});
    e.item["surfaces"] = strings({"look"});
    e.item["icon"] = "style";
  } else if (kindName == "webapp") {
    idRule();
    const std::string url = textAt(native, "url");
    if (!url.starts_with("https://")) errorf(nativePath, "\"url\" must be https://");
    if (const Item* scripts = get(native, "userscripts"); scripts != nullptr && scripts->is_array()) {
      for (const Item& s : *scripts) {
        const std::string file = textOf(s);
        // An empty name has to be refused by itself: joined to the folder it could stand for the
        // folder, which does exist.
        if (s.is_null() || file.empty() || !pathExists(inside(folder, file))) {
          errorf(nativePath, "userscript %v does not exist", s);
        }
      }
      // An empty list injects nothing and needs no permission.
      if (!scripts->empty() && !declared.contains("inject")) {
        errorf(hubPath, "userscripts inject code into the site: declare \"inject\"");
      }
    }
    const std::string iconPath = textAt(native, "iconPath");
    if (!iconPath.empty() && !pathExists(inside(folder, iconPath))) {
      errorf(nativePath, "iconPath %s does not exist", iconPath);
    }
    e.item["families"] = strings({"material"});
    e.item["surfaces"] = strings({"sidebar"});
    e.item["icon"] = iconOr("language");
    e.item["url"] = url;
  } else if (kindName == "widget") {
    auto entries = widgetEntries(native, id);
    if (entries.empty()) errorf(nativePath, "declares no surface: give it main, nexil.main, ferrow.main or vl.main");
    std::vector<std::string> surfaces;
    for (const auto& [surface, file] : entries) {
      if (!pathExists(inside(folder, file))) errorf(nativePath, "%s entry point %s does not exist", surface, file);
      surfaces.push_back(surface);
    }
    std::vector<std::string> families;
    if (contains(surfaces, "desktop")) {
      if (auto path = inside(folder, entries.front().second)) {
        auto text = base::read_file(*path, detail::bounded(detail::kSettingsCap));
        // The quotes are part of the search, so for the id "clock" a file holding "custom.clock2"
        // doesn't pass. An unreadable file gives no error here, as a missing one was reported in
        // the loop above.
        if (text && text->find("\"custom." + id + "\"") == std::string::npos) {
          errorf(*path, "configEntryName must be \"custom.%s\" (the folder name)", id);
        }
      }
      // A desktop widget starts with three families, and the lines below add only what isn't there
      // yet. With all four surfaces the list is material, nexil, tovan, ferrow.
      families = {"material", "nexil", "tovan"};
    }
    if (contains(surfaces, "island") && !contains(families, "nexil")) families.push_back("nexil");
    if (contains(surfaces, "ferrow-widgets")) families.push_back("ferrow");
    if (contains(surfaces, "sidebar") && !contains(families, "material")) families.push_back("material");
    e.item["surfaces"] = strings(surfaces);
    e.item["families"] = strings(families);
    e.item["icon"] = iconOr("widgets");
  } else {
    // All remaining kinds, the ones that install as a module of the shell. The surface and icon
    // set here are defaults, which the design branch further down replaces.
    idRule();
    const std::string provides = textAt(hub, "provides");
    // Exactly one value is accepted: a folder named "dock" has to provide "modules/dock". This
    // keeps two plugins from claiming the same place, given that Validate() refuses a repeated id.
    if (provides != "modules/" + id || !validProvides(provides)) {
      errorf(hubPath, "\"provides\" must be \"modules/%s\": a plugin lives in its own folder of the shell", id);
    }
    if (reservedPluginID(id)) {
      errorf(folder, "\"%s\" is one of the base's own folders (modules/%s): name the plugin something else", id, id);
    }
    // The trailing underscore is needed because requires is a keyword since C++20.
    const Item* requires_ = get(hub, "requires");
    if (requires_ != nullptr) {
      bool ok = requires_->is_array();
      if (ok) {
        for (const Item& r : *requires_) ok = ok && r.is_string() && full(tables().pluginID, r.get<std::string>());
      }
      if (!ok) errorf(hubPath, "\"requires\" lists the ids of the plugins it needs");
    }
    e.item["surfaces"] = strings({"shell"});
    e.item["icon"] = iconOr("extension");
    e.item["provides"] = provides;
    if (kindName == "component") {
      std::vector<std::string> families;
      if (const Item* f = get(native, "families"); f != nullptr && f->is_array()) {
        for (const Item& v : *f) {
          if (!v.is_string() || v.get<std::string>().empty()) continue;
          // The manifest's "vl" is recorded as "material", the family name that sidebar widgets
          // get as well. Entries that are empty or not strings are dropped without an error.
          families.push_back(v.get<std::string>() == "vl" ? "material" : v.get<std::string>());
        }
      }
      e.item["families"] = strings(families);
    } else if (kindName == "design") {
      e.item["families"] = strings(designRules(folder, native));
      e.item["surfaces"] = strings({"look"});
      e.item["icon"] = iconOr("brush");
    }
    // Comes before the audit, so in Fix mode the generated qmldir files are already in place when
    // the audit and the size count run.
    qmldirsWhole(folder, provides);
    if (requires_ != nullptr && requires_->is_array() && !requires_->empty()) {
      Item list = Item::array();
      // A non-string entry was reported above; the empty string merely lets the loop finish
      // without reading it as text.
      for (const Item& r : *requires_) list.push_back(r.is_string() ? r.get<std::string>() : std::string());
      e.item["requires"] = list;
    }
  }

  // 7: the two manifests agree on the version.
  if (kindName != "theme" && kindName != "nexil-theme") {
    const std::string nativeVersion = textAt(native, "version");
    if (nativeVersion != version) {
      errorf(nativePath, "\"version\" (%s) must match hub.json (%s)", nativeVersion, version);
    }
  }

  // 8: what the code does against what hub.json declares.
  Audited audited = audit(*kind, folder, hubPath, hub, declared);
  e.card = std::move(audited.card);
  e.card.Version = version;
  // Recorded before the verdict, so the card is kept even for an item that fails. this-> is needed
  // because the local result has the same name as the member.
  this->audited.emplace_back(folder, e.card);
  if (audited.hosts) e.item["hosts"] = strings(*audited.hosts);
  for (const Permission& p : permissions()) {
    const std::string word(p.word);
    // Needed but undeclared is an error; declared but unneeded only earns a warning. "inject" is
    // exempt from the warning because the webapp branch demands it for userscripts, whatever the
    // audit finds.
    const bool needed = audited.needs.contains(word), has = declared.contains(word);
    if (needed && !has) {
      std::string sentence(p.sentence);
      for (char& c : sentence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      errorf(hubPath, "the code %s: declare \"%s\" in \"permissions\"", sentence, word);
    } else if (has && !needed && word != "inject") {
      warnf(hubPath, "declares \"%s\" but no code needs it", word);
    }
  }

  // 9: the preview.
  const std::string preview = textAt(hub, "preview");
  // Themes may leave the preview out, but one they do name has to pass the same tests as any
  // other.
  if (preview.empty()) {
    if (kindName != "theme" && kindName != "nexil-theme") {
      errorf(hubPath, "\"preview\" is required: a screenshot of it running (see CONTRIBUTING.md)");
    }
  } else if (const std::string ext = extensionOf(preview);
             ext != ".webp" && ext != ".png" && ext != ".jpg" && ext != ".jpeg") {
    errorf(hubPath, "preview %s must be a .webp, .png or .jpg", preview);
  } else if (auto path = inside(folder, preview); !pathExists(path)) {
    errorf(hubPath, "%s is missing: add a screenshot of it running (CONTRIBUTING.md › Previews)", preview);
  } else {
    // Set before the size and dimension tests, because the install total below uses it to leave
    // the preview out.
    e.preview = *path;
    struct stat st {};
    ::stat(path->c_str(), &st);
    if (st.st_size > kPreviewLimit) {
      errorf(*path, "%d KB; keep previews under %d KB (WebP helps)", static_cast<std::int64_t>(st.st_size) / 1024,
             kPreviewLimit / 1024);
    }
    if (auto size = ImageSize(*path); !size) {
      errorf(*path, "could not read its size; is it really an image?");
    } else if (size->first != 1280 || size->second != 800) {
      errorf(*path, "%dx%d: previews are %dx%d, made by: nexil hub preview %s %s", size->first, size->second, 1280,
             800, folder, kindName == "widget" ? "--wallpaper WALLPAPER --shot WIDGET_SHOT" : "--shot SCREENSHOT");
    }
  }

  // 10, 11: the README and the install size.
  if (!pathExists(base::join_path(folder, "README.md"))) {
    warnf(folder, "no README.md: say what it does and how to set it up");
  }
  // Counts what gets installed: the files named in itemFiles() and the preview are left out. The
  // names are compared without their folder, so such a file is skipped at any depth.
  std::int64_t total = 0;
  for (const std::string& file : filesOf(folder)) {
    const std::string name = base::base_name(file);
    const auto& skip = itemFiles();
    if (std::find(skip.begin(), skip.end(), name) != skip.end() || file == e.preview) continue;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) total += static_cast<std::int64_t>(st.st_size);
  }
  const std::int64_t limit = kind->Plugin ? kPluginLimit : kItemLimit;
  if (total > limit) {
    errorf(folder, "%d KB to install; keep items under %d MB", total / 1024, limit / (1024 * 1024));
  }

  // 12: the catalogue record of a sound item.
  if (Errors.size() != before) return std::nullopt;
  e.item["id"] = id;
  e.item["kind"] = kindName;
  e.item["name"] = name;
  e.item["summary"] = summary;
  e.item["description"] = description;
  e.item["version"] = version;
  e.item["authors"] = get(hub, "authors") != nullptr ? *get(hub, "authors") : Item(nullptr);
  e.item["license"] = license;
  // Missing tags are recorded as null, not as an empty array, so readers of the record have to
  // accept both.
  e.item["tags"] = get(hub, "tags") != nullptr ? *get(hub, "tags") : Item(nullptr);
  Item perms = Item::array();
  // Going through the table and not the manifest gives the permissions one fixed order and lists
  // each once, however hub.json arranged them.
  for (const Permission& p : permissions()) {
    if (declared.contains(std::string(p.word))) perms.push_back(std::string(p.word));
  }
  e.item["permissions"] = perms;
  e.item["minNexil"] = minNexil;
  Item changeItems = Item::array();
  for (const Change& c : changeList) changeItems.push_back(Item{{"version", c.Version}, {"notes", c.Notes}});
  e.item["changes"] = changeItems;
  if (epoch == 1) e.item["versionEpoch"] = 1.0;
  return e;
}

// Checks the given folders, or the whole repository when none are given, and returns the records
// of those that passed. The errors remain in the Repo, so a shorter result is the only sign of
// failure here.
std::vector<entry> Repo::Validate(const std::vector<std::string>& folders) {
  std::vector<std::string> dirs;
  if (folders.empty()) {
    dirs = itemDirs();
  } else {
    for (const std::string& f : folders) {
      if (f.starts_with('/')) {
        dirs.push_back(base::clean_path(f));
      } else {
        char cwd[4096];
        // A relative folder is taken from the current directory, not from the repository root; if
        // that directory can't be read, "." stands in for it.
        dirs.push_back(base::clean_path(base::join_path(::getcwd(cwd, sizeof cwd) ? cwd : ".", f)));
      }
    }
  }
  std::vector<entry> out;
  // Ids are unique across kinds: a theme and a widget both named "aurora" collide. The first
  // folder in order holds the id even if its own check fails, and the later one is reported
  // without being checked.
  std::map<std::string, std::string> seen;
  for (const std::string& dir : dirs) {
    const std::string id = base::base_name(dir);
    if (auto it = seen.find(id); it != seen.end()) {
      errorf(dir, "id \"%s\" is taken by %s", id, rel(it->second));
      continue;
    }
    seen.emplace(id, dir);
    if (auto e = check(dir)) out.push_back(std::move(*e));
  }
  // These steps concern the repository as a whole, so a run over chosen folders leaves them out.
  if (folders.empty()) {
    (void)pulls();
    for (const Kind& kind : Kinds()) {
      const std::string kindDir = base::join_path(Root, kind.Dir);
      walkTree(kindDir, [&](const std::string& name, const struct stat& st) {
        // Loose files directly in a kind's folder are errors, except .gitkeep, the usual way to
        // make git keep an otherwise empty folder. The callback answers false throughout, since
        // what lies inside the item folders is check()'s concern.
        if (!S_ISDIR(st.st_mode) && name != ".gitkeep") errorf(base::join_path(kindDir, name), "only item folders belong here");
        return false;
      });
    }
  }
  return out;
}

}  // namespace nexil::hub
