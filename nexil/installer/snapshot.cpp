/*
 * Saves an installed runtime with its links, hub state, settings, version records and program as
 * one directory in a store, lists such directories, and removes old ones beyond a count. A
 * creation holds a lock on the store, builds the copy under a temporary dot name, checks again
 * that its sources stood still, writes the metadata last, flushes the file system and only then
 * renames the directory to its ID. Listing skips dot names and directories without usable
 * metadata, so a half-built copy does not show up. Retention runs after the rename, under the same
 * lock, and works from the same listing.
 */
#include "nexil/installer/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fault.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/checkpoint.h"
#include "nexil/installer/internal/snapshot_hooks.h"
#include "nexil/payload/scan.h"
#include "nexil/prebuilt/links.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::installer {

namespace detail {
// Runs once a file's bytes are copied and flushed but before its source is checked again, so a
// test can alter the source in that gap. Like the other two hooks it is empty by default and
// consulted only when base::kTestHooks is true.
std::function<void(const std::string&)> afterSnapshotFileCopy;
// The same gap for a directory: after rsync has ended, before the second walk of the source.
std::function<void(const std::string&)> afterSnapshotDirectoryCopy;
// Gets the name of a snapshot about to be removed, between the listing and the second look at its
// directory.
std::function<void(std::string_view)> beforeRetentionRecheck;
}  // namespace detail

namespace {

using prebuilt::Error;
using Result = std::expected<void, Error>;

// One MiB. A snapshot whose metadata is larger is left out of the listing rather than reported as
// an error.
constexpr std::size_t kMetadataLimit = 1 << 20;
// The dot keeps the lock out of the listing, and the second dot, where kTempPrefix has a dash,
// keeps clearLeftovers from matching it.
constexpr std::string_view kLeaseFile = ".snapshot.lock";
constexpr std::string_view kTempPrefix = ".snapshot-";
constexpr std::string_view kMetadataFile = "snapshot.json";
constexpr std::string_view kLinksFile = "prebuilt-links";
// Bounds only the wait for the lock, not the copying; at one try each 50 ms that is about 200
// tries.
constexpr auto kLeaseLimit = std::chrono::seconds(10);
constexpr auto kLeasePoll = std::chrono::milliseconds(50);
constexpr std::string_view kUsage =
    "snapshot: expected list DIR or create DIR CONFIG_HOME PROFILE STATE_HOME DATA_HOME PINS CLI EXPECT COMMIT "
    "VERSION REASON DESCRIPTION AFTER KEEP\n";

Error fail(std::string text) { return Error(std::move(text)); }

// The first character must be a letter or digit, which shuts out the lock file and the temporary
// directories.
const RE2& namePattern() {
  static const RE2 re("^[a-zA-Z0-9][a-zA-Z0-9._-]*$");
  return re;
}
// The shape createSnapshot gives its IDs, such as 20240131-093005-000000042-abc1234. The
// nanosecond part is optional, so a name like 20240131-093005-abc1234 matches too.
const RE2& idPattern() {
  static const RE2 re("^[0-9]{8}-[0-9]{6}-(?:[0-9]{9}-)?(?:[a-fA-F0-9]{7,64}|unknown)$");
  return re;
}
// Seven to 64 hex digits, or the word unknown. The value becomes the end of a directory name, so
// this also keeps slashes out of it.
const RE2& commitPattern() {
  static const RE2 re("^(?:[a-fA-F0-9]{7,64}|unknown)$");
  return re;
}

// A kill -9 here must leave the store as it was (before the rename) or
// with the complete snapshot (after it), and the next creation must clear
// what is left; the tests stop at each of these in turn.
void diesHere() {
  // SIGKILL runs no destructors, so the temporary directory stays behind just as it would after a
  // real kill.
  if (base::fault::point("snapshot")) ::raise(SIGKILL);
}

// Compares JSON keys without regard to ASCII case, so "Schema" matches "schema"; bytes outside A
// to Z must be equal.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every link of `path` resolved, or the failure of the first element that
// does not resolve, worded as filepath.EvalSymlinks words it.
std::expected<std::string, Error> resolve(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  // Saved first, because the lstat calls below overwrite errno.
  const int code = errno;
  std::string prefix;
  std::size_t pos = 0;
  while (pos < path.size()) {
    auto next = path.find('/', pos + 1);
    // Grows one element at a time: for /a/b/c it looks at /a, /a/b and /a/b/c, and the first that
    // fails is named in the error.
    prefix = path.substr(0, next);
    struct stat st {};
    if (!prefix.empty() && ::lstat(prefix.c_str(), &st) != 0) return std::unexpected(prebuilt::systemError("lstat", prefix, errno));
    if (next == std::string::npos) break;
    pos = next;
  }
  // Reached when each element can be looked at but the whole does not resolve, as with a dangling
  // link, which lstat accepts. The code from realpath is then reported for the full path.
  return std::unexpected(prebuilt::systemError("lstat", path, code));
}

// Where `path` will resolve to once its missing tail is made: its deepest
// existing ancestor resolved, with the rest appended.
std::string projected(const std::string& path) {
  // The path must be absolute, since the loop ends at an existing element or at the root. With
  // only /srv present, /srv/x/y moves y and then x/y into the tail and leaves /srv as the head.
  std::string head = base::clean_path(path), tail;
  struct stat st {};
  while (head != "/" && ::lstat(head.c_str(), &st) != 0) {
    auto slash = head.find_last_of('/');
    tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  auto real = resolve(head);
  // An ancestor that exists but does not resolve gives the path back as it came; createSnapshot
  // therefore looks again once the directory is made.
  if (!real) return path;
  return tail.empty() ? *real : base::join_path(*real, tail);
}

// Both paths must be resolved already, as this only compares text. The added slash keeps /a/nexil2
// from counting as inside /a/nexil, and a runtime of / already ends in one.
bool insideRuntime(const std::string& store, const std::string& runtime) {
  return store == runtime || store.starts_with(runtime == "/" ? runtime : runtime + "/");
}

// Makes missing parents first, by recursion, and gives each directory it makes the same mode
// before the umask. A path that already is a directory succeeds and keeps its mode.
Result mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(prebuilt::systemError("mkdir", dir, ENOTDIR));
  }
  if (dir != "/" && dir != ".") {
    if (auto r = mkdirAll(base::dir_name(dir), mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int code = errno;
    // Another process may have made the directory since the stat above; that counts as success,
    // while any other kind of entry there does not.
    if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(prebuilt::systemError("mkdir", dir, code));
  }
  return {};
}

// Sixteen hex digits from one 64-bit value, lowest four bits first. Uniqueness is not promised
// here; the caller's mkdir detects a clash and asks again.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t v = rng();
  std::string out;
  for (int i = 0; i < 16; ++i, v >>= 4) out += kDigits[v & 15];
  return out;
}

// A file that must not exist yet, with exactly `mode`, flushed.
Result writeNew(const payload::Root& dir, std::string_view name, std::string_view bytes, mode_t mode) {
  const std::string path = base::join_path(dir.path(), name);
  // O_EXCL makes an existing entry an error instead of overwriting it. The open goes through the
  // directory handle; the joined path above serves only the error texts.
  auto file = dir.open(name, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!file) return std::unexpected(Error(file.error()));
  Error failures;
  // write may take fewer bytes than offered, so the loop goes on from what is done; empty input
  // skips it and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(file->fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failures = prebuilt::systemError("write", path, errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is narrowed by the umask, so it is set again. After a write error the
  // remaining steps still run and their errors are joined to the first.
  if (::fchmod(file->fd(), mode) != 0) failures = prebuilt::join(failures, prebuilt::systemError("chmod", path, errno));
  if (::fsync(file->fd()) != 0) failures = prebuilt::join(failures, prebuilt::systemError("sync", path, errno));
  if (auto closed = file->close(path); !closed) failures = prebuilt::join(failures, Error(closed.error()));
  if (!failures.text.empty()) return std::unexpected(failures);
  return {};
}

// The handles are O_PATH descriptors, which neither syncfs(2) nor fsync(2)
// takes; the directory is opened again for reading.
Result syncFileSystem(const payload::Root& dir) {
  auto d = dir.open(".", O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(Error(d.error()));
  // Flushes the whole file system that holds the directory, which is how files written by rsync
  // reach the disk without being opened one by one.
  if (::syncfs(d->fd()) != 0) return std::unexpected(prebuilt::systemError("syncfs", dir.path(), errno));
  return {};
}

// Makes the directory's own entries durable, such as a rename just done in it. File contents are
// the business of syncFileSystem, which has to run before that rename.
Result syncDirectory(const payload::Root& dir) {
  auto d = dir.open(".", O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(Error(d.error()));
  if (::fsync(d->fd()) != 0) return std::unexpected(prebuilt::systemError("sync", dir.path(), errno));
  return {};
}

// When a snapshot was made: its created_at when that parses as RFC 3339,
// else the directory's modification time.
struct instant {
  std::int64_t seconds = 0;
  long nanos = 0;
  // Compares in the order of declaration, seconds first and nanoseconds to break a tie, so nanos
  // has to stay below one second.
  auto operator<=>(const instant&) const = default;
};

// Reads exactly n decimal digits at the given offset. Too short a text, a sign or a blank gives
// false, and out may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// time.Parse(time.RFC3339, text): a fraction of a second is accepted, the
// day must exist in its month.
std::optional<instant> parseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest accepted text is 20 characters long, like 2024-01-31T09:30:05Z. The length is
  // tested before the fixed positions are indexed.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  long nanos = 0;
  if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
    std::size_t start = ++at;
    // The weight of the next digit in nanoseconds: .25 adds 2 × 100000000 and 5 × 10000000, giving
    // 250000000. After nine digits it reaches 0, so further digits are accepted but add nothing.
    long scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point or comma with no digit after it is refused.
    if (at == start) return std::nullopt;
  }
  long offset = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    // With the sign at position at, the hours start one further on, the colon is three on and the
    // minutes start four on; +02:00 is six characters in all.
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om)) {
      return std::nullopt;
    }
    if (oh > 24 || om > 59) return std::nullopt;
    // Seconds east of UTC. They are subtracted at the end, so 12:00:00+02:00 has an offset of 7200
    // and becomes 10:00:00 UTC.
    offset = (oh * 3600L + om * 60L) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the zone makes the whole value invalid.
  if (at != s.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it indexes the table of days below.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59 || day < 1) return std::nullopt;
  // By these rules 2024 and 2000 have a 29 February and 1900 does not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, so the process's own time zone does not shift the result.
  return instant{static_cast<std::int64_t>(::timegm(&tm)) - offset, nanos};
}

instant madeAt(const savedSnapshot& s) {
  // Empty, malformed or impossible dates fall through to the directory's mtime, so a snapshot
  // without a usable created_at still gets a place in the order.
  if (auto t = parseRFC3339(s.meta.Created)) return *t;
  return instant{s.info.st_mtim.tv_sec, s.info.st_mtim.tv_nsec};
}

// strconv.Atoi's answers, its errors included.
std::expected<std::int64_t, Error> atoi(const std::string& text) {
  std::string_view digitsPart = text;
  bool negative = false;
  if (!digitsPart.empty() && (digitsPart.front() == '+' || digitsPart.front() == '-')) {
    negative = digitsPart.front() == '-';
    digitsPart.remove_prefix(1);
  }
  // Built only when needed; it quotes the whole input, sign included.
  auto syntax = [&] { return fail("strconv.Atoi: parsing " + gofmt::Quote(text) + ": invalid syntax"); };
  if (digitsPart.empty()) return std::unexpected(syntax());
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digitsPart) {
    if (c < '0' || c > '9') return std::unexpected(syntax());
    // Tests against the bound before multiplying, so value itself cannot wrap. The loop goes on
    // after an overflow because a later non-digit must still be reported as a syntax error, not a
    // range error.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) overflow = true;
    if (!overflow) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (overflow || value > limit) return std::unexpected(fail("strconv.Atoi: parsing " + gofmt::Quote(text) + ": value out of range"));
  // Negated while unsigned, so that the lowest value can be formed without overflowing a signed
  // number.
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

// rsync's output goes straight to this process's standard error when
// that is the log, so it is seen as it comes; other logs get it after.
std::expected<void, Error> runRsync(const prebuilt::Context& ctx, std::vector<std::string> argv,
                                    base::proc::Writer& log) {
  if (auto c = ctx.err(); !c) return c;
  auto path = base::proc::LookPath("rsync", base::proc::PathVar());
  if (!path) return std::unexpected(fail("exec: \"rsync\": executable file not found in $PATH"));
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  // Compares addresses: only the very object that stands for standard error lets rsync write to it
  // directly.
  const bool direct = &log == &base::proc::Stderr();
  spec.out = direct ? base::proc::Output::ToStderr : base::proc::Output::Capture;
  spec.err = direct ? base::proc::Output::Inherit : base::proc::Output::ToOut;
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
    // Rounded up and held to at least 1 ms, so a deadline that passes between the check above and
    // this line does not yield a zero or negative timeout.
    spec.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  // An rsync that outlived a killed creation could go on writing into the temporary directory
  // while the next creation clears it.
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!direct) log.write(r.out);
  if (!r.started) return std::unexpected(prebuilt::systemError("fork/exec", spec.path, r.error_code));
  if (r.timed_out) {
    // Prefers the context's own error, so the caller sees a passed deadline rather than the exit
    // text of a stopped rsync.
    if (auto late = ctx.err(); !late) return late;
  }
  // Death by a signal and a non-zero exit code are both failures; the text comes from ExitText.
  if (!r.exited || r.code != 0) return std::unexpected(fail(base::proc::ExitText(r)));
  return {};
}

// Removes what killed creations left: a `.snapshot-*` directory exists
// only while its creator holds the lease, which the caller now holds.
Result clearLeftovers(const payload::Root& store) {
  auto names = store.entries(".");
  if (!names) return std::unexpected(Error(names.error()));
  for (const auto& name : *names) {
    if (!name.starts_with(kTempPrefix)) continue;
    auto st = store.lstat(name);
    // Files and links with the prefix are left alone, as is an entry that vanished since the
    // listing.
    if (!st || !S_ISDIR(st->st_mode)) continue;
    if (auto r = prebuilt::removeTree(store, name); !r) return r;
  }
  return {};
}

// The status of every entry of a tree, links not followed, by its path
// relative to the tree ("" for the tree itself).
using Identities = std::map<std::string, struct stat, std::less<>>;

// rsync copies a tree without a look at what changes under it; the
// identities taken before and after the copy tell whether every file it
// read stood still. Entries that vanish while walked are left out, which
// the comparison then counts as a change. `.vl-manifest` is left out at
// any depth when `legacy`, as the copy leaves it out.
std::expected<Identities, Error> treeIdentities(const std::string& source, bool legacy) {
  // Follows a link at the source path itself; the links below it are recorded as links and not
  // entered.
  int top = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::unexpected(prebuilt::systemError("open", source, errno));
  payload::File root(top);
  Identities out;
  struct stat self {};
  if (::fstat(root.fd(), &self) != 0) return std::unexpected(prebuilt::systemError("stat", source, errno));
  out.emplace("", self);
  // Directories still to be read, relative to the source. A list instead of recursion keeps deep
  // trees from using up the stack.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    // The listing takes over the descriptor it is given and closes it, so the top is duplicated to
    // leave root's own open. O_NOFOLLOW keeps a directory that was swapped for a link from leading
    // the walk elsewhere.
    int fd = dir.empty() ? ::dup(root.fd()) : ::openat(root.fd(), dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
        // The directory was recorded when its parent was read but is now gone or something else.
        // Its entry is dropped so that the comparison sees a change.
        out.erase(dir);
        continue;
      }
      return std::unexpected(prebuilt::systemError("open", base::join_path(source, dir), errno));
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      // Saved because close may overwrite errno. Only here is the descriptor closed by hand; after
      // success closedir does it.
      const int e = errno;
      ::close(fd);
      return std::unexpected(prebuilt::systemError("open", base::join_path(source, dir), e));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      struct dirent* ent = ::readdir(listing);
      if (!ent) {
        if (errno != 0) return std::unexpected(prebuilt::systemError("readdirent", base::join_path(source, dir), errno));
        break;
      }
      const std::string_view name = ent->d_name;
      if (name == "." || name == ".." || (legacy && name == ".vl-manifest")) continue;
      std::string rel = dir.empty() ? std::string(name) : dir + "/" + std::string(name);
      struct stat st {};
      if (::fstatat(::dirfd(listing), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(prebuilt::systemError("lstat", base::join_path(source, rel), errno));
      }
      // Queued before the next line moves the path away.
      if (S_ISDIR(st.st_mode)) pending.push_back(rel);
      out.emplace(std::move(rel), st);
    }
  }
  return out;
}

// Two passes: the first finds entries that vanished or differ, the second finds entries that are
// new. The error names the first path found, with the source itself standing for the empty one.
Result sameIdentities(const std::string& source, const Identities& before, const Identities& after) {
  auto changed = [&](const std::string& rel) {
    return std::unexpected(fail("snapshot source changed during copy: " + (rel.empty() ? source : base::join_path(source, rel))));
  };
  for (const auto& [rel, st] : before) {
    auto now = after.find(rel);
    if (now == after.end() || !payload::sameEntry(st, now->second)) return changed(rel);
  }
  for (const auto& [rel, st] : after) {
    if (!before.contains(rel)) return changed(rel);
  }
  return {};
}

}  // namespace

// The ordered object keeps the keys in the order they are set here. native_restore is written only
// when true; decoding treats its absence as false.
std::string encodeSnapshotMetadata(const snapshotMetadata& m) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["schema"] = m.Schema;
  v["id"] = m.ID;
  v["created_at"] = m.Created;
  v["commit_before"] = m.Before;
  v["commit_after"] = m.After;
  v["version_before"] = m.Version;
  v["reason"] = m.Reason;
  v["description"] = m.Description;
  if (m.NativeRestore) v["native_restore"] = true;
  return gofmt::MarshalIndent(v, "", "  ") + "\n";
}

// Strict about types but not about keys: a known key with a value of the wrong type refuses the
// document, while unknown keys are ignored and a null leaves the field at its default. Should both
// "ID" and "id" appear, the later one wins.
std::optional<snapshotMetadata> decodeSnapshotMetadata(std::string_view bytes) {
  nlohmann::ordered_json doc;
  try {
    doc = gofmt::Parse<nlohmann::ordered_json>(bytes);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  snapshotMetadata m;
  // A bare null decodes to default metadata. The listing still drops it, because its version is
  // empty.
  if (doc.is_null()) return m;
  if (!doc.is_object()) return std::nullopt;
  // Pairs a key with the member it fills, so the string fields share one loop and one type check.
  struct text {
    std::string_view key;
    std::string snapshotMetadata::*field;
  };
  static constexpr text kTexts[] = {
      {"id", &snapshotMetadata::ID},
      {"created_at", &snapshotMetadata::Created},
      {"commit_before", &snapshotMetadata::Before},
      {"commit_after", &snapshotMetadata::After},
      {"version_before", &snapshotMetadata::Version},
      {"reason", &snapshotMetadata::Reason},
      {"description", &snapshotMetadata::Description},
  };
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    if (sameKey(key, "schema")) {
      if (!value.is_number_integer()) return std::nullopt;
      // An unsigned number above the signed 64-bit range would turn into another value in the get
      // below, so it is refused first.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
        return std::nullopt;
      }
      auto n = value.get<std::int64_t>();
      // The field is an int; a value such as 4294967298 would otherwise shrink to 2 and look like
      // a known schema.
      if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
      m.Schema = static_cast<int>(n);
      continue;
    }
    if (sameKey(key, "native_restore")) {
      if (!value.is_boolean()) return std::nullopt;
      m.NativeRestore = value.get<bool>();
      continue;
    }
    for (const auto& t : kTexts) {
      if (!sameKey(key, t.key)) continue;
      if (!value.is_string()) return std::nullopt;
      m.*t.field = value.get<std::string>();
      break;
    }
  }
  return m;
}

// Lists the usable snapshots of a store, newest first. Entries with a foreign name, or with
// missing, oversized or unreadable metadata, are passed over quietly; failing to list the store or
// to look at a matching name ends the whole call.
std::expected<std::vector<savedSnapshot>, Error> snapshots(const payload::Root& dir) {
  auto names = dir.entries(".");
  if (!names) return std::unexpected(Error(names.error()));
  std::vector<savedSnapshot> out;
  for (const auto& name : *names) {
    if (!RE2::FullMatch(name, namePattern())) continue;
    auto info = dir.lstat(name);
    if (!info) return std::unexpected(Error(info.error()));
    if (!S_ISDIR(info->st_mode)) continue;
    auto file = dir.openRead(name + "/" + std::string(kMetadataFile));
    if (!file) continue;
    struct stat st {};
    // Checked on the opened file, so the type and size belong to what is about to be read.
    if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMetadataLimit)) {
      continue;
    }
    // Limited again, since the file may have grown after its size was taken.
    auto bytes = base::read_all(file->fd(), {.max_bytes = kMetadataLimit});
    if (!bytes) continue;
    auto meta = decodeSnapshotMetadata(*bytes);
    if (!meta) continue;
    // Metadata without a schema key has schema 0 and is accepted, as are 1 and 2; a higher number
    // is left out.
    if (meta->Version.empty() || meta->Schema < 0 || meta->Schema > 2) continue;
    // A missing ID is tolerated, but one that names another directory, as in a renamed copy, is
    // not.
    if (!meta->ID.empty() && meta->ID != name) continue;
    savedSnapshot s;
    s.name = name;
    s.info = *info;
    // Only owned snapshots count towards retention or are removed by it. One listed under a
    // hand-made name, or without an ID, therefore stays until someone deletes it.
    s.owned = RE2::FullMatch(name, idPattern()) && meta->ID == name;
    s.meta = std::move(*meta);
    out.push_back(std::move(s));
  }
  // By when they were made, not by mtime: a touched or copied old snapshot
  // must not become the newest one that retention keeps and rollback takes.
  std::sort(out.begin(), out.end(), [](const savedSnapshot& a, const savedSnapshot& b) {
    auto ta = madeAt(a), tb = madeAt(b);
    if (ta != tb) return ta > tb;
    // createSnapshot derives created_at from whole seconds, so two snapshots can tie; the
    // nanoseconds in their names then put the later one first.
    return a.name > b.name;
  });
  return out;
}

std::expected<std::vector<savedSnapshot>, Error> snapshotList(const std::string& dir) {
  auto root = payload::Root::Open(dir);
  if (!root) {
    // A store that was never made is an empty list, not an error; other failures to open it are
    // reported.
    if (root.error().code == ENOENT) return std::vector<savedSnapshot>{};
    return std::unexpected(Error(root.error()));
  }
  auto list = snapshots(*root);
  (void)root->Close();
  return list;
}

// Takes the store's exclusive lock and returns the open file that holds it. The lock lasts as long
// as that file stays open, so the caller keeps it until its work in the store is done. The file
// stays on disk, since deleting it could leave two processes holding locks on different files.
std::expected<payload::File, Error> snapshotLease(const prebuilt::Context& ctx, const payload::Root& dir) {
  const std::string leasePath = base::join_path(dir.path(), kLeaseFile);
  // O_NONBLOCK keeps the open from waiting on an entry such as a FIFO, which the check below then
  // refuses.
  auto file = dir.open(kLeaseFile, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  if (!file) return std::unexpected(prebuilt::systemError("open", leasePath, file.error().code));
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(fail("invalid snapshot lock"));
  for (;;) {
    if (::flock(file->fd(), LOCK_EX | LOCK_NB) == 0) return std::move(*file);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(prebuilt::systemError("flock", leasePath, errno));
    // Sleeps between tries instead of blocking in flock, so that cancelling the context or
    // reaching its deadline ends the wait.
    if (auto waited = ctx.wait(kLeasePoll); !waited) {
      // The lease only times out while someone else holds it.
      if (!waited.error().deadlineExceeded()) return std::unexpected(waited.error());
      // Carries ETIMEDOUT and names the lock file in place of a bare deadline error, so the user
      // learns what is being waited for.
      return std::unexpected(Error("another snapshot or restore holds " + leasePath + "; try again when it ends", ETIMEDOUT));
    }
  }
}

// Needs the store's lease. The listing runs newest first, so with keep at 3 and five owned
// snapshots the fourth and fifth are removed. The first failure stops the pass and leaves the
// remaining ones for a later call.
std::expected<void, Error> pruneSnapshots(const payload::Root& dir, std::int64_t keep, std::string_view current) {
  auto list = snapshots(dir);
  if (!list) return std::unexpected(list.error());
  std::int64_t owned = 0;
  for (const auto& s : *list) {
    if (!s.owned) continue;
    ++owned;
    // The snapshot just made is spared even when it sorts beyond the limit, as it can after the
    // clock was set back.
    if (owned <= keep || s.name == current) continue;
    if constexpr (base::kTestHooks) {
      if (detail::beforeRetentionRecheck) detail::beforeRetentionRecheck(s.name);
    }
    auto again = dir.lstat(s.name);
    // Device and inode must still be those of the listing, so a directory put under the same name
    // meanwhile is not deleted in its place.
    if (!again || !S_ISDIR(again->st_mode) || again->st_dev != s.info.st_dev || again->st_ino != s.info.st_ino) {
      return std::unexpected(fail("snapshot changed during retention: " + s.name));
    }
    if (auto r = prebuilt::removeTree(dir, s.name); !r) return r;
  }
  return {};
}

// The record must be a JSON object in any case; its contents are compared only for a native
// restore. The version has to match exactly, the commit only as far as the shorter of the two
// goes.
std::expected<void, Error> validateSnapshotVersion(std::string_view record, const snapshotMetadata& meta) {
  nlohmann::ordered_json doc;
  try {
    doc = gofmt::Parse<nlohmann::ordered_json>(record);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(fail("invalid saved installation version"));
  }
  if (!doc.is_object()) return std::unexpected(fail("invalid saved installation version"));
  if (!meta.NativeRestore) return {};
  // A key that is absent or not a string reads as empty, which then fails the comparisons below.
  auto text = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const Error mismatch = fail("saved version identity does not match the snapshot");
  if (text("version") != meta.Version) return std::unexpected(mismatch);
  // There is no commit to compare, so the matching version is enough.
  if (meta.Before == "unknown") return {};
  const std::string commit = text("commit");
  // Either side may be the short form: abc1234 agrees with abc1234def and the other way round.
  // Empty is refused first because any text starts with it.
  if (commit.empty() || !(commit.starts_with(meta.Before) || meta.Before.starts_with(commit))) {
    return std::unexpected(mismatch);
  }
  return {};
}

// Copies one file to a path that must not exist yet, flushes it, and fails if the source changed
// meanwhile. optional forgives only a missing source. A permission of 0 keeps the source's own
// bits; another value replaces them.
std::expected<void, Error> copySnapshotFile(const std::string& source, const std::string& destination, bool optional,
                                            mode_t permission) {
  // O_NONBLOCK matters for a FIFO, where a plain open would wait for a writer before the type
  // check could refuse it.
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && optional) return {};
    return std::unexpected(prebuilt::systemError("open", source, errno));
  }
  payload::File in(fd);
  struct stat before {};
  if (::fstat(fd, &before) != 0) return std::unexpected(prebuilt::systemError("stat", source, errno));
  if (!S_ISREG(before.st_mode)) return std::unexpected(fail("snapshot source is not a regular file: " + source));
  // Only the nine permission bits are carried over; set-user-ID, set-group-ID and sticky are
  // dropped.
  const mode_t mode = permission == 0 ? (before.st_mode & 0777) : permission;

  // O_EXCL and O_NOFOLLOW together refuse anything already at the destination, a link included.
  int ofd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (ofd < 0) return std::unexpected(prebuilt::systemError("open", destination, errno));
  payload::File out(ofd);
  Result copied;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = std::unexpected(prebuilt::systemError("read", source, errno));
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = ::write(ofd, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        copied = std::unexpected(prebuilt::systemError("write", destination, errno));
        // Leaves only the inner loop; the test of copied after it ends the outer one.
        break;
      }
      done += w;
    }
    if (!copied) break;
  }
  Error failures = copied ? Error() : copied.error();
  // The mode again, so that a umask cannot narrow it.
  if (::fchmod(ofd, mode) != 0) failures = prebuilt::join(failures, prebuilt::systemError("chmod", destination, errno));
  if (::fsync(ofd) != 0) failures = prebuilt::join(failures, prebuilt::systemError("sync", destination, errno));
  if (auto closed = out.close(destination); !closed) failures = prebuilt::join(failures, Error(closed.error()));
  if (!failures.text.empty()) return std::unexpected(failures);

  if constexpr (base::kTestHooks) {
    if (detail::afterSnapshotFileCopy) detail::afterSnapshotFileCopy(source);
  }
  struct stat after {};
  // Looks at the path again, not at the open descriptor: a source replaced by a rename would still
  // look unchanged through the descriptor.
  if (::stat(source.c_str(), &after) != 0 || !payload::sameEntry(before, after)) {
    return std::unexpected(fail("snapshot source changed during copy: " + source));
  }
  return {};
}

// Copies a tree between two walks of its source and fails if they differ. The destination is left
// as it is on failure; in createSnapshot it lies in the temporary directory and goes with it.
std::expected<void, Error> snapshotDirectory(const prebuilt::Context& ctx, const std::string& source,
                                             const std::string& destination, bool legacy, base::proc::Writer& log) {
  auto before = treeIdentities(source, legacy);
  if (!before) return std::unexpected(before.error());
  std::vector<std::string> argv = {"rsync", "-a"};
  // Without a slash in the pattern rsync applies it at any depth, which is why treeIdentities
  // skips that name at any depth too.
  if (legacy) argv.emplace_back("--exclude=.vl-manifest");
  // The double dash ends the options. The slash after the source makes rsync copy what is in it;
  // without the slash, the directory itself would land one level deeper.
  argv.insert(argv.end(), {"--", source + "/", destination + "/"});
  if (auto copied = runRsync(ctx, std::move(argv), log); !copied) return copied;
  if constexpr (base::kTestHooks) {
    if (detail::afterSnapshotDirectoryCopy) detail::afterSnapshotDirectoryCopy(source);
  }
  auto after = treeIdentities(source, legacy);
  if (!after) return std::unexpected(after.error());
  return sameIdentities(source, *before, *after);
}

// Picks the pins file: prebuilt.json under NEXIL_PREBUILT_FROM when that is a regular file, else
// the repository's own.
std::string snapshotPins(const doctor::Env& env) {
  std::string from = env.Getenv ? env.Getenv("NEXIL_PREBUILT_FROM") : std::string();
  if (from.starts_with("file://")) from.erase(0, 7);
  if (!from.empty()) {
    const std::string pins = base::join_path(from, "prebuilt.json");
    struct stat st {};
    if (::stat(pins.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return pins;
  }
  return base::join_path(env.RepoRoot, "sdata/prebuilt.json");
}

// Makes one snapshot and returns its ID. Before the rename a failure leaves the store without a
// new snapshot, apart from the store directory and lock file it may have made.
std::expected<std::string, Error> createSnapshot(const prebuilt::Context& ctx, base::proc::Writer& log,
                                                 const snapshotRequest& request) {
  // 1-2: the request itself.
  for (const std::string* path : {&request.Dir, &request.Profile, &request.Pins, &request.ConfigHome,
                                  &request.StateHome, &request.DataHome, &request.CLI}) {
    if (!path->starts_with('/')) return std::unexpected(fail("snapshot paths must be absolute: " + gofmt::Quote(*path)));
  }
  // Before is checked here because it becomes part of the directory name. Keep must be at least 1,
  // so retention always has room for one owned snapshot.
  if (!RE2::FullMatch(request.Meta.Before, commitPattern()) || request.Meta.Version.empty() || request.Keep < 1) {
    return std::unexpected(fail("invalid snapshot identity or retention"));
  }

  // 3-5: the installed runtime, under its current or its legacy name.
  std::string runtimeName = "nexil";
  std::string runtime = base::join_path(request.ConfigHome, "quickshell/nexil");
  struct stat st {};
  // Only a missing entry leads to the legacy name. A dangling link at the current name does exist
  // for lstat, so it fails the check below instead of falling back.
  if (::lstat(runtime.c_str(), &st) != 0 && errno == ENOENT) {
    runtimeName = "vl";
    runtime = base::join_path(request.ConfigHome, "quickshell/vl");
  } else if (::stat(runtime.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fail("invalid installed runtime directory"));
  }
  // The copy works on the resolved directory, while the unresolved path is kept for the comparison
  // at the end. A missing legacy directory is reported here too.
  auto real = resolve(runtime);
  if (!real) return std::unexpected(prebuilt::wrap("no installed runtime to snapshot", real.error()));
  for (std::string_view need : {"shell.qml", "scripts/nexil"}) {
    if (::stat(base::join_path(*real, need).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return std::unexpected(fail("installed runtime lacks " + std::string(need)));
    }
  }

  // 6-7: the store, its lease, and what killed creations left in it. A
  // store that would land inside the runtime is refused before it is made,
  // so that the refusal leaves the runtime as it was.
  if (insideRuntime(projected(request.Dir), *real)) return std::unexpected(fail("snapshot directory is inside the runtime"));
  if (auto made = mkdirAll(request.Dir, 0700); !made) return std::unexpected(made.error());
  auto storePath = resolve(request.Dir);
  if (!storePath) return std::unexpected(storePath.error());
  // Tested again on the real path: the projection may have fallen back to unresolved text, and
  // links may have changed before the directory was made.
  if (insideRuntime(*storePath, *real)) return std::unexpected(fail("snapshot directory is inside the runtime"));
  auto store = payload::Root::Open(*storePath);
  if (!store) return std::unexpected(Error(store.error()));
  // The shorter limit applies to taking the lease only; the steps after it run under the caller's
  // context.
  auto lease = snapshotLease(ctx.withTimeout(kLeaseLimit), *store);
  if (!lease) return std::unexpected(lease.error());
  if (auto cleared = clearLeftovers(*store); !cleared) return std::unexpected(cleared.error());

  // 8-9: the links as they are now, and the snapshot's identity.
  prebuilt::Options options;
  options.Pins = request.Pins;
  options.DataHome = request.DataHome;
  auto firstLinks = prebuilt::Links(options);
  if (!firstLinks) return std::unexpected(firstLinks.error());

  snapshotMetadata meta = request.Meta;
  const auto now = base::clock::now().time_since_epoch();
  // Rounding down keeps the remainder between 0 and 999999999, as the nine-digit field needs.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count());
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  ::localtime_r(&whole, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  char fraction[16];
  // Padded to nine digits, as idPattern expects: 42 ns gives -000000042-, and with commit abc1234
  // the ID reads 20240131-093005-000000042-abc1234.
  std::snprintf(fraction, sizeof fraction, "-%09ld-", nanos);
  meta.Schema = 2;
  // The stamp is in local time, so names can run backwards when the clocks change; the listing
  // orders by created_at for that reason among others.
  meta.ID = std::string(stamp) + fraction + meta.Before;
  meta.Created = gofmt::RFC3339(whole);
  if (meta.After.empty()) meta.After = "pending";
  if (meta.Description.empty()) meta.Description = "Auto snapshot before " + meta.Reason;

  // 10: the temporary directory, removed on every way out.
  std::string tempName;
  for (int attempt = 0;; ++attempt) {
    tempName = std::string(kTempPrefix) + randomSuffix();
    auto made = store->mkdir(tempName, 0700);
    if (made) break;
    // Only a name clash is worth another try, and after 17 names in all that is given up as well.
    if (made.error().code != EEXIST || attempt == 16) return std::unexpected(Error(made.error()));
  }
  // Declared after the store and the lease, so it is destroyed before them: the temporary tree is
  // removed while the store is still open and locked.
  struct Cleanup {
    const payload::Root& store;
    std::string name;
    ~Cleanup() {
      if (!name.empty()) (void)prebuilt::removeTree(store, name);
    }
  } cleanup{*store, tempName};
  const std::string temp = base::join_path(*storePath, tempName);
  // The umask can narrow the mode given to mkdir, so it is set again.
  if (::chmod(temp.c_str(), 0700) != 0) return std::unexpected(prebuilt::systemError("chmod", temp, errno));
  auto tempDir = store->openDir(tempName);
  if (!tempDir) return std::unexpected(Error(tempDir.error()));
  diesHere();

  // 11: the links file, checked as a restore would use it.
  std::string linksText;
  for (std::size_t i = 0; i < firstLinks->size(); ++i) {
    // Separators go between the links and one newline ends the text; with no links the file holds
    // a single newline.
    if (i > 0) linksText += '\n';
    linksText += (*firstLinks)[i];
  }
  linksText += '\n';
  if (auto w = writeNew(*tempDir, kLinksFile, linksText, 0600); !w) return std::unexpected(w.error());
  const std::string linksPath = base::join_path(temp, kLinksFile);
  // Comes before the trees are copied, so links that do not pass end the creation early.
  if (auto v = prebuilt::RestoreLinks(ctx, linksPath, true, options); !v) return std::unexpected(v.error());
  diesHere();

  // 12-13: the runtime and the hub.
  if (auto copied = snapshotDirectory(ctx, *real, base::join_path(temp, runtimeName), runtimeName == "vl", log); !copied) {
    return std::unexpected(prebuilt::wrap("snapshot runtime", copied.error()));
  }
  diesHere();
  hub::Env hubEnv = hub::Default();
  // Points the hub at the paths of this request in place of its defaults, with the resolved
  // runtime as its shell.
  hubEnv.ConfigHome = request.ConfigHome;
  hubEnv.Shell = *real;
  hubEnv.State = base::join_path(request.StateHome, "nexil/hub");
  hubEnv.Plugins = base::join_path(request.DataHome, "nexil/plugins");
  hubEnv.ExpectedRegistry = request.ExpectedRegistry;
  if (auto checkpoint = hubEnv.Checkpoint(base::join_path(temp, "hub")); !checkpoint) {
    return std::unexpected(fail(checkpoint.error().Msg));
  }
  diesHere();

  // 14-15: the settings and version records, and whether the saved record
  // lets the snapshot be restored natively.
  const std::pair<std::string, std::string_view> files[] = {
      {base::join_path(request.Profile, "config.json"), "config.json"},
      {base::join_path(request.Profile, "version"), "installed-version-legacy"},
      {base::join_path(request.Profile, "version.json"), "installed-version.json"},
      {base::niri::file_in(request.ConfigHome, base::niri::kMain), "niri-config.kdl"},
      {base::join_path(request.StateHome, "quickshell/user/desktop-items.json"), "desktop-items.json"},
  };
  // Each of these may be absent, and is then simply not in the snapshot. Those present keep their
  // permission bits.
  for (const auto& [source, name] : files) {
    if (auto c = copySnapshotFile(source, base::join_path(temp, name), true, 0); !c) return std::unexpected(c.error());
  }
  diesHere();
  // Reads the copy, not the source, so the record that is checked is the very one the snapshot
  // holds.
  auto saved = readRestoreFile(base::join_path(temp, "installed-version.json"), true);
  if (!saved) return std::unexpected(saved.error());
  if (saved->identity.present) {
    // Set before the check, because validateSnapshotVersion compares version and commit only when
    // this flag is true.
    meta.NativeRestore = true;
    if (auto v = validateSnapshotVersion(saved->bytes, meta); !v) return std::unexpected(v.error());
  }

  // 16-17: the niri drop-ins and the program itself.
  const std::string niriDir = base::niri::file_in(request.ConfigHome, base::niri::kDropins);
  if (::stat(niriDir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (auto c = snapshotDirectory(ctx, niriDir, base::join_path(temp, "niri-config.d"), false, log); !c) {
        return std::unexpected(c.error());
      }
    }
  } else if (errno != ENOENT) {
    // A missing directory is normal and skipped; any other failure ends the creation, as the
    // drop-ins might exist and be left out unnoticed.
    return std::unexpected(prebuilt::systemError("stat", niriDir, errno));
  }
  diesHere();
  // Unlike the records above, the program is required, and it gets mode 0755 whatever its source
  // has.
  if (auto c = copySnapshotFile(request.CLI, base::join_path(temp, "nexil-cli"), false, 0755); !c) return std::unexpected(c.error());
  diesHere();

  // 18: nothing it copied may have moved meanwhile.
  auto secondLinks = prebuilt::Links(options);
  // Compared with the list read before the copies. The check after it runs again because what the
  // links point to may have changed even where the links did not.
  if (!secondLinks || *secondLinks != *firstLinks) return std::unexpected(fail("runtime links changed during snapshot"));
  if (auto v = prebuilt::RestoreLinks(ctx, linksPath, true, options); !v) return std::unexpected(v.error());
  // Resolved anew from the unresolved path, which catches a runtime link that was switched to
  // another directory during the copy.
  auto realAgain = resolve(runtime);
  if (!realAgain || *realAgain != *real) return std::unexpected(fail("installed runtime changed during snapshot"));
  diesHere();

  // 19-20: the metadata, then durable before visible: rsync's copies are
  // never flushed, and a snapshot that looks complete but holds empty files
  // after a power cut would wipe the runtime it restores.
  if (auto w = writeNew(*tempDir, kMetadataFile, encodeSnapshotMetadata(meta), 0600); !w) return std::unexpected(w.error());
  if (auto synced = syncFileSystem(*tempDir); !synced) return std::unexpected(synced.error());
  diesHere();
  // Anything but a clear "missing" refuses the ID, so a failed look is treated like an existing
  // entry.
  if (auto exists = store->lstat(meta.ID); exists || !exists.error().missing()) {
    return std::unexpected(fail("snapshot ID already exists"));
  }
  // The kernel refuses to replace an entry that appeared after the look above, and the rename
  // makes the whole snapshot visible in one step.
  if (auto moved = store->rename(tempName, meta.ID, RENAME_NOREPLACE); !moved) return std::unexpected(Error(moved.error()));
  // The temporary name is gone, so the cleanup has nothing left to remove. From here on a failure
  // leaves the finished snapshot in place.
  cleanup.name.clear();
  if (auto synced = syncDirectory(*store); !synced) return std::unexpected(synced.error());
  diesHere();

  // 21: retention never undoes the creation.
  if (auto pruned = pruneSnapshots(*store, request.Keep, meta.ID); !pruned) {
    log.write("snapshot retained; older snapshot cleanup: " + pruned.error().text + "\n");
  }
  diesHere();
  return meta.ID;
}

// Returns 0 on success, 1 when the work fails, with the reason on standard error, and 2 with the
// usage text when the arguments fit no form.
int SnapshotCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err) {
  auto failed = [&](const Error& e) {
    err.write("snapshot: " + e.text + "\n");
    return 1;
  };
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("snapshot-v1\n");
    return 0;
  }
  if (args.size() == 2 && args[0] == "list") {
    if (!args[1].starts_with('/')) return failed(fail("snapshot directory must be absolute"));
    auto list = snapshotList(args[1]);
    if (!list) return failed(list.error());
    std::string text;
    // One name per line, newest first. An empty or absent store prints nothing and still returns
    // 0.
    for (const auto& s : *list) text += s.name + "\n";
    out.write(text);
    return 0;
  }
  // The verb and the 14 operands of the usage text, matched by position; an operand without a
  // value must be passed as an empty string to keep the count.
  if (args.size() == 15 && args[0] == "create") {
    // Parsed before anything is touched. This checks only that it is a number; createSnapshot
    // refuses values below 1.
    auto keep = atoi(args[14]);
    if (!keep) return failed(keep.error());
    snapshotRequest request;
    request.Dir = args[1];
    request.ConfigHome = args[2];
    request.Profile = args[3];
    request.StateHome = args[4];
    request.DataHome = args[5];
    request.Pins = args[6];
    request.CLI = args[7];
    request.ExpectedRegistry = args[8];
    request.Meta.Before = args[9];
    request.Meta.Version = args[10];
    request.Meta.Reason = args[11];
    request.Meta.Description = args[12];
    request.Meta.After = args[13];
    request.Keep = *keep;
    // The error writer doubles as the log, so rsync's output stays out of standard output, where
    // the caller reads only the ID.
    auto id = createSnapshot(ctx, err, request);
    if (!id) return failed(id.error());
    out.write(*id + "\n");
    return 0;
  }
  err.write(kUsage);
  return 2;
}

}  // namespace nexil::installer
