// `hub check`: a branch judged as a pull request. What it changed since it
// left the main line, whether it keeps to one item, whether that item is
// sound, raised its version, documented its IPC functions and kept its
// translations whole, and whether its added lines keep the family's rules.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include <re2/re2.h>

#include "base/path.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// Returns one more piece than there are separators, so the result is never empty: "" gives {""}
// and "a\n" gives {"a", ""}. Callers rely on that when they read parts[0] unchecked, and skip the
// empty last line themselves.
std::vector<std::string> splitOn(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// With no slash, rfind returns npos and npos + 1 wraps to 0, so the whole string comes back.
std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Looking up from the line before, past blank and "@" lines, the first
// other line is a "///" one.
bool documented(const std::vector<std::string>& lines, std::size_t k) {
  for (std::size_t i = k; i-- > 0;) {
    std::string t = trimSpace(lines[i]);
    if (t.empty() || t.starts_with("@")) continue;
    return t.starts_with("///");
  }
  return false;
}

// Net change in depth over one line: `function close(): void {` gives 1, `function inner() { }`
// gives 0 and a lone `}` gives -1.
int braces(const std::string& line) {
  return static_cast<int>(std::count(line.begin(), line.end(), '{')) -
         static_cast<int>(std::count(line.begin(), line.end(), '}'));
}

// One IpcHandler block from line `i`: its first target, whether it has
// `toggle` at depth 1, and its last line.
struct Block {
  // Stays empty when the block names no target; callers test for that.
  std::string target;
  bool toggle = false;
  std::size_t end = 0;
};

// Reads line by line from `i` until the depth is back at zero, and calls onFunction for each
// function directly inside the block. It is handed the target read so far, so a function placed
// above the target line sees an empty one.
Block walkBlock(const std::vector<std::string>& lines, std::size_t i,
                const std::function<void(std::size_t line, const std::string& function, const std::string& target)>&
                    onFunction = {}) {
  const AuditTables& t = auditTables();
  Block b;
  int depth = 0;
  std::size_t j = i;
  for (; j < lines.size(); ++j) {
    std::string target, function;
    if (b.target.empty() && re2::RE2::PartialMatch(lines[j], t.ipcTarget, &target)) b.target = target;
    // The depth here is the one before this line's own braces. The opening line is therefore at 0
    // and a function nested in another block at 2 or more, and neither counts.
    if (depth == 1 && re2::RE2::PartialMatch(lines[j], t.ipcFunction, &function)) {
      if (function == "toggle") b.toggle = true;
      if (onFunction) onFunction(j, function, b.target);
    }
    depth += braces(lines[j]);
    if (depth <= 0) break;
  }
  // If the text ends before the block closes, j equals lines.size(); the clamp keeps `end` on a
  // real line, since callers continue from it.
  b.end = std::min(j, lines.empty() ? 0 : lines.size() - 1);
  return b;
}

// The line up to its first "//" when none of `quotes` comes before it.
std::string cutComment(const std::string& line, std::string_view quotes) {
  // A quote before the slashes may mean they sit inside a string, so the line is then kept whole:
  // `x // y` becomes `x `, while `y: "//" + z` is unchanged.
  std::size_t slash = line.find("//");
  if (slash == std::string::npos) return line;
  if (line.find_first_of(quotes) < slash) return line;
  return line.substr(0, slash);
}

// Nesting is measured before the parser runs. With exceptions turned off, a syntax error yields a
// discarded value rather than a throw, and an array or a bare value is refused like broken text.
std::optional<Item> jsonObject(const std::string& text) {
  if (gofmt::TooDeep(text)) return std::nullopt;
  Item v = Item::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

}  // namespace

// A form for comparing only: ASCII letters are lowered, digits kept and all else dropped, so
// `world-clock` and `worldClock` give the same key.
std::string laneKey(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Empty pieces are skipped without using up `first`, so doubled or leading separators do no harm:
// "a__b-c" gives "aBC" and "-a-b" gives "aB". Only the first letter of a later piece is changed.
std::string lowerCamel(std::string_view id) {
  std::string out;
  bool first = true;
  for (const std::string& dash : splitOn(id, '-'))
    for (const std::string& part : splitOn(dash, '_')) {
      if (part.empty()) continue;
      std::string p = part;
      if (!first && p[0] >= 'a' && p[0] <= 'z') p[0] = static_cast<char>(p[0] - 'a' + 'A');
      out += p;
      first = false;
    }
  return out;
}

// Picks the hint printed in a colour error. The style import wins over the path, and the prefix
// test needs a path relative to the hub root.
std::string tokensOf(const std::string& file, bool styled) {
  if (styled) return "NexilStyle.*";
  if (file.starts_with("families/ferrow/") || file.find("Ferrow") != std::string::npos) return "Looks.colors.*";
  return "Appearance.colors.* or a desktop widget's widgetInk, widgetInkMuted, widgetAccent\u2026";
}

std::string typeTokensOf(const std::string& file, bool styled) {
  if (styled) return "NexilStyle.typeBody, typeLabel, typeTitle\u2026";
  if (file.starts_with("families/ferrow/") || file.find("Ferrow") != std::string::npos) return "Looks.font.pixelSize.*";
  return "Appearance.font.pixelSize.*";
}

std::vector<entry> Repo::Check(const std::string& base, bool maintainer) { return checkPR(base, maintainer, false); }

// Refuses before any git command runs, so the caller gets this one error alone.
std::vector<entry> Repo::CheckDevelopment(const std::string& base, bool maintainer) {
  if (!maintainer) {
    errorf(Root, "--development requires --maintainer");
    return {};
  }
  return checkPR(base, true, true);
}

// The set both removes duplicates between the two listings and sorts the paths, which gives the
// errors a stable order.
std::vector<std::string> Repo::changedSince(const std::string& ref) {
  std::set<std::string> out;
  const auto& skip = ignored();
  // Diffing against a commit, not a range, compares it with the working tree, so committed, staged
  // and unstaged edits all count; the second command adds untracked files that are not ignored.
  // --no-renames lists a moved file under its old and its new path, so the place it left counts as
  // changed too.
  for (const auto& args : {std::vector<std::string>{"diff", "--name-only", "--no-renames", ref},
                           std::vector<std::string>{"ls-files", "--others", "--exclude-standard"}})
    for (const std::string& line : splitOn(git(args), '\n'))
      if (!line.empty() && !skip.contains(line)) out.insert(line);
  return {out.begin(), out.end()};
}

// Runs in stages: sort the changed paths into items and pages, stop unless exactly one item
// remains, then validate that item and apply the rules for changes. Errors are recorded on the
// Repo; the returned entries come from Validate alone and are empty on each early exit.
std::vector<entry> Repo::checkPR(const std::string& base, bool maintainer, bool development) {
  // Comparing from the common ancestor leaves out what others merged into the base after this
  // branch began. Empty output is taken as an unknown ref.
  const std::string mergeBase = git({"merge-base", base, "HEAD"});
  if (mergeBase.empty()) {
    errorf(Root, "%s is not here: run `git fetch origin main` (or pass --base REF)", base);
    return {};
  }
  // Must come before changedSince: git opens the ignore and attribute files it passes, and one
  // that is a FIFO would make it wait.
  if (!gitReadable()) return {};
  const std::vector<std::string> changed = changedSince(mergeBase);
  if (changed.empty()) {
    errorf(Root, "nothing changed since %s", base);
    return {};
  }
  // `items` holds "kind/id" while `docs` holds the bare id, so a page is matched to its item by
  // the last part of the path.
  std::set<std::string> items, docs;
  for (const std::string& path : changed) {
    const auto parts = splitOn(path, '/');
    bool kindDir = false;
    for (const Kind& k : Kinds()) kindDir = kindDir || parts[0] == k.Dir;
    const std::string abs = base::join_path(Root, path);
    // The order of these cases matters, and so does the part count: an item's file has at least
    // three parts, so `widgets/README.md` or `docs/index.md` falls through to the last case.
    if (parts[0] == "dist") {
      errorf(abs, "dist/ is built by CI: leave it out of the pull request");
    } else if (parts[0] == "docs" && parts.size() >= 3) {
      docs.insert(parts[1]);
    } else if (parts.size() >= 3 && kindDir) {
      items.insert(parts[0] + "/" + parts[1]);
    } else {
      errorf(abs,
             "outside any item: a pull request changes one item's folder (and docs/<id>/) only; leave this file as it "
             "is on main");
    }
  }
  // With two items there is no single folder to judge, so the remaining rules are skipped. The set
  // makes the names come out sorted.
  if (items.size() > 1) {
    std::string names;
    for (const std::string& i : items) names += (names.empty() ? "" : ", ") + i;
    errorf(Root, "one item per pull request, this branch changes %s: send each on its own branch", names);
    return {};
  }
  // A change to pages alone is fine as long as each page's id is that of an existing item, of
  // whatever kind.
  if (items.empty()) {
    std::set<std::string> known;
    for (const std::string& dir : itemDirs()) known.insert(lastPart(dir));
    for (const std::string& id : docs)
      if (!known.contains(id))
        errorf(base::join_path(Root, "docs/" + id), "docs/%s/ belongs to no item: a page lives beside the item it documents",
               id);
    return {};
  }
  const std::string item = *items.begin();
  const std::string id = lastPart(item);
  const std::string folder = base::join_path(Root, item);
  for (const std::string& d : docs)
    if (d != id)
      errorf(base::join_path(Root, "docs/" + d),
             "this branch changes %s: docs/%s/ is another item's page, send it on its own branch", item, d);
  // A removed item still shows up through its deleted files, but its folder is gone and nothing is
  // left to validate.
  if (!isDir(folder)) return {};
  const bool family = item.starts_with("families/");
  if (family && !maintainer)
    errorf(folder,
           "%s is the desktop every nexil install gets, kept by its maintainers: a pull request from outside does not "
           "change it. Build what you want to add as its own component (components/<id>, CONTRIBUTING.md \u203a Adding "
           "to a family); a fix to the family goes in an issue",
           item);
  // An empty listing at the merge base means the item is new on this branch. Only then can its id
  // clash, so an existing item is not asked again.
  if (git({"ls-tree", "--name-only", mergeBase, "--", item}).empty()) newID(item, id);
  std::vector<entry> entries = Validate({folder});
  if (development && !family) errorf(folder, "--development applies only to maintainer family work");
  // Takes `base` and not the merge base: the version must be above what the main line holds now,
  // even if that was raised after this branch began.
  bumped(base, item, development && family);
  contracts(folder);
  itemRules(mergeBase, item);
  return entries;
}

// Ids are shared across all kinds: a new `components/clock` clashes with an existing
// `widgets/clock`. The item's own folder is skipped, as it would match itself.
void Repo::newID(const std::string& item, const std::string& id) {
  for (const Kind& k : Kinds()) {
    const std::string other = std::string(k.Dir) + "/" + id;
    if (other != item && isDir(base::join_path(Root, other)))
      errorf(base::join_path(Root, item), "the id %q is taken by %s: pick another name for the folder", id, other);
  }
}

void Repo::bumped(const std::string& base, const std::string& item, bool familyDevelopment) {
  // No text means the base has no hub.json for this item, so there is no earlier version to
  // exceed.
  const std::string oldText = git({"show", base + ":" + item + "/hub.json"});
  if (oldText.empty()) return;
  const std::string path = base::join_path(Root, item + "/hub.json");
  struct Record {
    std::string version;
    std::int64_t epoch = 0;
    Item changes;
  };
  // Fields that are missing or of the wrong type keep their defaults. An unreadable document thus
  // gives an empty version, which fails the pattern test below.
  auto read = [](const std::optional<Item>& doc) {
    Record r;
    if (!doc) return r;
    if (auto v = doc->find("version"); v != doc->end() && v->is_string()) r.version = v->get<std::string>();
    if (auto e = doc->find("versionEpoch"); e != doc->end() && e->is_number_integer()) r.epoch = e->get<std::int64_t>();
    if (auto c = doc->find("changes"); c != doc->end()) r.changes = *c;
    return r;
  };
  const Record was = read(jsonObject(oldText));
  auto nowText = readWhole(path);
  const Record now = read(nowText ? jsonObject(*nowText) : std::nullopt);
  static const re2::RE2 semver(R"(^(\d+)\.(\d+)\.(\d+)$)");
  // Versions that are not three plain numbers cannot be ordered, so the comparison ends here
  // without an error of its own.
  if (!re2::RE2::FullMatch(was.version, semver) || !re2::RE2::FullMatch(now.version, semver)) return;
  // The epoch outranks the version: epoch 1 with 0.1.0 is above epoch 0 with 2.0.0. Versions are
  // compared only between equal epochs.
  const bool raised = now.epoch > was.epoch || (now.epoch == was.epoch && buildinfo::Newer(now.version, was.version));
  // Raising the epoch alone is not enough; the version text has to change as well.
  const bool sameText = now.version == was.version;
  if (!raised || sameText) {
    // Family development may leave version and epoch exactly as they were. A lowered version still
    // gets the error.
    if (familyDevelopment && sameText && now.epoch == was.epoch) return;
    errorf(path, "files changed: raise \"version\" past %s (and the same in the native file) so installed copies update",
           was.version);
    return;
  }
  // The notes are looked up under the new version's exact text, so notes for an earlier version do
  // not count.
  if (!now.changes.is_object() || !now.changes.contains(now.version))
    errorf(path, "\"changes\" \u203a \"%s\": say what people will notice in this version", now.version);
}

void Repo::contracts(const std::string& folder) {
  for (const std::string& file : filesOf(folder))
    if (file.size() > 4 && file.ends_with(".qml")) ipcDocumented(file);
  catalogsWhole(folder);
  partsWhole(folder);
}

// Looks at the whole file, not only at added lines, so touching an item brings up its older
// undocumented functions as well.
void Repo::ipcDocumented(const std::string& file) {
  auto content = readWhole(file);
  if (!content || content->find("IpcHandler") == std::string::npos) return;
  const auto lines = splitOn(*content, '\n');
  const AuditTables& t = auditTables();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!re2::RE2::PartialMatch(lines[i], t.ipcHandler)) continue;
    // Function errors are recorded during the walk, so they come before the error for the handler
    // that holds them.
    Block b = walkBlock(lines, i, [&](std::size_t j, const std::string& function, const std::string& target) {
      if (!documented(lines, j))
        errorf(file + ":" + std::to_string(j + 1), "IPC function %s has no `///` line above it: say in one line what `nexil %s %s` does",
               function, target.empty() ? "TARGET" : target, function);
    });
    if (!documented(lines, i))
      errorf(file + ":" + std::to_string(i + 1),
             "IpcHandler %s has no `///` comment above it: one line on what the target is for; a ```kdl fence below it "
             "is the keybind example the docs show",
             b.target);
    // Continues after the block; the loop's own increment steps past its last line. For a block on
    // one line `end` equals `i`, so the scan still moves on.
    i = b.end;
  }
}

// Compares keys in one direction only: each key of en_US.json must be in the other catalogue,
// while extra keys there go unmentioned. An item with no catalogue at all passes.
void Repo::catalogsWhole(const std::string& folder) {
  const std::string dir = base::join_path(folder, "translations");
  std::vector<std::string> catalogues;
  for (const std::string& path : filesOf(dir))
    if (base::dir_name(path) == dir && path.ends_with(".json")) catalogues.push_back(path);
  if (catalogues.empty()) return;
  const std::string english = base::join_path(dir, "en_US.json");
  // Returns nullopt only after recording the error, so callers just skip the file. One value that
  // is not a string rejects the whole catalogue.
  auto readCatalogue = [&](const std::string& path) -> std::optional<std::map<std::string, std::string>> {
    auto text = readWhole(path);
    std::string why = "unreadable";
    if (text) {
      auto doc = jsonObject(*text);
      if (doc) {
        std::map<std::string, std::string> out;
        bool strings = true;
        for (const auto& [k, v] : doc->items()) {
          if (!v.is_string()) strings = false;
          else out[k] = v.get<std::string>();
        }
        if (strings) return out;
        why = "json: cannot unmarshal into Go value of type string";
      } else {
        why = "not a JSON object";
      }
    }
    errorf(path, "not a JSON object of \"English text\": \"translated text\": %v", why);
    return std::nullopt;
  };
  // Tested before reading, so that a missing file gets its own message instead of the "unreadable"
  // one.
  if (!exists(english)) {
    errorf(dir, "en_US.json is missing: it lists every string the item shows, as \"text\": \"text\"");
    return;
  }
  auto base = readCatalogue(english);
  if (!base) return;
  std::sort(catalogues.begin(), catalogues.end());
  for (const std::string& path : catalogues) {
    if (path == english) continue;
    auto other = readCatalogue(path);
    if (!other) continue;
    std::vector<std::string> missing;
    for (const auto& [k, v] : *base)
      if (!other->contains(k)) missing.push_back(k);
    if (missing.empty()) continue;
    std::string shown;
    // Names at most five keys and counts the rest: seven missing keys show five and "and 2 more".
    // The keys come from a std::map, so they are in sorted order.
    for (std::size_t i = 0; i < missing.size() && i < 5; ++i) shown += (i ? ", " : "") + gofmt::Quote(missing[i]);
    const std::string more =
        missing.size() > 5 ? detail::sprintf(" and %d more", {static_cast<std::int64_t>(missing.size() - 5)}) : "";
    errorf(path,
           "%d of en_US.json's strings are missing (%s%s): translate each into this language, or remove the file so "
           "the language shows English",
           missing.size(), shown, more);
  }
}

void Repo::partsWhole(const std::string& folder) {
  const std::string file = base::join_path(folder, "plugin.json");
  if (!exists(file)) return;
  auto doc = loadJSON(file);
  if (!doc) return;
  if (auto parts = doc->find("parts"); parts != doc->end() && parts->is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : parts->items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) {
      const Item& v = (*parts)[k];
      const std::string text = v.is_string() ? v.get<std::string>() : "";
      // A value that is not a string has become "" and is refused here along with an empty one.
      // Any ".." is refused before the path is resolved, even where it would lead back into the
      // folder.
      auto where = text.empty() || text.find("..") != std::string::npos ? std::nullopt : inside(folder, text);
      if (!where || !exists(*where))
        errorf(file, "\"parts\" \u2192 \"%s\": %q is not a file in this folder", k, text);
    }
    auto panel = parts->find("panel");
    // Only a component with a panel must offer a toggle.
    if (panel != parts->end() && panel->is_string() && !panel->get<std::string>().empty() &&
        textOf(doc->contains("kind") ? &(*doc)["kind"] : nullptr) == "component")
      opensByMouse(folder, lastPart(folder));
  }
  if (auto families = doc->find("families"); families != doc->end()) {
    // Two to 48 characters: lower-case letters, digits and hyphens, with no hyphen at either end.
    static const re2::RE2 pluginID(R"(^[a-z0-9][a-z0-9-]{0,46}[a-z0-9]$)");
    bool ok = families->is_array();
    if (ok)
      for (const Item& f : *families) ok = ok && f.is_string() && re2::RE2::FullMatch(f.get<std::string>(), pluginID);
    if (!ok)
      errorf(file, "\"families\" lists the family ids it is worn with, e.g. [\"nexil\"]; leave it out for every family");
  }
}

// One matching handler anywhere in the item's QML is enough, so the error waits until every file
// has been searched. The target must equal the id exactly, unlike in ownLane, which compares
// reduced keys.
void Repo::opensByMouse(const std::string& folder, const std::string& id) {
  const AuditTables& t = auditTables();
  for (const std::string& file : filesOf(folder)) {
    if (!file.ends_with(".qml")) continue;
    auto content = readWhole(file);
    if (!content) continue;
    const auto lines = splitOn(*content, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!re2::RE2::PartialMatch(lines[i], t.ipcHandler)) continue;
      Block b = walkBlock(lines, i);
      if (b.target == id && b.toggle) return;
      i = b.end;
    }
  }
  errorf(base::join_path(folder, "plugin.json"),
         "a component with a panel opens from every family's app launcher, listed by its \"name\": its panel needs "
         "`IpcHandler { target: %q; function toggle(): void { ... } }`, which the launcher runs as `nexil %s toggle`",
         id, id);
}

// Families skip the rules on lane, size, copies and reach; the rules on added lines hold for them
// too.
void Repo::itemRules(const std::string& mergeBase, const std::string& item) {
  const AddedLines added = addedByFile(mergeBase, item);
  const std::string kindFolder = item.substr(0, item.find('/'));
  if (kindFolder != "families") {
    ownLane(base::join_path(Root, item), lastPart(item));
    size(added);
    copies(added, item);
    if (kindFolder == "components" || kindFolder == "widgets" || kindFolder == "designs") reachAdded(added, kindFolder);
  }
  addedLines(added, item);
}

// Checks whole files rather than added lines. A target passes when its key begins with the id's
// key: for `world-clock`, `worldClockPanel` passes and `clockWorld` does not.
void Repo::ownLane(const std::string& folder, const std::string& id) {
  const AuditTables& t = auditTables();
  const std::string key = laneKey(id);
  for (const std::string& file : filesOf(folder)) {
    if (!file.ends_with(".qml") && !file.ends_with(".js")) continue;
    auto content = readWhole(file);
    if (!content) continue;
    const auto lines = splitOn(*content, '\n');
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const std::string code = cutComment(lines[n], "\"");
      const std::string where = file + ":" + std::to_string(n + 1);
      if (re2::RE2::PartialMatch(code, t.settingsWrite))
        errorf(where,
               "writes the person's settings: only families do. A widget's options are its widget.json \"options\"; "
               "anything else keeps them in its own file (a FileView on Directories.pluginFile(\"%s\")), so removing it "
               "leaves their settings as they were",
               id);
      std::string target;
      if (re2::RE2::PartialMatch(code, t.ipcTarget, &target) && !laneKey(target).starts_with(key))
        errorf(where, "IPC target %q: start it with your id (%q), so it never answers for the shell or another plugin",
               target, lowerCamel(id));
    }
  }
}

void Repo::addedLines(const AddedLines& added, const std::string& item) {
  const AuditTables& t = auditTables();
  for (const auto& [file, numbers] : added) {
    if (!file.ends_with(".qml") && !file.ends_with(".js")) continue;
    std::string inner = file.starts_with(item + "/") ? file.substr(item.size() + 1) : file;
    const auto parts = splitOn(inner, '/');
    bool tokens = false;
    // The last part is the file name and is left out, so only folders exempt a file. The item's
    // own prefix was removed above, so an item whose id is `style` is not exempt as a whole.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) tokens = tokens || parts[i] == "style" || parts[i] == "looks";
    if (tokens) continue;
    const std::string path = base::join_path(Root, file);
    auto content = readWhole(path);
    if (!content) continue;
    // Decided by the whole file: an import that was there before still sets which rules and hints
    // apply to the new lines.
    const bool styled = re2::RE2::PartialMatch(*content, t.styleImport);
    const auto lines = splitOn(*content, '\n');
    for (int m : numbers) {
      // Line numbers are 1-based; one that is no longer in the file is skipped.
      if (m < 1 || static_cast<std::size_t>(m) > lines.size()) continue;
      const std::string& line = lines[static_cast<std::size_t>(m - 1)];
      const std::string code = cutComment(line, "\"`");
      const std::string where = path + ":" + std::to_string(m);
      // Placed before the marker test, so a literal marker does not excuse this import.
      if (re2::RE2::PartialMatch(code, t.oldEffectsImport))
        errorf(where, "Qt5Compat.GraphicalEffects is not on every distro nexil runs on: use QtQuick.Effects (MultiEffect)");
      // Reads the full line, because the marker is itself a comment and is gone from `code`. It
      // excuses colour, opacity and font size alike.
      if (re2::RE2::PartialMatch(line, t.literalMarker)) continue;
      if (re2::RE2::PartialMatch(code, t.colourLiteral) || re2::RE2::PartialMatch(code, t.colourCall))
        errorf(where,
               "a colour of its own: take it from the family's tokens (%s) so the person's theme and dark or light "
               "scheme reach it, or end the line with `// literal: <why>`",
               tokensOf(file, styled));
      else if (styled && re2::RE2::PartialMatch(code, t.fixedOpacity))
        errorf(where,
               "an alpha of its own in nexil: use NexilStyle's fills and inks (fillQuiet, fill, fillHover, "
               "textSecondary, tintFill(c), trackOf(c), readingPlate, mediaScrim\u2026), or end the line with `// "
               "nexil-literal: <why>`");
      if (re2::RE2::PartialMatch(code, t.fixedFontSize))
        errorf(where, "a fixed font size: use the family's type tokens (%s) so the person's scale reaches it",
               typeTokensOf(file, styled));
    }
  }
}

}  // namespace nexil::hub
