/*
 * Carries out the desktop side of a wallpaper switch: sets the light or dark preference, starts
 * helper processes, makes video stills and classifies files by extension. Both helpers are this
 * same executable run again with another first argument. vesktop waits for its child and sends the
 * output to a log, while spawn_upscale goes through spawn_detached and leaves the process running
 * on its own. video() and gif() look only at the name and do not open the file.
 */
#include "accel/palette/switchwall/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "accel/palette/switchwall/probes.h"
#include "accel/media/thumbgen/md5.h"
#include "accel/media/thumbgen/still.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"

extern char** environ;

namespace accel::switchwall {

namespace {

// A log above 1 MiB is cut to its last 256 KiB. The gap between the two limits keeps the trim from
// happening on every run.
constexpr std::size_t kLogLimit = 1'048'576;
constexpr std::size_t kLogKeep = 262'144;

// The extension of the last path component, when it has one.
std::optional<std::string> extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Needed on its own because the last dot of ".." is at index 1, which the leading-dot test below
  // lets through.
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".mp4" has none, "a.MP4" gives "mp4", and
  // "clip." gives an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!base::utf8::valid(ext)) return std::nullopt;
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// write() may take fewer bytes than offered, so the rest is offered again until none is left. An
// interrupted call is retried; any other error gives up.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Writes the tail to a temporary file and renames it over the log, so a failure on the way leaves
// the old log in place. It has to run before the log is opened for appending, since a descriptor
// opened earlier would still point at the replaced file.
void trim_log(const std::string& log) {
  struct stat st;
  if (::stat(log.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) <= kLogLimit) return;
  auto bytes = base::read_file(log);
  if (!bytes) return;
  std::string_view tail(*bytes);
  // The cut is made by byte count, so the kept part may begin in the middle of a line.
  if (tail.size() > kLogKeep) tail = tail.substr(tail.size() - kLogKeep);
  auto slash = log.rfind('/');
  std::string dir = slash == std::string::npos ? "." : log.substr(0, slash);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // The temporary file sits in the log's own directory because rename() cannot cross file systems.
  std::string tmp = dir + "/.switchwall-" + std::to_string(::getpid()) + "-" + std::to_string(nanos);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = write_all(fd, tail) && ::fchmod(fd, 0600) == 0;
  // close() stands first so that it runs even after a failed write, and its own error also counts
  // as failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), log.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

void set_system_mode(std::string_view mode) {
  // Anything other than "light", the empty string included, selects dark.
  bool light = mode == "light";
  output("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", light ? "prefer-light" : "prefer-dark"},
         "3");
  output("gsettings", {"set", "org.gnome.desktop.interface", "gtk-theme", light ? "adw-gtk3" : "adw-gtk3-dark"},
         "3");
}

std::optional<std::string> self_exe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink() adds no terminator and cuts a long path silently, so a completely filled buffer is
  // treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

void vesktop(const std::string& dir) {
  std::string log = dir + "/system24_themegen.log";
  trim_log(log);
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  auto self = self_exe();
  int second = self ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (second < 0) {
    ::close(fd);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both log descriptors are close-on-exec; the copies made onto 1 and 2 are not, so the child
  // keeps only those.
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, second, 2);
  std::vector<std::string> words{*self, "system24-themegen"};
  std::vector<char*> argv;
  // argv points into the strings of words, which must stay alive and unchanged until the spawn.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, self->c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int ws;
    // Repeats the wait after a signal. The child's exit status is not examined.
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(second);
  ::close(fd);
}

// Forks a child that opens a new session, spawns the program and exits at once, so the program is
// no direct child of the caller and needs no wait. True means the program was started, not that it
// succeeded.
bool spawn_detached(const std::string& path, const std::vector<std::string>& words, int out) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  // A pipe tells the parent whether the grandchild started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(null);
    return false;
  }
  // posix_spawn wants mutable char pointers, hence the copy. It is made before the fork so the
  // child finds argv ready.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::setsid();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null, 0);
    // A negative out sends standard output to /dev/null, like standard error.
    posix_spawn_file_actions_adddup2(&actions, out >= 0 ? out : null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    base::proc::ResetSignalsForExec();
    pid_t grandchild;
    char ok = ::posix_spawn(&grandchild, path.c_str(), &actions, nullptr, argv.data(), environ) == 0 ? 1 : 0;
    ssize_t w = ::write(report[1], &ok, 1);
    (void)w;
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(null);
  if (pid < 0) {
    ::close(report[0]);
    return false;
  }
  // Stays 0 if the child exits without reporting. The parent has closed its own write end by now,
  // so the read then sees end of file instead of blocking.
  char ok = 0;
  while (::read(report[0], &ok, 1) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int ws;
  // Reaps the short-lived child so that it does not remain as a zombie.
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return ok == 1;
}

void spawn_upscale(const std::string& image) {
  // Only the video extensions are skipped; a gif still goes on to be upscaled.
  if (video(image)) return;
  auto self = self_exe();
  if (!self) return;
  spawn_detached(*self, {*self, "__wallpaper-upscale", image});
}

Result<std::string> thumbnail(const std::string& cache, const std::string& source) {
  // The file name is derived from the source argument, so the same source leads to the same still.
  std::string still = cache + "/video_thumbnails/" + thumbgen::md5_hex(source) + ".jpg";
  auto made = thumbgen::video_still(source, still, false);
  if (!made) {
    const auto& e = made.error();
    jsonvalue::Error out;
    out.text = e.text;
    out.code = e.code;
    switch (e.kind) {
      case thumbgen::ErrorKind::Os:
      // Not found is folded into Os; the original text and code are carried over, so the detail is
      // not lost.
      case thumbgen::ErrorKind::NotFound: out.kind = jsonvalue::ErrorKind::Os; break;
      case thumbgen::ErrorKind::TimedOut: out.kind = jsonvalue::ErrorKind::TimedOut; break;
      case thumbgen::ErrorKind::InvalidInput: out.kind = jsonvalue::ErrorKind::InvalidInput; break;
      default: out.kind = jsonvalue::ErrorKind::Other;
    }
    return std::unexpected(out);
  }
  return still;
}

bool video(std::string_view path) {
  auto ext = extension(path);
  return ext && (*ext == "mp4" || *ext == "webm" || *ext == "mkv" || *ext == "avi" || *ext == "mov");
}

bool gif(std::string_view path) {
  auto ext = extension(path);
  return ext && *ext == "gif";
}

}  // namespace accel::switchwall
