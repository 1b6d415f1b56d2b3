// A hub repository: the source tree a catalogue is built from, found by the
// `schema/hub.schema.json` at its root. One Repo lives for one maintainer
// verb; the checks record what they find on it instead of stopping, and the
// verb prints the lot with Report at the end. Also the records those checks
// hand back (checked entries, audit cards, the GitHub client).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/writer.h"
#include "nexil/hub/env.h"
#include "nexil/hub/social.h"

namespace nexil::hub {

// The audit card of one item, members in this order; a list that stayed
// empty is written as null.
struct Card {
  std::string ID;
  std::string Kind;
  std::vector<std::string> Permissions;
  std::vector<std::string> Commands;
  std::vector<std::string> Hosts;
  std::vector<std::string> Paths;
  std::int64_t Files = 0;
  std::int64_t Lines = 0;
  std::int64_t Slop = 0;
  std::vector<std::string> SlopWhy;
  bool Reviewed = false;
  std::string Version;
  std::vector<std::string> Errors;
  std::vector<std::string> Warnings;

  nlohmann::ordered_json toJSON() const;
  // The six label and value rows: may, runs, reaches, touches, size, quality.
  std::vector<std::pair<std::string, std::string>> rows() const;
  std::string verdict() const;
  std::string Text() const;
  std::string Markdown() const;
};

// The list as `audit --json` writes it: null when there is no card.
nlohmann::ordered_json toJSON(const std::vector<Card>& cards);

// One checked item.
struct entry {
  Item item;  // its catalogue record
  Kind kind;
  std::string id;
  std::string folder;  // absolute
  std::string preview;
  std::map<std::string, std::string> palette;
  Item values;
  Card card;

  const std::string& Folder() const { return folder; }
};

// One changelog entry of an item.
struct Change {
  std::string Version;
  std::vector<std::string> Notes;
};

// What the audit of one item found.
struct Audited {
  std::set<std::string> needs;  // permission words the code needs
  Card card;
  std::optional<std::vector<std::string>> hosts;  // the valid `hosts` declared
};

// The numbers (1-based, in the new file) of the lines a change adds, by
// repository-relative file path.
using AddedLines = std::map<std::string, std::vector<int>>;

struct GitHub;

struct Repo {
  std::string Root;  // absolute
  std::vector<std::string> Errors;    // "<rel path>: <message>", in the order recorded
  std::vector<std::string> Warnings;
  bool Fix = false;        // validate may write the qmldir files it finds missing
  std::string PackagesAt;  // an https:// address packages are also published under
  std::string Base;        // the shell commit a prerelease catalogue's plugins need
  std::set<std::string> ignoredFiles;  // filled once, by ignored()
  bool ignoredRead = false;
  // The files of the work tree that git reads on its own and would wait
  // on for ever (a FIFO named .gitignore): found once, by gitBlockers().
  mutable std::optional<std::vector<std::string>> blockers;
  // The card of every item checked as far as its audit, with its folder.
  std::vector<std::pair<std::string, Card>> audited;
  // Where annotations and "wrote" lines go; null: standard output.
  base::proc::Writer* out = nullptr;

  // Every warning, then every error, one a line.
  void Report(base::proc::Writer& err = base::proc::Stderr()) const;
  // `path` relative to Root; unchanged when it lies outside the root or
  // cannot be made relative.
  std::string rel(const std::string& path) const;

  // Records "<rel path>: <message>"; under GitHub Actions also prints the
  // problem as a workflow annotation on standard output.
  template <class... A>
  void errorf(const std::string& path, std::string_view format, const A&... args) {
    record(true, path, detail::sprintf(format, {detail::formatArg(args)...}));
  }
  template <class... A>
  void warnf(const std::string& path, std::string_view format, const A&... args) {
    record(false, path, detail::sprintf(format, {detail::formatArg(args)...}));
  }
  void record(bool error, const std::string& path, const std::string& message);

  // The object in the file; nothing (the problem recorded) otherwise.
  std::optional<Item> loadJSON(const std::string& path);
  // Every item folder, kinds in table order, names in order.
  std::vector<std::string> itemDirs() const;
  // git -C Root <args>: its trimmed standard output; "" on any failure.
  // A command that reads the work tree's .gitignore and .gitattributes
  // files is not run while one of them is no plain file (gitBlockers).
  std::string git(const std::vector<std::string>& args) const;
  // The .gitignore and .gitattributes files below Root (absolute paths)
  // that are neither plain files nor links: git opens them without care
  // and a FIFO would hold it until its time limit.
  const std::vector<std::string>& gitBlockers() const;
  // Whether git can judge the work tree; each blocker recorded as an
  // error otherwise.
  bool gitReadable();
  // The sound pulls of blocked.json (problems recorded).
  std::vector<Pull> pulls();
  // The repository-relative paths git ignores, asked for once.
  const std::set<std::string>& ignored();
  // The id@version texts of reviewed.json.
  std::set<std::string> reviewed() const;

  // One item's rules; its entry when it is sound.
  std::optional<entry> check(const std::string& folder);
  // The given folders (absolute or not), or every item with none; the
  // sound entries. A whole-repository run adds the repository's rules.
  std::vector<entry> Validate(const std::vector<std::string>& folders);
  // The cards of the validated items, each with its version and the
  // problems recorded under its folder.
  std::vector<Card> Audit(const std::vector<std::string>& folders);

  // The branch judged as a pull request against `base`: the entries of the
  // one item it changes, when it keeps to one.
  std::vector<entry> Check(const std::string& base, bool maintainer);
  // The same for a maintainer's development work on a family.
  std::vector<entry> CheckDevelopment(const std::string& base, bool maintainer);
  std::vector<entry> checkPR(const std::string& base, bool maintainer, bool development);
  // Paths changed since `ref` and untracked ones, ignored ones left out,
  // sorted.
  std::vector<std::string> changedSince(const std::string& ref);
  void newID(const std::string& item, const std::string& id);
  void bumped(const std::string& base, const std::string& item, bool familyDevelopment);
  void contracts(const std::string& folder);
  void ipcDocumented(const std::string& file);
  void catalogsWhole(const std::string& folder);
  void partsWhole(const std::string& folder);
  void opensByMouse(const std::string& folder, const std::string& id);
  void itemRules(const std::string& mergeBase, const std::string& item);
  void ownLane(const std::string& folder, const std::string& id);
  void addedLines(const AddedLines& added, const std::string& item);
  // The lines `item` adds against `base`; untracked files count whole.
  AddedLines addedByFile(const std::string& base, const std::string& item);
  // Code files over 600 lines.
  void size(const AddedLines& added);
  // Private family imports and the shell's binary started by name.
  void reachAdded(const AddedLines& added, const std::string& kindFolder);
  // Added files that are mostly another item's or a family's code.
  void copies(const AddedLines& added, const std::string& item);

  // Sends the one changed item in `folder` upstream as a pull request
  // against the target of `base` (main or prerelease), saying each step.
  Result<> Submit(const std::string& folder, const std::string& base, bool dryRun,
                  const std::function<void(const std::string&)>& say);

  // Every item changed since each baseline must raise its version and
  // say what changed; the first baseline missing ends the check.
  void Bumps(const std::string& base, const std::vector<std::string>& baselines);
  // The kinds with a folder under templates/, in table order.
  std::vector<std::string> templates() const;
  // A new item folder from templates/<kind>; its path relative to Root.
  Result<std::string> New(const std::string& kind, const std::string& id, const std::string& author);
  // <folder>/preview.webp framed with magick from a screenshot, or a shot
  // of the widget placed on a wallpaper; `side` is "left" or "right".
  Result<std::string> Preview(const std::string& folder, const std::string& wallpaper, const std::string& shot,
                              const std::string& side);

  // Builds the catalogue into a fresh sibling of `out` and puts it in
  // place whole; the number of items.
  Result<std::int64_t> Build(const std::string& out);
  // Each validated item's downloads from `client` for `repo` (OWNER/NAME),
  // and with relays its installs, votes and reactions.
  Result<std::map<std::string, Stats>> Gather(const GitHub& client, const std::string& repo,
                                              const std::vector<std::string>& relays);
  // The counts of stats.json (the file, else the stats branch), by id.
  std::map<std::string, Stats> stats() const;
  // `added` (from `log`, the item's commit days newest first), the counts
  // and `blocked` of one catalogue entry.
  void store(Item& item, const std::string& id, const std::string& log, const std::map<std::string, Stats>& counts,
             const std::vector<Pull>& pulled) const;

  std::vector<Change> changes(const std::string& hubPath, const Item& hub, const std::string& version);
  void qmldirsWhole(const std::string& folder, const std::string& provides);
  // A Design's rules; its family list.
  std::vector<std::string> designRules(const std::string& folder, const Item& manifest);
  Audited audit(const Kind& kind, const std::string& folder, const std::string& hubPath, const Item& hub,
                const std::set<std::string>& declared);
  // The refused patterns, a bare public address and invisible characters.
  void scanNever(const std::string& path, std::string_view content);

 private:
  std::string reportPath(const std::string& path) const;
};

// The repository around `start` (made absolute): the nearest directory at
// or above it holding schema/hub.schema.json (a link counts). None: code 2.
Result<Repo> FindRepo(const std::string& start);

// The kind whose folder is the parent of `folder`.
std::optional<Kind> kindOfDir(const std::string& folder);
// Visits every entry below `folder` depth first, each folder's entries in
// name order, with its path relative to `folder` and its lstat; a folder
// is entered when `visit` says so. Unreadable entries are passed over.
void walkTree(const std::string& folder, const std::function<bool(const std::string&, const struct stat&)>& visit);
// The regular files below `folder`, depth first in name order, .git left out.
std::vector<std::string> filesOf(const std::string& folder);
// Up to `n` first bytes of a regular file (opened without blocking);
// nothing when it cannot be opened or is no regular file.
std::optional<std::string> readPrefix(const std::string& path, std::size_t n);
// Width and height from an image's first 64 KiB (PNG, WebP, JPEG).
std::optional<std::pair<std::int64_t, std::int64_t>> ImageSize(const std::string& path);

std::vector<std::string> sortedKeys(const std::map<std::string, bool>& m);
std::vector<std::string> sortedKeysAny(const Item* m);
std::vector<std::string> sortedKeysInt(const std::map<std::string, std::vector<int>>& m);

// Go's %q-free workflow-command escapes: the message, and a file= value.
std::string escapeAnnotation(std::string_view message);
std::string escapeAnnotationProperty(std::string_view value);

// An item-supplied relative path under `folder`; nothing when it is
// absolute or climbs out with "..".
std::optional<std::string> inside(const std::string& folder, std::string_view relative);

// world-clock → WorldClock.
std::string pascal(std::string_view id);
// (surface, file) pairs of a widget manifest.
std::vector<std::pair<std::string, std::string>> widgetEntries(const Item& manifest, std::string_view id);

// Compact JSON, keys sorted, <>& escaped.
std::string jsonText(const Item& value);
std::optional<double> luminanceOf(std::string_view colour);
std::optional<double> contrastOf(std::string_view a, std::string_view b);
std::vector<std::string> validateSchema(const Item& value, const Item& node, const Item& root,
                                        const std::string& path);

bool localHost(std::string_view host);
bool scriptWrites(std::string_view ext, std::string_view content);
bool ownOptionsOnly(std::string_view content, std::string_view id);
// The lower-cased extension from the last "." after the last "/".
std::string extensionOf(std::string_view path);

// "#rrggbb" of a hue in degrees (any, taken modulo 360), saturation and
// lightness in 0..1.
std::string hsl(double hue, double s, double l);
// A JSON number, or a text that reads as a finite number; else `fallback`.
double number(const Item* value, double fallback);
std::string themeCard(const entry& e);
std::string nexilCard(const entry& e);

// An item's package: its files (the item's own records and preview left
// out) as a ustar archive with fixed times and owners, gzip level 9.
Result<std::string> pack(const entry& e);
// Why `out` may not become a catalogue folder: "/", `home`, `root` or a
// folder holding one of them, or an existing folder no build wrote.
Result<> refuseOutput(const std::string& out, const std::string& root, const std::string& home);
// The branch a submission against `base` targets: its last element, main
// or prerelease.
Result<std::string> submissionTarget(const std::string& base);
// A whole regular file (opened without blocking), up to 64 MiB.
std::optional<std::string> readWhole(const std::string& path);
// World-Clock_2 → worldclock2; world-clock → worldClock.
std::string laneKey(std::string_view text);
std::string lowerCamel(std::string_view id);
// The family's tokens a colour or a font size is taken from.
std::string tokensOf(const std::string& file, bool styled);
std::string typeTokensOf(const std::string& file, bool styled);
// What the families offer items to import, as one sentence.
std::string offeredList();
std::vector<std::string> sortedKeysStrings(const std::map<std::string, std::vector<std::string>>& m);
// The lines that say something: white space collapsed, no bare brackets,
// comments or imports.
std::vector<std::string> meaningful(std::string_view content, std::string_view ext);
// The distinct FNV-1a hashes of the four-line runs, in first-seen order.
std::vector<std::uint64_t> runsOf(const std::vector<std::string>& lines);

// The https address of the hub site's repository (a build setting).
std::string hubHome();

// The GitHub REST client statistics are read through.
struct GitHub {
  std::string Token;  // may be empty
  std::string API = "https://api.github.com";

  // One request of `method` to API + `path`, `request` (when given) as
  // its JSON body; a status below 300 decodes into `result` (when given).
  // The status comes back beside the error when there was an answer.
  Result<> Do(const std::string& method, const std::string& path, const Item* request, Item* result,
              int* status = nullptr) const;
  // The download count of each item's packages, summed over versions, from
  // the assets of the release tagged `packages` of `repo` (OWNER/NAME).
  Result<std::map<std::string, std::int64_t>> downloads(const std::string& repo) const;
};

// The token from GITHUB_TOKEN, GH_TOKEN or `gh auth token`, else none.
GitHub GitHubFromEnv();

// stats.json: the time of writing and each item's counts.
Result<> WriteStats(const std::string& path, const std::map<std::string, Stats>& stats);

// The hub's own upstream repository, OWNER/nexil-hub (the owner is a build
// setting): where `stats` reads download counts unless told otherwise.
std::string hubUpstream();

}  // namespace nexil::hub
