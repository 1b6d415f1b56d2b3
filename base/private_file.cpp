/*
 * Opens files and folders by descriptor and judges them on what fstat says of that descriptor, so
 * a name swapped afterwards changes nothing. open_kind does the opening for open_private, which
 * checks the owner and narrows the mode, and for open_own, which leaves the mode alone.
 * make_private_folder creates what is missing and then passes through open_private.
 * open_trusted_parent walks down from the root by itself, one component at a time, holding a
 * descriptor for each folder it is in. Failures come back as values that carry the reason in
 * words.
 */
#include "base/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/proc.h"

namespace base {

namespace {

std::unexpected<PrivateError> failed(PrivateError::Step step, int code, std::string why) {
  return std::unexpected(PrivateError{step, code, std::move(why)});
}

// The missing folders above `path`, made from the top down.
void make_parents(const std::string& path) {
  std::vector<std::string> missing;
  struct stat st {};
  // Collects upwards until something exists: for "/h/a/b/c" with only "/h" there, missing becomes
  // "/h/a/b", "/h/a", and the loop below makes them in reverse. A mkdir that fails is not reported
  // here; the caller's own mkdir then fails and tells why.
  for (std::string parent = dir_name(path); !parent.empty() && parent != "/" && parent != ".";) {
    if (::stat(parent.c_str(), &st) == 0) break;
    missing.push_back(parent);
    std::string up = dir_name(parent);
    if (up == parent) break;
    parent = std::move(up);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0755);
}

// As the kernel allows on one lookup.
constexpr int kMaxLinks = 40;

// Empty and "." elements go, but ".." stays, because what it leads to is known only once the links
// before it have been followed: "/a//./b/../c" gives a, b, .., c.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Why a folder on the way cannot be trusted; empty when it can.
std::string_view untrusted(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "it belongs to another user";
  // In a sticky folder others may add names but not rename or remove those of another owner, so
  // 01777 passes where 0777 is refused. The owner is checked first because the folder's owner is
  // not bound by that.
  if ((st.st_mode & S_ISVTX) != 0) return {};
  return reach_words(reach(st, Access::Write), Access::Write);
}

struct Opened {
  Fd fd;
  struct stat st;
};

// Opened without following a last link and found to be of its kind.
std::expected<Opened, PrivateError> open_kind(int at, std::string name, PrivateKind kind) {
  // A slash at the end would follow a link at the last step after all.
  while (name.size() > 1 && name.ends_with('/')) name.pop_back();
  const bool folder = kind == PrivateKind::Folder;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; with it the open returns and the
  // kind check below refuses it. O_NOCTTY keeps a terminal at the name from becoming the
  // controlling one.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : O_NONBLOCK);
  int fd;
  while ((fd = ::openat(at, name.c_str(), flags)) < 0 && errno == EINTR) {
  }
  Opened o{Fd(fd), {}};
  if (fd < 0) {
    // Saved before fstatat can overwrite it.
    const int e = errno;
    // O_NOFOLLOW reports a link as ELOOP, or as ENOTDIR together with O_DIRECTORY, which a plain
    // file also causes. This second look at the name only picks the wording; the open has failed
    // either way.
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(at, name.c_str(), &o.st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(o.st.st_mode)) return failed(PrivateError::Step::Judge, 0, "it is a symbolic link");
      if (folder && !S_ISDIR(o.st.st_mode)) return failed(PrivateError::Step::Judge, 0, "it is not a folder");
    }
    return failed(PrivateError::Step::Open, e, "it cannot be opened: " + proc::ErrnoText(e));
  }
  if (::fstat(fd, &o.st) != 0)
    return failed(PrivateError::Step::Open, errno, "it cannot be opened: " + proc::ErrnoText(errno));
  if (folder ? !S_ISDIR(o.st.st_mode) : !S_ISREG(o.st.st_mode))
    return failed(PrivateError::Step::Judge, 0, folder ? "it is not a folder" : "it is not a regular file");
  return o;
}

}  // namespace

std::expected<Private, PrivateError> open_private(int at, std::string name, PrivateKind kind, Narrow when) {
  auto o = open_kind(at, std::move(name), kind);
  if (!o) return std::unexpected(std::move(o.error()));
  // Stricter than for the folders on a path: root's files are refused too, unless root is running
  // this.
  if (o->st.st_uid != ::geteuid()) return failed(PrivateError::Step::Judge, 0, "it belongs to another user");
  // was_readable is taken from the mode before narrowing, since afterwards nobody else could read
  // it and the earlier exposure would be lost.
  Private p{std::move(o->fd), kind, static_cast<mode_t>(o->st.st_mode & 07777), reach(o->st, Access::Read)};
  if (when == Narrow::Now) {
    if (auto narrowed = narrow_private(p); !narrowed) return std::unexpected(std::move(narrowed.error()));
  }
  return p;
}

std::expected<void, PrivateError> narrow_private(Private& opened) {
  // A file keeps only its owner bits, so 0644 becomes 0600 and 0750 becomes 0700. Setuid, setgid
  // and sticky bits go as well.
  const mode_t narrow = opened.kind == PrivateKind::Folder ? 0700 : opened.mode & 0700;
  if (opened.mode == narrow) return {};
  if (::fchmod(opened.fd.fd, narrow) != 0)
    return failed(PrivateError::Step::Narrow, errno, "it cannot be made private: " + proc::ErrnoText(errno));
  // Keeps the record in step with the descriptor, so a second call finds nothing to do.
  opened.mode = narrow;
  return {};
}

std::expected<Fd, PrivateError> open_own(int at, std::string name, PrivateKind kind) {
  auto o = open_kind(at, std::move(name), kind);
  if (!o) return std::unexpected(std::move(o.error()));
  if (auto why = not_own(o->st); !why.empty()) return failed(PrivateError::Step::Judge, 0, std::string(why));
  return std::move(o->fd);
}

std::expected<Private, PrivateError> make_private_folder(const std::string& path, FinalLink link) {
  make_parents(path);
  // EEXIST says only that something has the name; open_private finds out whether it is a folder of
  // the user's. Made with 0700, the folder is at no moment open to others.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return failed(PrivateError::Step::Open, errno, "it cannot be made: " + proc::ErrnoText(errno));
  struct stat at {};
  if (link == FinalLink::Own && ::lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) {
    // The link's own owner counts, not just the folder's: whoever made the link chose where it
    // leads.
    if (at.st_uid != ::geteuid()) return failed(PrivateError::Step::Judge, 0, "it is a symbolic link of another user");
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed(PrivateError::Step::Open, errno, "it cannot be opened: " + proc::ErrnoText(errno));
    // The folder it leads to, judged and narrowed as any other.
    const Fd held(fd);
    // "." under the descriptor is the very folder just opened and never a link, so O_NOFOLLOW
    // holds even though the name was one.
    return open_private(fd, ".", PrivateKind::Folder);
  }
  return open_private(AT_FDCWD, path, PrivateKind::Folder);
}

std::expected<TrustedParent, UntrustedFolder> open_trusted_parent(const std::string& path) {
  std::string absolute = path;
  if (!path.starts_with('/')) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
      return std::unexpected(UntrustedFolder{".", "it cannot be opened: " + proc::ErrnoText(errno)});
    // The working directory's own folders become part of the walk and are judged like the rest.
    absolute = join_path(cwd, path);
  }
  std::vector<std::string> rest = components(absolute);
  std::string last;
  if (!rest.empty()) {
    last = std::move(rest.back());
    rest.pop_back();
  }
  std::reverse(rest.begin(), rest.end());  // taken from the back

  struct Step {
    Fd fd;
    std::string path;
  };
  // The folders from the root to the current one, each still open, so ".." can go back by dropping
  // the last. The root entry stays, which makes ".." at the root a no-op.
  std::vector<Step> walked;
  auto refuse = [](std::string folder, std::string why) {
    return std::unexpected(UntrustedFolder{std::move(folder), std::move(why)});
  };
  auto enter_root = [&]() -> std::optional<UntrustedFolder> {
    walked.clear();
    Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (root.fd < 0 || ::fstat(root.fd, &st) != 0) return UntrustedFolder{"/", "it cannot be opened: " + proc::ErrnoText(errno)};
    if (auto why = untrusted(st); !why.empty()) return UntrustedFolder{"/", std::string(why)};
    walked.push_back({std::move(root), "/"});
    return std::nullopt;
  };
  if (auto bad = enter_root()) return std::unexpected(std::move(*bad));
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == "..") {
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    // A reference into walked: it must not be used once walked grows, shrinks or is cleared by
    // enter_root.
    const Step& here = walked.back();
    const std::string at = join_path(here.path, name);
    int fd;
    // A missing folder is made and then opened by the next round with the same flags, so whatever
    // has the name by then is still judged below.
    while ((fd = ::openat(here.fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0 &&
           (errno == EINTR || (errno == ENOENT && ::mkdirat(here.fd.fd, name.c_str(), 0700) == 0))) {
    }
    if (fd < 0) {
      const int e = errno;
      struct stat st {};
      if (::fstatat(here.fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return refuse(at, e == ENOTDIR ? "it is not a folder" : "it cannot be opened: " + proc::ErrnoText(e));
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) return refuse(at, "it is a link another user made");
      // Counted over the whole walk, so links that lead to each other end here: 40 are followed
      // and the 41st is refused.
      if (++links > kMaxLinks) return refuse(at, "it cannot be opened: " + proc::ErrnoText(ELOOP));
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(here.fd.fd, name.c_str(), target, sizeof target - 1);
      if (n <= 0) return refuse(at, "it cannot be opened: " + proc::ErrnoText(n < 0 ? errno : ENOENT));
      const std::string_view to(target, static_cast<std::size_t>(n));
      auto more = components(to);
      // Put in reversed because rest is taken from the back: with "z" still to come, a link to
      // "../data" leaves z, data, .., and ".." is taken first. A relative target goes on from the
      // folder that holds the link, an absolute one from the root.
      rest.insert(rest.end(), more.rbegin(), more.rend());
      if (to.starts_with('/')) {
        if (auto bad = enter_root()) return std::unexpected(std::move(*bad));
      }
      continue;
    }
    Fd opened(fd);
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) return refuse(at, "it cannot be opened: " + proc::ErrnoText(errno));
    if (auto why = untrusted(st); !why.empty()) return refuse(at, std::string(why));
    walked.push_back({std::move(opened), at});
  }
  // The last component is neither opened nor looked up; that is left to the caller, who should use
  // it relative to this descriptor.
  return TrustedParent{std::move(walked.back().fd), std::move(last)};
}

}  // namespace base
