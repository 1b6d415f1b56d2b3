// What a pull request adds, judged line by line: which lines each file
// gains against the base, how long a code file may grow, what added code
// may import of a shell family and how it may start the shell, and whether
// it is mostly another item's or a family's code copied over.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "base/fnv1a.h"
#include "base/path.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// Counted in line feeds over the whole file: 600 pass, 601 are reported.
constexpr std::size_t kMaxLines = 600;
// Used twice in copies: as the least number of added lines that makes a file a candidate, and as
// the least number of distinct four-line runs it must then have. Since n lines give at most n - 3
// runs, 24 runs need at least 27 meaningful lines.
constexpr std::size_t kCopyLines = 24;
// Must stay above kCommonBlock. A list that reaches the thirteenth entry is known to be too
// common, and nothing is gained by letting it grow further.
constexpr std::size_t kIndexCap = 13;
// A run found in more than 12 other files counts as common phrasing and scores for none of them.
constexpr std::size_t kCommonBlock = 12;
constexpr double kCopyShare = 0.45;
// 64 MiB, the limit readWhole passes on.
constexpr std::size_t kReadLimit = 64u << 20;

bool codeFile(const std::string& path) {
  static const std::set<std::string> exts = {".qml", ".js", ".mjs", ".py", ".sh", ".bash",
                                             ".fish", ".go", ".rs", ".lua", ".ts"};
  return exts.contains(extensionOf(path));
}

// Returns one entry more than there are line feeds: text that ends in a line feed has an empty
// last entry, and empty text gives one empty line. Callers that read git's output have to expect
// that empty entry.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Returns 0 for anything but plain digits. At most 18 digits are taken, so the value stays below
// 10^18 and cannot overflow 64 bits.
std::int64_t parseInt(std::string_view s) {
  if (s.empty() || s.size() > 18) return 0;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Callers treat an empty optional as a file to pass over, not as an error.
std::optional<std::string> readWhole(const std::string& path) { return readPrefix(path, kReadLimit); }

std::string offeredList() {
  std::vector<const ModuleOffer*> families;
  for (const ModuleOffer& o : moduleOffers()) families.push_back(&o);
  // Sorts pointers, so the shared table keeps its own order. Families come out by name, and the
  // folders within each stay in table order.
  std::sort(families.begin(), families.end(), [](auto* a, auto* b) { return a->family < b->family; });
  std::string out;
  for (const ModuleOffer* o : families)
    for (std::string_view m : o->folders) {
      if (!out.empty()) out += ", ";
      out += "qs.modules." + std::string(o->family) + "." + std::string(m);
    }
  return out + ", and the base's qs, qs.services and qs.modules.common";
}

// The map iterates in key order, so the keys need no sorting here.
std::vector<std::string> sortedKeysStrings(const std::map<std::string, std::vector<std::string>>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Reduces a file to the lines worth comparing, so that indentation, spacing, bare brackets,
// comment lines and imports neither hide a copy nor create one. For example, "  foo(a,   b) {"
// becomes "foo(a, b) {", while "});" is dropped.
std::vector<std::string> meaningful(std::string_view content, std::string_view ext) {
  std::vector<std::string> out;
  for (const std::string& raw : splitLines(content)) {
    std::string line;
    bool gap = false;
    for (char c : raw) {
      if (isSpace(c)) {
        // A gap is noted only once the line has some text, and is written only when another
        // character follows. Leading and trailing space therefore vanish and inner runs shrink to
        // one space.
        gap = !line.empty();
        continue;
      }
      if (gap) line += ' ';
      gap = false;
      line += c;
    }
    if (line.empty()) continue;
    // The core is used just to see whether anything but punctuation is left; the line itself is
    // kept with its brackets.
    std::string_view core = line;
    auto punct = [](char c) { return std::string_view("{}()[],;").find(c) != std::string_view::npos; };
    while (!core.empty() && punct(core.front())) core.remove_prefix(1);
    while (!core.empty() && punct(core.back())) core.remove_suffix(1);
    if (core.empty()) continue;
    bool skip = false;
    // The indentation is already gone, so a plain prefix test finds these wherever they were
    // indented.
    for (std::string_view p : {"//", "/*", "*", "import ", "pragma "}) skip = skip || line.starts_with(p);
    if (ext == ".py") skip = skip || line.starts_with("#") || line.starts_with("from ");
    if (ext == ".sh" || ext == ".bash" || ext == ".fish") skip = skip || line.starts_with("#");
    if (!skip) out.push_back(std::move(line));
  }
  return out;
}

// Hashes each window of four consecutive lines and keeps the first occurrence of each hash. Six
// lines give windows at 0, 1 and 2; fewer than four lines give none. Because a file's result has
// no duplicates, repeating a block within one file cannot raise its score in copies.
std::vector<std::uint64_t> runsOf(const std::vector<std::string>& lines) {
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;
  for (std::size_t i = 0; i + 4 <= lines.size(); ++i) {
    // The hash of the four lines joined, each with its line feed, without
    // joining them.
    std::uint64_t h = base::kFnv1aOffset;
    for (std::size_t k = i; k < i + 4; ++k) h = base::fnv1a64("\n", base::fnv1a64(lines[k], h));
    if (seen.insert(h).second) out.push_back(h);
  }
  return out;
}

// Maps each file to its added line numbers, counted from 1 in the file as it stands on disk.
// Tracked changes come from the diff against the base. Untracked files do not appear in a diff, so
// they are listed separately and count as added in full.
AddedLines Repo::addedByFile(const std::string& base, const std::string& item) {
  AddedLines out;
  std::string current;
  // With -U0 hunks carry no context, so a header's plus range is exactly the added lines. With
  // --no-renames a moved file shows up as a new one, with all its lines added.
  for (const std::string& line : splitLines(git({"diff", "-U0", "--no-color", "--no-renames", base, "--", item}))) {
    if (line.starts_with("+++ ")) {
      current = line.substr(4);
      // Removes git's "b/" prefix, leaving the path that the later checks join to Root.
      if (current.starts_with("b/")) current.erase(0, 2);
      continue;
    }
    // Body lines of a diff begin with + or -, so this prefix marks a hunk header.
    if (!line.starts_with("@@ ")) continue;
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isSpace(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !isSpace(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 3) continue;
    std::string_view range = fields[2];
    if (range.starts_with('+')) range.remove_prefix(1);
    std::size_t comma = range.find(',');
    std::int64_t start = parseInt(range.substr(0, comma));
    std::int64_t count = comma == std::string_view::npos ? 1 : parseInt(range.substr(comma + 1));
    auto& list = out[current];
    for (std::int64_t k = 0; k < count; ++k) list.push_back(static_cast<int>(start + k));
  }
  for (const std::string& file : splitLines(git({"ls-files", "--others", "--exclude-standard", "--", item}))) {
    // The output ends in a line feed, so the split leaves an empty last name.
    if (file.empty()) continue;
    auto content = readWhole(base::join_path(Root, file));
    if (!content) continue;
    auto n = std::count(content->begin(), content->end(), '\n');
    auto& list = out[file];
    // Counts up to n + 1 to match splitLines, which also returns the piece after the last line
    // feed.
    for (std::int64_t k = 1; k <= n + 1; ++k) list.push_back(static_cast<int>(k));
  }
  return out;
}

// Measures the whole file, not the added part, so a small change to a file already over the limit
// is reported too.
void Repo::size(const AddedLines& added) {
  for (const auto& [file, lines] : added) {
    if (!codeFile(file)) continue;
    const std::string path = base::join_path(Root, file);
    auto content = readWhole(path);
    if (!content) continue;
    auto n = static_cast<std::size_t>(std::count(content->begin(), content->end(), '\n'));
    if (n > kMaxLines)
      errorf(path,
             "%d lines in one file (at most %d): split it by job (its state, each page, each part) so each file can "
             "be read, reviewed and fixed on its own",
             n, kMaxLines);
  }
}

// Checks only added lines, so imports that were there before are not raised again. Private imports
// are collected by name and reported after all files are read, one error for each name; a start of
// the shell by name is reported at once, line by line.
void Repo::reachAdded(const AddedLines& added, const std::string& kindFolder) {
  const AuditTables& t = auditTables();
  // Designs and widgets may import further folders on top of the common offer; other kinds have no
  // extras.
  const std::vector<ModuleOffer>* extras = kindFolder == "designs"   ? &designModuleOffers()
                                           : kindFolder == "widgets" ? &widgetModuleOffers()
                                                                     : nullptr;
  std::map<std::string, std::vector<std::string>> privateImports;
  for (const auto& [file, numbers] : added) {
    if (!codeFile(file)) continue;
    auto content = readWhole(base::join_path(Root, file));
    if (!content) continue;
    const std::vector<std::string> lines = splitLines(*content);
    for (int d : numbers) {
      // The numbers come from git and the text from disk, so a number outside the text is passed
      // over rather than used as an index.
      if (d < 1 || static_cast<std::size_t>(d) > lines.size()) continue;
      const std::string& line = lines[static_cast<std::size_t>(d - 1)];
      const std::string place = base::join_path(Root, file) + ":" + std::to_string(d);
      std::string family, rest;
      if (re2::RE2::PartialMatch(line, t.moduleImport, &family, &rest)) {
        if (rest.starts_with('.')) rest.erase(0, 1);
        // The common offer is matched by first folder: for rest "bar.parts" the folder "bar"
        // decides. The extras below are matched against the whole path, as an exact name or as a
        // prefix that ends at a dot, so an offered "bar" does not admit "barista".
        const std::string first = rest.substr(0, rest.find('.'));
        bool allowed = false;
        for (const ModuleOffer& o : moduleOffers())
          if (o.family == family)
            for (std::string_view m : o.folders) allowed = allowed || first == m;
        if (extras)
          for (const ModuleOffer& o : *extras)
            if (o.family == family)
              for (std::string_view m : o.folders)
                allowed = allowed || rest == m || rest.starts_with(std::string(m) + ".");
        if (!allowed) privateImports["qs.modules." + family + (rest.empty() ? "" : "." + rest)].push_back(place);
      }
      const std::string trimmed = trimSpace(line);
      // Comment lines may mention the binary; the import check above has no such exception.
      if (!trimmed.starts_with("//") && !trimmed.starts_with("#") && re2::RE2::PartialMatch(line, t.runtimeByName))
        errorf(place,
               "starts the shell's binary by name: on nexil it is velmo inside ~/.local/share/nexil, or Quickshell on "
               "an older install, never a `qs` you can count on. Reach the shell through the nexil command: "
               "[\"nexil\", \"<target>\", \"<function>\"]");
    }
  }
  for (const std::string& name : sortedKeysStrings(privateImports)) {
    const auto& places = privateImports[name];
    const std::string more = places.size() > 1 ? detail::sprintf(" (and %d more files)", {static_cast<std::int64_t>(places.size() - 1)}) : "";
    std::vector<std::string> segments;
    // Splits the name at its dots. At the last segment e becomes the name's length, so the next s
    // lies beyond it and the loop ends. For "qs.modules.vl.bar" the third segment, "vl", is the
    // family named in the message.
    for (std::size_t s = 0, e; s <= name.size(); s = e + 1) {
      e = name.find('.', s);
      if (e == std::string::npos) e = name.size();
      segments.push_back(name.substr(s, e - s));
    }
    errorf(places.front(),
           "imports %s%s, the inside of the %s family: it changes with every release of it, and your item then "
           "stops loading on every desktop that installed it. Items import only what a family offers them (%s); "
           "anything else you need from it, ask for in an issue",
           name, more, segments.size() > 2 ? segments[2] : "", offeredList());
  }
}

// Compares whole candidate files with the code of the other items by the four-line runs they
// share. A file becomes a candidate by its added lines, but its score is taken over all of its
// runs.
void Repo::copies(const AddedLines& added, const std::string& item) {
  std::vector<std::string> candidates;
  for (const auto& [file, lines] : added)
    if (codeFile(file) && lines.size() >= kCopyLines) candidates.push_back(file);
  if (candidates.empty()) return;

  // The candidates' runs first: the index of every other item's code then
  // keeps only the runs a candidate has, which is all the scores look up.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> runs;
  std::unordered_set<std::uint64_t> wanted;
  for (const std::string& file : candidates) {
    const std::string path = base::join_path(Root, file);
    auto content = readWhole(path);
    if (!content) continue;
    auto hashes = runsOf(meaningful(*content, extensionOf(file)));
    // Files with few distinct runs are left out, as a handful of shared blocks would already make
    // a large share.
    if (hashes.size() < kCopyLines) continue;
    wanted.insert(hashes.begin(), hashes.end());
    runs.emplace_back(path, std::move(hashes));
  }
  if (runs.empty()) return;

  // Both this path and each item folder go through clean_path before they are compared, so that
  // the item is not measured against itself.
  const std::string self = base::clean_path(base::join_path(Root, item));
  std::vector<std::string> indexed;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> index;
  const auto& skipped = ignored();
  for (const std::string& folder : itemDirs()) {
    if (base::clean_path(folder) == self) continue;
    for (const std::string& path : filesOf(folder)) {
      if (!codeFile(path)) continue;
      const std::string relPath = rel(path);
      if (skipped.contains(relPath)) continue;
      auto content = readWhole(path);
      if (!content) continue;
      // The index stores positions in `indexed` instead of paths; the position is taken before the
      // push, so it refers to the path added next.
      const std::size_t at = indexed.size();
      indexed.push_back(relPath);
      for (std::uint64_t h : runsOf(meaningful(*content, extensionOf(path)))) {
        if (!wanted.contains(h)) continue;
        auto& list = index[h];
        if (list.size() < kIndexCap) list.push_back(at);
      }
    }
  }
  for (const auto& [path, hashes] : runs) {
    // Counts, for each indexed file, how many of the candidate's runs it holds. A file's runs are
    // distinct, so no run counts twice for the same file.
    std::map<std::size_t, std::int64_t> score;
    for (std::uint64_t h : hashes) {
      auto it = index.find(h);
      if (it == index.end() || it->second.size() > kCommonBlock) continue;
      for (std::size_t i : it->second) ++score[i];
    }
    std::int64_t best = 0;
    std::size_t bestIndex = 0;
    // Positions are visited in ascending order and only a higher score replaces the best, so on a
    // tie the file indexed first is named.
    for (const auto& [i, s] : score)
      if (s > best) {
        best = s;
        bestIndex = i;
      }
    // The share is of the candidate's own runs: 20 shared out of 40 is 0.5 and reported, 16 out of
    // 40 is 0.4 and not. The size of the other file plays no part.
    const double share = static_cast<double>(best) / static_cast<double>(hashes.size());
    if (best == 0 || share < kCopyShare) continue;
    const std::string& other = indexed[bestIndex];
    const std::string advice = other.starts_with("families/")
                                   ? "If it is a part the family offers items, import it instead; if not, ask for it in an issue"
                                   : "Two items carrying one file each belong in one item, or the part belongs where both can "
                                     "import it: ask in an issue";
    errorf(path,
           "%d%% of it is %s: a copy drifts from its original the day either one changes, and the shell ends up with "
           "two of one thing. %s",
           static_cast<std::int64_t>(share * 100 + 0.5), other, advice);
  }
}

}  // namespace nexil::hub
