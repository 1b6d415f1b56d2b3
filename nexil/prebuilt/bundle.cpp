/*
 * Installs the pinned base parts, each as a version directory (a generation) beneath
 * DataHome/nexil/<dest>, and hands chosen add-ons to InstallAddon. Fetch selects the parts, locks
 * that home, cleans up after interrupted runs and then takes the parts one by one. A part is
 * unpacked and checked in a stage directory and then renamed into place, or, when a package store
 * is set, just linked. A journal written before the rename lets recoverBundle tell after a kill
 * whether the swap took place. Digest and receipt files in a generation let bundleReady recognise
 * an intact one, which is then left alone.
 */
#include "nexil/prebuilt/bundle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>

#include <re2/re2.h>

#include "base/clock.h"
#include "base/fault.h"
#include "base/output.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/archive.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/links.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::prebuilt {

namespace {

using json = nlohmann::ordered_json;
using detail::eachField;
using detail::fieldError;
using detail::parseJSON;
using detail::readText;
using detail::trimSpace;

// 16 << 20 is 16777216 bytes. The messages in readConfig spell the limit out as 16 MiB, so the two
// must change together.
constexpr std::size_t kConfigLimit = 16 << 20;
// Shared by stage directories, which end in 24 hex digits, and journals, which end in a version
// and ".json". stageName repeats the prefix in its pattern, and recoverBundle demands it before it
// deletes anything.
constexpr std::string_view kStagePrefix = ".nexil-stage-";
constexpr std::chrono::hours kPrebuiltLockWait{1};
// Part of the hour above and not added to it: the first five seconds of waiting are silent.
constexpr std::chrono::seconds kPrebuiltLockNotice{5};
// How long a stage that no journal names must have been unchanged before removeStaleStages deletes
// it.
constexpr std::chrono::hours kStaleStage{1};
// Compiled on first use: nexil starts on every key binding.
const RE2& stageName() {
  // The end anchor and the hex class keep journals out: .nexil-stage-1.2.json does not match, so
  // it is not taken for a stage directory.
  static const RE2 re("^[.]nexil-stage-[0-9a-f]{24}$");
  return re;
}

// The base parts and the destination each may own; what a destination's
// generation must hold is linkExecutable's.
struct accepted {
  std::string_view name, dest;
};
// Both accel parts own the same destination. Selected drops the parts of other architectures
// first, and if two owners of one destination remain it reports an error.
constexpr accepted kBaseParts[] = {
    {"nexil-accel", "accel"},
    {"nexil-accel-aarch64", "accel"},
    {"nexil-files", "files"},
    {"velmo", "runtime"},
};

// A kill at this moment, for the tests that check what the next run makes
// of the leftovers; never in a build without the test hooks.
void dieAt(std::string_view point) {
  // SIGKILL cannot be caught, so no destructor or cleanup runs and the disk stays exactly as it
  // was at this point.
  if (base::fault::point(point)) ::raise(SIGKILL);
}

// The configuration file, opened without blocking so that a FIFO there
// cannot hang the caller, and read only as a bounded regular file.
std::expected<std::optional<std::string>, Error> readConfig(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file is not an error: Selected goes on with an empty configuration, in which no
    // add-on is switched on.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(systemError("open", path, errno));
  }
  payload::File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(systemError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("read " + path + ": not a regular file"));
  // Refuses a file that is already too large before any of it is read. A file of exactly 16 MiB
  // passes.
  if (st.st_size > static_cast<off_t>(kConfigLimit)) {
    return std::unexpected(Error("read " + path + ": larger than 16 MiB"));
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path, errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because the file may grow after fstat. At most one buffer of 64
    // KiB is read beyond the limit.
    if (bytes.size() > kConfigLimit) return std::unexpected(Error("read " + path + ": larger than 16 MiB"));
  }
  return bytes;
}

// Whether the configuration holds JSON true at the dotted path `when`.
bool switchedOn(const json& config, std::string_view when) {
  const json* cur = &config;
  std::size_t start = 0;
  for (;;) {
    // Takes one key per round. For "a.b" the first round moves cur to config["a"], and the second
    // finds no further dot, moves to ["b"] and stops.
    std::size_t dot = when.find('.', start);
    std::string key(when.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    // A path that runs into a number, a text or an array before its last key counts as switched
    // off and not as an error.
    if (!cur->is_object()) return false;
    auto it = cur->find(key);
    if (it == cur->end()) return false;
    cur = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Only the JSON value true counts; the text "true" and the number 1 do not.
  return cur->is_boolean() && cur->get<bool>();
}

// Splits at white space, a run of it counting as one break, so " a  b " gives a and b. The casts
// to unsigned char are needed because isspace is undefined for the negative values a plain char
// may have.
std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    // Blanks at the end of the text leave i and j both at its end; without this test they would
    // add an empty field.
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// A receipt path that names an entry beneath the generation and nothing
// else: relative, clean, no character a name could smuggle a second
// meaning in with.
bool localCleanPath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  // The length 4 is given because the set holds a NUL byte, at which a plain literal would end and
  // lose the two line break characters.
  if (p.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = p.find('/', start);
    std::string_view elem = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Every component is tested, not just the first: a//b fails on its empty second one and a/../b
    // on its "..".
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string pathJoin(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

// Creates a file that must not exist yet: O_EXCL makes an existing name an error instead of
// writing over it or through a link.
std::expected<void, Error> createFile(const payload::Root& root, std::string_view name, std::string_view bytes,
                                      mode_t perm) {
  auto f = root.open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, perm);
  if (!f) return std::unexpected(Error(f.error()));
  // The mode given to open is cut by the umask. With a umask of 077 a file asked for as 0644 would
  // come out as 0600, so the mode is set again here.
  if (::fchmod(f->fd(), perm) != 0) return std::unexpected(systemError("chmod", name, errno));
  if (int e = base::write_all(f->fd(), bytes); e != 0) return std::unexpected(systemError("write", name, e));
  // Closed by hand because some file systems report a failed write only at close.
  if (auto r = f->close(name); !r) return std::unexpected(Error(r.error()));
  return {};
}

// Flushes the directory itself, which is what makes a rename or a new name in it survive a power
// loss; `what` serves the error messages alone.
std::expected<void, Error> syncDir(const payload::Root& root, std::string_view what) {
  auto d = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(Error(d.error()));
  if (::fsync(d->fd()) != 0) return std::unexpected(systemError("sync", what, errno));
  if (auto r = d->close(what); !r) return std::unexpected(Error(r.error()));
  return {};
}

// Has three outcomes: a status, nullopt with `failure` untouched when the name is absent, and
// nullopt with `failure` set on any other error. Callers must pass an empty Error and look at it,
// or an unreadable entry would pass for an absent one. A link is reported as a link and not
// followed.
std::optional<struct stat> lstatOrAbsent(const payload::Root& root, std::string_view name, Error& failure) {
  auto st = root.lstat(name);
  if (st) return *st;
  if (st.error().code != ENOENT) failure = Error(st.error());
  return std::nullopt;
}

}  // namespace

// Name and destination must match in the same row: velmo with runtime is known, velmo with accel
// is not. The empty result is how callers recognise an unsupported pair.
std::string_view bundleExecutable(std::string_view name, std::string_view dest) {
  for (const auto& a : kBaseParts) {
    if (a.name == name && a.dest == dest) return linkExecutable(dest);
  }
  return {};
}

// Narrows the manifest down to what this machine should have. Parts for other architectures and
// add-ons that are switched off are passed over before their pins are checked, so a bad pin there
// does no harm; a bad pin on a chosen part fails the whole selection.
std::expected<std::vector<Selection>, Error> Selected(const Manifest& manifest, const Options& options) {
  std::vector<Selection> out;
  if (options.Disabled) return out;
  json config = json::object();
  if (!options.Config.empty()) {
    auto bytes = readConfig(options.Config);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes) {
      auto doc = parseJSON(**bytes);
      // Text that is not JSON, or not an object, leaves the configuration empty, so add-ons can
      // then come from Want alone. A file that exists but cannot be read is an error instead.
      if (doc && doc->is_object()) config = std::move(*doc);
    }
  }
  auto wanted = fields(options.Want);
  for (const auto& [name, part] : manifest.Parts) {
    // A part that names no architecture is taken as x86_64 and not as one for every machine.
    std::string_view arch = part.Arch.empty() ? std::string_view("x86_64") : std::string_view(part.Arch);
    if (arch != machineArch()) continue;
    Selection sel;
    // Copies the manifest's fields into the Part base of the selection; Name is set apart from
    // them because it is the key in Parts.
    static_cast<Part&>(sel) = part;
    sel.Name = name;
    if (!part.With.empty()) {
      bool on = std::find(wanted.begin(), wanted.end(), name) != wanted.end() || switchedOn(config, part.When);
      if (!on) continue;
      auto pair = manifest.addon(name);
      if (!pair) return std::unexpected(pair.error());
      // An add-on gets its version from the manifest's addon entry, which replaces whatever the
      // part itself carried.
      sel.Version = pair->second.Version;
    } else if (bundleExecutable(name, part.Dest).empty()) {
      return std::unexpected(Error("unsupported runtime part " + name));
    }
    // Destination and version become path components later on, so they are checked before any path
    // is built. "current" is refused as a version because that name belongs to the link to the
    // active generation.
    if (!validComponent(sel.Dest) || !validComponent(sel.Version) || sel.Version == "current" ||
        !validComponent(sel.File) || !matchesDigest(sel.Sha256)) {
      return std::unexpected(Error(name + " has no valid compatible release pin"));
    }
    out.push_back(std::move(sel));
  }
  // Base parts come first, then add-ons, each group by name: an add-on "aaa" still follows the
  // base part velmo. Fetch installs in this order.
  std::stable_sort(out.begin(), out.end(), [](const Selection& a, const Selection& b) {
    bool aAddon = !a.With.empty(), bAddon = !b.With.empty();
    if (aAddon != bAddon) return !aAddon;
    return a.Name < b.Name;
  });
  // Ownership is exclusive among base parts only; add-ons are passed over here and may share a
  // destination.
  std::vector<std::string> owned;
  for (const auto& s : out) {
    if (!s.With.empty()) continue;
    if (std::find(owned.begin(), owned.end(), s.Dest) != owned.end()) {
      return std::unexpected(Error("multiple runtime parts own " + s.Dest));
    }
    owned.push_back(s.Dest);
  }
  return out;
}

// The order matters: selecting needs no lock, but everything that changes the home happens with
// `lock` held, and leftovers of earlier runs are settled before new work starts. The first error
// ends the run, and parts already installed stay in place.
std::expected<void, Error> Fetch(const Context& ctx, const Options& options) {
  if (options.Disabled) return {};
  ReadResult pins = ReadManifest(options.Pins);
  if (!pins.status) return std::unexpected(pins.status.error());
  auto selection = Selected(pins.manifest, options);
  if (!selection) return std::unexpected(selection.error());
  auto home = openPrebuiltHome(options);
  if (!home) return std::unexpected(home.error());
  auto lock = lockPrebuiltHome(ctx, *home);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = recoverLinks(*home); !r) return r;
  if (auto r = removeStaleStages(*home); !r) return r;
  // Only InstallAddon gets the copy with Staging set; stageBundle works with the caller's options.
  Options staging = options;
  staging.Staging = true;
  for (const auto& sel : *selection) {
    // Each part may take a long download, so the manifest is compared with the bytes the selection
    // came from before the next part begins.
    if (auto r = samePins(options.Pins, pins.raw); !r) return r;
    if (sel.With.empty()) {
      if (auto r = stageBundle(ctx, pins.raw, *home, options, pins.manifest, sel); !r) return r;
      continue;
    }
    auto installed = InstallAddon(ctx, sel.Name, staging);
    if (installed) continue;
    // An error marked `packaged` means that the runtime package does not supply this add-on. It is
    // logged and the loop goes on; any other failure stops the run.
    if (!installed.error().packaged) return std::unexpected(installed.error());
    if (options.Log) {
      *options.Log << sel.Name << " is not supplied by this runtime package; enable its package option to use it\n"
                   << std::flush;
    }
  }
  // Catches a manifest that changed during the last part. The call then fails although the parts
  // are in place.
  return samePins(options.Pins, pins.raw);
}

std::expected<payload::Root, Error> openPrebuiltHome(const Options& options) {
  if (!options.Pins.starts_with("/") || !options.DataHome.starts_with("/")) {
    return std::unexpected(Error("prebuilt paths must be absolute"));
  }
  std::string home = options.DataHome + "/nexil";
  // Makes each missing parent in turn. For /d/nexil, i = 2 makes /d and i = 8, the full length,
  // makes /d/nexil. Starting at 1 steps over the leading slash, and a prefix that ends in a slash,
  // as /a//b gives, is skipped.
  for (std::size_t i = 1; i <= home.size(); ++i) {
    if (i != home.size() && home[i] != '/') continue;
    std::string prefix = home.substr(0, i);
    if (prefix.ends_with("/")) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(systemError("mkdir", prefix, errno));
    }
  }
  auto root = payload::Root::Open(home);
  if (!root) return std::unexpected(Error(root.error()));
  return std::move(*root);
}

std::expected<payload::File, Error> lockPrebuiltHome(const Context& ctx, const payload::Root& home) {
  // A stopped or wedged holder must not hang the setup script for ever;
  // a short wait is not worth a word, a long one is.
  Context bounded = ctx.withTimeout(kPrebuiltLockWait);
  auto quick = namedLock(bounded.withTimeout(kPrebuiltLockNotice), home, kPrebuiltLock);
  // Only running out the five seconds leads on to the second wait. Success, any other error, and
  // the end of the caller's context or of the whole hour are returned at once.
  if (quick || !quick.error().deadlineExceeded() || bounded.done()) return quick;
  std::string path = home.path() + "/" + std::string(kPrebuiltLock);
  base::err("another nexil holds " + path + "; waiting for it to finish\n");
  auto lock = namedLock(bounded, home, kPrebuiltLock);
  // The added text is for the case that the hour ran out here. If the caller's own context ended,
  // the plain error is returned, so that it is not blamed on the other holder.
  if (!lock && lock.error().deadlineExceeded() && !ctx.done()) {
    return std::unexpected(wrap("another nexil still holds " + path, lock.error()));
  }
  return lock;
}

// A generation is either a real directory in the home or an absolute link to a directory in a
// package store. `linked` reports which, and stageBundle passes it to bundleReady, so a linked one
// is not asked for a receipt.
std::expected<Generation, Error> openGeneration(const payload::Root& home, std::string_view dest,
                                                std::string_view version) {
  auto dst = home.lstat(dest);
  // The lstat keeps a destination that is itself a link from being followed; a missing destination
  // ends in the same error.
  if (!dst || !S_ISDIR(dst->st_mode)) {
    return std::unexpected(Error("preserving linked runtime destination: " + std::string(dest)));
  }
  std::string name = pathJoin(dest, version);
  auto st = home.lstat(name);
  if (!st) return std::unexpected(Error(st.error()));
  Generation g;
  if (!S_ISLNK(st->st_mode)) {
    auto r = home.openDir(name);
    if (!r) return std::unexpected(Error(r.error()));
    g.root = std::move(*r);
    return g;
  }
  auto target = home.readLink(name);
  // linkPackage writes absolute targets, so a relative one was not made by it and is refused.
  if (!target || !target->starts_with("/")) {
    return std::unexpected(Error("invalid package generation link: " + name));
  }
  // Opened by its own path and not through home, since the target may lie outside it.
  auto r = payload::Root::Open(*target);
  if (!r) return std::unexpected(Error(r.error()));
  g.root = std::move(*r);
  g.linked = true;
  return g;
}

// ---- Records ----

std::string encodeReceipt(const bundleReceipt& r) {
  // ordered_json writes the keys in the order they are added here, so the same receipt gives the
  // same bytes.
  json files = json::object();
  for (const auto& [path, f] : r.Files) {
    json e = json::object();
    e["Hash"] = f.Hash;
    e["Link"] = f.Link;
    e["Mode"] = f.Mode;
    files[path] = std::move(e);
  }
  json j = json::object();
  j["Schema"] = r.Schema;
  j["SHA256"] = r.SHA256;
  j["Files"] = std::move(files);
  return gofmt::Marshal(j) + "\n";
}

std::expected<bundleReceipt, Error> decodeReceipt(std::string_view bytes) {
  auto doc = parseJSON(bytes);
  if (!doc) return std::unexpected(doc.error());
  bundleReceipt r;
  // A receipt without a Schema field keeps this 0, which matchesBundle refuses because it demands
  // 1.
  r.Schema = 0;
  constexpr std::string_view t = "bundleReceipt";
  auto decoded = eachField(*doc, t, {"Schema", "SHA256", "Files"},
                           [&](std::string_view f, const json& v) -> std::expected<void, Error> {
                             if (f == "Schema") {
                               if (!v.is_number_integer()) return std::unexpected(fieldError(t, f, "an integer"));
                               r.Schema = v.get<std::int64_t>();
                               return {};
                             }
                             if (f == "SHA256") return readText(v, r.SHA256, t, f);
                             if (!v.is_object()) return std::unexpected(fieldError(t, f, "an object"));
                             for (const auto& [path, entry] : v.items()) {
                               bundleFile file;
                               if (entry.is_null()) {  // a zero entry, as Go reads it
                                 r.Files[path] = file;
                                 continue;
                               }
                               constexpr std::string_view ft = "bundleFile";
                               auto e = eachField(entry, ft, {"Hash", "Link", "Mode"},
                                                  [&](std::string_view g, const json& w) -> std::expected<void, Error> {
                                                    if (g == "Hash") return readText(w, file.Hash, ft, g);
                                                    if (g == "Link") return readText(w, file.Link, ft, g);
                                                    // A negative number or one above 4294967295 is
                                                    // refused; the cast below would otherwise turn
                                                    // 4294967296 into mode 0.
                                                    if (!w.is_number_unsigned() || w.get<std::uint64_t>() > UINT32_MAX) {
                                                      return std::unexpected(fieldError(ft, g, "a mode word"));
                                                    }
                                                    file.Mode = static_cast<std::uint32_t>(w.get<std::uint64_t>());
                                                    return {};
                                                  });
                               if (!e) return e;
                               r.Files[path] = std::move(file);
                             }
                             return {};
                           });
  if (!decoded) return std::unexpected(decoded.error());
  return r;
}

std::string encodeStaged(const stagedBundle& s) {
  json j = json::object();
  j["Version"] = s.Version;
  // Temp is the name of the stage directory, not a path. Before is all zero when there was no
  // generation to replace, and recoverBundle relies on that.
  j["Temp"] = s.Temp;
  j["Before"] = toJson(s.Before);
  j["Prepared"] = toJson(s.Prepared);
  return gofmt::Marshal(j);
}

std::expected<stagedBundle, Error> decodeStaged(std::string_view bytes) {
  auto doc = parseJSON(bytes);
  if (!doc) return std::unexpected(doc.error());
  stagedBundle s;
  constexpr std::string_view t = "stagedBundle";
  auto decoded = eachField(*doc, t, {"Version", "Temp", "Before", "Prepared"},
                           [&](std::string_view f, const json& v) -> std::expected<void, Error> {
                             if (f == "Version") return readText(v, s.Version, t, f);
                             if (f == "Temp") return readText(v, s.Temp, t, f);
                             // With the two texts handled above, the field is Before or Prepared,
                             // and both hold a directory identity.
                             auto id = directoryIDFromJson(v);
                             if (!id) return std::unexpected(id.error());
                             (f == "Before" ? s.Before : s.Prepared) = *id;
                             return {};
                           });
  if (!decoded) return std::unexpected(decoded.error());
  return s;
}

// ---- Verification ----

bool matchesBundle(const payload::Root& generation, std::int64_t schema, std::string_view digest,
                   const bundleFileMap& files) {
  // An empty map is refused because the loop below would otherwise accept any directory without
  // comparing a thing.
  if (schema != 1 || !matchesDigest(digest) || files.empty()) return false;
  for (const auto& [path, want] : files) {
    // The paths may come from a receipt on disk, so each is checked before it is looked up.
    if (!localCleanPath(path)) return false;
    auto got = inspect(generation, path);
    if (!got || !got->present()) return false;
    // Type, permissions, content and link text all have to agree, so a changed execute bit fails
    // as surely as changed bytes. The comparison goes from the map to the tree, since the record
    // files lie in the generation without being in the map.
    if (got->Mode != want.Mode || got->Hash != want.Hash || got->Link != want.Link) return false;
  }
  return true;
}

// Goes from cheap to costly: the digest record, then the executable, and only then a comparison of
// every file. skipReceipt stops before that last step and is used for generations that a package
// store supplies.
bool bundleReady(const payload::Root& generation, bool skipReceipt, const Selection& selection) {
  if (!digestRecordIs(generation, kBundleDigest, selection.Sha256)) return false;
  std::string_view exe = bundleExecutable(selection.Name, selection.Dest);
  if (exe.empty()) return false;
  // stat follows links, so the executable may be a link as long as it leads to a non-empty regular
  // file with some execute bit.
  auto st = generation.stat(exe);
  if (!st || !S_ISREG(st->st_mode) || st->st_size <= 0 || (st->st_mode & 0111) == 0) return false;
  if (skipReceipt) return true;
  auto bytes = readRecord(generation, kBundleReceipt, kReceiptLimit);
  if (!bytes) return false;
  auto receipt = decodeReceipt(*bytes);
  // A receipt written for another pin is refused here, even if the files still match it.
  if (!receipt || receipt->SHA256 != selection.Sha256) return false;
  return matchesBundle(generation, receipt->Schema, receipt->SHA256, receipt->Files);
}

namespace {

// Collects files and links beneath `dir`, with paths relative to the root. Directories are entered
// but not recorded, so an empty one leaves no trace in the receipt.
std::expected<void, Error> walkFiles(const payload::Root& root, const std::string& dir, bundleFileMap& out) {
  auto names = root.entries(dir.empty() ? "." : dir);
  if (!names) return std::unexpected(Error(names.error()));
  std::sort(names->begin(), names->end());
  for (const auto& n : *names) {
    std::string path = dir.empty() ? n : pathJoin(dir, n);
    auto st = root.lstat(path);
    if (!st) return std::unexpected(Error(st.error()));
    if (S_ISDIR(st->st_mode)) {
      if (auto r = walkFiles(root, path, out); !r) return r;
      continue;
    }
    // These names belong to prepareAndSwap, which creates them next. An archive that brings its
    // own could otherwise vouch for itself. The whole path is compared, so a file of that name in
    // another directory is ordinary content.
    if (path == kBundleDigest || path == kBundleReceipt) {
      return std::unexpected(Error("archive attempts to supply a verification record"));
    }
    auto s = inspect(root, path);
    if (!s) return std::unexpected(s.error());
    out[path] = bundleFile{s->Hash, s->Link, s->Mode};
  }
  return {};
}

}  // namespace

// Must run before the records are written, because walkFiles takes them for part of the archive
// and fails.
std::expected<bundleFileMap, Error> bundleFiles(const payload::Root& generation) {
  bundleFileMap out;
  if (auto r = walkFiles(generation, "", out); !r) return std::unexpected(r.error());
  return out;
}

// ---- Staging ----

std::expected<void, Error> recoverBundle(const payload::Root& dest, std::string_view journal) {
  // Settles an interrupted swap by comparing identities. Either the generation is already Prepared
  // and the stage holds Before or nothing, or the generation is still Before and the stage holds
  // Prepared. In both cases the stage and the journal are removed; the rename is not repeated, and
  // stageBundle prepares anew if it has to. In any other state both are left as they are and an
  // error is returned.
  auto bytes = readRecord(dest, journal, kSmallRecordLimit);
  if (!bytes && bytes.error().code == ENOENT) return {};
  Error invalid("invalid staged bundle journal; preserving " + std::string(journal));
  if (!bytes) return std::unexpected(invalid);
  auto j = decodeStaged(*bytes);
  // Temp is about to be deleted with all its content, so it must be one component with the stage
  // prefix. An all-zero Prepared is refused because an absent generation also has the zero
  // identity below, and a swap that was not made would look finished.
  if (!j || !validComponent(j->Version) || j->Version == "current" || !j->Temp.starts_with(kStagePrefix) ||
      j->Temp.find('/') != std::string::npos || j->Prepared == directoryID{}) {
    return std::unexpected(invalid);
  }
  std::string unpacked = pathJoin(j->Temp, "unpacked");
  Error genFailure;
  auto gen = lstatOrAbsent(dest, j->Version, genFailure);
  directoryID genID = gen ? directoryIdentity(*gen) : directoryID{};
  Error stageFailure;
  auto stage = lstatOrAbsent(dest, unpacked, stageFailure);
  directoryID stageID = stage ? directoryIdentity(*stage) : directoryID{};
  if (genID == j->Prepared) {
    if (!stage && stageFailure.code != 0) return std::unexpected(stageFailure);
    // After an exchange the stage holds the old generation. After a rename onto a free name it
    // holds nothing, and an `unpacked` found there does not match the zero Before and is refused.
    if (stage && stageID != j->Before) return std::unexpected(Error("previous generation changed during recovery"));
  } else {
    // A zero Before asks for a name that is really absent. Looking at genFailure keeps a failed
    // lstat from passing for absence.
    bool before = j->Before == directoryID{} ? (!gen && genFailure.code == 0) : genID == j->Before;
    if (!before) {
      return std::unexpected(Error("runtime generation changed during recovery; preserving " + std::string(journal)));
    }
    if (!stage || stageID != j->Prepared) return std::unexpected(Error("prepared generation changed during recovery"));
  }
  // The journal outlives the stage. After a kill between the two removals of a finished swap, the
  // next run finds the generation equal to Prepared and no `unpacked`, which the checks above
  // accept.
  if (auto r = removeTree(dest, j->Temp); !r) return r;
  dieAt("bundle-cleanup");
  if (auto r = dest.remove(journal); !r && r.error().code != ENOENT) return std::unexpected(Error(r.error()));
  return {};
}

namespace {

// The snapshot that one stageBundle call works against. It holds references and a view, so it must
// not outlive that call. destStatus and genStatus are what guard compares with the disk later, and
// an empty genStatus means that the version did not exist.
struct stageState {
  const payload::Root& home;
  const payload::Root& dest;
  const Options& options;
  std::string_view rawPins;
  std::string D, V;
  struct stat destStatus {};
  std::optional<struct stat> genStatus;
};

// Right before anything is published: the pins, the destination and the
// generation entry are still what this stage was prepared against.
std::expected<void, Error> guard(const stageState& s) {
  if (auto r = samePins(s.options.Pins, s.rawPins); !r) return r;
  // Looked up by its full path, because s.dest stays attached to the directory opened at the start
  // and would not notice another one put in its place. Device and inode number together tell the
  // two apart.
  std::string destPath = s.home.path() + "/" + s.D;
  struct stat now {};
  if (::lstat(destPath.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_dev != s.destStatus.st_dev ||
      now.st_ino != s.destStatus.st_ino) {
    return std::unexpected(Error("runtime destination changed while preparing"));
  }
  Error failure;
  auto gen = lstatOrAbsent(s.dest, s.V, failure);
  // A generation that appeared, vanished or was replaced since the snapshot ends the run here,
  // before anything is written over it.
  if (failure.code != 0 || !identity(s.genStatus, gen)) {
    return std::unexpected(Error("runtime generation changed while preparing"));
  }
  return {};
}

// Publishes a store package as a link instead of downloading. Store /store, destination accel and
// version 1.2 give the target /store/accel/1.2, which is checked before the link is made.
std::expected<void, Error> linkPackage(const stageState& s, const Selection& sel) {
  if (!s.options.Store.starts_with("/")) return std::unexpected(Error("package store must be absolute"));
  std::string target = s.options.Store + "/" + s.D + "/" + s.V;
  {
    auto pkg = payload::Root::Open(target);
    if (!pkg) return std::unexpected(Error(pkg.error()));
    if (!bundleReady(*pkg, true, sel)) {
      return std::unexpected(Error("package has no verified " + sel.Name + " " + s.V));
    }
  }
  if (s.genStatus) {
    // Only a link may be replaced by a link; a real directory of that version stays untouched.
    if (!S_ISLNK(s.genStatus->st_mode)) return std::unexpected(Error("preserving non-package generation " + s.V));
    auto have = s.dest.readLink(s.V);
    if (have && *have == target) return {};
  }
  // The link is made under a temporary name and renamed over the old one, so the version name
  // leads to either the old or the new target at any moment and is at no time missing.
  auto tmp = nonceName("nexil-store");
  if (!tmp) return std::unexpected(tmp.error());
  if (auto r = s.dest.symlink(target, *tmp); !r) return std::unexpected(Error(r.error()));
  // The lambda gathers both outcomes so that the temporary link is removed on each path. After a
  // successful rename that name is gone, and the failed removal is ignored.
  auto published = [&]() -> std::expected<void, Error> {
    if (auto r = guard(s); !r) return r;
    if (auto r = s.dest.rename(*tmp, s.V); !r) return std::unexpected(Error(r.error()));
    return {};
  }();
  (void)s.dest.remove(*tmp);
  return published;
}

// What happens in the stage before the journal makes recovery its owner.
// Sets `journalled` once the stage journal is on disk.
std::expected<void, Error> prepareAndSwap(const Context& ctx, const stageState& s, const Manifest& manifest,
                                          const Selection& sel, const std::string& S, bool& journalled) {
  // Everything up to the journal touches the stage directory alone, apart from the branch that
  // just rewrites lost records. An early return therefore leaves `journalled` false, and
  // stageBundle deletes the stage.
  auto url = s.options.addonURL(ctx, sel.Name, manifest, sel, sel);
  if (!url) return std::unexpected(url.error());
  if (s.options.Log) *s.options.Log << "Preparing " << sel.Name << " " << s.V << "\n" << std::flush;
  if (auto r = download(ctx, s.dest, *url, pathJoin(S, "archive"), sel.Sha256); !r) return r;
  std::string unpacked = pathJoin(S, "unpacked");
  if (auto r = s.dest.mkdir(unpacked, 0755); !r) return std::unexpected(Error(r.error()));
  auto U = s.dest.openDir(unpacked);
  if (!U) return std::unexpected(Error(U.error()));
  std::string destPath = s.home.path() + "/" + s.D;
  // Strip 1 drops the archive's root directory, so an archive with several roots or a file at the
  // top is refused.
  if (auto r = extractArchive(ctx, destPath + "/" + S + "/archive", *U, 1); !r) return std::unexpected(r.error());
  // Listed before the two records are created, so the receipt does not list itself or the digest
  // file.
  auto files = bundleFiles(*U);
  if (!files) return std::unexpected(files.error());
  std::string receipt = encodeReceipt({1, sel.Sha256, *files});
  if (auto r = createFile(*U, kBundleReceipt, receipt, 0644); !r) return r;
  if (auto r = createFile(*U, kBundleDigest, sel.Sha256 + "\n", 0644); !r) return r;
  // Runs the same full check a later run will make, which also catches an archive without the
  // expected executable.
  if (!bundleReady(*U, false, sel)) return std::unexpected(Error("incomplete " + sel.Name + " archive"));
  if (auto r = syncPrepared(s.dest, unpacked); !r) return r;

  if (s.genStatus) {
    bool matches = false;
    {
      auto gen = s.dest.openDir(s.V);
      if (!gen) return std::unexpected(Error(gen.error()));
      // Compares the existing generation with the files just unpacked, not with its own receipt,
      // which may be the very thing that is damaged.
      matches = matchesBundle(*gen, 1, sel.Sha256, *files);
    }
    if (matches) {
      // Only the records were lost or damaged: rewriting them keeps the
      // generation's identity, and with it a `current` that names it.
      if (auto r = guard(s); !r) return r;
      std::string gen = destPath + "/" + s.V;
      if (auto r = writeRecord(gen + "/" + std::string(kBundleReceipt), receipt, 0644); !r) return r;
      // Returns with `journalled` still false: the generation stays in place and the freshly
      // unpacked copy is thrown away with its stage.
      return writeRecord(gen + "/" + std::string(kBundleDigest), sel.Sha256 + "\n", 0644);
    }
    auto active = s.dest.readLink("current");
    // The link may hold the bare version or the full path, and either form names this generation.
    // An active one is not swapped out, since its files may be in use.
    if (active && (*active == s.V || *active == destPath + "/" + s.V)) {
      return std::unexpected(Error("active " + sel.Name + " " + s.V +
                                   " is damaged; preserve the running generation and restore a snapshot or stage "
                                   "a different version"));
    }
  }
  if (auto r = guard(s); !r) return r;

  auto prepared = s.dest.lstat(unpacked);
  if (!prepared) return std::unexpected(Error(prepared.error()));
  // A rename does not change a directory's identity, and that is what makes the journal work:
  // after the exchange the version name carries Prepared and the stage carries Before, so
  // recoverBundle can tell the two sides apart.
  stagedBundle j{s.V, S, s.genStatus ? directoryIdentity(*s.genStatus) : directoryID{}, directoryIdentity(*prepared)};
  // Named after the version, as ".nexil-stage-1.2.json" for 1.2, so that stageBundle finds it
  // again without knowing the random name of the stage.
  std::string journal = std::string(kStagePrefix) + s.V + ".json";
  if (auto r = writeRecord(destPath + "/" + journal, encodeStaged(j), 0600); !r) return r;
  // From here on stageBundle must leave the stage alone, even on an error, because recoverBundle
  // needs it to judge the state of the swap.
  journalled = true;
  dieAt("bundle-journal");

  // The exchange swaps both names in one step, so the version is at no time missing and the old
  // generation lands in the stage. NOREPLACE fails if something took the free name after guard
  // looked.
  if (auto r = s.dest.rename(unpacked, s.V, s.genStatus ? RENAME_EXCHANGE : RENAME_NOREPLACE); !r) {
    return std::unexpected(Error(r.error()));
  }
  dieAt("bundle-rename");
  // The rename must be on disk before the old generation and the journal are deleted, or a crash
  // could lose both the swap and the means to recover from it.
  if (auto r = syncDir(s.dest, destPath); !r) return r;
  // The normal end takes the same path as recovery after a kill: it checks both identities, then
  // removes the stage and the journal.
  return recoverBundle(s.dest, journal);
}

}  // namespace

// Deletes stages left by runs that ended before their journal was written. Stages named by a
// journal are kept for recoverBundle, which stageBundle calls for its version.
std::expected<void, Error> removeStaleStages(const payload::Root& home) {
  const auto cutoff = base::clock::now() - kStaleStage;
  for (std::string_view d : {"accel", "files", "runtime"}) {
    auto st = home.lstat(d);
    // A destination that does not exist yet, or is a link, is skipped and does not count as an
    // error.
    if (!st || !S_ISDIR(st->st_mode)) continue;
    auto dest = home.openDir(d);
    if (!dest) return std::unexpected(Error(dest.error()));
    auto names = dest->entries(".");
    if (!names) return std::unexpected(Error(names.error()));
    std::vector<std::string> named, stages;
    bool unknown = false;
    for (const auto& n : *names) {
      if (n.starts_with(kStagePrefix) && n.ends_with(".json")) {
        // A journal that cannot be read may name any stage: leave them all.
        auto bytes = readRecord(*dest, n, kSmallRecordLimit);
        auto j = bytes ? decodeStaged(*bytes) : std::unexpected(bytes.error());
        if (j) named.push_back(j->Temp);
        else unknown = true;
      } else if (RE2::FullMatch(n, stageName())) {
        stages.push_back(n);
      }
    }
    if (unknown) continue;
    for (const auto& n : stages) {
      if (std::find(named.begin(), named.end(), n) != named.end()) continue;
      auto s = dest->lstat(n);
      // Something else under a stage's name is left alone; only directories are removed.
      if (!s || !S_ISDIR(s->st_mode)) continue;
      auto changed = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(s->st_ctim.tv_sec) + std::chrono::nanoseconds(s->st_ctim.tv_nsec)));
      // The change time cannot be set back by a program as the modification time can. At 12:00 a
      // stage last changed at 10:59 is removed and one changed at 11:01 is kept.
      if (changed > cutoff) continue;
      if (auto r = removeTree(*dest, n); !r) return std::unexpected(wrap("remove stale stage " + std::string(d) + "/" + n, r.error()));
    }
  }
  return {};
}

// Brings one base part to its pinned version. An intact generation ends the call early, a set
// Store leads to linkPackage, and only a missing or damaged generation is downloaded. The caller
// must hold the home lock, since two runs at once would meet on the same journal name.
std::expected<void, Error> stageBundle(const Context& ctx, std::string_view rawPins, const payload::Root& home,
                                       const Options& options, const Manifest& manifest, const Selection& selection) {
  const std::string& D = selection.Dest;
  const std::string& V = selection.Version;
  if (auto r = home.mkdir(D, 0755); !r && r.error().code != EEXIST) return std::unexpected(Error(r.error()));
  auto destStatus = home.lstat(D);
  if (!destStatus || !S_ISDIR(destStatus->st_mode)) {
    return std::unexpected(Error("preserving linked runtime destination: " + D));
  }
  auto dest = home.openDir(D);
  if (!dest) return std::unexpected(Error(dest.error()));
  // Comes before any new stage, because a journal's name holds only the version and a new one
  // would take the place of the old before its swap was settled.
  if (auto r = recoverBundle(*dest, std::string(kStagePrefix) + V + ".json"); !r) return r;

  stageState s{home, *dest, options, rawPins, D, V, *destStatus, std::nullopt};
  Error failure;
  // Taken after the recovery, as it is the state that guard holds the disk to right up to the
  // rename.
  s.genStatus = lstatOrAbsent(*dest, V, failure);
  if (failure.code != 0) return std::unexpected(failure);

  if (!options.Store.empty()) return linkPackage(s, selection);

  if (s.genStatus) {
    auto gen = openGeneration(home, D, V);
    if (!gen) return std::unexpected(gen.error());
    if (bundleReady(gen->root, gen->linked, selection)) return {};
    // Reached when the generation is not ready. A link leads into a package store, and its content
    // is the package's to repair.
    if (!S_ISDIR(s.genStatus->st_mode)) {
      return std::unexpected(Error("runtime package must repair " + selection.Name + "; preserving its generation"));
    }
    // A damaged directory may be replaced only if it still holds a well-formed digest record, the
    // sign that it was installed and not put there by someone else. The digest need not be the
    // pinned one.
    auto digest = readRecord(*dest, pathJoin(V, kBundleDigest), kSmallRecordLimit);
    if (!digest || !matchesDigest(trimSpace(*digest))) {
      return std::unexpected(Error("preserving unowned runtime generation " + V));
    }
  }

  auto S = nonceName("nexil-stage");
  if (!S) return std::unexpected(S.error());
  // The stage is private to its owner while it fills. The directory `unpacked` inside it gets
  // 0755, since that one becomes the generation.
  if (auto r = dest->mkdir(*S, 0700); !r) return std::unexpected(Error(r.error()));
  bool journalled = false;
  auto result = prepareAndSwap(ctx, s, manifest, selection, *S, journalled);
  // Without a journal no recovery will come for the stage, so it is removed here on success and
  // failure alike.
  if (!journalled) {
    if (auto r = removeTree(*dest, *S); !r) {
      // A failed removal turns success into an error, and after an earlier error both are reported
      // together, so the first cause is not lost.
      result = result ? std::expected<void, Error>(std::unexpected(r.error()))
                      : std::expected<void, Error>(std::unexpected(prebuilt::join(result.error(), r.error())));
    }
  }
  return result;
}

}  // namespace nexil::prebuilt
