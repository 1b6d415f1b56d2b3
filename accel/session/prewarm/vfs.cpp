/*
 * Builds a mirror of the shell's QML tree: real directories on the way to each QML directory,
 * symbolic links for entries used unchanged, and real files for rewritten QML and synthesized
 * qmldirs. Directories are scanned in parallel, then the results are merged and the mirror is
 * written by the calling thread. What belongs in the mirror is recorded in a kept set, and pruning
 * at the end deletes the rest, so a path must be recorded before that step. Because building and
 * pruning delete, the command first checks a mirror path that was given or that falls back to the
 * temporary directory.
 */
#include "accel/session/prewarm/vfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/session/prewarm/qml_scan.h"
#include "accel/session/prewarm/shell_dir.h"
#include "base/clock.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::prewarm {
namespace {

namespace fs = std::filesystem;
using Paths = std::set<fs::path>;

std::string os_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

struct Listed {
  std::string name;
  unsigned char type;  // DT_* of the entry itself, never following a link
};

// The entries of a directory with their own types; an entry whose type
// cannot be read is left out.
std::expected<std::vector<Listed>, int> list(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<Listed> out;
  const int fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report types through readdir, so the entry itself is asked, without
    // following a link.
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Devices, FIFOs and sockets stay DT_UNKNOWN here, which foreign_entry reports like any
      // other type it does not expect.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    out.push_back({std::string(n), type});
  }
  ::closedir(d);
  return out;
}

// A link to a directory gives false, so callers replace such a link instead of writing through it.
bool is_dir_nofollow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  // Equal paths count as within. Comparing parts keeps /home/ab from passing as lying below
  // /home/a, as a comparison of text prefixes would have it.
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and normalises the rest, so a mirror that
  // has not been made yet can still be compared.
  fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) a = fs::absolute(p, ec).lexically_normal();
  return a;
}

std::string tmp_base() {
#if defined(NEXIL_TEST_HOOKS)
  if (const char* t = std::getenv("NEXIL_TEST_PREWARM_TMP")) return t;
#endif
  return "/tmp";
}

// The /tmp fallback is shared with every local user: each directory from
// quickshell down to the mirror must be this user's own real directory
// that nobody else may write, and missing ones are made private.
std::expected<void, std::string> private_tmp_chain(const fs::path& base, const fs::path& mirror) {
  fs::path at = base;
  for (const fs::path& part : mirror.lexically_relative(base)) {
    at /= part;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected("unsafe VFS mirror path " + at.string());
      // EEXIST is accepted because another process may have made the directory since the lstat.
      // The second lstat then reads what really stands there, and the checks below judge it.
      if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("unsafe VFS mirror path " + at.string());
      if (::lstat(at.c_str(), &st) != 0) return std::unexpected("unsafe VFS mirror path " + at.string());
    }
    // lstat does not follow links, so a link fails the directory test. 022 are the write bits of
    // group and others: 0755 passes, 0775 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
      return std::unexpected("unsafe VFS mirror path " + at.string());
  }
  return {};
}

// What a mirror never holds, found without following links: a regular
// file other than qmldir and *.qml, a device, a FIFO or a socket.
std::optional<std::string> foreign_entry(const fs::path& dir) {
  std::vector<fs::path> stack{dir};
  while (!stack.empty()) {
    const fs::path d = std::move(stack.back());
    stack.pop_back();
    auto entries = list(d);
    if (!entries) continue;
    for (const Listed& e : *entries) {
      const fs::path p = d / e.name;
      if (e.type == DT_DIR) {
        stack.push_back(p);
      } else if (e.type == DT_LNK) {
        // Links are what a mirror mostly consists of, so they are accepted and not followed.
        continue;
      } else if (e.type == DT_REG) {
        // An ordinary file such as notes.txt appears in a mirror only as a link, so a regular one
        // shows that the directory is something else.
        if (e.name != "qmldir" && !(e.name.size() >= 4 && e.name.ends_with(".qml"))) return p.string();
      } else {
        return p.string();
      }
    }
  }
  return std::nullopt;
}

// A --vfs path that pruning could turn against the user's own files.
std::optional<std::string> refused_mirror(const std::string& given, const fs::path& root) {
  const fs::path vfs = absolute_normal(given);
  if (vfs == vfs.root_path()) return "it is the file system's root";
  if (const std::string home = base::home_dir(); !home.empty()) {
    const fs::path h = absolute_normal(home);
    // Only the home directory and what holds it are refused; a mirror somewhere below the home
    // directory is allowed.
    if (within(h, vfs)) return "it is the home directory or holds it";
  }
  // Both directions matter: a mirror inside the root would be part of its own source tree, and one
  // that holds the root would have the source pruned as unknown entries.
  if (within(vfs, root) || within(root, vfs)) return "it is the shell root, lies inside it or holds it";
  if (is_dir_nofollow(vfs))
    if (auto foreign = foreign_entry(vfs)) return "it holds " + lossy(*foreign) + ", which no mirror holds";
  return std::nullopt;
}

std::string json_text(std::string_view s) {
  std::string out;
  jsonvalue::write_string(s, out);
  return out;
}

// std::to_string has no overload for 128 bits. The digits come out lowest first, so 120 is
// gathered as "021" and reversed; zero is handled apart because the loop would give no digits.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string d;
  while (v) {
    d += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return {d.rbegin(), d.rend()};
}

}  // namespace

void remove_any(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  // A link is unlinked itself and its target left alone.
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlink(path.c_str());
    return;
  }
  // Emptied through directory descriptors, so nothing inside is followed
  // and no path is walked twice.
  struct Level {
    int fd;
    DIR* dir;
  };
  // O_NOFOLLOW makes the open fail if a link has taken the directory's place since the lstat.
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return;
  std::vector<Level> stack;
  // On success the stream owns the descriptor and closedir closes it; on failure it still has to
  // be closed here.
  if (DIR* d = ::fdopendir(top)) {
    stack.push_back({top, d});
  } else {
    ::close(top);
    return;
  }
  // Runs in step with the stack: names.back() is the name of the top level within its parent. The
  // first is empty because the outermost directory has no parent level and is removed by its path
  // at the end.
  std::vector<std::string> names{""};
  while (!stack.empty()) {
    // This reference points into the vector, so it must not be used after the push_back at the end
    // of the loop, which may move the elements.
    Level& lv = stack.back();
    dirent* e = ::readdir(lv.dir);
    if (!e) {
      ::closedir(lv.dir);
      stack.pop_back();
      const std::string name = std::move(names.back());
      names.pop_back();
      // A directory can only be removed once it is empty, so this waits until its own level has
      // been read to the end.
      if (!stack.empty()) (void)::unlinkat(stack.back().fd, name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (::unlinkat(lv.fd, e->d_name, 0) == 0) continue;
    // unlinkat without a flag refuses a directory with EISDIR on Linux and EPERM under POSIX.
    // Those two lead to a descent; an entry that fails otherwise is left in place.
    if (errno != EISDIR && errno != EPERM) continue;
    const int fd = ::openat(lv.fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      continue;
    }
    names.emplace_back(n);
    stack.push_back({fd, d});
  }
  (void)::rmdir(path.c_str());
}

std::expected<void, std::string> prune(const fs::path& dir, const Paths& kept) {
  std::vector<fs::path> stack{dir};
  while (!stack.empty()) {
    const fs::path d = std::move(stack.back());
    stack.pop_back();
    auto entries = list(d);
    if (!entries) return std::unexpected(os_text(entries.error()));
    for (const Listed& e : *entries) {
      const fs::path p = d / e.name;
      // Paths are compared as built from dir, so the kept set must be built from the same mirror
      // path. A directory has to be listed itself: if only its contents were, it would be removed
      // along with them.
      if (!kept.contains(p)) {
        remove_any(p);
        continue;
      }
      struct stat st{};
      if (::lstat(p.c_str(), &st) != 0) return std::unexpected(os_text(errno));
      // Uses lstat's answer, so a kept link to a source directory is not entered and the source
      // tree is not pruned.
      if (S_ISDIR(st.st_mode)) stack.push_back(p);
    }
  }
  return {};
}

std::string default_vfs() {
  const std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
  // cmd_prewarm repeats this test to decide whether the fallback's directories need checking. The
  // two must stay alike, or the fallback could be used unchecked.
  const std::string base = !runtime.empty() && base::utf8::valid(runtime) ? runtime : tmp_base();
  return (fs::path(base) / "quickshell/by-shell/nexil/vfs/qs").string();
}

std::expected<PrewarmReport, std::string> build_and_prewarm_vfs(const std::string& root_arg,
                                                                 const std::optional<std::string>& vfs_arg) {
  const auto start = base::clock::monotonic();
  // The canonical root is what scan_qml_dir expects, and it makes the targets of the links
  // absolute. realpath allocates the buffer, so it is freed here.
  char* resolved = ::realpath(root_arg.c_str(), nullptr);
  if (!resolved) return std::unexpected(os_text(errno));
  const fs::path root(resolved);
  std::free(resolved);

  // The walk, with an explicit stack; hidden directories are never walked.
  std::vector<fs::path> qml_dirs;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto entries = list(dir);
    if (!entries) continue;
    bool marked = false;
    for (const Listed& e : *entries) {
      const std::string name = lossy(e.name);
      if (e.type == DT_REG && name.size() >= 4 && name.ends_with(".qml")) marked = true;
      // Links to directories have a type of their own and are not walked, so a link back up the
      // tree cannot cause an endless walk.
      if (e.type == DT_DIR && !name.starts_with('.')) stack.push_back(dir / name);
    }
    if (marked) qml_dirs.push_back(dir);
  }
  // The walk's order depends on readdir; sorting gives the scans a fixed one.
  std::sort(qml_dirs.begin(), qml_dirs.end());

  std::vector<QmlDirScan> scans(qml_dirs.size());
  const std::string root_text = root.string();
  // The vector already has its full size and each index is written by one worker, so no lock is
  // needed.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, qml_dirs.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) scans[i] = scan_qml_dir(qml_dirs[i].string(), root_text);
  });

  PrewarmReport report;
  Paths qml_files;
  // Keyed by the path in the source tree, although the text goes to the mirror: the link pass uses
  // the key to skip these files and the write pass to derive the target.
  std::map<fs::path, std::string> writes;
  for (QmlDirScan& s : scans) {
    for (std::string& f : s.qml_files) qml_files.insert(std::move(f));
    if (s.synthesized_qmldir) {
      ++report.synthesized_qmldirs;
      writes[s.synthesized_qmldir->first] = std::move(s.synthesized_qmldir->second);
    }
    for (auto& [path, text] : s.rewrites) {
      ++report.rewritten_files;
      writes[path] = std::move(text);
    }
  }

  const fs::path mirror = vfs_arg ? fs::path(*vfs_arg) : fs::path(default_vfs());

  // For a QML directory modules/bar this holds the root, modules and modules/bar. The ones in
  // between must be real directories too, since a link at modules would leave no place for a
  // mirrored bar.
  Paths ancestors;
  for (const fs::path& d : qml_dirs) {
    fs::path at = root;
    ancestors.insert(at);
    for (const fs::path& part : d.lexically_relative(root)) {
      // The root relative to itself is ".", which would otherwise be added as a component.
      if (part == ".") continue;
      at /= part;
      ancestors.insert(at);
    }
  }

  Paths kept;
  // Mirror directories made by this run hold nothing yet: what goes into
  // them needs no look at what is there.
  Paths fresh;
  // The set's order puts a parent before what lies below it, so a link or file standing in a
  // parent's place is replaced before its children are made.
  for (const fs::path& dir : ancestors) {
    const fs::path rel = dir.lexically_relative(root);
    const fs::path target_dir = rel == "." ? mirror : mirror / rel;
    const bool made = !is_dir_nofollow(target_dir);
    if (made) {
      remove_any(target_dir);
      std::error_code ec;
      fs::create_directories(target_dir, ec);
      if (ec) return std::unexpected(os_text(ec.value()));
      fresh.insert(target_dir);
    }
    kept.insert(target_dir);
    auto entries = list(dir);
    if (!entries) return std::unexpected(os_text(entries.error()));
    for (const Listed& e : *entries) {
      const fs::path source = dir / e.name;
      // Both kinds are made as real entries, by this loop or the one after it. What remains, such
      // as images or directories without QML, becomes one link each.
      if (ancestors.contains(source) || writes.contains(source)) continue;
      const fs::path target = target_dir / e.name;
      bool right = false;
      if (!made) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
        // readlink cuts a long target silently and adds no terminator, so a result that fills the
        // buffer counts as a mismatch and the link is made again.
        right = n >= 0 && static_cast<std::size_t>(n) < sizeof buf &&
                std::string_view(buf, static_cast<std::size_t>(n)) == source.native();
        if (!right) remove_any(target);
      }
      if (!right && ::symlink(source.c_str(), target.c_str()) != 0) return std::unexpected(os_text(errno));
      kept.insert(target);
    }
  }

  for (const auto& [source, text] : writes) {
    const fs::path target = mirror / source.lexically_relative(root);
    struct stat st{};
    bool same = false;
    const bool into_fresh = fresh.contains(target.parent_path());
    // Sizes are compared before the content is read, and lstat makes sure that a link left by an
    // earlier run is not taken for the file.
    if (!into_fresh && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == text.size()) {
      auto now = base::read_file(target.string());
      same = now && *now == text;
    }
    if (!same) {
      // A link or a directory may stand at the target, and a file cannot be renamed over a
      // directory.
      if (!into_fresh) remove_any(target);
      base::WriteOptions o;
      o.replace_link = true;
      // The mirror is remade from the tree at every start of the shell, and
      // pruning takes whatever an interrupted run left: no sync, and no
      // look for stale temporaries beside each file.
      o.sync = false;
      const std::string temp = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
      o.temp_name = [&] { return temp; };
      if (auto w = base::write_file(target.string(), text, o); !w)
        return std::unexpected(os_text(w.error().code ? w.error().code : EIO));
    }
    kept.insert(target);
  }

  // Has to come last, when kept is complete: run earlier, it would delete entries not yet
  // recorded. A failure above returns before it, leaving old entries for the next run.
  if (auto p = prune(mirror, kept); !p) return std::unexpected(p.error());

  report.root_dir = lossy(root.native());
  report.vfs_dir = lossy(mirror.native());
  report.directories_scanned = qml_dirs.size();
  report.qml_files_scanned = qml_files.size();
  const auto end = base::clock::monotonic();
  if (end >= start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    // Whole seconds and the remainder are converted apart: 2345678901 ns gives 2 * 1000 + 345 =
    // 2345 ms.
    report.elapsed_ms = static_cast<unsigned __int128>(ns / 1000000000) * 1000 + (ns % 1000000000) / 1000000;
  }
  return report;
}

std::string report_json(const PrewarmReport& r) {
  return "{\n  \"root_dir\": " + json_text(r.root_dir) + ",\n  \"vfs_dir\": " + json_text(r.vfs_dir) +
         ",\n  \"directories_scanned\": " + std::to_string(r.directories_scanned) +
         ",\n  \"qml_files_scanned\": " + std::to_string(r.qml_files_scanned) +
         ",\n  \"rewritten_files\": " + std::to_string(r.rewritten_files) +
         ",\n  \"synthesized_qmldirs\": " + std::to_string(r.synthesized_qmldirs) +
         ",\n  \"elapsed_ms\": " + u128_text(r.elapsed_ms) + "\n}";
}

int cmd_prewarm(std::span<const std::string> args) {
  std::string root = shell_dir();
  std::optional<std::string> vfs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A last argument has no value after it, so a trailing --root or --vfs is ignored. Unknown
    // words are skipped one at a time, and a repeated option takes its last value.
    if (i + 1 >= args.size()) break;
    if (args[i] == "--root") {
      root = args[++i];
    } else if (args[i] == "--vfs") {
      vfs = args[++i];
    }
  }
  auto fail = [](const std::string& text) {
    base::err("nexil-accel prewarm failed: " + text + "\n");
    return 1;
  };
  if (vfs) {
    char* resolved = ::realpath(root.c_str(), nullptr);
    // If the root cannot be resolved, a normalised path serves for the comparison, and the build
    // below then reports the error.
    const fs::path canonical = resolved ? fs::path(resolved) : absolute_normal(root);
    std::free(resolved);
    if (auto why = refused_mirror(*vfs, canonical)) return fail("refusing " + *vfs + " as the VFS mirror: " + *why);
  } else {
    const std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
    // Without a usable runtime directory the default lies below the shared temporary directory, so
    // its chain of directories is checked before anything is built.
    if (runtime.empty() || !base::utf8::valid(runtime)) {
      const fs::path base = tmp_base();
      if (auto ok = private_tmp_chain(base, fs::path(default_vfs())); !ok) return fail(ok.error());
    }
  }
  auto report = build_and_prewarm_vfs(root, vfs);
  if (!report) return fail(report.error());
  base::out(report_json(*report) + "\n");
  return 0;
}

}  // namespace accel::prewarm
