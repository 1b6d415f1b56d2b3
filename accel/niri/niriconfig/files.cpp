#include "accel/niri/niriconfig/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/child.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/pathlib.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/file_writer.h"
#include "base/niri_config.h"
#include "base/write_all.h"
#include "base/xdg.h"

namespace accel::niriconfig {

namespace {

// Path(dir) / name for a relative name.
std::string joined(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.ends_with('/')) p.push_back('/');
  p.append(name);
  return pathlib_bytes(p);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string strerror_text(int e) { return std::strerror(e); }

// mkdir -p with 0777 before the umask; an existing directory is success.
int make_dirs(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (int e = make_dirs(path.substr(0, slash))) return e;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int e = errno;
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e;
}

int copy_file(const std::string& src, const std::string& dst) {
  // Without blocking: a FIFO put there between the listing and the open
  // must not stop the copy for ever.
  const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return errno;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } close_in{in};
  struct stat st{};
  if (::fstat(in, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  Closer close_out{out};
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (int e = base::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
  }
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  close_out.fd = -1;
  if (::close(out) != 0) return errno;
  return 0;
}

// Removes `name` under `parent` and, for a directory, everything in it;
// the entry is opened O_NOFOLLOW, so a link is unlinked, never entered.
void remove_at(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  for (const auto& n : names) {
    struct stat st{};
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      remove_at(::dirfd(d), n.c_str());
    } else {
      ::unlinkat(::dirfd(d), n.c_str(), 0);
    }
  }
  ::closedir(d);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The file a chain of symbolic links at `path` ends at, existing or not;
// the errno opening it would meet (ELOOP) otherwise.
std::expected<std::string, int> final_target(std::string_view path) {
  std::string cur(path);
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st{};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(cur.c_str(), to.data(), to.size());
    if (n < 0) return std::unexpected(errno);
    to.resize(static_cast<std::size_t>(n));
    if (!to.starts_with('/')) {
      const std::size_t slash = cur.rfind('/');
      to = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + to;
    }
    cur = std::move(to);
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<std::optional<std::string>, pyrt::Exc> put_config(const std::string& file, std::string_view target,
                                                                std::string_view text) {
  // Inside the dispatch's edit for every writing word.
  auto edit = base::niri::EditScope::join();
  if (!edit) return std::unexpected(pyrt::exc("OSError", edit.error()));
  auto done = (*edit)->write(file, text, {.mode = base::WriteMode::Direct, .durable = true});
  if (!done && done.error().changed) return done.error().changed;
  if (!done) {
    const int code = done.error().write.code;
    return std::unexpected(pyrt::os_exc(code ? code : EIO, target));
  }
  // What this command wrote is what the next write of it must still find.
  if (file != target) base::niri::note_read(target, std::string(text), true);
  return std::nullopt;
}

int refuse_changed(std::string_view path) {
  emit(obj({{"success", false}, {"error", s("file changed meanwhile, not overwriting it: " + path_str(path))}}));
  return 1;
}

namespace {

// put_config as the validated writes use it: true once written; false
// once the refusal is printed.
std::expected<bool, pyrt::Exc> put_file(const std::string& file, std::string_view target, std::string_view text) {
  auto put = put_config(file, target, text);
  if (!put) return std::unexpected(std::move(put.error()));
  if (*put) {
    refuse_changed(**put);
    return false;
  }
  return true;
}

std::string joined_output(const Ran& ran) { return std::string(py::strip(ran.stdout + ran.stderr)); }

std::vector<std::string> validate_args(const std::string& config) {
  return {"niri", "validate", "-c", path_str(config)};
}

void success(std::string_view target) { emit(obj({{"success", true}, {"file", s(path_str(target))}})); }

}  // namespace

std::string xdg_config() {
  if (std::string value = base::xdg_absolute(std::getenv("XDG_CONFIG_HOME")); !value.empty() && py::valid_utf8(value))
    return pathlib_bytes(value);
  return pathlib_bytes(py::expanduser("~/.config"));
}

std::string config_dir() { return pathlib_bytes(base::niri::dir_in(xdg_config())); }

std::string config_path() { return pathlib_bytes(base::niri::file_in(xdg_config(), base::niri::kMain)); }

std::string section_file(std::string_view name) {
  std::string candidate = pathlib_bytes(base::niri::file_in(xdg_config(), name));
  std::string main = config_path();
  if (exists(candidate) && exists(main)) {
    if (auto text = keybinds::read_config_text(main)) {
      const std::string pattern = R"re((?m)^\s*include\s+")re" + re_escape(name) + R"re("\s*$)re";
      if (pyrt::re(pattern).search(*text)) return candidate;
    }
  }
  return exists(main) ? main : candidate;
}

std::vector<std::string> kdl_files(std::string_view dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(std::string(dir).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string text = py::lossy_utf8(name);
    if (text.size() >= 4 && text.ends_with(".kdl")) out.push_back(joined(dir, name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string resolve(std::string_view path) {
  std::string absolute(path);
  if (!path.starts_with('/')) {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size())) {
      cwd.resize(std::strlen(cwd.c_str()));
      absolute = cwd + "/" + absolute;
    }
  }
  absolute = pathlib_bytes(absolute);
  if (char* real = ::realpath(absolute.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  const std::size_t slash = absolute.rfind('/');
  if (slash != std::string::npos) {
    const std::string name = absolute.substr(slash + 1);
    if (!name.empty() && name != "." && name != "..") {
      const std::string parent = slash == 0 ? "/" : absolute.substr(0, slash);
      return joined(resolve(parent), name);
    }
  }
  return absolute;
}

std::string path_str(std::string_view path) { return py::lossy_utf8(path); }

std::expected<std::string, pyrt::Exc> read_or_empty(std::string_view path) {
  if (!exists(std::string(path))) return std::string();
  return keybinds::read_config_text(path);
}

namespace {

// What a link of the copy says, from the path of the link below the
// copied root and the text of the original link.
using Relink = std::string (*)(const void* context, std::string_view rel, std::string_view target);

struct LinkRewrite {
  Relink relink = nullptr;
  const void* context = nullptr;
};

std::expected<void, int> copy_tree(const std::string& from, const std::string& to, const std::string& rel,
                                   const LinkRewrite& rewrite) {
  if (int e = make_dirs(to)) return std::unexpected(e);
  DIR* d = ::opendir(from.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  const int listing = errno;
  ::closedir(d);
  if (listing) return std::unexpected(listing);
  for (const auto& name : names) {
    const std::string s_path = from + "/" + name, t_path = to + "/" + name;
    const std::string s_rel = rel.empty() ? name : rel + "/" + name;
    struct stat st{};
    if (::lstat(s_path.c_str(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) {
      if (auto r = copy_tree(s_path, t_path, s_rel, rewrite); !r) return r;
    } else if (S_ISLNK(st.st_mode)) {
      std::string link(PATH_MAX, '\0');
      const ssize_t n = ::readlink(s_path.c_str(), link.data(), link.size());
      if (n < 0) return std::unexpected(errno);
      link.resize(static_cast<std::size_t>(n));
      if (rewrite.relink) link = rewrite.relink(rewrite.context, s_rel, link);
      if (::symlink(link.c_str(), t_path.c_str()) != 0) return std::unexpected(errno);
    } else if (S_ISREG(st.st_mode)) {
      if (int e = copy_file(s_path, t_path)) return std::unexpected(e);
    } else {
      return std::unexpected(ENXIO);
    }
  }
  return {};
}

}  // namespace

std::expected<void, int> copytree(std::string_view src, std::string_view dst) {
  return copy_tree(std::string(src), std::string(dst), "", {});
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_at(AT_FDCWD, path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_at(AT_FDCWD, path_.c_str());
}

std::expected<TempDir, pyrt::Exc> mkdtemp(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (!dir.ends_with('/')) dir.push_back('/');
  const std::string templ = dir + std::string(prefix) + "XXXXXX";
  std::string made = templ;
  if (!::mkdtemp(made.data())) return std::unexpected(pyrt::os_exc(errno, templ));
  return TempDir(std::move(made));
}

namespace {

// The candidate replaces whatever stands at its name, a link included,
// so nothing outside the copy is ever written. The copy is
// thrown away after one judgement, so nothing is synced: a sync was the
// largest single cost of a small change. Answers 0 or the errno.
int write_candidate(const std::string& path, std::string_view text) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int failed = base::write_all(fd, text);
  if (::close(fd) != 0 && failed == 0) failed = errno;
  return failed;
}

// `path` below the resolved directory `real_dir`, as a path relative to
// it ("" for the directory itself); none when it lies elsewhere.
std::optional<std::string> below(const std::string& real_dir, const std::string& path) {
  if (real_dir == "/") return path.substr(1);
  if (path == real_dir) return std::string();
  if (path.size() > real_dir.size() && path.starts_with(real_dir) && path[real_dir.size()] == '/') {
    return path.substr(real_dir.size() + 1);
  }
  return std::nullopt;
}

std::string absolute(std::string_view path) {
  std::string out(path);
  if (!path.starts_with('/')) {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size())) {
      cwd.resize(std::strlen(cwd.c_str()));
      out = cwd + "/" + out;
    }
  }
  return pathlib_bytes(out);
}

// Whether a relative path holds a ".." component.
bool climbs(std::string_view name) {
  return name == ".." || name.starts_with("../") || name.ends_with("/..") || name.find("/../") != std::string_view::npos;
}

// The target's name below the directory as the caller wrote it, links not
// followed; none when it is not written below it, or climbs with "..".
std::optional<std::string> edited_name(std::string_view dir, std::string_view target) {
  const std::string d = absolute(dir), t = absolute(target);
  if (t.size() <= d.size() + 1 || !t.starts_with(d) || (t[d.size()] != '/' && d != "/")) return std::nullopt;
  std::string name = t.substr(d == "/" ? 1 : d.size() + 1);
  if (climbs(name)) return std::nullopt;
  return name;
}

// The resolved configuration directory and its copy.
struct CopyPlace {
  std::string real_dir, copy;
};

// A link of the copy leads where the real one leads, judged from the
// real directory: one that ends up in the configuration directory is
// pointed at the same place in the copy (an absolute link there would have
// niri read the real file, old text and all, not the copy's), and a
// relative one that leaves it is made absolute (in the copy it would lead
// nowhere); an absolute one outside stays.
std::string relinked(const void* context, std::string_view rel, std::string_view target) {
  const auto& place = *static_cast<const CopyPlace*>(context);
  std::string from(target);
  if (!target.starts_with('/')) {
    const std::size_t slash = rel.rfind('/');
    const std::string parent = slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash));
    from = place.real_dir + (place.real_dir == "/" ? "" : "/") + (parent.empty() ? "" : parent + "/") + from;
  }
  // One step: the directory the link names resolved, its last name kept,
  // so a link to a link inside goes to the copy's link.
  std::string step;
  const std::size_t slash = from.rfind('/');
  const std::string last = from.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") {
    step = resolve(from);
  } else {
    const std::string parent = resolve(slash == 0 ? "/" : from.substr(0, slash));
    step = parent + (parent == "/" ? "" : "/") + last;
  }
  // (A path left with ".." names a directory that is not there: the link
  // dangles in both trees.)
  if (const auto inside = below(place.real_dir, step); inside && !climbs(*inside)) {
    return inside->empty() ? place.copy : place.copy + "/" + *inside;
  }
  return from;
}

}  // namespace

std::expected<std::optional<Validation>, pyrt::Exc> validate_candidate(std::string_view target, std::string_view text,
                                                                      bool strict) {
  const std::string dir = config_dir();
  const std::string main = config_path();
  const std::string real_dir = resolve(dir);
  const auto relative = below(real_dir, resolve(target));
  if (!relative) return std::optional<Validation>();
  if (!exists(main)) return Validation{.ok = !strict, .output = "missing niri config.kdl"};

  auto work = mkdtemp("nexil-niri-validate-");
  if (!work) return std::unexpected(std::move(work.error()));
  const std::string copy = work->path() + "/niri";
  const CopyPlace place{real_dir, absolute(copy)};
  if (auto copied = copy_tree(dir, copy, "", {&relinked, &place}); !copied) {
    return std::unexpected(pyrt::exc(
        "shutil.Error", strerror_text(copied.error()) + " (os error " + std::to_string(copied.error()) + ")"));
  }
  // The candidate stands at the name being edited, as a file of its own
  // even where the real name is a link, so niri reads it through whatever
  // includes that name; and at the file the name leads to, which the
  // write replaces, for whatever reaches it by another name. The name as
  // written is taken only where its directory in the copy is the copy's:
  // one reached through a link that leaves the directory and comes back
  // would be the real one.
  const std::string copy_real = resolve(copy);
  std::vector<std::string> names;
  if (auto edited = edited_name(dir, target);
      edited && *edited != *relative && below(copy_real, resolve(py::dirname(copy + "/" + *edited)))) {
    names.push_back(std::move(*edited));
  }
  names.push_back(*relative);
  for (const std::string& name : names) {
    const std::string candidate = name.empty() ? copy : copy + "/" + name;
    if (auto made = pyrt::makedirs(py::dirname(candidate)); !made) return std::unexpected(std::move(made.error()));
    if (const int failed = write_candidate(candidate, text)) return std::unexpected(pyrt::os_exc(failed, candidate));
  }

  auto ran = run(validate_args(copy + "/config.kdl"), 5);
  if (!ran) {
    if (strict) return Validation{.ok = false, .output = ran.error()};
    return Validation{.ok = true, .output = ""};
  }
  return Validation{.ok = ran->returncode == 0, .output = joined_output(*ran)};
}

Validation validate_config() {
  const std::string main = config_path();
  if (!exists(main)) return {.ok = true, .output = ""};
  auto ran = run(validate_args(main), 5);
  if (!ran) return {.ok = true, .output = ""};
  return {.ok = ran->returncode == 0, .output = joined_output(*ran)};
}

std::expected<int, pyrt::Exc> write_validated(std::string_view target, std::string_view text) {
  auto judged = validate_candidate(target, text, false);
  if (!judged) return std::unexpected(std::move(judged.error()));
  if (*judged && !(*judged)->ok) {
    invalid((*judged)->output);
    return 1;
  }
  auto file = final_target(target);
  if (!file) return std::unexpected(pyrt::os_exc(file.error(), target));

  if (*judged) {
    auto put = put_file(*file, target, text);
    if (!put) return std::unexpected(std::move(put.error()));
    if (!*put) return 1;
    success(target);
    return 0;
  }

  std::optional<std::string> backup;
  if (exists(std::string(target))) {
    auto old = keybinds::read_config_text(target);
    if (!old) return std::unexpected(std::move(old.error()));
    backup = std::move(*old);
  }
  auto put = put_file(*file, target, text);
  if (!put) return std::unexpected(std::move(put.error()));
  if (!*put) return 1;
  Validation after = validate_config();
  if (after.ok) {
    success(target);
    return 0;
  }
  if (backup) {
    auto restored = put_file(*file, target, *backup);
    if (!restored) return std::unexpected(std::move(restored.error()));
    if (!*restored) return 1;
  } else {
    // The new file, not a link that led to it: the link was there before.
    if (auto edit = base::niri::EditScope::join()) (void)(*edit)->remove(*file);
  }
  invalid(after.output);
  return 1;
}

std::string validation_summary(std::string_view output) {
  static const pyrt::Regex colour = pyrt::re(R"re(\x1b\[[0-9;]*m)re");
  static const pyrt::Regex error_word = pyrt::re(R"re(^Error:\s*)re");
  static const pyrt::Regex item_lead = pyrt::re("^[\u00d7\u2570\u2500\u25b6 ]+");
  static const pyrt::Regex label_lead = pyrt::re("^[\u00b7\u2570\u2500 ]+");
  // Templates without group references or escapes cannot fail.
  const std::string plain = *pyrt::sub(colour, "", output);
  std::vector<std::string> lines;
  for (std::string_view line : pyrt::splitlines(plain)) lines.push_back(*pyrt::sub(error_word, "", py::strip(line), 1));

  std::vector<std::string> items;
  for (const auto& line : lines) {
    if (line.starts_with("\u00d7") || line.starts_with("\u2570\u2500\u25b6")) {
      items.push_back(*pyrt::sub(item_lead, "", line, 1));
    }
  }
  std::optional<std::string> message;
  for (const auto& item : items) {
    if (!item.empty() && !item.starts_with("error loading config") && !item.starts_with("error parsing") &&
        !item.starts_with("failed to parse included config")) {
      message = item;
    }
  }
  if (!message) message = items.empty() ? std::string("invalid config") : items.back();

  std::optional<std::string> label;
  for (const auto& line : lines) {
    if (line.find("\u2570\u2500\u2500") != std::string::npos) label = *pyrt::sub(label_lead, "", line, 1);
  }
  if (label && !label->empty() && message->find(*label) == std::string::npos) {
    return *message + " (" + *label + ")";
  }
  return *message;
}

void invalid(std::string_view output) {
  emit(obj({{"success", false}, {"error", s(validation_summary(output))}, {"detail", s(output)}}));
}

}  // namespace accel::niriconfig
