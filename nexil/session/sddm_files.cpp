// The theme tree's files: who owns each, and how each is written.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "base/path.h"
#include "base/read_file.h"
#include "base/write_all.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/launch.h"
#include "nexil/session/sddm_setup.h"

namespace nexil::session {

namespace {

// One pixel, 8-bit RGB, #141B20: the background when the payload has none.
constexpr unsigned char kBackground[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0x91, 0x56, 0x00, 0x00, 0x00, 0x96, 0x00, 0x50, 0x1c,
    0x3d, 0x72, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
static_assert(sizeof kBackground == 69);

constexpr std::string_view kTmpfilesRule = "/etc/tmpfiles.d/nexil-sddm.conf";

// Strictly below `dir`: the directory itself does not count, and the slash test keeps
// "/t/assets-old" from passing as a child of "/t/assets".
bool within(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// Numeric on purpose of `chown`, for example "1000:1000", so no account name has to be looked up.
std::string ids(uid_t uid, gid_t gid) { return fmt::format("{}:{}", uid, gid); }

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Names in a directory, byte order, without "." and "..".
std::expected<std::vector<std::string>, std::string> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(detail::pathError("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes copies and font installs run in the same order
  // each time.
  std::sort(names.begin(), names.end());
  return names;
}

// A fixed ASCII set, so the answer does not change with the locale as std::isspace's may.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Root's, and writable by no one else, from "/" down to the last element;
// a link on the way is judged by its owner alone (its bits mean nothing).
bool rootsAllTheWay(const std::string& path) {
  std::string prefix;
  size_t at = 0;
  // For "/usr/bin/niri" the prefixes tried are "/", "/usr", "/usr/bin" and the whole path; the
  // last round sets `at` past the end, which stops the loop.
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    prefix = next == 0 ? "/" : path.substr(0, next);
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0 || st.st_uid != 0) return false;
    // 022 is the write bit of group and others. Whoever can write to a directory can swap what
    // lies below it, so one such directory fails the whole path.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0) return false;
    at = next + 1;
  }
  return true;
}

bool trustedNiri(const std::string& path, const std::string& home) {
  if (std::any_of(path.begin(), path.end(), isWhite)) return false;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  // Home is compared both as spelled and with its links resolved, against the candidate as found
  // and its real path, so a link on either side does not hide a program that lies in the user's
  // home. An empty `home` skips this test.
  if (!home.empty()) {
    const std::string h = cleanPath(home), realHome = detail::resolved(h);
    for (const std::string& p : {path, std::string(real)}) {
      if (p == h || within(p, h) || p == realHome || within(p, realHome)) return false;
    }
  }
  // Both paths are walked: a link in a root-owned directory may lead to a tree with other owners.
  return rootsAllTheWay(path) && rootsAllTheWay(real);
}

}  // namespace

// A candidate that fails a test does not end the search; the next directory on `pathVar` is tried.
std::string sddmGreeterNiri(const std::string& pathVar, const std::string& home) {
  size_t at = 0;
  while (at <= pathVar.size()) {
    size_t next = pathVar.find(':', at);
    if (next == std::string::npos) next = pathVar.size();
    std::string dir = pathVar.substr(at, next - at);
    at = next + 1;
    // An empty or relative entry would mean the current directory of whoever runs the command,
    // which says nothing about the greeter's.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = cleanPath(dir + "/niri");
    if (executable(candidate) && trustedNiri(candidate, home)) return candidate;
  }
  return "";
}

std::string sddmSetup::themeRoot() const { return systemPath(themeDir); }
std::string sddmSetup::assetsDir() const { return themeRoot() + "/assets"; }
std::string sddmSetup::themeConf() const { return themeRoot() + "/theme.conf"; }

// Makes sure `path` is a directory with the right owner, creating it when missing. The other file
// operations call it before they write, so ownership is settled from the top of the tree down.
sddmResult sddmSetup::directory(const std::string& path) const {
  const std::string root = themeRoot(), assets = assetsDir();
  auto seen = detail::examine(path);
  if (!seen) return std::unexpected(seen.error());
  if (!seen->exists) {
    if (within(path, assets)) {
      // Below the user's pictures: the user's own directories.
      if (auto parent = directory(detail::parentDir(path)); !parent) return parent;
      if (auto made = integrationMakeDirs(path); !made) return std::unexpected(made.error().text);
      return {};
    }
    if (path == assets) {
      return elevate("install", {"-d", "-m755", "-o", std::to_string(uid), "-g", std::to_string(gid), "--", path});
    }
    return elevate("install", {"-d", "-m755", "--", path});
  }
  if (!S_ISDIR(seen->info.st_mode)) return std::unexpected("not a theme directory: " + path);
  if (path == root && seen->info.st_uid != 0) {
    // An earlier run handed the whole tree to the user: root's again, but
    // for the two things the colour sync rewrites.
    if (auto back = elevate("chown", {"-hR", "-P", "0:0", "--", root}); !back) return back;
    // -h changes a link itself rather than its target and -P keeps the recursion from walking
    // through links, so nothing outside the theme tree changes hands.
    std::vector<std::string> args = {"-hR", "-P", ids(uid, gid), "--"};
    for (const std::string& own : {assets, themeConf()}) {
      struct stat st {};
      if (::lstat(own.c_str(), &st) == 0) args.push_back(own);
    }
    // The four fixed words are always there; more than four means that at least one of the two
    // paths exists. With none, chown would fail for want of an operand.
    if (args.size() > 4) return elevate("chown", args);
  } else if (path == assets && seen->info.st_uid != uid) {
    return elevate("chown", {"-hR", "-P", ids(uid, gid), "--", assets});
  }
  return {};
}

sddmResult sddmSetup::copyFile(const std::string& source, const std::string& target) const {
  auto bytes = detail::readBytes(source, true);
  if (!bytes) return std::unexpected(bytes.error().text);
  return writeThemeFile(target, *bytes);
}

// Recursive copy that adds and replaces but removes nothing from the target. The first failure
// ends it and leaves what was already copied in place. lstat is used so that a link in the payload
// is refused instead of followed.
sddmResult sddmSetup::copyTree(const std::string& source, const std::string& target) const {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(detail::pathError("lstat", source, errno));
  if (S_ISREG(st.st_mode)) return copyFile(source, target);
  if (!S_ISDIR(st.st_mode)) return std::unexpected("not a regular theme asset: " + source);
  // The directory comes before its entries; for the theme root this is also the call that takes an
  // older, user-owned tree back before any file is written into it.
  if (auto made = directory(target); !made) return made;
  auto names = entries(source);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (auto done = copyTree(source + "/" + name, target + "/" + name); !done) return done;
  }
  return {};
}

// The order of privilege is decided here alone: callers pass a target path and need not know which
// writer serves it.
sddmResult sddmSetup::writeThemeFile(const std::string& path, const std::string& bytes) const {
  if (within(path, assetsDir())) return writeUserFile(path, bytes);
  if (path == themeConf()) return writeThemeConf(path, bytes);
  return writeSystemFile(path, bytes);
}

// Needs no privilege once the parent exists, since everything under `assets` belongs to the user.
// Anything but a regular file at the target is refused, not replaced.
sddmResult sddmSetup::writeUserFile(const std::string& path, const std::string& bytes) const {
  if (auto parent = directory(detail::parentDir(path)); !parent) return parent;
  auto seen = integrationSnapshot(path);
  if (!seen) return std::unexpected(seen.error().text);
  if (seen->info && !S_ISREG(seen->info->st_mode)) return std::unexpected("not a regular theme file: " + path);
  if (auto done = seen->publish(bytes, "", 0644); !done) return std::unexpected(done.error().text);
  return {};
}

sddmResult sddmSetup::writeSystemFile(const std::string& path, const std::string& bytes, bool forUser) const {
  auto seen = integrationSnapshot(path);
  if (!seen) return std::unexpected(seen.error().text);
  if (seen->info && !S_ISREG(seen->info->st_mode)) {
    // With `forUser` a link or other odd entry is let through, because the rename at the end
    // replaces the entry itself. A directory there still makes `mv -T` fail.
    if (!forUser) return std::unexpected("not a regular configuration file: " + path);
  } else if (seen->info && seen->data == bytes && !forUser) {
    return {};
  }

  std::string temp = tempDir() + "/nexil-sddm-XXXXXX";
  // mkstemp fills in the X's inside `temp`, so from here on the string holds the real name.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(detail::pathError("open", temp, errno));
  int e = base::write_all(fd, bytes);
  // A late write error may surface only at close; it is kept unless an earlier one is already
  // recorded.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(detail::pathError("write", temp, e));
  }
  // Root copies it beside the target under a hidden name and renames it
  // over the target: the file is replaced whole or not at all.
  const std::string staged = detail::joinPath(detail::parentDir(path), "." + base::base_name(temp));
  std::vector<std::string> args = {"-Dm644"};
  if (forUser) args.insert(args.end(), {"-o", std::to_string(uid), "-g", std::to_string(gid)});
  args.insert(args.end(), {"--", temp, staged});
  sddmResult done = elevate("install", args);
  // -T makes `mv` treat the target as the name to replace, never as a directory to move into.
  if (done) done = elevate("mv", {"-T", "--", staged, path});
  // The outcome of this cleanup is dropped so that the caller gets the error that caused it.
  if (!done) (void)elevate("rm", {"-f", "--", staged});
  ::unlink(temp.c_str());
  return done;
}

sddmResult sddmSetup::writeThemeConf(const std::string& path, const std::string& bytes) const {
  // The user's own file is rewritten where it is, through a descriptor
  // that followed no link, while it still holds what was read; anything
  // else there (missing, a link, root's or another user's file) is
  // replaced by one handed to the user.
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // These codes mean that something other than a writable file of the user's stands there: ELOOP
  // is a link, EISDIR a directory, EACCES or EPERM a file of someone else's. They lead on to the
  // replacement below; others, such as an I/O error, are reported.
  if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != EACCES && errno != EPERM && errno != EISDIR &&
      errno != ENXIO) {
    return std::unexpected(detail::pathError("open", path, errno));
  }
  if (fd >= 0) {
    // Closes the descriptor on each return below, and also before the replacement when the file
    // turns out not to be the user's.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(detail::pathError("stat", path, errno));
    if (S_ISREG(st.st_mode) && st.st_uid == uid) {
      auto read = base::read_all(fd);
      if (!read) return std::unexpected(detail::pathError("read", path, read.error().code));
      if (*read == bytes && (st.st_mode & 07777) == 0644) return {};
      // Reading left the offset at the old end; without the seek the new bytes would follow a gap
      // of zeros.
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        return std::unexpected(detail::pathError("truncate", path, errno));
      }
      if (int e = base::write_all(fd, bytes); e != 0) return std::unexpected(detail::pathError("write", path, e));
      if ((st.st_mode & 07777) != 0644 && ::fchmod(fd, 0644) != 0) {
        return std::unexpected(detail::pathError("chmod", path, errno));
      }
      if (::fsync(fd) != 0) return std::unexpected(detail::pathError("sync", path, errno));
      return {};
    }
  }
  if (auto parent = directory(detail::parentDir(path)); !parent) return parent;
  return writeSystemFile(path, bytes, true);
}

// Order matters: the first copy creates the theme root or restores its owner, and the later steps
// write into it. The two payload trees are required, while the fonts, the icon font and the
// wallpaper are optional and their absence does not fail the run.
sddmResult sddmSetup::installFiles() {
  const std::string root = themeRoot();
  if (auto done = copyTree(detail::joinPath(repo, "dots/sddm/pixel"), root); !done) return done;
  const std::string shapes = detail::joinPath(repo, "modules/common/widgets/shapes");
  if (auto done = copyTree(shapes, root + "/shapes"); !done) return done;
  if (auto done = directory(assetsDir()); !done) return done;
  const std::string fonts = root + "/fonts";
  if (auto done = directory(fonts); !done) return done;

  if (!themeLink.empty()) {
    // The rule is written to its place on disk, but its text holds the paths as SDDM sees them. It
    // has to exist before `systemd-tmpfiles` can read it.
    const std::string rule = systemPath(kTmpfilesRule);
    if (auto done = writeSystemFile(rule, fmt::format("L+ {} - - - - {}\n", themeLink, themeDir)); !done) return done;
    auto link = detail::readLink(systemPath(themeLink));
    // A link that already points to `themeDir` needs no command. A failure is only told, since the
    // installed rule is applied again at boot.
    if ((!link || *link != themeDir) && !elevate("systemd-tmpfiles", {"--create", rule})) {
      say(fmt::format("Could not link {}; it will be linked at next boot", themeLink));
    }
  }

  std::vector<std::string> fontFiles;
  const std::string rubik = detail::joinPath(repo, "assets/fonts/rubik");
  // A missing Rubik directory just adds no files; missing Inter files are dropped by the isFile
  // test below.
  if (auto names = entries(rubik)) {
    for (const std::string& name : *names) {
      if (name.starts_with("Rubik-") && name.ends_with(".ttf")) fontFiles.push_back(rubik + "/" + name);
    }
  }
  for (std::string_view weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
    fontFiles.push_back(fmt::format("{}/Inter-{}.ttf", detail::joinPath(repo, "assets/fonts/inter"), weight));
  }
  for (const std::string& file : fontFiles) {
    if (!isFile(file)) continue;
    if (auto done = copyFile(file, fonts + "/" + base::base_name(file)); !done) return done;
  }

  std::string icons = output("fc-match", {"-f", "%{file}", "Material Symbols Rounded:style=Regular"});
  // fc-match names the closest font even when the wanted one is absent, so the family of the
  // returned file is checked before it is copied under the fixed name.
  if (!icons.empty() && isFile(icons) &&
      output("fc-query", {"-f", "%{family}", icons}).find("Material Symbols Rounded") != std::string::npos) {
    if (auto done = copyFile(icons, fonts + "/MaterialSymbolsRounded.ttf"); !done) return done;
  } else {
    say("Material Symbols Rounded is not installed; login icons will be missing");
  }

  const std::string background = assetsDir() + "/background.png";
  auto seen = detail::examine(background);
  if (!seen) return std::unexpected(seen.error());
  // An existing background is kept, so running the setup again does not undo a picture placed
  // there since.
  if (seen->exists) return {};
  const std::string wallpaper = detail::joinPath(repo, "assets/images/default_wallpaper.png");
  if (isFile(wallpaper)) return copyFile(wallpaper, background);
  // The length is passed because the bytes contain zeros, at which a plain C string would end.
  return writeUserFile(background, std::string(reinterpret_cast<const char*>(kBackground), sizeof kBackground));
}

}  // namespace nexil::session
