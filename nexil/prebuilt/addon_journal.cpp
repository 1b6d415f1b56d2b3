// The add-on's publication journal: its JSON form, the staged states every
// step compares against, and the recovery that finishes or undoes an
// attempt found on disk.
//
// Fault points (NEXIL_TEST_FAULT=<name>:<n>; the process kills itself with
// SIGKILL there, as if it had died at that moment):
//   addon_journal  in writeJournal, once journal-next is written and closed
//                  and before it is linked or renamed into place. In one
//                  installation call n = 1 is the first journal, 2 the
//                  started one and 3 the committed one.
//   addon_publish  in publishPending, once marker-next is linked and before
//                  it is renamed over the live marker. n = 1 is the
//                  installation's own publication; n = 2 the one a
//                  rollback in the same process makes first.
//   addon_restore  in a rollback of recoverPending, after each entry is
//                  restored (last entry first): n = k leaves k entries
//                  restored and the rest, and the marker, as they were.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>

#include "base/fault.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::prebuilt {

namespace {

using json = nlohmann::ordered_json;
using detail::sameKey;

constexpr std::string_view kJournalNext = "journal-next";
constexpr std::string_view kMarkerPending = "marker-pending";
constexpr std::string_view kMarkerNext = "marker-next";
constexpr std::string_view kGenerationPin = ".sha256";

std::string under(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// A test build may stop the process at `name` as a SIGKILL would.
void faultPoint(std::string_view name) {
  if (base::fault::point(name)) ::kill(::getpid(), SIGKILL);
}

json listOrNull(json array) { return array.empty() ? json(nullptr) : array; }

// ---- Reading the JSON form ----

Error badField(std::string_view type, std::string_view field, std::string_view want) {
  return Error("cannot read add-on recovery record: " + std::string(type) + "." + std::string(field) + " is not " +
               std::string(want));
}

// Builds the document like nlohmann's own reader, except that a key
// repeated within one object is kept, as another case of itself, instead
// of replacing the first: encoding/json decodes both, the second over the
// first, and the case-blind reader below then does the same.
class KeepRepeatedKeys {
 public:
  explicit KeepRepeatedKeys(json& root) : root_(root) {}
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool b) { return put(b) != nullptr; }
  bool number_integer(json::number_integer_t n) { return put(n) != nullptr; }
  bool number_unsigned(json::number_unsigned_t n) { return put(n) != nullptr; }
  bool number_float(json::number_float_t f, const json::string_t&) { return put(f) != nullptr; }
  bool string(json::string_t& s) { return put(s) != nullptr; }
  bool binary(json::binary_t& b) { return put(json::binary(b)) != nullptr; }
  bool start_object(std::size_t) {
    stack_.push_back(put(json::object()));
    return true;
  }
  bool key(json::string_t& k) {
    key_ = freeKey(*stack_.back(), k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(put(json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Members are only added to the innermost open container, so the
  // pointers to the outer ones stay valid.
  json* put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  static std::string freeKey(const json& object, const std::string& key) {
    if (!object.contains(key)) return key;
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < key.size() && letters.size() < 16; ++i) {
      if (std::isalpha(static_cast<unsigned char>(key[i]))) letters.push_back(i);
    }
    for (unsigned mask = 1; mask < (1u << letters.size()); ++mask) {
      std::string variant = key;
      for (std::size_t b = 0; b < letters.size(); ++b) {
        if (mask & (1u << b)) variant[letters[b]] = static_cast<char>(variant[letters[b]] ^ 0x20);
      }
      if (!object.contains(variant)) return variant;
    }
    // A key without letters names no field: the last value may replace.
    return key;
  }

  json& root_;
  std::vector<json*> stack_;
  std::string key_;
};

// detail::eachField, with the recovery record's own words for a member
// that is not an object.
template <class F>
std::expected<void, Error> eachField(const json& j, std::string_view type,
                                     std::initializer_list<std::string_view> fields, F each) {
  if (!j.is_object()) {
    return std::unexpected(Error("cannot read add-on recovery record: " + std::string(type) + " is not an object"));
  }
  return detail::eachField(j, type, fields, std::move(each));
}

std::expected<void, Error> readText(const json& v, std::string& out, std::string_view type, std::string_view f) {
  if (!v.is_string()) return std::unexpected(badField(type, f, "a string"));
  out = v.get<std::string>();
  return {};
}

// Decodes the object `v` into `out` as encoding/json does: over what
// `out` holds already, so that a second key for the same field (in another
// case) changes only the members it names.
template <class T, class Read>
std::expected<void, Error> mergeInto(const json& v, T& out, Read read) {
  json merged = toJson(out);
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      if (value.is_null()) continue;
      for (auto it = merged.begin(); it != merged.end();) {
        it = sameKey(it.key(), key) ? merged.erase(it) : std::next(it);
      }
      merged[key] = value;
    }
  } else {
    merged = v;
  }
  auto r = read(merged);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

std::expected<void, Error> readState(const json& v, entryState& out) {
  return mergeInto(v, out, entryStateFromJson);
}

std::expected<void, Error> readID(const json& v, directoryID& out) {
  return mergeInto(v, out, directoryIDFromJson);
}

std::expected<void, Error> readPublication(const json& v, publication& p) {
  constexpr std::string_view t = "publication";
  return eachField(v, t, {"Name", "Before", "Backup", "Staged", "Pending"},
                   [&](std::string_view f, const json& x) -> std::expected<void, Error> {
                     if (f == "Name") return readText(x, p.Name, t, f);
                     if (f == "Before") return readState(x, p.Before);
                     if (f == "Backup") return readState(x, p.Backup);
                     if (f == "Staged") return readState(x, p.Staged);
                     return readState(x, p.Pending);
                   });
}

std::expected<void, Error> readDirectory(const json& v, createdDirectory& d) {
  constexpr std::string_view t = "createdDirectory";
  return eachField(v, t, {"Name", "ID"}, [&](std::string_view f, const json& x) -> std::expected<void, Error> {
    if (f == "Name") return readText(x, d.Name, t, f);
    return readID(x, d.ID);
  });
}

// A list field: each element decoded over the one at its place in what
// the field held (a null element leaves it as it is), the list cut to
// the array's length.
template <class T, class Read>
std::expected<void, Error> readList(const json& v, std::vector<T>& out, std::string_view f, Read read) {
  if (!v.is_array()) return std::unexpected(badField("pending", f, "a list"));
  std::vector<T> items = out;
  items.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_null()) continue;
    if (auto r = read(v[i], items[i]); !r) return r;
  }
  out = std::move(items);
  return {};
}

// ---- Checks ----

// No empty, `.` or `..` element, no leading, trailing or doubled `/`.
bool cleanPath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool sameFile(const entryState& live, const entryState& recorded) {
  return recorded.present() && live.Device == recorded.Device && live.Inode == recorded.Inode;
}

// ---- Files ----

std::expected<void, Error> syncDirectory(int fd, std::string_view name) {
  if (::fsync(fd) != 0) return std::unexpected(systemError("fsync", name, errno));
  return {};
}

// The missing directories of `path` beneath `base` (which exists), each
// made with `perm`.
std::expected<void, Error> makeDirs(const payload::Root& root, std::string_view base, std::string_view path,
                                    mode_t perm) {
  std::string dir(base);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    dir += '/';
    dir += path.substr(start, slash - start);
    start = slash + 1;
    auto st = root.lstat(dir);
    if (st) {
      if (S_ISDIR(st->st_mode)) continue;
      return std::unexpected(systemError("mkdir", dir, ENOTDIR));
    }
    if (!st.error().missing()) return std::unexpected(st.error());
    if (auto m = root.mkdir(dir, perm); !m) return std::unexpected(m.error());
  }
  return {};
}

}  // namespace

// ---- The JSON form ----

json toJson(const publication& p) {
  json j = json::object();
  j["Name"] = p.Name;
  j["Before"] = toJson(p.Before);
  j["Backup"] = toJson(p.Backup);
  j["Staged"] = toJson(p.Staged);
  j["Pending"] = toJson(p.Pending);
  return j;
}

json toJson(const pending& p) {
  json entries = json::array();
  for (const publication& e : p.Entries) entries.push_back(toJson(e));
  json dirs = json::array();
  for (const createdDirectory& d : p.Directories) dirs.push_back(toJson(d));
  json j = json::object();
  j["Temp"] = p.Temp;
  j["Version"] = p.Version;
  j["ParentSHA"] = p.ParentSHA;
  j["AddonSHA"] = p.AddonSHA;
  j["Parent"] = toJson(p.Parent);
  j["Entries"] = listOrNull(std::move(entries));
  j["Marker"] = toJson(p.Marker);
  j["Directories"] = listOrNull(std::move(dirs));
  j["Started"] = p.Started;
  j["Committed"] = p.Committed;
  return j;
}

std::expected<pending, Error> decodePending(std::string_view bytes) {
  if (bytes.size() > kRecordLimit) return std::unexpected(Error("add-on recovery record is too large"));
  json doc;
  KeepRepeatedKeys reader(doc);
  if (gofmt::TooDeep(bytes) || !json::sax_parse(bytes, &reader)) return std::unexpected(Error("cannot read add-on recovery record: not JSON"));
  pending p;
  if (doc.is_null()) return p;
  constexpr std::string_view t = "pending";
  auto r = eachField(
      doc, t,
      {"Temp", "Version", "ParentSHA", "AddonSHA", "Parent", "Entries", "Marker", "Directories", "Started",
       "Committed"},
      [&](std::string_view f, const json& v) -> std::expected<void, Error> {
        if (f == "Temp") return readText(v, p.Temp, t, f);
        if (f == "Version") return readText(v, p.Version, t, f);
        if (f == "ParentSHA") return readText(v, p.ParentSHA, t, f);
        if (f == "AddonSHA") return readText(v, p.AddonSHA, t, f);
        if (f == "Parent") return readID(v, p.Parent);
        if (f == "Entries") return readList(v, p.Entries, f, readPublication);
        if (f == "Marker") return readPublication(v, p.Marker);
        if (f == "Directories") return readList(v, p.Directories, f, readDirectory);
        if (!v.is_boolean()) return std::unexpected(badField(t, f, "true or false"));
        (f == "Started" ? p.Started : p.Committed) = v.get<bool>();
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return p;
}

bool validPending(const pending& j) {
  if (!validComponent(j.Version) || !validComponent(j.Temp) || !j.Temp.starts_with(kAddonStagingPrefix)) {
    return false;
  }
  if (!matchesDigest(j.ParentSHA) || !matchesDigest(j.AddonSHA) || j.Parent.Inode == 0) return false;
  std::set<std::string_view> seen;
  for (const publication& e : j.Entries) {
    if (!cleanPath(e.Name) || !addonPath(e.Name, false) || !seen.insert(e.Name).second || !e.Staged.present()) {
      return false;
    }
  }
  for (const createdDirectory& d : j.Directories) {
    if (!cleanPath(d.Name) || !addonPath(d.Name, true) || d.ID.Inode == 0) return false;
  }
  if (j.Committed && !j.Started) return false;
  if (j.Started && (j.Marker.Name != kAddonMarker || !j.Marker.Staged.present() || !j.Marker.Pending.present())) {
    return false;
  }
  return true;
}

// ---- Writing the journal ----

std::expected<std::string, Error> writeJournal(const payload::Root& gen, const std::optional<std::string>& previous,
                                               const pending& j) {
  std::string bytes;
  try {
    bytes = gofmt::Marshal(toJson(j));
  } catch (const std::exception&) {
    bytes.clear();
  }
  if (bytes.empty() || bytes.size() > kRecordLimit) {
    return std::unexpected(Error("add-on recovery record is too large or invalid"));
  }

  const std::string next = under(j.Temp, kJournalNext);
  auto f = gen.open(next, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!f) return std::unexpected(f.error());
  // Gone on every way out: after a rename there is nothing left to remove,
  // after the first version's link only this second name.
  struct Cleanup {
    const payload::Root& gen;
    const std::string& name;
    ~Cleanup() { (void)gen.remove(name); }
  } cleanup{gen, next};

  Error closing;
  if (int e = base::write_all(f->fd(), bytes)) closing = join(closing, systemError("write", next, e));
  if (::fsync(f->fd()) != 0) closing = join(closing, systemError("fsync", next, errno));
  if (auto c = f->close(next); !c) closing = join(closing, c.error());
  if (!closing.text.empty()) return std::unexpected(closing);
  faultPoint("addon_journal");

  if (!previous) {
    // A link refuses an existing name: no attempt overwrites another's
    // journal.
    if (auto l = gen.link(next, kAddonJournal); !l) return std::unexpected(l.error());
    return bytes;
  }
  auto live = readRecord(gen, kAddonJournal, kRecordLimit);
  if (!live || *live != *previous) return std::unexpected(Error("add-on recovery record changed meanwhile"));
  if (auto r = gen.rename(next, kAddonJournal); !r) return std::unexpected(r.error());
  return bytes;
}

// ---- Publishing ----

std::expected<publication, Error> preparePublication(const Context& ctx, const payload::Root& gen,
                                                     std::string_view staging, std::string_view name) {
  publication p;
  p.Name = std::string(name);
  if (auto r = realParents(gen, name); !r) return std::unexpected(r.error());
  auto before = inspect(gen, name);
  if (!before) return std::unexpected(before.error());
  p.Before = *before;

  auto staged = inspect(gen, under(under(staging, "unpacked"), name));
  if (!staged || !staged->present()) {
    return std::unexpected(Error("prepared add-on file unavailable: " + std::string(name)));
  }
  p.Staged = *staged;

  if (p.Before.present()) {
    const std::string backup = under(under(staging, "backup"), name);
    std::string dirs = "backup";
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) dirs += "/" + std::string(name.substr(0, slash));
    if (auto m = makeDirs(gen, staging, dirs, 0700); !m) return std::unexpected(m.error());
    if (p.Before.Mode & mode::kSymlink) {
      if (auto s = gen.symlink(p.Before.Link, backup); !s) return std::unexpected(s.error());
    } else {
      auto st = gen.lstat(name);
      if (!st) return std::unexpected(st.error());
      if (auto c = cloneFileTo(ctx, gen, gen, name, backup, *st); !c) return std::unexpected(c.error());
    }
    auto b = inspect(gen, backup);
    if (!b) return std::unexpected(b.error());
    p.Backup = *b;
  }

  auto again = inspect(gen, name);
  if (!again || *again != p.Before) {
    return std::unexpected(Error("runtime file changed during preparation: " + std::string(name)));
  }
  return p;
}

std::expected<void, Error> publishPending(const payload::Root& gen, const pending& j) {
  const publication& m = j.Marker;
  auto live = inspect(gen, m.Name);
  if (!live) return std::unexpected(live.error());
  if (*live != m.Before && *live != m.Backup && *live != m.Staged && *live != m.Pending) {
    return std::unexpected(Error("add-on marker changed meanwhile; preserving it"));
  }
  const std::string markerPending = under(j.Temp, kMarkerPending);
  const std::string markerNext = under(j.Temp, kMarkerNext);
  auto prepared = inspect(gen, markerPending);
  if (!prepared || *prepared != m.Pending) return std::unexpected(Error("prepared add-on marker changed"));
  auto next = inspect(gen, markerNext);
  if (!next) return std::unexpected(next.error());
  if (next->present()) {
    if (*next != m.Pending) return std::unexpected(Error("unexpected staged add-on marker"));
    if (auto r = gen.remove(markerNext); !r) return std::unexpected(r.error());
  }
  // The rename consumes marker-next; marker-pending keeps the identity
  // for a later recovery.
  if (auto l = gen.link(markerPending, markerNext); !l) return std::unexpected(l.error());
  faultPoint("addon_publish");
  if (auto r = gen.rename(markerNext, m.Name); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, Error> restorePublication(const payload::Root& gen, std::string_view staging,
                                              const publication& p) {
  auto live = inspect(gen, p.Name);
  if (!live) return std::unexpected(live.error());
  if (*live == p.Before || (p.Backup.present() && *live == p.Backup)) return {};
  if (*live == p.Staged || (p.Pending.present() && *live == p.Pending)) {
    if (!p.Before.present()) {
      if (auto r = gen.remove(p.Name); !r) return std::unexpected(r.error());
      return {};
    }
    const std::string backup = under(under(staging, "backup"), p.Name);
    auto copy = inspect(gen, backup);
    if (!copy || *copy != p.Backup) return std::unexpected(Error("runtime recovery copy changed: " + p.Name));
    if (auto r = gen.rename(backup, p.Name); !r) return std::unexpected(r.error());
    return {};
  }
  return std::unexpected(Error("runtime file changed; preserving it and its recovery copy: " + p.Name));
}

bool readyAt(const payload::Root& gen, const pending& j) {
  return digestRecordIs(gen, kGenerationPin, j.ParentSHA) && digestRecordIs(gen, kAddonMarker, j.AddonSHA) &&
         filesPresent(gen, kWebEngine);
}

// ---- Recovery ----

std::expected<void, Error> recoverPending(const payload::Root& gen, const payload::File& genDir) {
  auto bytes = readRecord(gen, kAddonJournal, kRecordLimit);
  if (!bytes) {
    if (bytes.error().missing()) return {};
    return std::unexpected(bytes.error());
  }
  const Error invalid("invalid add-on recovery record; preserving it");
  struct stat self {};
  if (::fstat(genDir.fd(), &self) != 0) return std::unexpected(invalid);
  auto decoded = decodePending(*bytes);
  if (!decoded || !validPending(*decoded) || directoryIdentity(self) != decoded->Parent) {
    return std::unexpected(invalid);
  }
  const pending& j = *decoded;

  bool stagingPresent = false;
  if (auto st = gen.lstat(j.Temp); st && S_ISDIR(st->st_mode)) {
    stagingPresent = true;
  } else if (st || !st.error().missing()) {
    return std::unexpected(Error("add-on staging directory changed; preserving recovery files"));
  }

  if (j.Started && !j.Committed) {
    bool touched = false;
    for (std::size_t i = 0; i <= j.Entries.size(); ++i) {
      const publication& p = i < j.Entries.size() ? j.Entries[i] : j.Marker;
      auto live = inspect(gen, p.Name);
      if (!live) return std::unexpected(live.error());
      if (live->present() && (sameFile(*live, p.Staged) || sameFile(*live, p.Pending))) touched = true;
    }
    if (touched) {
      if (!stagingPresent) return std::unexpected(Error("add-on recovery copies are missing"));
      // The add-on reads as incomplete for as long as its files go back.
      if (auto r = publishPending(gen, j); !r) return r;
      Error failed;
      for (auto e = j.Entries.rbegin(); e != j.Entries.rend(); ++e) {
        if (auto r = restorePublication(gen, j.Temp, *e); !r) failed = join(failed, r.error());
        faultPoint("addon_restore");
      }
      if (!failed.text.empty()) return std::unexpected(failed);
      if (auto r = restorePublication(gen, j.Temp, j.Marker); !r) return r;
    }
  }

  if (!j.Committed) {
    for (auto d = j.Directories.rbegin(); d != j.Directories.rend(); ++d) {
      auto st = gen.lstat(d->Name);
      if (!st || !S_ISDIR(st->st_mode) || directoryIdentity(*st) != d->ID) continue;
      if (auto r = gen.remove(d->Name); !r && r.error().code != ENOTEMPTY && r.error().code != EEXIST) {
        return std::unexpected(r.error());
      }
    }
  }

  if (stagingPresent) {
    if (auto r = removeTree(gen, j.Temp); !r) return r;
  }
  if (auto r = gen.remove(kAddonJournal); !r) return std::unexpected(r.error());
  return syncDirectory(genDir.fd(), gen.path());
}

}  // namespace nexil::prebuilt
