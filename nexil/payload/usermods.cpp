/*
 * Finds what a user changed or added in an installed runtime, copies it into dated backups, and
 * lists and restores such backups. UserChangesCommand maps its arguments to these operations; the
 * path lists it prints for "modified" and "added" are in the form "preserve" takes back. A backup
 * is assembled in a hidden, locked directory, gets its metadata last and only then its final name,
 * so a directory with a backup's name is a finished one. Files are reached through Root handles,
 * and each copy, in both directions, goes through preserveRegularFile.
 */
#include "nexil/payload/usermods.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fault.h"
#include "base/hooks.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/maintenance.h"
#include "nexil/payload/manifest.h"
#include "nexil/payload/modifications.h"
#include "nexil/payload/internal/child.h"
#include "nexil/payload/policy.h"
#include "nexil/payload/temporaries.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

namespace detail {
// Called by preserveRegularFile with the source path after the copy is closed and before the
// source is looked at again, so a test can change the file in just that window. Empty unless set,
// and compiled in only with kTestHooks.
std::function<void(std::string_view)> afterPreserveCopy;
}  // namespace detail

namespace {

constexpr std::string_view kWord = "user-modifications: ";
constexpr std::string_view kAdditionsDir = "_additions";
constexpr std::string_view kMetadataName = "metadata.json";
constexpr std::string_view kLegacyCopy = "legacy-runtime";
// sweepTemporaries removes unlocked entries by this prefix, so nothing lasting in the backup
// directory may begin with it. backupName refuses such a name, which keeps pruning away from
// backups still being built.
constexpr std::string_view kTemporaryPrefix = ".user-mods-";
constexpr std::size_t kMetadataLimit = 1 << 20;

using Paths = std::vector<std::string>;

Error fail(std::string text) { return Error{std::move(text), 0}; }

// An empty `dir` stands for the top of a handle and adds no slash: "" and "a" give "a", "/" and
// "a" give "/a", "x" and "a" give "x/a".
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// The parent of a slash path inside a handle; empty at the top.
std::string_view parentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The pieces are views into `text`, which must outlive them. A final newline adds no empty piece,
// but an empty line in between does: "a\n\nb\n" gives "a", "" and "b", so callers skip the empty
// ones themselves.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Syncs the directory itself, which is what makes names created or renamed in it last through a
// crash; syncing the files alone does not cover their names.
std::expected<void, Error> flushDir(const Root& root, std::string_view dir) {
  auto f = root.open(dir, O_RDONLY | O_DIRECTORY);
  if (!f) return std::unexpected(f.error());
  Error failed;
  if (::fsync(f->fd()) != 0) failed = systemError("sync", dir, errno);
  if (auto closed = f->close(dir); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  return {};
}

// Every missing directory of `dir` inside the handle, each with `mode`.
std::expected<void, Error> mkdirAll(const Root& root, std::string_view dir, mode_t mode) {
  if (dir.empty()) return {};
  if (auto st = root.stat(dir); st) {
    if (S_ISDIR(st->st_mode)) return {};
    return std::unexpected(systemError("mkdir", dir, ENOTDIR));
  } else if (!st.error().missing()) {
    return std::unexpected(st.error());
  }
  // Parents come first, and the recursion ends because parentOf yields an empty path at the top.
  // For "a/b/c" with only "a" present it makes "a/b" and then "a/b/c".
  if (auto above = mkdirAll(root, parentOf(dir), mode); !above) return above;
  if (auto made = root.mkdir(dir, mode); !made) {
    // Another process may have made the directory since the look above, which is as good as making
    // it here.
    if (made.error().code != EEXIST) return made;
  }
  return {};
}

// The same for an absolute path outside any handle.
std::expected<void, Error> mkdirAllPath(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", path, ENOTDIR));
  }
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = mkdirAllPath(path.substr(0, slash), mode); !made) return made;
  }
  // A failure is forgiven when a real directory stands there afterwards. That covers another
  // process making it first and also a trailing slash: for "/x/y/" the recursion has already made
  // "/x/y", so this call fails with EEXIST. errno is saved first because lstat may overwrite it.
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", path, e));
  }
  return {};
}

std::expected<std::string, Error> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(systemError("lstat", path, errno));
  return std::string(resolved);
}

// `name` in the handle and everything below it, links removed as links.
std::expected<void, Error> removeAll(const Root& root, std::string_view name) {
  auto st = root.lstat(name);
  if (!st) {
    if (st.error().missing()) return {};
    return std::unexpected(st.error());
  }
  if (S_ISDIR(st->st_mode)) {
    auto names = root.entries(name);
    if (!names) return std::unexpected(names.error());
    // One entry that cannot be removed does not stop its siblings; the errors are gathered, and
    // the directory is then left standing because it cannot be empty. Something that vanishes
    // meanwhile counts as removed, here and at the top.
    Error failed;
    for (const std::string& n : *names) {
      if (auto gone = removeAll(root, join(name, n)); !gone) failed = join(failed, gone.error());
    }
    if (!failed.text.empty()) return std::unexpected(failed);
  }
  auto gone = root.remove(name);
  if (!gone && !gone.error().missing()) return gone;
  return {};
}

// The walk of the additions search and of a backup: depth-first in byte
// order of names, links not followed. `visit` sees every entry below the
// top and says whether a directory is to be entered.
using Visit = std::function<std::expected<bool, Error>(const std::string& path, const struct stat& st)>;

// Each level reads through its own handle with bare names, while `dir` only builds the path that
// `visit` and the messages see. A handle stays open for every level being walked, so the depth is
// bounded by the descriptors the process may hold.
std::expected<void, Error> walk(const Context& ctx, const Root& at, const std::string& dir, const Visit& visit) {
  auto names = at.entries(".");
  if (!names) return std::unexpected(names.error());
  // Sorting is per directory, not over whole paths: "a" with all below it comes before "a.txt",
  // although "a.txt" sorts before "a/b" as text.
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    if (auto stop = ctx.err(); !stop) return stop;
    std::string path = join(dir, n);
    auto st = at.lstat(n);
    // The handle's error knows only the bare name, so it is rebuilt with the full path. One with
    // code 0 has no system error to rebuild from and passes as it is.
    if (!st) return std::unexpected(st.error().code == 0 ? st.error() : systemError("lstat", path, st.error().code));
    auto enter = visit(path, *st);
    if (!enter) return std::unexpected(enter.error());
    // A true answer for anything but a directory has no effect, so a visitor may return true
    // without looking at the type.
    if (!*enter || !S_ISDIR(st->st_mode)) continue;
    auto below = at.openDir(n);
    if (!below) return std::unexpected(systemError("open", path, below.error().code));
    if (auto walked = walk(ctx, *below, path, visit); !walked) return walked;
  }
  return {};
}

// The local time of `t` as RFC 3339 with seconds and offset ("Z" at UTC),
// and as the backup's directory name with its nanoseconds.
struct Stamp {
  std::string rfc3339;
  std::string name;
};

Stamp stampOf(base::clock::time_point t) {
  auto since = t.time_since_epoch();
  // floor keeps the remainder from going negative for times before 1970: 1.5 s before the epoch
  // becomes -2 s and 500000000 ns, where truncation would give -1 s and a negative count that
  // breaks the name.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  std::time_t whole = static_cast<std::time_t>(secs.count());
  std::tm local{};
  ::localtime_r(&whole, &local);
  char text[64];
  Stamp s{gofmt::RFC3339(whole), {}};
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  s.name = text;
  // The fixed nine digits make every name 25 characters long, as backupName expects, and let names
  // of the same second sort by time: 42 ns is written "-000000042".
  std::snprintf(text, sizeof text, "-%09ld", nanos);
  s.name += text;
  return s;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and few of them, since nothing guards against overflow; dateTime checks the
// digits first and passes at most four.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// YYYYMMDD-HHMMSS naming a real date and time.
bool dateTime(std::string_view s) {
  if (s.size() != 15 || s[8] != '-' || !digits(s.substr(0, 8)) || !digits(s.substr(9))) return false;
  int year = number(s.substr(0, 4)), month = number(s.substr(4, 2)), day = number(s.substr(6, 2));
  int hour = number(s.substr(9, 2)), minute = number(s.substr(11, 2)), second = number(s.substr(13, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Years divisible by 100 are leap only when 400 divides them too. "20240229-120000" passes with
  // last = 29, while "20230229-120000" fails with last = 28.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last && hour < 24 && minute < 60 && second < 60;
}

// Accepts two forms, the bare date and time of 15 characters and the one stampOf makes, with "-"
// and nine digits after it: 15 + 1 + 9 = 25.
bool backupName(std::string_view name) {
  if (name.size() == 15) return dateTime(name);
  return name.size() == 25 && dateTime(name.substr(0, 15)) && name[15] == '-' && digits(name.substr(16));
}

// Whether `name` in the backup directory is a backup that pruning may
// count: a directory of a backup's name whose metadata.json is a small
// regular file with a creation time.
bool validBackup(const Root& dir, const std::string& name) {
  if (!backupName(name)) return false;
  auto st = dir.lstat(name);
  if (!st || !S_ISDIR(st->st_mode)) return false;
  const std::string metadata = join(name, kMetadataName);
  auto meta = dir.lstat(metadata);
  if (!meta || !S_ISREG(meta->st_mode) || static_cast<std::uint64_t>(meta->st_size) > kMetadataLimit) return false;
  // The limit is given again because the file may have grown since lstat. Any failure in this
  // function means "not a backup", so pruning neither counts nor removes the directory.
  auto bytes = dir.readFile(metadata, kMetadataLimit);
  if (!bytes) return false;
  auto record = decodeUserChangesMetadata(*bytes);
  return record && !record->preserved_at.empty();
}

// Keeps the newest `retention` backups by name and removes the rest. With retention 2 and the
// backups D, C, B and A from new to old, the loop starts at index 2 and removes B and A. Errors
// are dropped because the new backup is already in place and old ones left over do it no harm.
void prune(const Root& dir, const std::string& made, int retention) {
  auto names = dir.entries(".");
  if (!names) return;
  std::vector<std::string> backups;
  for (const std::string& n : *names) {
    if (validBackup(dir, n)) backups.push_back(n);
  }
  std::sort(backups.begin(), backups.end(), std::greater<>());
  for (size_t i = static_cast<size_t>(retention); i < backups.size(); ++i) {
    // If the clock was set back, the backup just made sorts below older ones and could fall past
    // the limit. It is kept all the same, so one more than `retention` may remain.
    if (backups[i] != made) (void)removeAll(dir, backups[i]);
  }
}

// mkdir fails on a name that exists, so success means the directory is this run's own. A taken
// name draws another number, up to 100 times; any other error ends the attempts at once. The
// caller must hold orderLock, or a sweep could remove the directory before holdTemporary locks it.
std::expected<std::string, Error> temporaryBackup(const Root& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      return std::unexpected(systemError("getrandom", "4 bytes", errno));
    }
    std::string name = std::string(kTemporaryPrefix) + std::to_string(r);
    auto made = dir.mkdir(name, 0700);
    if (made) return name;
    if (made.error().code != EEXIST) return std::unexpected(made.error());
  }
  return std::unexpected(systemError("mkdir", join(dir.path(), std::string(kTemporaryPrefix) + "*"), EEXIST));
}

// The backup directory itself, locked while a temporary backup is made
// and locked or the leftovers are swept: 10 s at most.
std::expected<File, Error> orderLock(const Context& ctx, const Root& dir) {
  auto f = dir.open(".", O_RDONLY | O_DIRECTORY);
  if (!f) return std::unexpected(f.error());
  // A steady clock keeps the 10 s from stretching or shrinking when the system time is set.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The lock belongs to the open descriptor, so it lasts as long as the returned File. The call
    // does not block; polling every 50 ms is what lets the context and the deadline end the wait.
    if (::flock(f->fd(), LOCK_EX | LOCK_NB) == 0) return std::move(*f);
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(systemError("flock", dir.path(), errno));
    if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(Error{"context deadline exceeded", ETIMEDOUT});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Removes the temporary backup however preserving ends.
struct TemporaryBackup {
  const Root& dir;
  std::string name;
  // Once the backup has been renamed this name is gone, and removeAll takes a missing entry as
  // success, so the finished backup is not touched. `dir` is only a reference and must outlive
  // this object.
  ~TemporaryBackup() { (void)removeAll(dir, name); }
};

std::expected<void, Error> writeMetadata(const Root& backup, const UserChangesMetadata& m) {
  const std::string name(kMetadataName);
  auto f = backup.open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!f) return std::unexpected(f.error());
  // A failed step does not skip the later ones: the file is still closed, and every error goes
  // into the one message. The close result counts too, since some file systems report a failed
  // write only there.
  Error failed;
  if (int e = base::write_all(f->fd(), encodeUserChangesMetadata(m))) failed = systemError("write", name, e);
  if (::fchmod(f->fd(), 0600) != 0) failed = join(failed, systemError("chmod", name, errno));
  if (::fsync(f->fd()) != 0) failed = join(failed, systemError("sync", name, errno));
  if (auto closed = f->close(name); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  return {};
}

// Copies the runtime with rsync into `dest`, which rsync creates itself. The context is asked only
// before the start; a running copy is not interrupted by it, but ends with this process through
// die_with_parent.
std::expected<void, Error> copyLegacy(const Context& ctx, const std::string& runtime, const std::string& dest) {
  if (auto stop = ctx.err(); !stop) return stop;
  auto rsync = internal::program("rsync");
  if (!rsync) return std::unexpected(fail(rsync.error()));
  base::proc::Spec spec;
  spec.path = *rsync;
  // The slash after the source makes rsync copy what is in the directory and not the directory
  // itself, and "--" keeps a path from being read as an option.
  spec.argv = {"rsync",   "-a", "--exclude=.git/", "--exclude=.vl-manifest", "--exclude=.nexil-manifest",
               "--", runtime + "/", dest + "/"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(fail(internal::childFailure(spec, r)));
  return {};
}

// Copies each path of a newline-separated list into the backup and counts it in `m`. `seen` is
// shared between the calls for modified and added files, so a path in both lists is refused, as is
// one listed twice. The first failure ends the list; what was copied until then goes when the
// caller drops the temporary backup.
std::expected<void, Error> saveList(const Context& ctx, const Root& runtime, const Root& backup,
                                    std::string_view list, bool added, std::set<std::string, std::less<>>& seen,
                                    UserChangesMetadata& m) {
  for (std::string_view line : lines(list)) {
    if (line.empty()) continue;
    if (auto stop = ctx.err(); !stop) return stop;
    const std::string path(line);
    // The metadata file and the additions directory have fixed places in a backup, so a user file
    // of that name would be mistaken for them when the backup is read back.
    if (!relative(path) || path == kMetadataName || path == kAdditionsDir ||
        path.starts_with(std::string(kAdditionsDir) + "/") || seen.contains(path)) {
      return std::unexpected(fail("invalid or duplicate user modification: " + gofmt::Quote(path)));
    }
    seen.insert(path);
    // An added "modules/x.qml" is stored as "_additions/modules/x.qml", a modified one under its
    // own path. SavedUserChanges tells the two apart by that prefix alone.
    const std::string dest = added ? join(kAdditionsDir, path) : path;
    if (auto saved = preserveRegularFile(runtime, backup, path, dest); !saved) return saved;
    ++(added ? m.additions_count : m.modified_count);
  }
  return {};
}

}  // namespace

std::expected<std::string, Error> userManifest(const std::string& runtime, const std::string& manifest) {
  const Error wrong = fail("expected installed manifest");
  std::string name = base::base_name(manifest);
  if (name != kManifestName && name != kLegacyManifestName) return std::unexpected(wrong);
  // The manifest has to lie directly in the runtime. Only the runtime's side is cleaned, so the
  // manifest path must already be in its cleaned form. The bare name is returned because the
  // manifest is then read through the runtime's handle.
  if (runtime.empty() || base::clean_path(runtime + "/" + name) != manifest) return std::unexpected(wrong);
  return name;
}

std::string encodeUserChangesMetadata(const UserChangesMetadata& m) {
  // The ordered object writes keys in the order they are set here. The first three are left out
  // when empty or false; the others are written even then, and validBackup later refuses an empty
  // preserved_at.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!m.source_dir.empty()) j["source_dir"] = m.source_dir;
  if (!m.label.empty()) j["label"] = m.label;
  if (m.full_runtime_copy) j["full_runtime_copy"] = true;
  j["preserved_at"] = m.preserved_at;
  j["from_commit"] = m.from_commit;
  j["modified_count"] = m.modified_count;
  j["additions_count"] = m.additions_count;
  return gofmt::MarshalIndent(j, "", "  ") + "\n";
}

std::expected<UserChangesMetadata, Error> decodeUserChangesMetadata(std::string_view json) {
  const Error invalid = fail("invalid preserved-changes metadata");
  nlohmann::json j;
  try {
    j = gofmt::Parse<nlohmann::json>(json);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(invalid);
  }
  if (!j.is_object()) return std::unexpected(invalid);
  UserChangesMetadata m;
  std::map<std::string, std::string*> texts = {{"source_dir", &m.source_dir},
                                               {"label", &m.label},
                                               {"preserved_at", &m.preserved_at},
                                               {"from_commit", &m.from_commit}};
  std::map<std::string, std::int64_t*> counts = {{"modified_count", &m.modified_count},
                                                 {"additions_count", &m.additions_count}};
  // Keys match without regard to case, unknown ones are ignored, and a null leaves the default. Of
  // two keys that differ only in case, the one later in byte order wins, so "label" overrides
  // "Label".
  for (const auto& [key, value] : j.items()) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value.is_null()) continue;
    if (auto t = texts.find(k); t != texts.end()) {
      if (!value.is_string()) return std::unexpected(invalid);
      *t->second = value.get<std::string>();
    } else if (auto c = counts.find(k); c != counts.end()) {
      if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative in the signed count, so
        // 9223372036854775808 is refused while 9223372036854775807 is taken.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
          return std::unexpected(invalid);
        }
        *c->second = value.get<std::int64_t>();
      } else {
        return std::unexpected(invalid);
      }
    } else if (k == "full_runtime_copy") {
      if (!value.is_boolean()) return std::unexpected(invalid);
      m.full_runtime_copy = value.get<bool>();
    }
  }
  return m;
}

// Lists the files in the runtime that neither its manifest nor the repository has. Without a
// manifest the result is empty and no error, since nothing then tells the shipped files from added
// ones. Code files are considered in any case, other files only when the repository carries a full
// policy.
std::expected<std::vector<std::string>, Error> InstalledAdditions(const Context& ctx, const std::string& runtime,
                                                                  const std::string& manifest,
                                                                  const std::string& repository,
                                                                  base::proc::Writer& warnings) {
  auto name = userManifest(runtime, manifest);
  if (!name) return std::unexpected(name.error());
  auto opened = Root::Open(runtime);
  if (!opened) return std::unexpected(opened.error());
  const Root& root = *opened;
  auto first = readManifest(root, *name);
  if (!first) return std::unexpected(first.error());
  std::vector<std::string> additions;
  if (!*first) return additions;

  std::set<std::string, std::less<>> listed, shipped;
  for (std::string_view line : lines((*first)->bytes)) {
    if (line.empty() || line.front() == '#') continue;
    // The path ends at the first colon; a line without one is a path as a whole.
    // "modules/a.qml:..." puts that path in `listed` and "modules" in `shipped`, while a file at
    // the top adds nothing to `shipped`.
    std::string path(line.substr(0, line.find(':')));
    if (!relative(path) || listed.contains(path)) {
      return std::unexpected(fail("invalid installed manifest entry: " + gofmt::Quote(path)));
    }
    // This has to come before the move below, which leaves `path` without its text.
    if (size_t slash = path.find('/'); slash != std::string::npos) shipped.insert(path.substr(0, slash));
    listed.insert(std::move(path));
  }

  // A checkout carries the policy that says what an installed runtime may
  // hold besides the payload; with it the user's images and data files
  // are kept too, since the next copy would delete them.
  std::optional<Tree> checkout;
  if (!repository.empty()) {
    // All the policy files must be there as regular files before the repository is opened as a
    // tree. With one missing the scan goes on without a policy; with all present, one that does
    // not load is an error.
    bool policy = true;
    for (std::string_view file : kPolicyFiles) {
      struct stat st;
      const std::string path = join(repository, join("sdata", file));
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) policy = false;
    }
    if (policy) {
      auto tree = Tree::Open(repository);
      if (!tree) return std::unexpected(tree.error());
      checkout = std::move(*tree);
    }
  }

  auto visit = [&](const std::string& path, const struct stat& st) -> std::expected<bool, Error> {
    const std::string top = path.substr(0, path.find('/'));
    // Only directories the manifest ships something in are entered. The test looks at the first
    // component, so below "modules" every directory is walked, even one whose own name begins with
    // a dot.
    if (S_ISDIR(st.st_mode)) return shipped.contains(top) && !top.starts_with('.');
    // The path starts at the runtime's top, so the dot test catches only files there: ".x.qml" is
    // passed over and "modules/.x.qml" is not.
    if (!S_ISREG(st.st_mode) || listed.contains(path) || path.starts_with('.') || path == "HubScan.qml") return false;
    const bool code = codeFile(path);
    if (!code && !checkout) return false;
    if (!relative(path)) {
      // A code file that cannot be named in a payload list stops the scan, since leaving it out
      // would lose it unnoticed; for any other file a warning is enough.
      if (code) return std::unexpected(fail("unsupported path in installed runtime: " + gofmt::Quote(path)));
      warnings.write("skipping a file whose name a payload path cannot hold: " + gofmt::Quote(path) + "\n");
      return false;
    }
    if (checkout && checkout->rules.excludes(path, true)) return false;
    if (!repository.empty()) {
      struct stat there;
      const std::string at = join(repository, path);
      // A file the repository has at the same path is not the user's addition, whatever it
      // contains. Only ENOENT means it is absent; any other failure is reported and not taken for
      // absence.
      if (::stat(at.c_str(), &there) == 0) return false;
      if (errno != ENOENT) return std::unexpected(systemError("stat", at, errno));
    }
    additions.push_back(path);
    return false;
  };
  if (auto walked = walk(ctx, root, "", visit); !walked) return std::unexpected(walked.error());

  // The scan compared the runtime with one reading of the manifest, so an update in between would
  // make the result a mix of two versions. A replaced or vanished manifest discards the whole
  // list.
  auto again = readManifest(root, *name);
  if (!again || !*again || !sameEntry((*again)->info, (*first)->info)) {
    return std::unexpected(fail("installed manifest changed during addition scan"));
  }
  if (checkout) {
    if (auto same = checkout->unchanged(); !same) return std::unexpected(same.error());
  }
  return additions;
}

// Copies one regular file between two handles, syncs it and fails if the source changed meanwhile.
// The target must not exist yet; missing parents are made with mode 0700. On failure a partial
// target may remain, which the callers remove: preserveChanges with its whole temporary directory,
// RestoreUserChanges by the temporary's name.
std::expected<void, Error> preserveRegularFile(const Root& src, const Root& dst, std::string_view srcPath,
                                               std::string_view dstPath) {
  const std::string source(srcPath), dest(dstPath);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type can be
  // checked only once the descriptor is there.
  auto in = src.open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, true);
  if (!in) return std::unexpected(in.error());
  struct stat before;
  if (::fstat(in->fd(), &before) != 0) return std::unexpected(systemError("stat", source, errno));
  if (!S_ISREG(before.st_mode)) return std::unexpected(fail("not a regular source file: " + source));

  // Only the permission bits are carried over, so a set-user-ID bit is dropped: 04755 becomes
  // 0755. The umask may cut the mode given to open, and the fchmod after the copy restores it.
  const mode_t perm = before.st_mode & 0777;
  if (auto parents = mkdirAll(dst, parentOf(dest), 0700); !parents) return parents;
  auto out = dst.open(dest, O_WRONLY | O_CREAT | O_EXCL, perm);
  if (!out) return std::unexpected(out.error());
  Error failed;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in->fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = systemError("read", source, errno);
      break;
    }
    if (n == 0) break;
    if (int e = base::write_all(out->fd(), std::string_view(buf, static_cast<size_t>(n)))) {
      failed = systemError("write", dest, e);
      break;
    }
  }
  if (::fchmod(out->fd(), perm) != 0) failed = join(failed, systemError("chmod", dest, errno));
  if (::fsync(out->fd()) != 0) failed = join(failed, systemError("sync", dest, errno));
  if (auto closed = out->close(dest); !closed) failed = join(failed, closed.error());
  (void)in->close(source);
  if (!failed.text.empty()) return std::unexpected(failed);

  if constexpr (base::kTestHooks) {
    if (detail::afterPreserveCopy) detail::afterPreserveCopy(source);
  }
  // The source is looked up by name again and compared with what was opened, so a file replaced
  // under the same name is noticed as well as one written to during the copy.
  auto after = src.stat(source);
  if (!after || !sameEntry(before, *after)) {
    return std::unexpected(fail("source file changed while preserving: " + source));
  }
  return {};
}

// Builds one backup and returns its absolute path. Until the rename near the end everything lies
// in the temporary directory, and each return before it, failed or not, leaves the removal to
// `cleanup`. `modified` and `additions` hold one path per line, relative to the runtime.
std::expected<std::string, Error> preserveChanges(const Context& ctx, const std::string& runtime,
                                                  const std::string& backupDir, std::string_view fromCommit,
                                                  int retention, std::string_view modified,
                                                  std::string_view additions, bool legacy) {
  if (!runtime.starts_with('/') || !backupDir.starts_with('/') || retention < 1) {
    return std::unexpected(fail("expected absolute runtime and backup paths and positive retention"));
  }
  auto opened = Root::Open(runtime);
  if (!opened) return std::unexpected(opened.error());
  const Root& source = *opened;
  if (auto made = mkdirAllPath(backupDir, 0700); !made) return std::unexpected(made.error());
  // realpath needs an existing path, so the backup directory is made first. Resolving both sides
  // keeps a link from hiding that one lies within the other.
  auto realRuntime = realPath(runtime);
  if (!realRuntime) return std::unexpected(realRuntime.error());
  auto realBackup = realPath(backupDir);
  if (!realBackup) return std::unexpected(realBackup.error());
  // The added slash keeps siblings apart: for the runtime "/opt/app", "/opt/app/b" is refused and
  // "/opt/app-old" is not. The root directory already ends in a slash, and a second one would
  // match nothing.
  if (*realBackup == *realRuntime || realBackup->starts_with(*realRuntime == "/" ? "/" : *realRuntime + "/")) {
    return std::unexpected(fail("backup directory is inside the runtime"));
  }

  auto dirOpened = Root::Open(*realBackup);
  if (!dirOpened) return std::unexpected(dirOpened.error());
  const Root& dir = *dirOpened;
  // Each backup is assembled under a lock its builder holds; under the
  // lock file, which orders that against the sweep, what killed runs left
  // is removed first.
  std::expected<File, Error> temporaryLock = std::unexpected(Error{});
  std::expected<std::string, Error> temporary = std::unexpected(Error{});
  {
    // The order lock is released at the end of this block, before the long copying starts, so
    // other runs wait only briefly. From then on temporaryLock alone keeps their sweeps off this
    // directory.
    auto order = orderLock(ctx, dir);
    if (!order) return std::unexpected(order.error());
    if (auto swept = sweepTemporaries(dir, kTemporaryPrefix); !swept) return std::unexpected(swept.error());
    temporary = temporaryBackup(dir);
    if (!temporary) return std::unexpected(temporary.error());
    temporaryLock = holdTemporary(dir, *temporary);
    if (!temporaryLock) {
      (void)removeAll(dir, *temporary);
      return std::unexpected(temporaryLock.error());
    }
  }
  // Declared after temporaryLock and therefore destroyed before it, so the directory is removed
  // while its lock is still held.
  TemporaryBackup cleanup{dir, *temporary};
  base::fault::stop("preserve");
  auto backupOpened = dir.openDir(*temporary);
  if (!backupOpened) return std::unexpected(backupOpened.error());
  const Root& backup = *backupOpened;

  const Stamp stamp = stampOf(base::clock::now());
  UserChangesMetadata m;
  m.preserved_at = stamp.rfc3339;
  m.from_commit = std::string(fromCommit);

  if (legacy) {
    m.source_dir = runtime;
    m.label = std::string(kLegacyCopy);
    m.full_runtime_copy = true;
    const std::string dest = join(join(*realBackup, *temporary), kLegacyCopy);
    if (auto copied = copyLegacy(ctx, *realRuntime, dest); !copied) return std::unexpected(copied.error());
    auto copy = backup.openDir(kLegacyCopy);
    if (!copy) return std::unexpected(copy.error());
    // Counts the regular files that arrived in the copy, so anything rsync left out is not in the
    // number. Returning true for everything makes the walk enter each directory.
    auto count = [&](const std::string&, const struct stat& st) -> std::expected<bool, Error> {
      if (S_ISREG(st.st_mode)) ++m.modified_count;
      return true;
    };
    if (auto walked = walk(ctx, *copy, std::string(kLegacyCopy), count); !walked) {
      return std::unexpected(walked.error());
    }
  }

  std::set<std::string, std::less<>> seen;
  if (auto saved = saveList(ctx, source, backup, modified, false, seen, m); !saved) {
    return std::unexpected(saved.error());
  }
  base::fault::stop("preserve");
  if (auto saved = saveList(ctx, source, backup, additions, true, seen, m); !saved) {
    return std::unexpected(saved.error());
  }
  base::fault::stop("preserve");
  if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
  // The metadata comes after both lists because only then are the counts final.
  if (auto written = writeMetadata(backup, m); !written) return std::unexpected(written.error());
  if (auto flushed = flushDir(dir, *temporary); !flushed) return std::unexpected(flushed.error());

  // The rename gives the finished backup its name in one step. With RENAME_NOREPLACE a name
  // already taken is an error and the backup standing there is left alone.
  if (auto placed = dir.rename(*temporary, stamp.name, RENAME_NOREPLACE); !placed) {
    return std::unexpected(placed.error());
  }
  // The new name is synced before older backups are pruned, so a crash between the two cannot lose
  // both.
  if (auto flushed = flushDir(dir, "."); !flushed) return std::unexpected(flushed.error());
  prune(dir, stamp.name, retention);
  return join(*realBackup, stamp.name);
}

// Reads the changes back from the layout that saveList wrote. The file "_additions/a.qml" gives
// Path "a.qml" with Added set, while Source keeps the stored path. One path saved both as modified
// and as added is an error, since both would be restored to the same place.
std::expected<std::vector<SavedUserChange>, Error> SavedUserChanges(const Root& backup) {
  std::vector<SavedUserChange> saved;
  std::set<std::string, std::less<>> paths;
  auto visit = [&](const std::string& source, const struct stat& st) -> std::expected<bool, Error> {
    if (!S_ISREG(st.st_mode)) return true;
    // Only the metadata at the backup's top is passed over; a stored "_additions/metadata.json" is
    // refused below.
    if (source == kMetadataName) return false;
    SavedUserChange change{source, source, false};
    const std::string prefix = std::string(kAdditionsDir) + "/";
    if (source.starts_with(prefix)) {
      change.Path = source.substr(prefix.size());
      change.Added = true;
    }
    if (!relative(change.Path) || change.Path == kMetadataName || paths.contains(change.Path)) {
      return std::unexpected(fail("invalid or duplicate saved path: " + gofmt::Quote(source)));
    }
    paths.insert(change.Path);
    saved.push_back(std::move(change));
    return false;
  };
  if (auto walked = walk(Context{}, backup, "", visit); !walked) return std::unexpected(walked.error());
  return saved;
}

std::expected<void, Error> RestoreUserChanges(const Root& backup, const std::string& runtime,
                                              std::span<const SavedUserChange> changes, base::proc::Writer& out) {
  auto opened = Root::Open(runtime);
  if (!opened) return std::unexpected(opened.error());
  const Root& root = *opened;

  std::set<std::string, std::less<>> paths;
  // The whole list is checked here and in the next loop before anything is written, so a bad entry
  // at the end does not leave the ones before it restored.
  for (const SavedUserChange& c : changes) {
    if (!relative(c.Source) || !relative(c.Path) || paths.contains(c.Path)) {
      return std::unexpected(fail("invalid restore path: " + gofmt::Quote(c.Path)));
    }
    paths.insert(c.Path);
  }
  for (const SavedUserChange& c : changes) {
    // Climbs from the target to the top: for "a/b.qml" the file must be regular or absent, then
    // "a" a directory or absent. lstat does not follow links, so a link at any step is refused.
    for (std::string_view at = c.Path; !at.empty(); at = parentOf(at)) {
      auto st = root.lstat(at);
      bool fine = st ? (at == c.Path ? S_ISREG(st->st_mode) : S_ISDIR(st->st_mode)) : st.error().missing();
      if (!fine) return std::unexpected(fail("refusing to restore through non-regular path: " + std::string(at)));
    }
  }

  const auto epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(epoch).count();
  for (size_t i = 0; i < changes.size(); ++i) {
    const SavedUserChange& c = changes[i];
    // The temporary lies in the target's own directory, so the rename stays within one file
    // system. The time and the index keep the names of one restore apart.
    const std::string temporary =
        join(parentOf(c.Path), ".nexil-restore-" + std::to_string(nanos) + "-" + std::to_string(i));
    // Only a file this restore made is removed on failure.
    const bool fresh = !root.lstat(temporary).has_value();
    auto restored = [&]() -> std::expected<void, Error> {
      if (auto saved = preserveRegularFile(backup, root, c.Source, temporary); !saved) return saved;
      // The parents were checked before any file was written and may have changed since, so they
      // are looked at once more right before the rename. Unlike the one in preserveChanges, that
      // rename replaces an existing file, which is the point of a restore.
      if (auto parents = noLinkedParents(root, c.Path); !parents) return parents;
      if (auto placed = root.rename(temporary, c.Path); !placed) return placed;
      return flushDir(root, parentOf(c.Path).empty() ? "." : parentOf(c.Path));
    }();
    if (!restored) {
      // If only the flush failed, the temporary already has its final name and this removal finds
      // nothing. Files restored earlier in the loop stay restored; the "Restored:" lines tell
      // which they are.
      if (fresh) (void)root.remove(temporary);
      return restored;
    }
    out.write("Restored: " + c.Path + "\n");
  }
  return {};
}

// Prints the code files that both trees have as regular files but with different contents. A file
// the legacy runtime lacks, or has as something else, is no difference. Names are written as they
// are found and the payload is verified last, so the output counts only when the call succeeds.
std::expected<void, Error> compareLegacy(const Context& ctx, const std::string& legacyRuntime,
                                         const std::string& payloadDir, base::proc::Writer& out) {
  auto tree = Tree::Open(payloadDir);
  if (!tree) return std::unexpected(tree.error());
  auto legacy = Root::Open(legacyRuntime);
  if (!legacy) return std::unexpected(legacy.error());
  auto entries = scan(*tree, ctx, {});
  if (!entries) return std::unexpected(entries.error());
  for (const entry& e : *entries) {
    if (!codeFile(e.name) || !S_ISREG(e.info.st_mode)) continue;
    auto st = legacy->lstat(e.name);
    if (!st) {
      if (st.error().missing()) continue;
      return std::unexpected(st.error());
    }
    if (!S_ISREG(st->st_mode)) continue;
    auto shipped = digestFile(tree->root, e.name, e.info, *newSha256());
    if (!shipped) return std::unexpected(shipped.error());
    auto installed = digestFile(*legacy, e.name, *st, *newSha256());
    if (!installed) return std::unexpected(installed.error());
    if (*shipped != *installed) out.write(e.name + "\n");
  }
  return verify(*tree, ctx, *entries, {});
}

// Returns 0 on success, 1 when an operation failed and 2 when the arguments fit no action. The
// argument counts include the action, so "preserve" takes five more: runtime, backup directory,
// commit and the two lists as newline-separated text. Results go to `out`, errors and warnings to
// `err`, so a caller can take `out` as it is.
int UserChangesCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("user-modifications-v1\n");
    return 0;
  }
  auto report = [&](const Error& e) {
    err.write(std::string(kWord) + e.text + "\n");
    return 1;
  };
  auto list = [&](const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    out.write(text);
    return 0;
  };
  const std::string_view action = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (action == "modified" && args.size() == 3) {
    auto name = userManifest(args[1], args[2]);
    if (!name) return report(name.error());
    auto modified = installedModifications(ctx, args[1], *name, "");
    if (!modified) return report(modified.error());
    return list(*modified);
  }
  if (action == "added" && args.size() == 4) {
    auto added = InstalledAdditions(ctx, args[1], args[2], args[3], err);
    if (!added) return report(added.error());
    return list(*added);
  }
  if (action == "preserve" && args.size() == 6) {
    auto made = preserveChanges(ctx, args[1], args[2], args[3], kPreservedBackups, args[4], args[5], false);
    if (!made) return report(made.error());
    out.write(*made + "\n");
    return 0;
  }
  err.write("user-modifications: invalid arguments\n");
  return 2;
}

}  // namespace nexil::payload
