/*
 * Installs single files and whole payload directories, and records what was installed in a ledger
 * of one path a line. Single files go through publish, which fills a temporary sibling, syncs it
 * and renames it into place, so a reader sees either the old file or the complete new one.
 * Directories and backups are copied by an rsync child; for a directory its arguments join the
 * protective rules, the policy and the caller's options, and its output supplies the ledger lines.
 * Destinations that resolve into the Nix store are skipped without an error or a ledger line. The
 * commands at the end turn arguments into these calls and results into exit statuses.
 */
#include "nexil/payload/install.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "base/hooks.h"
#include "base/path.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/copy.h"
#include "nexil/payload/internal/child.h"
#include "nexil/payload/internal/dirs.h"
#include "nexil/payload/filters.h"
#include "nexil/payload/policy.h"
#include "nexil/payload/root.h"

namespace nexil::payload {

namespace detail {
// Called at the start of installFile's check in builds with test hooks, so that a test can alter
// the destination between the copy and the rename.
std::function<void()> beforeInstallCheck;
}  // namespace detail

namespace {

using internal::mkdirAll;
using internal::parentOf;

// The trailing slash matters to the prefix tests: without it a path like /nix/storefront would
// count as being in the store.
constexpr std::string_view kNixStore = "/nix/store/";
constexpr std::string_view kTempPrefix = ".nexil-install-";

using Result = std::expected<void, Error>;

Error fail(std::string text) { return Error{std::move(text), 0}; }

std::expected<std::string, Error> absolute(const std::string& path) {
  if (path.starts_with('/')) return base::clean_path(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::unexpected(systemError("getwd", ".", errno));
  return base::clean_path(std::string(cwd) + "/" + path);
}

// True only strictly below `dir`: the byte after the prefix must be a slash, so /a/bc is not under
// /a/b, and a path is not under itself. The root needs its own case because it already ends in the
// slash, and for /a the byte at index 1 is `a`. Both paths must be clean.
bool under(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.size() > 1 && path.starts_with('/');
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The path with every link resolved.
std::expected<std::string, Error> resolve(const std::string& path) {
  // realpath needs every element to exist, so this suits sources and existing targets; a
  // destination that may not exist yet goes through resolveMissing instead.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(systemError("lstat", path, errno));
  return std::string(resolved);
}

// The ledger separates paths by newlines, so a path containing one would read back as two entries.
bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A relative path that stays below where it starts.
bool local(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  // The depth may return to zero but never fall below it: a/../b counts 1, 0, 1 and passes, while
  // a/../../b counts 1, 0, -1 and is refused. Empty elements and "." leave it unchanged.
  int depth = 0;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (e == "..") {
      if (--depth < 0) return false;
    } else if (!e.empty() && e != ".") {
      ++depth;
    }
    i = j + 1;
  }
  return true;
}

// A write may take only part of the bytes, so the rest is offered again until nothing is left; an
// interrupted call is simply repeated.
Result writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", name, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The temporary sibling, created the way nothing else can hold the name.
std::expected<std::pair<File, std::string>, Error> createTemp(const std::string& dir) {
  // A name that is already taken only costs another draw. Every other error ends the search at
  // once, and running out of attempts is reported as EEXIST.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint32_t draw = 0;
    if (::getrandom(&draw, sizeof draw, 0) != static_cast<ssize_t>(sizeof draw)) {
      return std::unexpected(systemError("getrandom", "4 bytes", errno));
    }
    std::string name = (dir == "/" ? "" : dir) + "/" + std::string(kTempPrefix) + std::to_string(draw);
    // O_EXCL fails on any existing name, a link included, so the file is new. Mode 0600 keeps the
    // content private until publish sets the final mode.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{File(fd), name};
    if (errno != EEXIST) return std::unexpected(systemError("open", dir + "/" + std::string(kTempPrefix) + "*", errno));
  }
  return std::unexpected(systemError("open", dir + "/" + std::string(kTempPrefix) + "*", EEXIST));
}

using Fill = std::function<Result(int fd, const std::string& name)>;

// The temporary file lives in the destination's own directory because rename cannot cross file
// systems. `destination` is replaced as a name: if it is a link, the link itself goes, so a caller
// that wants to write through links resolves them first.
Result publish(const std::string& destination, const Fill& fill, mode_t perm, const InstallCheck& check) {
  const std::string dir = parentOf(destination);
  auto temp = createTemp(dir);
  if (!temp) return std::unexpected(temp.error());
  auto& [file, name] = *temp;
  bool placed = false;
  // Holds references, so it sees the value of `placed` at the moment of return. Every exit before
  // the rename succeeds removes the temporary file.
  struct Cleanup {
    const std::string& name;
    const bool& placed;
    ~Cleanup() {
      if (!placed) ::unlink(name.c_str());
    }
  } cleanup{name, placed};

  // Later steps run even when an earlier one failed, and the errors are joined into one report. A
  // single failure is enough to stop before the rename.
  Error failed;
  if (auto filled = fill(file.fd(), name); !filled) failed = join(failed, filled.error());
  // Sets the mode exactly, since the umask affects only the creation of a file.
  if (::fchmod(file.fd(), perm & 07777) != 0) failed = join(failed, systemError("chmod", name, errno));
  // The content must reach the disk before the rename does, or a crash could leave the
  // destination's name on an incomplete file.
  if (::fsync(file.fd()) != 0) failed = join(failed, systemError("sync", name, errno));
  if (auto closed = file.close(name); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);

  // Runs as late as possible, after the slow copying. A refusal leaves the destination as it was.
  if (check) {
    if (auto ok = check(); !ok) return ok;
  }
  if (::rename(name.c_str(), destination.c_str()) != 0) {
    return std::unexpected(systemError("rename", name + " " + destination, errno));
  }
  // From here on the new file stays: an error in syncing the directory is still returned, but the
  // destination has already been replaced.
  placed = true;
  // The new name must survive a crash right after the install.
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return std::unexpected(systemError("open", dir, errno));
  File directory(d);
  if (::fsync(directory.fd()) != 0) return std::unexpected(systemError("sync", dir, errno));
  return directory.close(dir);
}

// Why a child failed, as its callers word it ("exit status 23").
Error childFailure(const Context& ctx, const base::proc::Spec& spec, const base::proc::Result& r) {
  // A child that never started has no exit status, so its start error is reported. After a timeout
  // the context's own error is preferred, and if the context reports none, the exit text serves.
  if (!r.started) return fail("fork/exec " + spec.path + ": " + base::proc::ErrnoText(r.error_code));
  if (r.timed_out) {
    if (auto late = ctx.err(); !late) return late.error();
  }
  return fail(base::proc::ExitText(r));
}

std::expected<std::string, Error> rsyncProgram() {
  auto path = internal::program("rsync");
  if (!path) return std::unexpected(fail(path.error()));
  return *path;
}

// Opens the ledger's end for one more line, its directory made first.
std::expected<File, Error> openLedger(const std::string& ledger) {
  // O_APPEND puts each write at the current end of the file, so earlier lines are kept. Installing
  // the same path twice adds it twice; sortInstalledList removes such repeats.
  if (auto made = mkdirAll(parentOf(ledger), 0755); !made) return std::unexpected(made.error());
  int fd = ::open(ledger.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(systemError("open", ledger, errno));
  return File(fd);
}

// The checkout with only the payload directory `dir`, on a second handle
// of the very directory the tree holds.
std::expected<Tree, Error> narrowed(const Tree& tree, const std::string& dir) {
  // The copy gets its own handle, so closing or dropping it does not disturb the one in `tree`.
  auto again = tree.root.openDir(".");
  if (!again) return std::unexpected(again.error());
  Tree t;
  t.root = std::move(*again);
  t.name = tree.name;
  t.info = tree.info;
  t.rules = tree.rules;
  t.files = tree.files;
  t.dirs = {dir};
  t.policy = tree.policy;
  return t;
}

}  // namespace

// The lambda holds only a view of `content`, which is enough because publish runs the fill before
// it returns.
Result publishInstallFile(const std::string& destination, std::string_view content, mode_t perm,
                          const InstallCheck& check) {
  return publish(
      destination, [content](int fd, const std::string& name) { return writeAll(fd, content, name); }, perm, check);
}

// Copies from the descriptor's current offset to its end and leaves it open, so the caller must
// not have read from it before and still has to close it.
Result publishInstallFile(const std::string& destination, int source, mode_t perm, const InstallCheck& check) {
  return publish(
      destination,
      [source](int fd, const std::string& name) -> Result {
        char buf[65536];
        for (;;) {
          ssize_t n = ::read(source, buf, sizeof buf);
          if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("read", "install source", errno));
          }
          if (n == 0) return {};
          if (auto wrote = writeAll(fd, std::string_view(buf, static_cast<size_t>(n)), name); !wrote) return wrote;
        }
      },
      perm, check);
}

// Content goes to the file that `target` resolves to, while the ledger gets the absolute path as
// the caller named it. The destination's state is taken before the copy and compared again just
// before the rename, so a change made by someone else in between is not overwritten.
Result installFile(const std::string& source, const std::string& target, const std::string& ledger) {
  auto abs = absolute(target);
  if (!abs) return std::unexpected(abs.error());
  const std::string& path = *abs;
  if (hasLineBreak(path)) return std::unexpected(fail("invalid installed path: " + gofmt::Quote(path)));

  struct stat before {};
  bool existed = true;
  std::string destination = path;
  // stat follows links, so ENOENT can mean a free name or a link that leads nowhere. The lstat
  // below tells them apart: only if it also says ENOENT is the name free, and a dangling link is
  // refused, not replaced.
  if (::stat(path.c_str(), &before) != 0) {
    int e = errno;
    if (e != ENOENT) return std::unexpected(systemError("stat", path, e));
    existed = false;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 || errno != ENOENT) {
      return std::unexpected(fail("cannot install through unresolved link: " + path));
    }
  } else {
    auto resolved = resolve(path);
    if (!resolved) return std::unexpected(resolved.error());
    // Writing to the resolved path keeps the user's link in place and replaces the file behind it.
    destination = *resolved;
    // Comes before the type check, so a link to a directory in the store is skipped too and not
    // reported as an irregular file.
    if (destination.starts_with(kNixStore)) return {};
    if (!S_ISREG(before.st_mode)) return std::unexpected(fail("not a regular configuration file: " + path));
  }

  // O_NONBLOCK keeps the open from waiting for a writer if the source is a FIFO; the fstat check
  // then refuses it.
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", source, errno));
  File from(fd);
  struct stat src;
  if (::fstat(from.fd(), &src) != 0) return std::unexpected(systemError("stat", source, errno));
  if (!S_ISREG(src.st_mode)) return std::unexpected(fail("not a regular source file: " + source));

  // Equal device and inode mean that the target already is the source, for instance through a link
  // into the checkout. Nothing is copied then, but the path still goes into the ledger.
  if (!existed || before.st_dev != src.st_dev || before.st_ino != src.st_ino) {
    if (auto made = mkdirAll(parentOf(destination), 0755); !made) return made;
    // An existing file keeps its own permission bits and a new one takes the source's, with owner
    // write added: a new copy of a 0444 source becomes 0644, and an existing 0600 file stays 0600.
    // Set-id and sticky bits are dropped.
    const mode_t mode = ((existed ? before.st_mode : src.st_mode) & 0777) | 0200;
    auto check = [&]() -> Result {
      if constexpr (base::kTestHooks) {
        if (detail::beforeInstallCheck) detail::beforeInstallCheck();
      }
      struct stat now;
      bool present = ::stat(path.c_str(), &now) == 0;
      int e = present ? 0 : errno;
      // Only two outcomes pass: the name was free and still is, or the entry is the same as
      // before. A file that appeared, vanished or changed during the copy is an error.
      if (!existed && !present && e == ENOENT) return {};
      if (existed && present && sameEntry(before, now)) {
        // The same file can be reached by another path after a link was switched, for example
        // through a hard link. The rename would then hit the old location, so the resolved path
        // has to match as well.
        auto again = resolve(path);
        if (!again || *again != destination) {
          return std::unexpected(fail("configuration link changed while copying: " + path));
        }
        return {};
      }
      return std::unexpected(fail("configuration changed while copying: " + path));
    };
    if (auto published = publishInstallFile(destination, from.fd(), mode, check); !published) return published;
  }

  // Opened only once the file is in place, so a failed copy leaves no line behind.
  auto out = openLedger(ledger);
  if (!out) return std::unexpected(out.error());
  Error failed;
  if (auto wrote = writeAll(out->fd(), path + "\n", ledger); !wrote) failed = wrote.error();
  if (auto closed = out->close(ledger); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  return {};
}

// Looks only at the top level of `defaults`: each name there that also exists in `target` is
// copied, with all below it, from `target` to `backup`.
Result backupClashes(const Context& ctx, const std::string& defaults, const std::string& target,
                     const std::string& backup, base::proc::Writer& out, base::proc::Writer& err) {
  auto dir = Root::Open(defaults);
  if (!dir) return std::unexpected(dir.error());
  auto names = dir->entries(".");
  (void)dir->Close();
  if (!names) return std::unexpected(names.error());
  std::sort(names->begin(), names->end());

  // Names are ended by NUL to match --from0, which lets a name contain a newline.
  std::string list;
  for (const auto& name : *names) {
    std::string there = base::clean_path(target + "/" + name);
    struct stat st;
    // lstat counts a dangling link as existing, so that it is backed up too.
    if (::lstat(there.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(systemError("lstat", there, errno));
    }
    list += name;
    list += '\0';
  }
  // Without a clash neither the backup directory is created nor rsync looked up.
  if (list.empty()) return {};

  if (auto made = mkdirAll(backup, 0755); !made) return made;
  if (auto stopped = ctx.err(); !stopped) return stopped;
  auto rsync = rsyncProgram();
  if (!rsync) return std::unexpected(rsync.error());
  base::proc::Spec spec;
  spec.path = *rsync;
  // The explicit -r is needed because --files-from switches off the recursion that -a normally
  // implies; without it directories would arrive empty.
  spec.argv = {"rsync", "-avr", "--progress", "--from0", "--files-from=-", "--", base::clean_path(target) + "/",
               base::clean_path(backup) + "/"};
  spec.in = base::proc::Input::Text;
  spec.in_text = std::move(list);
  // This process's own streams are handed to rsync as they are, so that its
  // progress appears as it goes; other writers get it when it is done.
  const bool passOut = &out == &base::proc::Stdout();
  const bool passErr = &err == &base::proc::Stderr();
  spec.out = passOut ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.err = passErr ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.timeout = ctx.left();
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!passOut) out.write(r.out);
  if (!passErr) err.write(r.err);
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(childFailure(ctx, spec, r));
  return {};
}

// Sorts the lines and drops repeats: "b", "a", "b" becomes "a", "b". The source is read to its end
// before anything is written, so source and target may be the same file. Empty input gives an
// empty file.
Result sortInstalledList(const std::string& source, const std::string& target) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", source, errno));
  File in(fd);
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", source, errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  (void)in.close(source);

  std::string sorted;
  if (!bytes.empty()) {
    std::string_view body = bytes;
    // Only the final newline goes; left in, it would yield an extra empty line that sorts to the
    // top.
    if (body.ends_with('\n')) body.remove_suffix(1);
    // These views point into `bytes`, which must not change until `sorted` is built.
    std::vector<std::string_view> lines;
    size_t i = 0;
    for (;;) {
      size_t j = body.find('\n', i);
      if (j == std::string_view::npos) {
        lines.push_back(body.substr(i));
        break;
      }
      lines.push_back(body.substr(i, j - i));
      i = j + 1;
    }
    // Compares bytes, so the order does not depend on the locale.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) sorted += '\n';
      sorted += lines[k];
    }
    sorted += '\n';
  }
  return publishInstallFile(target, sorted, 0600);
}

// Everything that can be refused is checked before the destination is touched: source and
// destination paths, the policy, and the payload directory's own entries. Only then are the
// destination and ledger opened and rsync started. The ledger receives the files rsync reports as
// transferred, not every file in the source.
Result installDir(const Tree& tree, const Context& ctx, const std::string& source, const std::string& destination,
                  const std::string& ledger, std::span<const std::string> options, base::proc::Writer& err) {
  auto absSource = absolute(source);
  if (!absSource) return std::unexpected(absSource.error());
  auto from = resolve(*absSource);
  if (!from) return std::unexpected(from.error());
  // The source is resolved first, so a link that leads out of the checkout is refused, as is the
  // checkout itself.
  if (!under(*from, tree.name)) return std::unexpected(fail("invalid install source: " + source));
  // For a checkout at /src/co, the source /src/co/modules/x gives modules/x. A checkout at the
  // root has just the one slash to skip.
  const std::string rel = from->substr(tree.name == "/" ? 1 : tree.name.size() + 1);
  if (!relative(rel)) return std::unexpected(fail("invalid install source: " + source));

  if (destination.empty() || hasLineBreak(destination)) return std::unexpected(fail("invalid install destination"));
  auto absDest = absolute(destination);
  if (!absDest) return std::unexpected(absDest.error());
  auto to = resolveMissing(*absDest);
  if (!to) return std::unexpected(to.error());
  if (to->starts_with(kNixStore)) return {};
  // Overlap is refused in both directions, since copying, and above all --delete, could otherwise
  // change the checkout being read.
  if (*to == "/" || *to == tree.name || under(*to, tree.name) || under(tree.name, *to)) {
    return std::unexpected(fail("install destination overlaps checkout: " + destination));
  }

  const std::string first = rel.substr(0, rel.find('/'));
  // The first element must be a payload directory, and the policy must not exclude the source
  // itself; the filter rules only judge what lies below it.
  if (std::find(tree.dirs.begin(), tree.dirs.end(), first) == tree.dirs.end() || tree.rules.excludes(rel, false)) {
    return std::unexpected(fail("unshipped install source: " + source));
  }

  auto shipped = narrowed(tree, first);
  if (!shipped) return std::unexpected(shipped.error());
  // Taken before the arguments are built and held against the checkout again by verify, so a
  // source that changed in the meantime stops the install before anything is created.
  auto entries = scan(*shipped, ctx, {});
  if (!entries) return std::unexpected(entries.error());

  auto protect = syncArgs(tree, *to, false);
  if (!protect) return std::unexpected(protect.error());
  auto filters = Filters(tree, rel);
  if (!filters) return std::unexpected(filters.error());
  // rsync obeys the first matching rule, so links to protect come before the policy, and the
  // caller's options last, where they cannot override either.
  std::vector<std::string> argv = {"rsync"};
  argv.insert(argv.end(), protect->begin(), protect->end());
  argv.insert(argv.end(), filters->begin(), filters->end());
  argv.insert(argv.end(), options.begin(), options.end());
  // In a C locale rsync would print the high bytes of a name escaped, and
  // the ledger would name files that do not exist.
  argv.insert(argv.end(), {"--8-bit-output", "--out-format=%i %n", "--", *from + "/", *to + "/"});

  if (auto same = verify(*shipped, ctx, *entries, {}); !same) return same;
  if (auto made = mkdirAll(*to, 0755); !made) return made;
  // Opened before rsync runs, so a ledger that cannot be opened stops the install before any file
  // is copied.
  auto book = openLedger(ledger);
  if (!book) return std::unexpected(book.error());

  if (auto stopped = ctx.err(); !stopped) return stopped;
  auto rsync = rsyncProgram();
  if (!rsync) {
    (void)book->close(ledger);
    return std::unexpected(rsync.error());
  }
  base::proc::Spec spec;
  spec.path = *rsync;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  const bool passErr = &err == &base::proc::Stderr();
  // Output is always captured, even when the error stream is passed through, because the ledger is
  // built from it.
  spec.out = base::proc::Output::Capture;
  spec.err = passErr ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.timeout = ctx.left();
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!passErr) err.write(r.err);

  // The output is read before the exit status is judged, so files that arrived before rsync failed
  // are still recorded.
  Error failed;
  std::string_view rest = r.out;
  while (!rest.empty() && failed.text.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // A leading `>` marks a file whose content was received. Directories, links, deletions and
    // changes of attributes alone start with other characters and are not recorded.
    if (!line.starts_with('>')) continue;
    size_t blank = line.find(' ');
    // Splitting at the first blank keeps blanks inside names. A name that would climb out of the
    // destination ends the reading instead of entering the ledger.
    if (blank == std::string_view::npos || !local(line.substr(blank + 1))) {
      failed = fail("invalid rsync result: " + std::string(line));
      break;
    }
    // Built on the destination as the caller named it, not on its resolved form: with
    // /home/u/conf, the line ">f+++++++++ a.qml" records /home/u/conf/a.qml.
    std::string installed = base::clean_path(*absDest + "/" + std::string(line.substr(blank + 1)));
    if (auto wrote = writeAll(book->fd(), installed + "\n", ledger); !wrote) {
      failed = wrote.error();
    }
  }
  if (auto closed = book->close(ledger); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(childFailure(ctx, spec, r));
  return {};
}

// Takes the checkout, source, destination and ledger, then options. Wrong usage returns 2 without
// a message, and a failure returns 1 with one.
int InstallDirCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                      base::proc::Writer& err) {
  (void)out;
  // The options go to rsync unchanged, so only these exact strings are accepted. The leading slash
  // ties an exclusion to the top of the copied directory.
  static const std::set<std::string, std::less<>> kAllowed = {"--delete", "--exclude=/templates.json",
                                                              "--exclude=/config.toml"};
  if (args.size() < 4) return 2;
  auto options = args.subspan(4);
  for (const auto& option : options) {
    if (!kAllowed.contains(option)) return 2;
  }
  auto tree = Tree::Open(args[0]);
  if (!tree) {
    err.write("install-dir: " + tree.error().text + "\n");
    return 1;
  }
  Result done = installDir(*tree, ctx, args[1], args[2], args[3], options, err);
  (void)tree->Close();
  if (!done) {
    err.write("install-dir: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

int InstallFilesCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                        base::proc::Writer& err) {
  // Answers with a fixed line and touches no file.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("install-files-v1\n");
    return 0;
  }
  // Starts out as success; each branch that does work replaces it, and an unknown form returns 2
  // before it is looked at.
  Result done;
  if (args.size() == 4 && args[0] == "copy") {
    done = installFile(args[1], args[2], args[3]);
  } else if (args.size() == 4 && args[0] == "backup-clashes") {
    done = backupClashes(ctx, args[1], args[2], args[3], out, err);
  } else if (args.size() == 3 && args[0] == "sort-list") {
    done = sortInstalledList(args[1], args[2]);
  } else {
    err.write(
        "install-files: expected copy SOURCE TARGET LEDGER, backup-clashes DEFAULTS TARGET BACKUP, or sort-list "
        "SOURCE TARGET\n");
    return 2;
  }
  if (!done) {
    err.write("install-files: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::payload
