/*
 * Finds a hub repository on disk and supplies what its checks read from it: item folders, JSON
 * settings, git output, image sizes, pulls and reviewed items. FindRepo climbs to the root and
 * returns the Repo the other methods work on. Problems pass through record, which collects them in
 * Errors and Warnings until Report writes them, so a check can carry on after a failure. Git runs
 * go through runGit, which turns every kind of failure into one empty result. The list of files
 * git would hang on and the list of ignored files are worked out once per Repo and kept, so later
 * changes on disk do not show in them.
 */
#include "nexil/hub/repo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>

#include <re2/re2.h>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

#ifndef NEXIL_HUB_ACCOUNT
// Must be a string literal, quotes included, when the build sets it: hubUpstream joins it to the
// repository name by placing the two literals side by side.
#define NEXIL_HUB_ACCOUNT "nexil"
#endif

namespace nexil::hub {

namespace {

// The absolute form of `dir`, cleaned, as filepath.Abs gives it.
std::string absolute(const std::string& dir) {
  if (dir.starts_with('/')) return base::clean_path(dir);
  char cwd[PATH_MAX];
  // Without a working directory the path stays relative, only cleaned; FindRepo then climbs no
  // further than that text allows.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return base::clean_path(dir);
  return base::clean_path(base::join_path(cwd, dir));
}

// filepath.Rel on cleaned texts; none where it gives an error.
std::optional<std::string> relative(std::string_view base, std::string_view targ) {
  // Equal texts must leave here: in the loop below both sides would run out together and keep
  // comparing empty elements without end.
  if (targ == base) return ".";
  if (base == ".") base = "";
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return std::nullopt;
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Compares one path element per turn. b0 and t0 mark the start of the first element not yet
  // matched, bi and ti its end. Base "/r" and target "/r/x/y" match on "" and "r", then "" differs
  // from "x", which leaves b0 at the end of base and t0 at "x/y".
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.substr(t0, ti - t0) != base.substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // An unmatched ".." in base names a directory the text alone cannot tell, so there is no way to
  // write the path back down from it.
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  // Part of base is left over, so the result climbs once for its first element and once more for
  // each slash in the rest. Base "/r/a/b" and target "/r/c" leave "a/b" and "c", giving "../../c".
  if (b0 != bl) {
    std::string out = "..";
    for (char c : base.substr(b0)) {
      if (c == '/') out += "/..";
    }
    if (t0 != tl) out += "/" + std::string(targ.substr(t0));
    return out;
  }
  return std::string(targ.substr(t0));
}

}  // namespace

void Repo::Report(base::proc::Writer& err) const {
  std::string out;
  for (const std::string& w : Warnings) out += "warning  " + w + "\n";
  for (const std::string& e : Errors) out += "error    " + e + "\n";
  err.write(out);
}

std::string Repo::rel(const std::string& path) const {
  auto r = relative(base::clean_path(Root), base::clean_path(path));
  // A result that climbs is worth less in a report than the full path, so the path comes back as
  // it was given.
  if (!r || r->starts_with("..")) return path;
  return *r;
}

Result<Repo> FindRepo(const std::string& start) {
  const std::string abs = absolute(start);
  for (std::string dir = abs;;) {
    struct stat st {};
    if (::lstat(base::join_path(dir, "schema/hub.schema.json").c_str(), &st) == 0) return Repo{.Root = dir};
    std::string parent = base::dir_name(dir);
    // A directory that is its own parent, as "/" is, ends the climb.
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::unexpected(fail(2, "not inside a hub repo (no schema/hub.schema.json above %s)", abs));
}

namespace {

nlohmann::ordered_json list(const std::vector<std::string>& texts) {
  if (texts.empty()) return nullptr;
  return texts;
}

}  // namespace

// ordered_json writes members in the order they were first assigned, so moving a line here changes
// the output.
nlohmann::ordered_json Card::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = ID;
  out["kind"] = Kind;
  out["permissions"] = list(Permissions);
  out["commands"] = list(Commands);
  out["hosts"] = list(Hosts);
  out["paths"] = list(Paths);
  out["files"] = Files;
  out["lines"] = Lines;
  out["slop"] = Slop;
  out["slopWhy"] = list(SlopWhy);
  out["reviewed"] = Reviewed;
  out["version"] = Version;
  out["errors"] = list(Errors);
  out["warnings"] = list(Warnings);
  return out;
}

nlohmann::ordered_json toJSON(const std::vector<Card>& cards) {
  if (cards.empty()) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Card& card : cards) out.push_back(card.toJSON());
  return out;
}

std::string hubUpstream() { return NEXIL_HUB_ACCOUNT "/nexil-hub"; }

}  // namespace nexil::hub

// ---------------------------------------------------------------------------
// Recording, loading, listing.

namespace nexil::hub {

namespace {

constexpr std::chrono::milliseconds kGitLimit{120000};

// The result is a view into `s` and lives no longer than the text behind it. Text of white space
// alone returns early, since there is no first or last character to measure between.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The text after nlohmann's "[json.exception…] " tag.
std::string parseErrorText(std::string_view bytes) {
  // Parses the bytes a second time only to obtain the wording of the error. nlohmann may accept
  // what decodeDocument refused; the fixed text at the end serves that case.
  try {
    auto parsed = nlohmann::json::parse(bytes);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    return what;
  }
  return "invalid character in the document";
}

// readdir promises no order, so the names are sorted by byte value to keep walks and reports the
// same from run to run. A directory that cannot be opened looks the same as an empty one.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Works in one pass over the input, so the "%" of an escape it has just written is not escaped
// again: "50%" and a line feed become "50%25%0A".
std::string escapeAnnotation(std::string_view message) {
  std::string out;
  for (char c : message) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// The message escapes must come first. Were ":" turned into "%3A" before them, its "%" would be
// escaped in turn and give "%253A". As it stands, "a:b,c%" becomes "a%3Ab%2Cc%25".
std::string escapeAnnotationProperty(std::string_view value) {
  std::string out;
  for (char c : escapeAnnotation(value)) {
    if (c == ':') {
      out += "%3A";
    } else if (c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
}

// The problem is stored before the annotation is considered, so Report shows it wherever the run
// takes place. An error "missing" on blocked.json at the root is annotated as "::error
// file=blocked.json::missing".
void Repo::record(bool error, const std::string& path, const std::string& message) {
  const std::string where = rel(path);
  // An item names its own files, and some messages carry what it wrote:
  // a line feed there must not start a report line of its own.
  (error ? Errors : Warnings).push_back(gofmt::Shown(where) + ": " + gofmt::Shown(message));
  const char* actions = std::getenv("GITHUB_ACTIONS");
  if (actions == nullptr || std::string_view(actions) != "true") return;
  base::proc::Writer& w = out != nullptr ? *out : base::proc::Stdout();
  w.write(std::string(error ? "::error file=" : "::warning file=") + escapeAnnotationProperty(where) +
          "::" + escapeAnnotation(message) + "\n");
}

// Each way to fail records its own message, so a caller that gets nothing need not report again.
// Whatever made the read fail, the message is "missing". Valid JSON that is not an object, such as
// a list, is refused too, so callers can look up members at once.
std::optional<Item> Repo::loadJSON(const std::string& path) {
  auto bytes = base::read_file(path, detail::bounded(detail::kSettingsCap));
  if (!bytes) {
    errorf(path, "missing");
    return std::nullopt;
  }
  auto doc = decodeDocument(*bytes);
  if (!doc) {
    errorf(path, "not valid JSON (%v)", parseErrorText(*bytes));
    return std::nullopt;
  }
  if (!doc->is_object()) {
    errorf(path, "must be a JSON object");
    return std::nullopt;
  }
  return doc;
}

std::vector<std::string> Repo::itemDirs() const {
  std::vector<std::string> out;
  for (const Kind& kind : Kinds()) {
    const std::string dir = base::join_path(Root, kind.Dir);
    for (const std::string& name : sortedEntries(dir)) {
      if (name.starts_with('.')) continue;
      const std::string path = base::join_path(dir, name);
      struct stat st {};
      // lstat does not follow links, so a link to a directory is not taken for an item. A kind
      // whose folder is absent simply adds nothing.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
    }
  }
  return out;
}

// Judges by the name of the parent folder alone and does not look at the disk: "/repo/D/clock"
// gives the kind whose Dir is "D", whether or not the folder exists.
std::optional<Kind> kindOfDir(const std::string& folder) {
  const std::string parent = base::base_name(base::dir_name(base::clean_path(folder)));
  for (const Kind& kind : Kinds()) {
    if (kind.Dir == parent) return kind;
  }
  return std::nullopt;
}

void walkTree(const std::string& folder, const std::function<bool(const std::string&, const struct stat&)>& visit) {
  // An explicit stack: an item's tree is outside input. Children are
  // pushed in reverse name order, so they come off in name order and a
  // folder's whole tree comes before its later siblings.
  std::vector<std::string> stack;
  auto pushChildren = [&](const std::string& relDir) {
    std::vector<std::string> names = sortedEntries(relDir.empty() ? folder : base::join_path(folder, relDir));
    for (auto it = names.rbegin(); it != names.rend(); ++it) stack.push_back(relDir.empty() ? *it : relDir + "/" + *it);
  };
  pushChildren("");
  while (!stack.empty()) {
    // The path is moved out before the pop and before pushChildren, which grows the same vector; a
    // reference into the stack would not survive either. With entries a and b, where a holds x,
    // the visits run a, a/x, b.
    std::string relPath = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // An entry that vanished after its folder was listed is passed over.
    if (::lstat(base::join_path(folder, relPath).c_str(), &st) != 0) continue;
    // `visit` sees each entry, and its answer counts only for directories. As lstat reports a link
    // as a link, linked directories are not entered and a link back up the tree cannot cause a
    // loop.
    if (visit(relPath, st) && S_ISDIR(st.st_mode)) pushChildren(relPath);
  }
}

std::vector<std::string> filesOf(const std::string& folder) {
  std::vector<std::string> out;
  // For a directory the returned value decides whether the walk enters it; for anything else it
  // has no effect. Links are not regular files under lstat, so they are left out.
  walkTree(folder, [&](const std::string& relPath, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return base::base_name(relPath) != ".git";
    if (S_ISREG(st.st_mode)) out.push_back(base::join_path(folder, relPath));
    return false;
  });
  return out;
}

}  // namespace nexil::hub

namespace nexil::hub {

namespace {

struct GitRun {
  // Stays false, with `out` empty, for every failure alike: git not found, not started, timed out
  // or ended with an error.
  bool ok = false;
  std::string out;
};

GitRun runGit(const std::string& root, const std::vector<std::string>& args) {
  auto path = base::proc::LookPath("git", base::proc::PathVar());
  if (!path) return {};
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {"git", "-C", root};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Git gets no input to read, so it cannot sit waiting for an answer; its error text is dropped,
  // and only the exit code tells success.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kGitLimit;
  spec.session = true;
  spec.die_with_parent = true;
  auto r = base::proc::Run(spec);
  // Output of a failed run is thrown away, even when some had arrived. A command that answers
  // through a nonzero code, as `git diff --quiet` does, cannot be told from a failure here.
  if (!r.started || r.timed_out || !r.exited || r.code != 0) return {};
  return {true, std::move(r.out)};
}

// Finds a member the way Go's JSON decoder does: the exact name first, then the first one equal
// when letter case is ignored. With both "ITEMS" and "items" present, "items" wins; with "Items"
// alone, that one is used. The pointer leads into `obj`, which must outlive it.
const Item* member(const Item& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  auto fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  for (const auto& [k, v] : obj.items()) {
    if (fold(k, name)) return &v;
  }
  return nullptr;
}

std::string typeName(const Item& v) {
  switch (v.type()) {
    case Item::value_t::boolean: return "bool";
    case Item::value_t::string: return "string";
    case Item::value_t::array: return "array";
    case Item::value_t::object: return "object";
    case Item::value_t::null: return "null";
    // nlohmann stores signed, unsigned and floating numbers as separate types; they all end up
    // here.
    default: return "number";
  }
}

// blocked.json's `items` as Go decodes them into pulls: a member of the
// wrong type is an error of the whole document.
std::expected<std::vector<Pull>, std::string> decodePulls(const Item& doc) {
  std::vector<Pull> out;
  auto wrong = [](const Item& v, std::string_view field, std::string_view want) {
    return std::unexpected("json: cannot unmarshal " + typeName(v) + " into Go struct field " + std::string(field) +
                           " of type " + std::string(want));
  };
  if (!doc.is_object()) {
    // As in Go, null leaves a value at its zero state and is no error: a null document or list
    // gives no pulls, and a null member leaves its field empty.
    if (doc.is_null()) return out;
    return std::unexpected("json: cannot unmarshal " + typeName(doc) + " into Go value of type struct");
  }
  const Item* items = member(doc, "items");
  if (items == nullptr || items->is_null()) return out;
  if (!items->is_array()) return wrong(*items, ".items", "[]hub.Pull");
  for (const Item& e : *items) {
    Pull p;
    // A null element becomes a pull with an empty id, which pulls() then records as a problem and
    // drops.
    if (e.is_null()) {
      out.push_back(p);
      continue;
    }
    if (!e.is_object()) return wrong(e, ".items", "hub.Pull");
    if (const Item* id = member(e, "id"); id != nullptr && !id->is_null()) {
      if (!id->is_string()) return wrong(*id, ".items.id", "string");
      p.id = id->get<std::string>();
    }
    if (const Item* reason = member(e, "reason"); reason != nullptr && !reason->is_null()) {
      if (!reason->is_string()) return wrong(*reason, ".items.reason", "string");
      p.reason = reason->get<std::string>();
    }
    if (const Item* versions = member(e, "versions"); versions != nullptr && !versions->is_null()) {
      if (!versions->is_array()) return wrong(*versions, ".items.versions", "[]string");
      for (const Item& v : *versions) {
        if (v.is_null()) {
          p.versions.emplace_back();
          continue;
        }
        if (!v.is_string()) return wrong(v, ".items.versions", "string");
        p.versions.push_back(v.get<std::string>());
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

namespace {

// The git commands here that look at the work tree and so read its
// ignore and attribute files.
bool readsWorkTree(const std::vector<std::string>& args) {
  // The subcommand is expected as the first argument; an option placed before it would hide it
  // from this test. {"ls-files", "--others"} counts, while plain {"ls-files"} lists the index and
  // does not.
  if (args.empty()) return false;
  if (args[0] == "diff" || args[0] == "status") return true;
  return args[0] == "ls-files" && std::find(args.begin(), args.end(), "--others") != args.end();
}

}  // namespace

const std::vector<std::string>& Repo::gitBlockers() const {
  // A set but empty list means the tree was walked and nothing was found, so the walk is not
  // repeated for a tree without blockers.
  if (blockers) return *blockers;
  blockers.emplace();
  walkTree(Root, [&](const std::string& relPath, const struct stat& st) {
    const std::string name = base::base_name(relPath);
    if (S_ISDIR(st.st_mode)) return name != ".git";
    if ((name == ".gitignore" || name == ".gitattributes") && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      blockers->push_back(base::join_path(Root, relPath));
    return false;
  });
  return *blockers;
}

// Each call records the blockers anew, so calling it twice reports them twice; the walk behind it
// still happens once.
bool Repo::gitReadable() {
  for (const std::string& path : gitBlockers()) errorf(path, "only plain files are accepted");
  return gitBlockers().empty();
}

// An empty text may mean a failure, a command held back because of a blocker, or a run that
// printed nothing. A caller that must tell the blockers apart asks gitReadable first.
std::string Repo::git(const std::vector<std::string>& args) const {
  if (readsWorkTree(args) && !gitBlockers().empty()) return {};
  GitRun r = runGit(Root, args);
  return r.ok ? std::string(trimmed(r.out)) : std::string();
}

std::optional<std::string> readPrefix(const std::string& path, std::size_t limit) {
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The type is
  // then checked on the open descriptor, so it describes the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Room for what the file holds now (and one byte to see its end), grown
  // only if it grows: the limit is a bound, not a size to allocate and
  // zero for every small file a check reads.
  std::string buf(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1), '\0');
  std::size_t n = 0;
  while (n < limit) {
    // Reached only when the file grew after fstat. A 100 byte file starts with 101 bytes of room;
    // if those fill up, the next size is 101 * 2 + 4096 = 4298, or the limit if that is less. The
    // buffer is larger than n afterwards, so read is never asked for zero bytes.
    if (n == buf.size()) buf.resize(std::min<std::size_t>(limit, buf.size() * 2 + 4096));
    ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of the file does, and the bytes read up to then
    // are returned.
    if (got <= 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  buf.resize(n);
  return buf;
}

std::optional<std::pair<std::int64_t, std::int64_t>> ImageSize(const std::string& path) {
  auto head = readPrefix(path, 65536);
  if (!head) return std::nullopt;
  const std::string& buf = *head;
  const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
  const std::size_t n = buf.size();
  // These helpers do not check bounds, so each format below tests n before it uses them. Working
  // in 64 bits keeps a four-byte value with its top bit set from turning negative.
  auto be16 = [&](std::size_t i) { return std::int64_t{b[i]} << 8 | b[i + 1]; };
  auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
  auto le16 = [&](std::size_t i) { return std::int64_t{b[i]} | std::int64_t{b[i + 1]} << 8; };
  auto le24 = [&](std::size_t i) { return le16(i) | std::int64_t{b[i + 2]} << 16; };
  auto le32 = [&](std::size_t i) { return le24(i) | std::int64_t{b[i + 3]} << 24; };
  if (n >= 24 && buf.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return std::pair{be32(16), be32(20)};
  if (n >= 30 && buf.compare(0, 4, "RIFF") == 0 && buf.compare(8, 4, "WEBP") == 0) {
    const std::string_view tag(buf.data() + 12, 4);
    // In the lossy form the low 14 bits of each field are the size and the top two a scaling hint,
    // which the mask removes.
    if (tag == "VP8 ") return std::pair{le16(26) & 0x3FFF, le16(28) & 0x3FFF};
    if (tag == "VP8L") {
      // The lossless form packs width less one and height less one into 14 bits each, right after
      // a signature byte. Stored values 99 and 49 mean 100 by 50.
      const std::int64_t bits = le32(21);
      return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (tag == "VP8X") return std::pair{1 + le24(24), 1 + le24(27)};
    return std::nullopt;
  }
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t pos = 2;
    // Walks the JPEG segments until a frame header. The margin of nine keeps the read at pos + 8
    // within the buffer, and every turn moves forward, so damaged data cannot hold the loop.
    while (pos + 9 < n) {
      if (b[pos] != 0xFF) {
        ++pos;
        continue;
      }
      const unsigned char marker = b[pos + 1];
      // The codes C0 to CF are frame headers except C4, C8 and CC, whose segments do not hold a
      // size. In a frame header the height comes before the width, hence 7 before 5 in the pair.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return std::pair{be16(pos + 7), be16(pos + 5)};
      }
      // A segment's length counts its own two bytes but not the two of the marker: a length of 16
      // puts the next marker 18 bytes on.
      pos += 2 + static_cast<std::size_t>(be16(pos + 2));
    }
  }
  return std::nullopt;
}

std::vector<Pull> Repo::pulls() {
  const std::string path = base::join_path(Root, "blocked.json");
  auto bytes = base::read_file(path, detail::bounded(detail::kSettingsCap));
  // The file is optional: when it cannot be read there are no pulls and nothing is recorded.
  if (!bytes) return {};
  auto doc = decodeDocument(*bytes);
  if (!doc) {
    errorf(path, "not JSON: %v", parseErrorText(*bytes));
    return {};
  }
  auto decoded = decodePulls(*doc);
  if (!decoded) {
    errorf(path, "not JSON: %v", decoded.error());
    return {};
  }
  std::vector<Pull> out;
  // Unlike a member of the wrong type, which rejects the whole document, a pull with unsound
  // contents is recorded and dropped by itself. An empty version list passes, as it stands for all
  // versions.
  for (Pull& p : *decoded) {
    bool ok = !p.id.empty() && p.id.find_first_of("/\\ ") == std::string::npos && !trimmed(p.reason).empty();
    for (const std::string& v : p.versions) ok = ok && re2::RE2::FullMatch(v, tables().version);
    if (!ok) {
      errorf(path, "each pull is {\"id\", \"versions\" (none: all), \"reason\" people read}");
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

const std::set<std::string>& Repo::ignored() {
  if (ignoredRead) return ignoredFiles;
  // Set before git is asked, so a failure is remembered as well and git is not started again on
  // the next call.
  ignoredRead = true;
  // Nothing counts as ignored when git cannot be asked, as when it fails:
  // the audit reports the file that is no plain file.
  if (!gitBlockers().empty()) return ignoredFiles;
  // Goes to runGit directly, since the trimming in git() could cut a leading space off the first
  // name. With -z the names come unquoted and each ends in a NUL, so spaces and line feeds in them
  // survive.
  GitRun r = runGit(Root, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard"});
  if (!r.ok) return ignoredFiles;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    std::string_view name = rest.substr(0, nul);
    if (!name.empty()) ignoredFiles.emplace(name);
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return ignoredFiles;
}

std::set<std::string> Repo::reviewed() const {
  std::set<std::string> out;
  auto bytes = base::read_file(base::join_path(Root, "reviewed.json"), detail::bounded(detail::kSettingsCap));
  if (!bytes) return out;
  auto doc = decodeDocument(*bytes);
  if (!doc || !doc->is_object()) return out;
  const Item* items = member(*doc, "items");
  if (items == nullptr || !items->is_array()) return out;
  for (const Item& v : *items) {
    // One entry that is not a text voids the whole list, so a malformed file makes nothing count
    // as reviewed. This method records no problem.
    if (!v.is_string()) return {};
    out.insert(v.get<std::string>());
  }
  return out;
}

std::vector<std::string> sortedKeys(const std::map<std::string, bool>& m) {
  std::vector<std::string> out;
  // std::map already iterates in key order, so no sort is needed.
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Takes a null pointer or a value that is not an object as having no keys, so the result of a
// failed lookup can be passed straight in.
std::vector<std::string> sortedKeysAny(const Item* m) {
  std::vector<std::string> out;
  if (m == nullptr || !m->is_object()) return out;
  for (const auto& [k, v] : m->items()) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sortedKeysInt(const std::map<std::string, std::vector<int>>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Judges the text alone, element by element, and touches no file. Any ".." element is refused,
// even in "a/../b", which would stay inside, while names that merely contain dots, such as "a..b",
// pass.
std::optional<std::string> inside(const std::string& folder, std::string_view relative) {
  if (relative.starts_with('/')) return std::nullopt;
  std::string_view rest = relative;
  while (true) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return base::join_path(folder, relative);
}

// Cutting at the last slash first keeps a dot in a folder name out of it: "dir.d/file" has no
// extension. "a.tar.GZ" gives ".gz", and ".gitignore" counts as an extension in full.
std::string extensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace nexil::hub
