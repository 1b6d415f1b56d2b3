/*
 * Works out what the user unit, its drop-in and the older pin file should hold, compares that with
 * the disk and replaces what differs. content() builds the wanted text from the template,
 * NeedsSync() compares without writing, and Sync() repeats the comparison, goes through its
 * refusals and then writes through writeUnitFile(), which finishes an entry in a temporary
 * directory and renames it over the target. Nothing is kept between calls, so a later call judges
 * the disk as it is then. System call failures travel up as text made of the operation, the path
 * and the errno message.
 */
#include "nexil/session/unit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace detail {

std::string pathError(std::string_view op, const std::string& path, int e) {
  return fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(e));
}

// When realpath fails, as for a file that does not exist yet, the path comes back unchanged.
// Callers can then compare or prefix-check it without an error branch, but must not take the
// result as proof that the file exists.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

bool sameResolved(const std::string& a, const std::string& b) { return resolved(a) == resolved(b); }

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
std::string parentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Absence is a normal answer with exists left false; another lstat failure is an error, so "cannot
// tell" is not mistaken for "not there". A link is described itself, not its target.
std::expected<Examined, std::string> examine(const std::string& path) {
  Examined out;
  if (::lstat(path.c_str(), &out.info) == 0) {
    out.exists = true;
    return out;
  }
  if (errno == ENOENT) return out;
  return std::unexpected(pathError("lstat", path, errno));
}

std::expected<std::string, std::string> readLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::unexpected(pathError("readlink", path, errno));
  // readlink adds no terminating zero; its return value is the only length there is.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::expected<std::string, ReadFailure> readBytes(const std::string& path, bool follow) {
  auto data = base::read_file(path, {.follow_link = follow});
  if (data) return std::move(*data);
  const auto& e = data.error();
  ReadFailure f;
  // Sync() goes on as if there were no drop-in when this is set, so a permission or read error
  // must not set it.
  f.missing = e.step == base::ReadError::Step::Open && e.code == ENOENT;
  f.text = pathError(e.step == base::ReadError::Step::Open ? "open" : "read", path, e.code);
  return std::unexpected(std::move(f));
}

}  // namespace detail

namespace {

using detail::examine;
using detail::joinPath;
using detail::pathError;
using detail::resolved;
using detail::sameResolved;

constexpr std::string_view kRepoLink = "repo-link";
constexpr std::string_view kPackageManaged = "package-managed";

bool beginsManaged(std::string_view text) { return text.starts_with(kManagedDropIn); }

// Each line that begins with `prefix` replaced whole by `line`; whether
// there was one.
bool replaceLines(std::string& text, std::string_view prefix, const std::string& line) {
  std::string out;
  out.reserve(text.size());
  bool found = false;
  size_t start = 0;
  // The bound includes text.size() so that the empty piece after a final newline passes through
  // the same loop: "a\n" splits into "a" and "", and comes out with its one newline.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view piece = std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
    if (piece.starts_with(prefix)) {
      out += line;
      found = true;
    } else {
      out += piece;
    }
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  text = std::move(out);
  return found;
}

// Matches only at the beginning of a line, as replaceLines() does, so a template that passes this
// check has a line for it to replace. An indented "ExecStart=" does not count.
bool hasLine(std::string_view text, std::string_view prefix) {
  size_t start = 0;
  while (start <= text.size()) {
    if (text.substr(start).starts_with(prefix)) return true;
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
  return false;
}

struct Paths {
  std::string unit, dropInDir, dropIn, pin;
};

Paths pathsOf(const ServiceUnit& u) {
  Paths p;
  p.unit = joinPath(u.dir, "nexil.service");
  p.dropInDir = joinPath(u.dir, "nexil.service.d");
  p.dropIn = joinPath(p.dropInDir, "override.conf");
  p.pin = joinPath(p.dropInDir, "compositor.conf");
  return p;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link with a non-empty text that leads where the template is.
bool linksToAsset(const std::string& path, const std::string& asset) {
  if (!isLink(path)) return false;
  auto text = detail::readLink(path);
  // The link may spell the template's path differently; it is enough that both resolve to the same
  // place.
  return text && !text->empty() && sameResolved(path, asset);
}

// Syncs what was written so that a crash after the rename finds it.
std::expected<void, std::string> syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", dir, errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(pathError("sync", dir, e));
  return {};
}

std::expected<void, std::string> mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(pathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = detail::parentDir(dir);
  // Missing ancestors are made first; the recursion ends at an existing directory, at "." or at
  // "/".
  if (parent != dir && parent != "." && parent != "/") {
    if (auto made = mkdirAll(parent); !made) return made;
  }
  // EEXIST is accepted because another process may make the directory between the stat above and
  // this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(pathError("mkdir", dir, errno));
  return {};
}

std::expected<void, std::string> writeNewFile(const std::string& path, std::string_view bytes) {
  // O_EXCL makes an existing name an error, so the bytes never land in a file or link that was
  // already there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  auto fail = [&](std::string_view op) {
    int e = errno;
    ::close(fd);
    return std::unexpected(pathError(op, path, e));
  };
  // The umask must not narrow what the manager and other users read.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop continues from what was done, and a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<size_t>(n);
  }
  // The bytes are synced before the caller renames the file, or a crash could leave the final name
  // on incomplete content.
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) return std::unexpected(pathError("close", path, errno));
  return {};
}

}  // namespace

std::expected<std::string, std::string> serviceExec(const std::string& launcher) {
  auto invalid = [&] { return std::unexpected("invalid service launcher path: " + gofmt::Quote(launcher)); };
  if (launcher.empty() || launcher[0] != '/') return invalid();
  // The program word of an Exec line takes no escapes and no variables:
  // what systemd cannot read back as this very path is refused. systemd
  // drops a line that is not UTF-8 clean, so a Latin-1 home is refused too.
  if (!base::utf8::valid(launcher)) return invalid();
  for (unsigned char c : launcher) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return invalid();
  }
  std::string out;
  out.reserve(launcher.size() + 2);
  for (char c : launcher) {
    // A percent sign starts a specifier in a unit file, so it is doubled: /opt/100%/nexil becomes
    // /opt/100%%/nexil.
    if (c == '%') out += '%';
    out += c;
  }
  // Plain quotes are enough here, since quotes and backslashes inside the path were refused above.
  if (out.find(' ') != std::string::npos) out = "\"" + out + "\"";
  return out;
}

bool protectedUnitFile(const std::string& path) {
  const std::string store = systemPath("/nix/store/");
  std::string real = resolved(path);
  if (real == "/dev/null" || real.starts_with(store)) return true;
  // The directory is resolved on its own because a file that does not exist yet leaves
  // resolved(path) unchanged. A drop-in directory linked into the store is still recognised this
  // way.
  return resolved(detail::parentDir(path)).starts_with(store);
}

bool fileEquals(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A different length settles the answer without reading the file.
  if (static_cast<size_t>(st.st_size) != bytes.size()) return false;
  auto data = base::read_file(path, {.regular_only = true});
  return data && *data == bytes;
}

std::expected<void, std::string> writeUnitFile(const std::string& path, std::string_view bytes,
                                               const std::string& linkTarget) {
  const std::string parent = detail::parentDir(path);
  if (auto made = mkdirAll(parent); !made) return made;
  // The temporary directory sits beside the target because rename works only within one
  // filesystem. mkdtemp replaces the X characters in this string.
  std::string pattern = joinPath(parent, ".nexil-unit-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(pathError("mkdir", pattern, errno));
  const std::string tmpDir = pattern;
  const std::string tmp = joinPath(tmpDir, "unit");
  struct Cleanup {
    const std::string& tmp;
    const std::string& dir;
    // Runs on each return below. After a successful rename the unlink finds nothing and the rmdir
    // removes the empty directory.
    ~Cleanup() {
      ::unlink(tmp.c_str());
      ::rmdir(dir.c_str());
    }
  } cleanup{tmp, tmpDir};

  if (!linkTarget.empty()) {
    if (::symlink(linkTarget.c_str(), tmp.c_str()) != 0)
      return std::unexpected(fmt::format("symlink {} {}: {}", linkTarget, tmp, base::proc::ErrnoText(errno)));
  } else if (auto written = writeNewFile(tmp, bytes); !written) {
    return written;
  }

  // The target is examined after the new entry is ready, right before the rename, so little time
  // passes between the checks and the replacement.
  if (protectedUnitFile(path)) return std::unexpected("protected service file: " + path);
  auto seen = examine(path);
  if (!seen) return std::unexpected(seen.error());
  if (seen->exists) {
    mode_t kind = seen->info.st_mode & S_IFMT;
    if (kind != S_IFREG && kind != S_IFLNK) return std::unexpected("not a regular file or link: " + path);
    // Entries of a .wants directory are expected to be links; a regular file there was put by
    // someone else and is kept.
    if (!linkTarget.empty() && base::base_name(parent).ends_with(".wants") && kind != S_IFLNK)
      return std::unexpected("not a service link: " + path);
  }
  // rename replaces a link at the path itself and does not write through to what it points at.
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(fmt::format("rename {} {}: {}", tmp, path, base::proc::ErrnoText(errno)));
  return syncDir(parent);
}

std::expected<ServiceUnit::Content, std::string> ServiceUnit::content() const {
  auto tpl = detail::readBytes(asset, true);
  if (!tpl) return std::unexpected(tpl.error().text);
  auto exec = serviceExec(launcher);
  if (!exec) return std::unexpected(exec.error());
  // Both modes depend on these lines: a copy rewrites them, and the repo-link drop-in overrides
  // them.
  if (!hasLine(*tpl, "ExecStart=") || !hasLine(*tpl, "ExecStopPost=-"))
    return std::unexpected("unit asset lacks the launcher contract: " + asset);
  Content out;
  if (mode == kRepoLink) {
    out.unit = std::move(*tpl);
    // The empty assignments clear the commands set by the linked template; without them the new
    // ones would be added to the old.
    out.dropIn = std::string(kManagedDropIn) + " nexil repo-link launcher override\n[Service]\nExecStart=\nExecStart=" +
                 *exec + " run --session\nExecStopPost=\nExecStopPost=-" + *exec + " cleanup-orphans\n";
    return out;
  }
  out.unit = std::move(*tpl);
  // The prefix ends in "=", so ExecStartPre= lines stay as they are.
  replaceLines(out.unit, "ExecStart=", "ExecStart=" + *exec + " run --session");
  replaceLines(out.unit, "ExecStopPost=-", "ExecStopPost=-" + *exec + " cleanup-orphans");
  return out;
}

std::expected<ServiceUnit::LegacyPin, std::string> ServiceUnit::legacyPin() const {
  LegacyPin pin;
  pin.path = pathsOf(*this).pin;
  auto seen = examine(pin.path);
  if (!seen) return std::unexpected(seen.error());
  // An absent file, a link or a protected file is returned with found false, which makes Sync()
  // leave it alone.
  if (!seen->exists || !S_ISREG(seen->info.st_mode) || protectedUnitFile(pin.path)) return pin;
  auto data = detail::readBytes(pin.path, false);
  if (!data) return std::unexpected(data.error().text);
  size_t start = 0;
  while (start < data->size()) {
    size_t nl = data->find('\n', start);
    // The piece keeps its newline, so the remaining lines are copied byte for byte, including
    // carriage returns and a missing final newline.
    size_t end = nl == std::string::npos ? data->size() : nl + 1;
    std::string_view piece = std::string_view(*data).substr(start, end - start);
    // The whole trimmed line must match; one that names a further unit is kept.
    if (text::trimSpace(piece) == "Requisite=niri.service") {
      pin.found = true;
    } else {
      pin.text += piece;
    }
    start = end;
  }
  return pin;
}

std::expected<bool, std::string> ServiceUnit::NeedsSync() const {
  // Returns before content(), so this mode works with an empty asset.
  if (mode == kPackageManaged) return false;
  auto want = content();
  if (!want) return std::unexpected(want.error());
  auto pin = legacyPin();
  if (!pin) return std::unexpected(pin.error());
  if (pin->found) return true;
  const Paths p = pathsOf(*this);
  if (mode == kRepoLink) return !(linksToAsset(p.unit, asset) && fileEquals(p.dropIn, want->dropIn));
  if (!fileEquals(p.unit, want->unit)) return true;
  // In copy mode a leftover managed drop-in would still override the unit's commands, so it needs
  // a sync even when the unit matches. An unreadable or missing one does not.
  auto dropIn = detail::readBytes(p.dropIn, true);
  return dropIn && beginsManaged(*dropIn);
}

std::expected<bool, std::string> ServiceUnit::Sync() const {
  auto needed = NeedsSync();
  if (!needed || !*needed) return needed;
  const Paths p = pathsOf(*this);
  // Checked before the first write, so a protected drop-in also keeps the unit from being changed.
  if (protectedUnitFile(p.unit) || protectedUnitFile(p.dropIn))
    return std::unexpected(std::string("service is masked or package-managed; leaving its files alone"));
  auto want = content();
  if (!want) return std::unexpected(want.error());
  auto seen = examine(p.dropIn);
  if (!seen) return std::unexpected(seen.error());
  if (seen->exists && !S_ISREG(seen->info.st_mode))
    return std::unexpected("non-regular service override: " + p.dropIn);
  std::string dropIn;
  bool hasDropIn = false;
  if (auto read = detail::readBytes(p.dropIn, false)) {
    dropIn = std::move(*read);
    hasDropIn = true;
  } else if (!read.error().missing) {
    return std::unexpected(read.error().text);
  }

  bool changed = false;
  if (mode == kRepoLink) {
    if (hasDropIn && !beginsManaged(dropIn))
      return std::unexpected("personal service override at " + p.dropIn + "; leaving it alone");
    // The drop-in goes in before the link: an interruption between the two then never leaves the
    // bare template without its launcher override.
    if (!fileEquals(p.dropIn, want->dropIn)) {
      if (auto w = writeUnitFile(p.dropIn, want->dropIn, ""); !w) return std::unexpected(w.error());
      changed = true;
    }
    if (!(isLink(p.unit) && sameResolved(p.unit, asset))) {
      if (auto w = writeUnitFile(p.unit, "", resolved(asset)); !w) return std::unexpected(w.error());
      changed = true;
    }
  } else {
    // Here the order is reversed: the complete unit is in place before the managed drop-in goes,
    // so a launcher is set at each step.
    if (!fileEquals(p.unit, want->unit)) {
      if (auto w = writeUnitFile(p.unit, want->unit, ""); !w) return std::unexpected(w.error());
      changed = true;
    }
    if (hasDropIn && beginsManaged(dropIn)) {
      if (::unlink(p.dropIn.c_str()) != 0) return std::unexpected(pathError("remove", p.dropIn, errno));
      changed = true;
    }
  }

  auto pin = legacyPin();
  if (!pin) return std::unexpected(pin.error());
  if (pin->found) {
    // Only the pin lines go. When nothing else was in the file, it stays behind empty.
    if (auto w = writeUnitFile(pin->path, pin->text, ""); !w) return std::unexpected(w.error());
    changed = true;
  }
  return changed;
}

}  // namespace nexil::session
