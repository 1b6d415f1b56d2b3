/*
 * Scans, creates, removes and restores the widget folders under the user's configuration
 * directory, and answers the command that drives these actions. A scan gives a running loader
 * process a private session directory and hands out a symlink path for each widget, reusing the
 * earlier path while the widget's revision is unchanged. New widgets are built in a hidden
 * temporary folder and renamed into place; a removed local widget moves into a hidden undo folder
 * until it is restored or discarded. The actions on widgets take the hub lock before they read the
 * records or touch the widget folder.
 */
#include "nexil/hub/widgets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/json_names.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"
#include "nexil/shell/dirs.h"

namespace nexil::hub {

namespace {

using detail::osError;

// Applied twice by readSmallFile: to the size fstat reports and to the bytes that are read.
constexpr std::size_t kManifestLimit = 1024 * 1024;
// WidgetCommand compares an error's text with this one to choose its output form, so usage
// failures must carry it unchanged.
constexpr std::string_view kUsage =
    "widgets: scan PID SESSION refresh|reload; create ID MANIFEST QML [FACES...]; example SOURCE; remove ID; "
    "restore|discard ID TOKEN";

bool digit(char c) { return c >= '0' && c <= '9'; }
// Both words already have a meaning on JavaScript objects. A folder with such a name is listed as
// an issue by the scan, and creation refuses it.
bool reserved(std::string_view id) { return id == "constructor" || id == "prototype"; }

bool scannedIDPattern(std::string_view id) { return re2::RE2::FullMatch(id, tables().widgetID); }

bool newID(std::string_view id) { return re2::RE2::FullMatch(id, tables().localWidgetID) && !reserved(id); }

bool undoToken(std::string_view token) { return re2::RE2::FullMatch(token, tables().widgetUndo); }

// A decimal integer above 0 written the one way it prints.
bool canonicalPID(std::string_view pid) {
  // The first-character test refuses "0" and "007"; the digit test refuses signs, including the
  // minus that from_chars would take. A run of digits too long for 64 bits passes both and is
  // refused by the from_chars error below.
  if (pid.empty() || pid[0] == '0' || !std::ranges::all_of(pid, digit)) return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  return ec == std::errc() && end == pid.data() + pid.size() && value > 0;
}

bool validSession(std::string_view session) { return re2::RE2::FullMatch(session, tables().loaderPID); }

// A loader directory's name: its pid and start texts.
std::optional<std::pair<std::string, std::string>> loaderName(std::string_view name) {
  std::string pid, start;
  if (!re2::RE2::FullMatch(name, tables().loaderSession, &pid, &start)) return std::nullopt;
  return std::pair{std::move(pid), std::move(start)};
}

std::string randomDigits() {
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    // Fallback when the kernel gives no full value. Uniqueness does not rest on this number:
    // makeTempDir retries when the name is taken.
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ static_cast<std::uint32_t>(::time(nullptr));
  }
  return std::to_string(value);
}

// Sole owner of a file descriptor, closed on destruction; a negative value means there is none.
// Moving from it leaves -1 behind, so one descriptor is not closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The descriptor held before the assignment passes to `other` and is closed when that object
    // dies.
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A new private directory "<prefix><random>" in `dir` (a handle, or
// AT_FDCWD with `path` the directory's text); its name.
Result<std::string> makeTempDir(int dir, const std::string& path, const std::string& prefix) {
  // mkdirat creates or fails in one step, so a name taken by someone else shows up as EEXIST and
  // another number is tried. Other errors end the loop at once, and the attempt limit keeps it
  // finite.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = prefix + randomDigits();
    // With a real handle the bare name is resolved against it; with AT_FDCWD it needs the
    // directory's text in front, or it would land in the working directory.
    const std::string at = dir == AT_FDCWD ? base::join_path(path, name) : name;
    if (::mkdirat(dir, at.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return std::unexpected(osError("mkdirtemp", base::join_path(path, prefix + "*"), errno));
  }
  return std::unexpected(osError("mkdirtemp", base::join_path(path, prefix + "*"), EEXIST));
}

// `name` in `dir` and everything under it, links removed as links and
// never followed: a load path leads into the user's own widget folder.
// 0 or the errno of the first failure; a missing name is no failure.
int removeAt(int dir, const char* name) {
  // Trying a plain unlink first removes files and symlinks without looking at their type. A
  // directory makes it fail with EISDIR on Linux or EPERM under POSIX, and those two lead on to
  // the recursive part.
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  // O_NOFOLLOW covers a directory swapped for a link since the unlink above: the open then fails
  // instead of descending into the link's target.
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  // On success the stream owns fd, and closedir closes it. That is why closedir comes after the
  // loop below, which still removes children relative to fd.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return e;
  }
  // The names first: removing while the listing is read could skip some.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int first = 0;
  for (const auto& n : names) {
    // A failure does not stop the loop: the siblings are still removed and the first error is kept
    // for the caller.
    if (int e = removeAt(fd, n.c_str()); e != 0 && first == 0) first = e;
  }
  ::closedir(d);
  // The directory goes last because it must be empty. If a child could not be removed, the
  // resulting "not empty" error is dropped in favour of the child's own.
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

Result<> removeTree(const std::string& path) {
  if (int e = removeAt(AT_FDCWD, path.c_str()); e != 0) return std::unexpected(osError("unlinkat", path, e));
  return {};
}

// Removes what it names on every way out unless dismissed.
class TreeGuard {
 public:
  TreeGuard(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~TreeGuard() {
    if (!name_.empty()) (void)removeAt(dir_, name_.c_str());
  }
  void dismiss() { name_.clear(); }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

 private:
  int dir_;
  std::string name_;
};

// The names in `path` in byte order; the errno of a failed open.
std::expected<std::vector<std::string>, int> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and a changed errno is what tells them
  // apart, so it has to be zero beforehand.
  errno = 0;
  while (dirent* entry = ::readdir(d)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return std::unexpected(e);
  // readdir's order is unspecified. Sorting gives an unchanged folder the same scan order, which
  // ScanWidgets needs when it compares encoded states.
  std::ranges::sort(names);
  return names;
}

// Whether `name` in `dir` is a directory, not following a link.
bool entryIsDir(const std::string& dir, const char* name, unsigned char type) {
  // Some filesystems do not report the type, and then lstat decides. A symlink has its own type
  // and so counts as no directory on both routes.
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st {};
  return ::lstat(base::join_path(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The start text; or the failure, and whether it says the process is gone.
std::expected<std::string, std::pair<Error, bool>> procStart(const std::string& pid) {
  const std::string dir = "/proc/" + pid;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    const int e = errno;
    return std::unexpected(std::pair{osError("stat", dir, e), e == ENOENT});
  }
  if (st.st_uid != ::getuid()) return std::unexpected(std::pair{fail(1, "widget loader belongs to another user"), false});
  const std::string path = dir + "/stat";
  auto bytes = base::read_file(path);
  if (!bytes) {
    const int e = bytes.error().code;
    const char* op = bytes.error().step == base::ReadError::Step::Open ? "open" : "read";
    // ESRCH counts as gone too: the process can exit after its stat file was opened and before it
    // was read.
    return std::unexpected(std::pair{osError(op, path, e), e == ENOENT || e == ESRCH});
  }
  // The command name stands in parentheses and may itself hold spaces or ")", so fields are
  // counted from the last ")". For "42 (a b) c) S 1 ..." the rest begins at "S".
  const auto close = bytes->rfind(')');
  if (close == std::string::npos) return std::unexpected(std::pair{fail(1, "invalid process identity"), false});
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*bytes).substr(close + 1);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < rest.size() && fields.size() < 20) {
    while (i < rest.size() && space(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !space(rest[j])) ++j;
    if (j > i) fields.push_back(rest.substr(i, j - i));
    i = j;
  }
  if (fields.size() < 20) return std::unexpected(std::pair{fail(1, "invalid process start time"), false});
  // The first field after the name is the state, field 3 of the line, so index 19 is field 22: the
  // start time in clock ticks since boot. It is kept as text because it is used in names and
  // compared for equality.
  return std::string(fields[19]);
}

// Each missing directory of `path` made with `mode`.
Result<> makeDirsMode(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  const std::string parent = base::dir_name(path);
  if (parent != path && parent != "/" && parent != ".") {
    if (auto r = makeDirsMode(parent, mode); !r) return r;
  }
  // EEXIST is accepted because another process may have made the directory since the stat above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", path, errno));
  return {};
}

// A file of at most 1 MiB opened without blocking: a FIFO or a device in
// its place must neither hang the shell's call nor fill memory while the
// hub lock is held. `what` names it in the failures; `missing` is set when
// the open found nothing.
Result<std::string> readSmallFile(const std::string& path, std::string_view what, bool* missing = nullptr) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (missing) *missing = errno == ENOENT;
    return std::unexpected(osError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(osError("stat", path, errno));
  // Checked on the open descriptor, so the answer is about the file that will be read. Code 6
  // matters to ScanWidgets, which turns it into an issue for one widget where other codes abort
  // the scan.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kManifestLimit) {
    return std::unexpected(fail(6, "%s is not a regular file within 1 MiB", what));
  }
  // The limit is applied again because the file can grow after fstat.
  auto bytes = base::read_all(fd.get(), {.max_bytes = kManifestLimit});
  if (!bytes) {
    if (bytes.error().step == base::ReadError::Step::TooLarge) return std::unexpected(fail(6, "%s exceeds 1 MiB", what));
    return std::unexpected(osError("read", path, bytes.error().code));
  }
  return std::move(*bytes);
}

Result<std::string> readManifest(const std::string& path, bool* missing) {
  return readSmallFile(path, "manifest", missing);
}

// A new file in a fresh directory, written whole; a failed write and a
// failed close are both reported, the write's first.
Result<> writeNew(const std::string& path, std::string_view bytes, mode_t mode) {
  // O_EXCL refuses a name that already exists, so nothing is overwritten; the umask may take bits
  // away from `mode`.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  std::optional<Error> failed;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = osError("write", path, errno);
      break;
    }
    // write may accept fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A close failure can be the first news of lost data, so it fails the call even when the writes
  // succeeded. When both fail, the two messages are joined by a newline.
  if (::close(fd) != 0) {
    Error closed = osError("close", path, errno);
    failed = failed ? Error{failed->Msg + "\n" + closed.Msg, 1} : closed;
  }
  if (failed) return std::unexpected(*failed);
  return {};
}

const Record* recordOf(const std::map<std::string, Record>& records, const std::string& id) {
  auto found = records.find(id);
  return found == records.end() ? nullptr : &found->second;
}

// The kind matters as well as the id: a record of another kind under the same name leaves the
// widget folder a local one.
bool managedWidget(const std::map<std::string, Record>& records, const std::string& id) {
  const Record* r = recordOf(records, id);
  return r != nullptr && r->Kind == "widget";
}

std::string goString(std::string_view s) { return gofmt::Marshal(nlohmann::ordered_json(std::string(s))); }

// A string member of a decoded state: null leaves it as it was, another
// type spoils the decoding.
bool takeText(const nlohmann::json& v, std::string& into) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  into = v.get<std::string>();
  return true;
}

}  // namespace

// The JSON is written by hand in a fixed key order, so equal scans give equal bytes, and
// ScanWidgets relies on that to skip rewriting its state. The manifest is inserted as it stands
// and must already be valid JSON; an empty one becomes null.
std::string WidgetScan::encode() const {
  std::string out = R"({"entries":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const widgetEntry& e = entries[i];
    if (i > 0) out += ',';
    out += R"({"id":)" + goString(e.id) + R"(,"dir":)" + goString(e.dir) + R"(,"load":)" + goString(e.load) +
           R"(,"manifest":)" + (e.manifest.empty() ? std::string("null") : e.manifest) +
           R"(,"revision":)" + goString(e.revision) + R"(,"managed":)" + (e.managed ? "true" : "false") + "}";
  }
  out += R"(],"issues":[)";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) out += ',';
    out += goString(issues[i]);
  }
  out += "]}";
  return out;
}

// Reads back what encode wrote, but accepts more: null stands for an absent value, unknown keys
// are skipped and key names are folded before matching. A known member of the wrong type rejects
// the whole document, and ScanWidgets then carries on as if there were no earlier state.
std::optional<WidgetScan> WidgetScan::decode(std::string_view bytes) {
  const nlohmann::json doc = gofmt::Decode<nlohmann::json>(bytes);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return std::nullopt;
  WidgetScan scan;
  if (doc.is_null()) return scan;
  for (const auto& [key, value] : doc.items()) {
    const std::string name = detail::foldName(key);
    if (name == "entries") {
      if (value.is_null()) continue;
      if (!value.is_array()) return std::nullopt;
      // Two different keys can fold to the same name; the later one then replaces the list instead
      // of adding to it.
      scan.entries.clear();
      for (const auto& item : value) {
        widgetEntry e;
        if (item.is_null()) {
          scan.entries.push_back(e);
          continue;
        }
        if (!item.is_object()) return std::nullopt;
        for (const auto& [k, v] : item.items()) {
          const std::string field = detail::foldName(k);
          bool ok = true;
          if (field == "id") ok = takeText(v, e.id);
          else if (field == "dir") ok = takeText(v, e.dir);
          else if (field == "load") ok = takeText(v, e.load);
          else if (field == "revision") ok = takeText(v, e.revision);
          else if (field == "managed") {
            ok = v.is_null() || v.is_boolean();
            if (v.is_boolean()) e.managed = v.get<bool>();
          }
          // The previous manifest is never used: any JSON value decodes.
          if (!ok) return std::nullopt;
        }
        scan.entries.push_back(std::move(e));
      }
    } else if (name == "issues") {
      if (value.is_null()) continue;
      if (!value.is_array()) return std::nullopt;
      scan.issues.clear();
      for (const auto& item : value) {
        std::string line;
        if (!takeText(item, line)) return std::nullopt;
        scan.issues.push_back(std::move(line));
      }
    }
  }
  return scan;
}

// The undo member is left out when empty, giving {"managed":false} rather than an empty token.
std::string WidgetRemoval::encode() const {
  std::string out = std::string(R"({"managed":)") + (managed ? "true" : "false");
  if (!undo.empty()) out += R"(,"undo":)" + goString(undo);
  return out + "}";
}

// Accepts a single path component, so joining it to a directory cannot lead out of that directory.
bool widgetFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 5 is spelled out because the set contains a NUL. Built from the bare literal, the
  // view would end there and miss the carriage return and newline.
  return name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

Result<std::string> widgetProcStart(const std::string& pid) {
  auto start = procStart(pid);
  if (!start) return std::unexpected(start.error().first);
  return *start;
}

Result<std::string> readWidgetManifest(const std::string& path) { return readManifest(path, nullptr); }

// A digest over the folder's device, inode and change time, the installed record's digest if there
// is one, and the manifest bytes. Replacing the folder or adding, renaming or deleting an entry
// directly in it changes the revision, and so does any edit to the manifest. Editing another file
// in place does not by itself; a reload scan issues new load paths regardless of the revision.
std::string widgetRevision(const struct ::stat& folder, std::string_view manifest, const Record* record) {
  std::string text = std::to_string(static_cast<std::uint64_t>(folder.st_dev)) + ":" +
                     std::to_string(static_cast<std::uint64_t>(folder.st_ino)) + ":" +
                     std::to_string(static_cast<std::int64_t>(folder.st_ctim.tv_sec)) + ":" +
                     std::to_string(static_cast<std::int64_t>(folder.st_ctim.tv_nsec)) + ":" +
                     (record ? record->SHA256 : std::string()) + ":";
  text.append(manifest);
  return packageDigest(text);
}

// The state file is not taken at its word: a path is reused only if it has the form
// loader/g-<number>/<id> and is still a link to the recorded folder. The number itself is not
// examined, just the "g-" prefix.
bool validWidgetLoad(const std::string& loader, const widgetEntry& previous) {
  const std::string generation = base::dir_name(previous.load);
  if (base::dir_name(generation) != loader || !base::base_name(generation).starts_with("g-") ||
      base::base_name(previous.load) != previous.id) {
    return false;
  }
  std::string target(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink(previous.load.c_str(), target.data(), target.size());
  // readlink cuts a long target short without an error, so a completely filled buffer is treated
  // as too long.
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(n));
  return target == previous.dir;
}

// Checks the process first, then the runtime directory, then creates the session directory, and at
// the end sweeps out those of processes that are gone. The returned path is the loader directory
// under which ScanWidgets keeps its state and links.
Result<std::string> widgetSession(const std::string& pid, const std::string& session) {
  if (!canonicalPID(pid) || !validSession(session)) return std::unexpected(fail(2, "invalid widget loader identity"));
  auto start = widgetProcStart(pid);
  if (!start) return std::unexpected(start.error());

  std::string runtime = base::xdg_absolute(shell::Getenv("XDG_RUNTIME_DIR").c_str());
  if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
  if (!runtime.starts_with('/')) return std::unexpected(fail(1, "widget loading requires an absolute runtime directory"));
  struct stat st {};
  if (::stat(runtime.c_str(), &st) != 0) return std::unexpected(osError("stat", runtime, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::unexpected(fail(1, "invalid widget runtime directory"));

  const std::string sessions = base::join_path(runtime, "nexil/widget-sessions");
  if (auto made = makeDirsMode(sessions, 0700); !made) return std::unexpected(made.error());
  // lstat, so that a symlink in this place fails the directory test instead of being followed. The
  // mask 077 accepts 0700 and refuses 0750 or 0755.
  if (::lstat(sessions.c_str(), &st) != 0) return std::unexpected(osError("lstat", sessions, errno));
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) {
    return std::unexpected(fail(1, "widget session directory must be private"));
  }

  // The start time is part of the name so that a later process given the same pid does not inherit
  // this directory.
  const std::string loader = base::join_path(sessions, "p" + pid + "-" + *start + "-" + session);
  while (::mkdir(loader.c_str(), 0700) != 0) {
    // An existing directory is the normal case for repeated scans by one session; its state is
    // what lets load paths be reused.
    if (errno == EEXIST) break;
    if (errno != EINTR) return std::unexpected(osError("mkdir", loader, errno));
  }
  if (::lstat(loader.c_str(), &st) != 0) return std::unexpected(osError("lstat", loader, errno));
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) return std::unexpected(fail(1, "invalid widget loader directory"));

  DIR* d = ::opendir(sessions.c_str());
  if (d == nullptr) return std::unexpected(osError("open", sessions, errno));
  // Collected first and removed after the listing is closed, so the deletions do not disturb
  // readdir.
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(d)) {
    auto parts = loaderName(entry->d_name);
    if (!parts || !entryIsDir(sessions, entry->d_name, entry->d_type)) continue;
    auto started = procStart(parts->first);
    // Stale means the pid now has a different start time, or there is no such process. When the
    // start cannot be read for another reason, such as a process of another user, the directory
    // stays.
    if (started ? *started != parts->second : started.error().second) stale.emplace_back(entry->d_name);
  }
  ::closedir(d);
  // A failed cleanup is ignored because it does not affect the caller's own session.
  for (const auto& name : stale) (void)removeTree(base::join_path(sessions, name));
  return loader;
}

std::string Env::widgetsDir() const { return base::clean_path(base::join_path(ConfigHome, "nexil/widgets")); }

// Creates the widget folder if needed and returns an open handle which the caller must close; the
// callers here wrap it in an Fd.
Result<int> localWidgetRoot(const Env& env) {
  const std::string root = env.widgetsDir();
  if (auto made = detail::makeDirs(root); !made) return std::unexpected(made.error());
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", root, errno));
  return fd;
}

Result<> renameWidget(int root, const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the check and the move one step: if the target name has appeared
  // meanwhile, the call fails and the folder there is left as it was.
  if (::renameat2(root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    return std::unexpected(Error{"rename " + from + " " + to + ": " + base::proc::ErrnoText(e), 1});
  }
  return {};
}

// Loads the previous state, walks the widget folder, then saves the new state. A widget whose
// revision and folder match the previous scan keeps its load path; the others get links in one new
// "g-" directory, so the entries of one scan may point into different generations. Problems with a
// single widget become issues, while system errors end the scan.
Result<WidgetScan> Env::ScanWidgets(const std::string& pid, const std::string& session, bool reload) {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto loader = widgetSession(pid, session);
  if (!loader) return std::unexpected(loader.error());

  const std::string statePath = base::join_path(*loader, "state.json");
  std::map<std::string, widgetEntry> previous;
  // The result is not checked for errors: an unreadable or undecodable state leaves `previous`
  // empty, and then each widget simply gets a new path.
  auto stateBytes = base::read_file(statePath, detail::bounded(detail::kStateCap));
  if (stateBytes) {
    if (auto decoded = WidgetScan::decode(*stateBytes)) {
      for (auto& e : decoded->entries) previous.insert_or_assign(e.id, std::move(e));
    }
  }

  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());

  const std::string root = widgetsDir();
  std::vector<std::string> names;
  if (auto listed = listDir(root)) {
    names = std::move(*listed);
  } else if (listed.error() != ENOENT) {
    return std::unexpected(osError("open", root, listed.error()));
  }

  WidgetScan scan;
  std::string generation;  // made at the first entry that needs a new load path
  // Removes just the generation made by this call. Earlier generations stay, so paths already
  // handed out keep working after a failed scan.
  auto stop = [&](Error e) -> Result<WidgetScan> {
    if (!generation.empty()) (void)removeTree(generation);
    return std::unexpected(std::move(e));
  };
  for (const std::string& name : names) {
    // Also hides the .local-create- and .local-undo- folders, which hold unfinished and removed
    // widgets.
    if (name.starts_with('.')) continue;
    const std::string dir = base::join_path(root, name);
    struct stat st {};
    // stat follows links, so a widget may be a symlink to a folder elsewhere. ENOENT means a
    // dangling link or a folder deleted since the listing.
    if (::stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return stop(osError("stat", dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) continue;
    bool missing = false;
    auto manifest = readManifest(base::join_path(dir, "widget.json"), &missing);
    if (!manifest) {
      // A folder without widget.json is not a widget and is passed over silently; one with an
      // oversized or irregular manifest is reported.
      if (missing) continue;
      if (manifest.error().Code == 6) {
        scan.issues.push_back(name + ": " + manifest.error().Msg);
        continue;
      }
      return stop(manifest.error());
    }
    std::optional<std::string> compact;
    if (scannedIDPattern(name) && !reserved(name)) compact = gofmt::Compact(*manifest);
    // Compacting alone would let an array or a number through; the leading brace demands an
    // object.
    if (!compact || !compact->starts_with('{')) {
      scan.issues.push_back(name + ": invalid widget id or manifest");
      continue;
    }
    widgetEntry entry{.id = name, .dir = dir, .manifest = std::move(*compact)};
    // Computed from the bytes of the file rather than the compacted text, so a change of
    // whitespace alone also counts as a new revision.
    entry.revision = widgetRevision(st, *manifest, recordOf(*records, name));
    entry.managed = managedWidget(*records, name);
    auto before = previous.find(name);
    if (!reload && before != previous.end() && before->second.revision == entry.revision &&
        before->second.dir == dir && validWidgetLoad(*loader, before->second)) {
      entry.load = before->second.load;
    } else {
      if (generation.empty()) {
        auto made = makeTempDir(AT_FDCWD, *loader, "g-");
        if (!made) return stop(made.error());
        generation = base::join_path(*loader, *made);
      }
      entry.load = base::join_path(generation, name);
      // The link gives the same folder a path in a fresh generation, one that differs from the
      // path of the previous scan.
      if (::symlink(dir.c_str(), entry.load.c_str()) != 0) {
        const int e = errno;
        return stop(Error{"symlink " + dir + " " + entry.load + ": " + base::proc::ErrnoText(e), 1});
      }
    }
    scan.entries.push_back(std::move(entry));
  }

  // The shell scans on every refresh: an unchanged scan leaves state.json
  // as it is rather than rewriting the same bytes.
  const std::string encoded = scan.encode();
  if (!stateBytes || *stateBytes != encoded) {
    // Written after the links exist, so a saved state does not name links still to be made. If the
    // write fails, the new generation is removed with it.
    if (auto written = writeAtomic(statePath, encoded); !written) return stop(written.error());
  }
  return scan;
}

// Builds a widget under a hidden name and renames it when complete, so a half-written one does not
// appear under its id. `fill` receives the temporary directory and runs with the hub lock held;
// its failure is returned and the directory is removed.
Result<> publishLocalWidget(Env& env, const std::string& id, const std::function<Result<>(const std::string&)>& fill) {
  if (!newID(id)) return std::unexpected(fail(2, "widget id: lowercase letters, digits and dashes, starting with a letter"));
  auto held = env.lock();
  if (!held) return std::unexpected(held.error());
  auto records = env.loadRecords();
  if (!records) return std::unexpected(records.error());
  if (managedWidget(*records, id)) return std::unexpected(fail(3, "%s is managed by the Hub", id));
  auto opened = localWidgetRoot(env);
  if (!opened) return std::unexpected(opened.error());
  Fd root(*opened);
  struct stat st {};
  // Links are not followed, so even a dangling symlink counts as an existing name and is
  // preserved.
  if (::fstatat(root.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::unexpected(fail(3, "%s already exists; preserved", id));
  }
  const std::string rootPath = env.widgetsDir();
  auto made = makeTempDir(root.get(), rootPath, ".local-create-");
  if (!made) return std::unexpected(made.error());
  TreeGuard cleanup(root.get(), *made);
  const std::string dir = base::join_path(rootPath, *made);
  if (auto filled = fill(dir); !filled) return filled;
  // makeTempDir creates with 0700. The mode is opened up before the rename so that the widget
  // appears with its final permissions.
  if (::fchmodat(root.get(), made->c_str(), 0755, 0) != 0) return std::unexpected(osError("chmod", dir, errno));
  // The guard is not dismissed. After a successful rename the temporary name is gone, which
  // removeAt treats as done; after a failed one it clears the folder away.
  return renameWidget(root.get(), *made, id);
}

// Takes the main file's name from the manifest and writes the QML text under it, next to the
// manifest and copies of the face templates. The manifest is checked before publishLocalWidget
// takes the lock, so a bad one touches nothing on disk.
Result<> Env::CreateWidget(const std::string& id, const std::string& manifest, const std::string& qml,
                           const std::vector<std::string>& faces) {
  const Error bad = fail(2, "invalid widget scaffold manifest");
  const nlohmann::json doc = gofmt::Decode<nlohmann::json>(manifest);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return std::unexpected(bad);
  std::string main;
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      // Key names are folded before comparing, and if several match, the last non-null value wins.
      // Without one, `main` stays empty and is refused below.
      if (detail::foldName(key) != "main") continue;
      if (value.is_null()) continue;
      if (!value.is_string()) return std::unexpected(bad);
      main = value.get<std::string>();
    }
  }
  if (!widgetFileName(main) || !main.ends_with(".qml")) return std::unexpected(bad);

  return publishLocalWidget(*this, id, [&](const std::string& dir) -> Result<> {
    for (const std::string& face : faces) {
      const std::string name = base::base_name(face);
      // A face keeps just its base name, so it must not collide with the two files written after
      // the loop. Two faces with the same base name pass this test but fail in writeNew, which
      // refuses existing files.
      if (!widgetFileName(name) || name == main || name == "widget.json" || !name.ends_with(".qml")) {
        return std::unexpected(fail(2, "invalid face template"));
      }
      auto bytes = readSmallFile(face, "face template");
      if (!bytes) return std::unexpected(bytes.error());
      if (auto written = writeNew(base::join_path(dir, name), *bytes, 0644); !written) return written;
    }
    if (auto written = writeNew(base::join_path(dir, "widget.json"), manifest + "\n", 0644); !written) return written;
    return writeNew(base::join_path(dir, main), qml, 0644);
  });
}

// Copies the package into a subfolder, moves its entries up one level and removes the emptied
// subfolder. The id is fixed, so a second install fails while "example-widget" still exists.
Result<> Env::InstallExampleWidget(const std::string& source) {
  return publishLocalWidget(*this, "example-widget", [&](const std::string& dir) -> Result<> {
    const std::string example = base::join_path(dir, "example");
    if (auto copied = copyPackage(source, example); !copied) return copied;
    if (!exists(base::join_path(example, "widget.json"))) return std::unexpected(fail(6, "example widget manifest missing"));
    auto names = listDir(example);
    if (!names) return std::unexpected(osError("open", example, names.error()));
    for (const std::string& name : *names) {
      const std::string from = base::join_path(example, name);
      const std::string to = base::join_path(dir, name);
      if (::rename(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        return std::unexpected(Error{"rename " + from + " " + to + ": " + base::proc::ErrnoText(e), 1});
      }
    }
    // rmdir succeeds on an empty directory only, so it also confirms that nothing was left behind.
    if (::rmdir(example.c_str()) != 0) return std::unexpected(osError("remove", example, errno));
    return {};
  });
}

// A widget managed by the Hub is uninstalled through its record and yields no undo token. A local
// one is moved whole into an undo folder, whose name is the token that FinishWidgetRemoval
// expects.
Result<WidgetRemoval> Env::RemoveWidget(const std::string& id) {
  if (!scannedIDPattern(id)) return std::unexpected(fail(2, "invalid widget id"));
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());

  if (managedWidget(*records, id)) {
    for (const auto& [other, record] : *records) {
      // Removal is refused while another record still requires this id; the message names the
      // first such record in id order.
      if (other != id && std::ranges::find(record.Requires, id) != record.Requires.end()) {
        return std::unexpected(fail(3, "%s needs %s: remove %s first", other, id, other));
      }
    }
    // A copy, so the record stays valid whatever removeItem does to the map passed beside it.
    const Record record = records->at(id);
    if (auto removed = removeItem(id, *records, record); !removed) return std::unexpected(removed.error());
    return WidgetRemoval{.managed = true};
  }

  auto opened = localWidgetRoot(*this);
  if (!opened) return std::unexpected(opened.error());
  Fd root(*opened);
  const std::string rootPath = widgetsDir();
  const std::string dir = base::join_path(rootPath, id);
  if (!isDir(dir) || !exists(base::join_path(dir, "widget.json"))) return std::unexpected(fail(7, "%s is not a widget", id));
  auto made = makeTempDir(root.get(), rootPath, ".local-undo-");
  if (!made) return std::unexpected(made.error());
  TreeGuard cleanup(root.get(), *made);
  // The id is written before the move, so an undo folder that holds a widget also says which one
  // it belongs to.
  if (auto written = writeNew(base::join_path(base::join_path(rootPath, *made), "id"), id, 0600); !written) {
    return std::unexpected(written.error());
  }
  if (auto moved = renameWidget(root.get(), id, *made + "/widget"); !moved) return std::unexpected(moved.error());
  // From here on the undo folder holds the widget itself. Without the dismissal the guard would
  // delete it on return.
  cleanup.dismiss();
  return WidgetRemoval{.managed = false, .undo = *made};
}

// Ends what RemoveWidget began: with `restore` the widget moves back to its id, and in both cases
// the undo folder is then deleted. Each check comes before the first change, so a refusal leaves
// the undo copy where it was.
Result<> Env::FinishWidgetRemoval(const std::string& id, const std::string& token, bool restore) {
  if (!scannedIDPattern(id) || !undoToken(token)) return std::unexpected(fail(2, "invalid widget undo token"));
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto opened = localWidgetRoot(*this);
  if (!opened) return std::unexpected(opened.error());
  Fd root(*opened);
  const std::string undo = base::join_path(widgetsDir(), token);
  struct stat st {};
  if (::fstatat(root.get(), token.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(osError("lstat", undo, errno));
  }
  // Matches what makeTempDir creates: a real directory with mode 0700 and not a link.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) return std::unexpected(fail(6, "invalid widget undo directory"));
  auto recorded = base::read_file(base::join_path(undo, "id"), {.regular_only = true, .max_bytes = 4096});
  // Ties the token to its widget, so a valid token passed with a different id cannot restore or
  // discard the wrong one.
  if (!recorded || *recorded != id) return std::unexpected(fail(6, "widget undo identity changed"));
  if (restore) {
    auto records = loadRecords();
    if (!records) return std::unexpected(records.error());
    if (managedWidget(*records, id)) return std::unexpected(fail(3, "%s is now managed by the Hub; undo copy retained", id));
    // If something now occupies the id, the rename fails and the return here skips the deletion,
    // keeping the undo copy.
    if (auto moved = renameWidget(root.get(), token + "/widget", id); !moved) return moved;
  }
  // After a restore this clears the remaining id file and its folder; on discard the widget inside
  // goes as well.
  if (int e = removeAt(root.get(), token.c_str()); e != 0) return std::unexpected(osError("unlinkat", undo, e));
  return {};
}

namespace {

// One row of the command table. `run` gets the full argument list with the verb at index 0, and
// WidgetCommand has checked the count by then, so rows index up to `min` without further tests.
struct Verb {
  std::string_view name;
  std::size_t min, max;  // argument counts, the verb included
  Result<std::string> (*run)(Env& env, std::span<const std::string> args);
};

constexpr Verb kVerbs[] = {
    {"scan", 4, 4,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       if (a[3] != "refresh" && a[3] != "reload") return std::unexpected(Error{std::string(kUsage), 2});
       auto scan = env.ScanWidgets(a[1], a[2], a[3] == "reload");
       if (!scan) return std::unexpected(scan.error());
       return scan->encode();
     }},
    {"create", 4, SIZE_MAX,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       // Arguments from index 4 on are face templates; with exactly four arguments the list is
       // empty.
       auto made = env.CreateWidget(a[1], a[2], a[3], {a.begin() + 4, a.end()});
       if (!made) return std::unexpected(made.error());
       return WidgetRemoval{}.encode();
     }},
    {"example", 2, 2,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       auto made = env.InstallExampleWidget(a[1]);
       if (!made) return std::unexpected(made.error());
       return WidgetRemoval{}.encode();
     }},
    {"remove", 2, 2,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       auto removed = env.RemoveWidget(a[1]);
       if (!removed) return std::unexpected(removed.error());
       return removed->encode();
     }},
    {"restore", 3, 3,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       auto done = env.FinishWidgetRemoval(a[1], a[2], true);
       if (!done) return std::unexpected(done.error());
       return WidgetRemoval{}.encode();
     }},
    {"discard", 3, 3,
     [](Env& env, std::span<const std::string> a) -> Result<std::string> {
       auto done = env.FinishWidgetRemoval(a[1], a[2], false);
       if (!done) return std::unexpected(done.error());
       return WidgetRemoval{}.encode();
     }},
};

}  // namespace

// Finds the verb, runs it and writes one line of JSON to `out`, or a message to `err` with the
// error's code as exit status. The probe is answered first and does not use `env`.
int WidgetCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("widgets-v1\n");
    return 0;
  }
  const Verb* verb = nullptr;
  if (!args.empty()) {
    for (const Verb& v : kVerbs) {
      // A known verb with a wrong argument count stays unmatched and ends in the usage text:
      // "scan" with three arguments returns 2, just like an unknown verb.
      if (v.name == args[0] && args.size() >= v.min && args.size() <= v.max) verb = &v;
    }
  }
  Result<std::string> reply = verb ? verb->run(env, args) : std::unexpected(Error{std::string(kUsage), 2});
  if (!reply) {
    const Error& e = reply.error();
    err.write((e.Msg == kUsage ? e.Msg : "widgets: " + e.Msg) + "\n");
    return e.Code;
  }
  // Taken before the write so that a failure already present on stdout is not blamed on this
  // reply.
  const int before = base::stdout_error();
  out.write(*reply + "\n");
  // The check applies when `out` is the process's own stdout, since the error state queried here
  // belongs to that stream. The action itself has been carried out by now; the 1 reports that its
  // reply was lost.
  if (&out == &base::proc::Stdout() && before == 0 && base::stdout_error() != 0) {
    err.write("widgets: write /dev/stdout: " + base::proc::ErrnoText(base::stdout_error()) + "\n");
    base::stdout_error_reported();
    return 1;
  }
  return 0;
}

}  // namespace nexil::hub
