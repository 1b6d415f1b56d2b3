/*
 * Finds outside programs for the shell's jobs, then either runs them under a time limit and judges
 * their output or exit, or becomes them. yt-dlp and the privileged program replace this process,
 * so code after that step runs only on failure. The voice recorder is started and reaped by hand,
 * so that a signal or the clip's length can end it. The unlock path gives its children an
 * environment without UNLOCK_PASSWORD, and what is to run as root must first pass rootOwnedReal.
 * The run functions return an exit status; the Word wrappers at the end first cut off the
 * command's own word.
 */
#include "nexil/cmd/runtime_actions.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/path.h"
#include "base/proc.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/held_signals.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

// Bounds each single run of busctl, secret-tool, killall and the keyring daemon, not a whole job:
// an unlock can make three such runs.
constexpr auto kToolLimit = 30s;
// How long the recorder may take to close its file after SIGTERM before it gets SIGKILL.
constexpr auto kStopGrace = 2s;
constexpr int kMaxVoiceSeconds = 86400;

// A variable that is unset and one set to nothing both read as empty, so callers test empty()
// alone. The null that getenv gives for an unset one must not reach std::string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<std::string> lookPath(const std::string& name) { return base::proc::LookPath(name, base::proc::PathVar()); }

// The login name of the real user id; empty when the password database
// has none.
std::string loginName() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "";
}

// The user's name for the tools: USER, else the login name of this uid.
std::string userName() {
  if (std::string u = env("USER"); !u.empty()) return u;
  return loginName();
}

// This program's environment for a child, without the password an unlock
// was given.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> out;
  for (auto& e : base::proc::Environment())
    if (!e.starts_with("UNLOCK_PASSWORD=")) out.push_back(std::move(e));
  return out;
}

// A directory of the user's own: a real directory (no link), owned by the
// real user, writable by nobody else; made 0700 when missing.
bool ownPrivateDir(const std::string& path) {
  // EEXIST also comes back for a file or a link of that name, so it only leads on to the checks
  // below. lstat does not follow a link, which therefore fails S_ISDIR even when it points at a
  // directory.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // 022 is the write bit of group and others: 0755 passes, 0775 does not. The mode of a directory
  // that was already there is checked and not changed.
  return st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

// Whether only root could have put the program there: it and every
// directory above it owned by root, none writable by others (a sticky
// directory excepted, where nobody else can replace root's entry).
bool rootOwnedProgram(const std::string& real) {
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
  // Walks up to the root: for /usr/bin/tool it looks at /usr/bin, /usr and /. The path must be
  // absolute and free of links, as rootOwnedReal makes it, because stat follows a link without
  // looking at the directories its target lies in.
  for (std::string dir = base::dir_name(real);; dir = base::dir_name(dir)) {
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    // Mode 01777, as /tmp has, passes this step, while 0777 or 0775 ends the walk with a refusal.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    if (dir == "/" || dir.empty()) return true;
  }
}

// The real path of a program found on PATH when only root could have put
// it there. What runs is then this path, never the name found, so a link
// re-pointed after the check changes nothing.
std::optional<std::string> rootOwnedReal(const std::string& found) {
  std::error_code ec;
  // With an error code given, canonical does not throw for a file that has gone; ec is tested
  // first, so the empty path of a failure is not checked or returned.
  std::string real = std::filesystem::canonical(found, ec).string();
  if (ec || !rootOwnedProgram(real)) return std::nullopt;
  return real;
}

}  // namespace

std::expected<std::string, std::string> ytDlpExecutable() {
  std::string dir = base::xdg_dir_if_home("XDG_DATA_HOME");
  if (dir.empty()) return std::unexpected(std::string("neither $XDG_DATA_HOME nor $HOME are defined"));
  // The private copy counts only as an executable file, as a PATH search
  // would take it.
  const std::string own = base::join_path(dir, "nexil/yt-dlp/yt-dlp");
  if (auto found = base::proc::LookPath(own, "")) return *found;
  if (auto found = base::proc::LookPath("yt-dlp", base::proc::PathVar())) return *found;
  return std::unexpected(std::string("exec: \"yt-dlp\": executable file not found in $PATH"));
}

int runYtDlp(Args words) {
  auto program = ytDlpExecutable();
  if (!program) {
    base::proc::Stderr().write("nexil YT Music runtime: yt-dlp is unavailable\n");
    return 127;
  }
  // argv[0] is the path that was chosen; the caller's words follow unchanged.
  std::vector<std::string> argv = {*program};
  argv.insert(argv.end(), words.begin(), words.end());
  // Returns only when yt-dlp could not take over this process, with the reason as text. On success
  // the exit status is yt-dlp's own.
  std::string why = base::proc::ReplaceProcess(*program, argv, base::proc::Environment());
  base::proc::Stderr().write(why + "\n");
  return 126;
}

namespace {

// 1048576 bytes, held against both the image as given and the shrunk copy; a file of exactly that
// size passes.
constexpr long long kAvatarLimit = 1 << 20;
constexpr auto kImageLimit = 120s;

// Gives back what busctl printed, or a text telling a missing tool, a failed start and a bad exit
// apart. busctl's own error output goes straight to the user, so the text holds just the exit.
std::expected<std::string, std::string> busctl(const std::vector<std::string>& words) {
  auto tool = lookPath("busctl");
  if (!tool) return std::unexpected(std::string("exec: \"busctl\": executable file not found in $PATH"));
  std::vector<std::string> argv = {"busctl"};
  argv.insert(argv.end(), words.begin(), words.end());
  auto r = base::proc::Run({.path = *tool,
                            .argv = argv,
                            .in = base::proc::Input::Null,
                            .err = base::proc::Output::Inherit,
                            .timeout = kToolLimit,
                            .session = true});
  if (!r.started) return std::unexpected("fork/exec " + *tool + ": " + base::proc::ErrnoText(r.error_code));
  if (!base::proc::Succeeded(r)) return std::unexpected(base::proc::ExitText(r));
  return std::move(r.out);
}

// A double-quoted string with backslash escapes, as strconv.Unquote
// reads the simple ones busctl writes.
std::optional<std::string> unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  std::string out;
  // The bound stops before the closing quote, so a bare quote met inside the loop is a stray one
  // and refuses the whole string.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash right before the closing quote has nothing left to escape. For the four
    // characters "a\" the backslash is at 2, i becomes 3, and 3 + 1 reaches the size, so the
    // string is refused.
    if (++i + 1 >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// Whether the image can be handed over as it is. The type is told by the ending of the name in
// either case of letters, so photo.JPG counts; the content is not read.
bool plainImage(const std::string& path, long long size) {
  if (size > kAvatarLimit) return false;
  std::string lower;
  for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg");
}

}  // namespace

// Asks AccountsService for the user's object, makes a small enough icon file if needed, then sets
// it on that object. The image path should be absolute, since another process is to open it;
// runSetAvatar makes it so.
std::expected<void, std::string> setAvatar(const std::string& image, long long size, bool checkOnly) {
  std::string user = userName();
  if (user.empty()) return std::unexpected(std::string("user: unknown userid ") + std::to_string(getuid()));
  auto found = busctl({"--system", "call", "org.freedesktop.Accounts", "/org/freedesktop/Accounts",
                       "org.freedesktop.Accounts", "FindUserByName", "s", user});
  if (!found) return std::unexpected(found.error());
  std::string_view answer = *found;
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.remove_suffix(1);
  while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front()))) answer.remove_prefix(1);
  // busctl prints the type before the value, as in o "/org/freedesktop/Accounts/User1000". Without
  // the leading o and the blank, the rest is the quoted string unquote expects.
  if (answer.starts_with("o ")) answer.remove_prefix(2);
  auto object = unquote(answer);
  // The object is the target of the second call, so an answer of another shape stops here and is
  // not passed on.
  if (!object || !object->starts_with("/org/freedesktop/Accounts/User")) {
    return std::unexpected(std::string("could not resolve AccountsService user object"));
  }
  // A check ends before any file is written or the account is changed; image and size play no part
  // in it.
  if (checkOnly) {
    base::proc::Stdout().write(*object + "\n");
    return {};
  }
  std::string icon = image;
  if (!plainImage(image, size)) {
    auto tool = lookPath("magick");
    // ImageMagick installs one command or the other depending on its version; both take the
    // arguments used below.
    if (!tool) tool = lookPath("convert");
    if (!tool) return std::unexpected(std::string("ImageMagick is needed to shrink the avatar"));
    const std::string cache = base::join_path(base::xdg_dir("XDG_CACHE_HOME"), "nexil");
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    if (ec || chmod(cache.c_str(), 0700) != 0) return std::unexpected("mkdir " + cache + ": " + ec.message());
    // The temporary file lies in the same directory as avatar.png, so that the rename below stays
    // within one file system and replaces the old icon in one step.
    std::string tmpl = base::join_path(cache, ".avatar-XXXXXX.png");
    // The 4 is the length of ".png", which mkstemps leaves alone while it fills in the six X. The
    // ending must stay, as ImageMagick chooses the output format by it.
    int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) return std::unexpected("open " + tmpl + ": " + base::proc::ErrnoText(errno));
    close(fd);
    // Removes the temporary file on each way out of this block. It is built after mkstemps has
    // written the final name into tmpl; once the rename is done, the unlink finds nothing.
    struct Remove {
      std::string path;
      ~Remove() { unlink(path.c_str()); }
    } remove{tmpl};
    bool fits = false;
    // The smaller size is tried only when the larger one gave a file that is empty or over the
    // limit; it writes over the same temporary file. A failed run ends the job at once.
    for (int n : {512, 256}) {
      std::string geometry = std::to_string(n) + "x" + std::to_string(n);
      // The [0] takes the first frame of an animated image. The ^ scales until both sides fill the
      // square and -extent cuts the middle out: 1000x500 becomes 1024x512, then 512x512.
      auto r = base::proc::Run({.path = *tool,
                                .argv = {base::base_name(*tool), image + "[0]", "-auto-orient", "-resize", geometry + "^",
                                         "-gravity", "center", "-extent", geometry, "-depth", "8", "-strip", tmpl},
                                .in = base::proc::Input::Null,
                                .out = base::proc::Output::Discard,
                                .err = base::proc::Output::Inherit,
                                .timeout = kImageLimit,
                                .session = true});
      if (!r.started) return std::unexpected("fork/exec " + *tool + ": " + base::proc::ErrnoText(r.error_code));
      if (!base::proc::Succeeded(r)) return std::unexpected(base::proc::ExitText(r));
      struct stat st {};
      if (stat(tmpl.c_str(), &st) == 0 && st.st_size > 0 && st.st_size <= kAvatarLimit) {
        icon = base::join_path(cache, "avatar.png");
        if (rename(tmpl.c_str(), icon.c_str()) != 0) {
          return std::unexpected("rename " + tmpl + " " + icon + ": " + base::proc::ErrnoText(errno));
        }
        fits = true;
        break;
      }
    }
    if (!fits) return std::unexpected(std::string("avatar exceeds AccountsService size limit"));
  }
  // SetIconFile is given a path and not the bytes, so the icon must still be there when the
  // service reads it; avatar.png is therefore left in the cache.
  auto set = busctl({"--system", "call", "org.freedesktop.Accounts", *object, "org.freedesktop.Accounts.User",
                     "SetIconFile", "s", icon});
  if (!set) return std::unexpected(set.error());
  return {};
}

// Expects one image file, with --check before it if wanted; the file must be there even for a
// check. A wrong count, a missing file or one that is not regular gives 2, a failure in setAvatar
// 1.
int runSetAvatar(Args words) {
  bool check = !words.empty() && words[0] == "--check";
  Args rest = check ? words.subspan(1) : words;
  if (rest.size() != 1) {
    base::proc::Stderr().write("Usage: nexil __set-avatar [--check] IMAGE_FILE\n");
    return 2;
  }
  struct stat st {};
  if (stat(rest[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 2;
  std::error_code ec;
  std::string image = std::filesystem::absolute(rest[0], ec).string();
  if (auto r = setAvatar(image, static_cast<long long>(st.st_size), check); !r) {
    base::proc::Stderr().write("nexil avatar: " + r.error() + "\n");
    return 1;
  }
  return 0;
}

// Any failure counts as locked: no busctl, a bad exit, or an answer in another form. Callers can
// rely on true, while false may also mean that the state could not be read.
bool keyringUnlocked() {
  auto busctl = lookPath("busctl");
  if (!busctl) return false;
  auto r = base::proc::Run({.path = *busctl,
                            .argv = {"busctl", "--user", "get-property", "org.freedesktop.secrets",
                                     "/org/freedesktop/secrets/collection/login", "org.freedesktop.Secret.Collection",
                                     "Locked"},
                            .env = childEnvironment(),
                            .in = base::proc::Input::Null,
                            .err = base::proc::Output::Discard,
                            .timeout = kToolLimit,
                            .session = true});
  if (!base::proc::Succeeded(r)) return false;
  std::string_view out = r.out;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.remove_suffix(1);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.front()))) out.remove_prefix(1);
  // busctl writes the type letter and then the value, so "b false" is the Locked property being
  // false.
  return out == "b false";
}

// Tells by secret-tool's output and not by its exit status. Empty output does not show whether the
// entry is missing or the keyring is locked, so keyringUnlocked is asked then. Without
// secret-tool, an unlocked keyring therefore answers "not found".
int runKeyringLookup() {
  std::string value;
  if (auto tool = lookPath("secret-tool")) {
    auto r = base::proc::Run({.path = *tool,
                              .argv = {"secret-tool", "lookup", "application", "vivid-lattice"},
                              .in = base::proc::Input::Null,
                              .err = base::proc::Output::Discard,
                              .timeout = kToolLimit,
                              .session = true});
    value = std::move(r.out);
  }
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  if (!value.empty()) {
    base::proc::Stdout().write(value + "\n");
    std::fill(value.begin(), value.end(), '\0');
    return 0;
  }
  if (keyringUnlocked()) {
    base::proc::Stdout().write("not found\n");
    return 1;
  }
  base::proc::Stdout().write("locked\n");
  return 2;
}

int runKeyringUnlock() {
  // An unlocked keyring is left alone, as the steps below would end its daemon. This returns 1
  // like a failure, since nothing was restarted.
  if (keyringUnlocked()) return 1;
  std::string password = env("UNLOCK_PASSWORD");
  // Holds a reference, so it overwrites the password as it stands at the return, on each path from
  // here on. It is declared after the string and so is destroyed before it.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{password};
  if (password.empty()) {
    // Without a terminal nobody can be asked, and other input must not be read as a password.
    if (!isatty(STDIN_FILENO)) return 1;
    base::proc::Stderr().write("Login password: ");
    termios old {};
    bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
      // Echo alone is turned off in a copy; old stays as it was, to be put back after the loop.
      // TCSAFLUSH drops what was typed before the prompt.
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = true;
    for (char c;;) {
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // An end of input before any byte is no password: the user left
      // the prompt, and the running keyring daemon must not be ended.
      if (n < 0 || (n == 0 && password.empty())) ok = false;
      // n is tested before c, which holds no new byte at an end of input or an error. An end of
      // input after some bytes closes the password like a newline does.
      if (n <= 0 || c == '\n') break;
      if (c != '\r') password += c;
    }
    // Comes before the test of ok, so that a prompt left early does not leave the terminal without
    // echo.
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    base::proc::Stderr().write("\n");
    if (!ok) return 1;
  }
  // Only the real user's own daemon: USER is the caller's word, and `su`
  // to another account keeps it.
  std::string user = loginName();
  if (user.empty()) return 1;
  std::vector<std::string> childEnv = childEnvironment();
  if (auto killall = lookPath("killall")) {
    // The result is not looked at: killall also fails when no daemon was running, and the new one
    // is to be started then too.
    base::proc::Run({.path = *killall,
                     .argv = {"killall", "-q", "-u", user, "gnome-keyring-daemon"},
                     .env = childEnv,
                     .in = base::proc::Input::Null,
                     .out = base::proc::Output::Discard,
                     .err = base::proc::Output::Discard,
                     .timeout = kToolLimit,
                     .session = true});
  }
  auto daemon = lookPath("gnome-keyring-daemon");
  if (!daemon) return 1;
  // The password goes in as standard input, where --login reads it, and not as an argument, which
  // other users could see in the process list.
  base::proc::Spec spec{.path = *daemon,
                        .argv = {"gnome-keyring-daemon", "--daemonize", "--login"},
                        .env = childEnv,
                        .in = base::proc::Input::Text,
                        .in_text = password,
                        .out = base::proc::Output::Discard,
                        .err = base::proc::Output::Discard,
                        .timeout = kToolLimit,
                        .session = true};
  auto r = base::proc::Run(spec);
  // in_text is a copy of its own, which Wipe does not reach, so it is overwritten here as soon as
  // the run is over.
  std::fill(spec.in_text.begin(), spec.in_text.end(), '\0');
  return base::proc::Succeeded(r) ? 0 : 1;
}

// Records for the given number of seconds, 8 by default, and prints the file's path. Returns 2 for
// a bad length, and 1 for a failure or a recording stopped by SIGINT or SIGTERM, whose file is
// removed.
int runVoiceRecord(Args words) {
  int seconds = 8;
  if (words.size() > 1) return 2;
  if (words.size() == 1) {
    const std::string& w = words[0];
    std::string_view digits = w;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    // Nine digits at most keep strtol from overflowing, as 999999999 fits even a 32-bit long. A
    // sign is let through: "+5" records five seconds, while "-5" and "0" fall to the range test
    // below.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return 2;
    }
    long v = std::strtol(w.c_str(), nullptr, 10);
    if (v < 1 || v > kMaxVoiceSeconds) return 2;
    seconds = static_cast<int>(v);
  }
  std::string tmp = env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::string dir = tmp;
  // mkdir makes one level at a time, so each is made and checked in turn. Checking the parents
  // matters too: whoever can write to one could put another directory in place of its child.
  for (const char* part : {"quickshell", "media", "voicesearch"}) {
    dir = base::join_path(dir, part);
    if (!ownPrivateDir(dir)) return 1;
  }
  const std::string file = base::join_path(dir, "recording.wav");
  // An old clip must go first, or the size test at the end would take it for a new recording. A
  // file that was not there is no error.
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return 1;
  auto recorder = lookPath("pw-record");
  if (!recorder) {
    base::proc::Stderr().write("error: recording failed\n");
    return 1;
  }

  // Set up before the child starts, so that a stop signal or the recorder's early end is not
  // missed between the start and the first wait.
  HeldSignals held{SIGINT, SIGTERM, SIGCHLD};
  // Ends with this program, finishing its file.
  pid_t pid = startTiedChild(*recorder, {"pw-record", "--format=s16", "--rate=16000", "--channels=1", file});
  if (pid < 0) {
    base::proc::Stderr().write("error: recording failed\n");
    return 1;
  }
  // True once the child is gone: collected now, or no longer there to wait for. waitpid gives 0
  // while it still runs, which is false. After true the pid must not be signalled, since the
  // system may give it to another process.
  auto reaped = [&](bool block) {
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    return r == pid || r < 0;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool bySignal = false, done = false;
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Sleeps until a held signal comes, the time is up or a second has passed, then looks at the
    // child. A quiet 8 second clip takes about eight rounds and leaves the loop with done still
    // false.
    int sig = held.wait(std::min(left, std::chrono::milliseconds(1000)));
    if (sig == SIGINT || sig == SIGTERM) {
      bySignal = true;
      break;
    }
    done = reaped(false);
  }
  // Skipped when the recorder ended by itself. SIGTERM lets it finish the file; the last wait may
  // block, because SIGKILL cannot be ignored.
  if (!done) {
    kill(pid, SIGTERM);
    auto grace = std::chrono::steady_clock::now() + kStopGrace;
    while (!(done = reaped(false)) && std::chrono::steady_clock::now() < grace) held.wait(std::chrono::milliseconds(20));
    if (!done) {
      kill(pid, SIGKILL);
      reaped(true);
    }
  }
  if (bySignal) {
    unlink(file.c_str());
    return 1;
  }
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && st.st_size > 0) {
    base::proc::Stdout().write(file + "\n");
    return 0;
  }
  base::proc::Stderr().write("error: recording failed\n");
  return 1;
}

// Checks the program, pkexec and env, then becomes pkexec. A program not found gives 127, one not
// owned by root 126, a missing display 1; these tests come before the user is asked to
// authenticate.
int runPrivilegedGUI(Args words) {
  if (words.empty()) return 2;
  auto app = lookPath(words[0]);
  if (!app) {
    base::proc::Stderr().write("Privileged graphical application not found: " + words[0] + "\n");
    return 127;
  }
  auto notRootOwned = [](const std::string& found) {
    base::proc::Stderr().write("Privileged graphical application is not a root-owned system program: " + found + "\n");
    return 126;
  };
  auto real = rootOwnedReal(*app);
  if (!real) return notRootOwned(*app);
  auto pkexec = lookPath("pkexec");
  auto envProgram = lookPath("env");
  if (!pkexec || !envProgram) return 127;
  // pkexec runs env as root: both are held to the program's own rule.
  auto realPkexec = rootOwnedReal(*pkexec);
  if (!realPkexec) return notRootOwned(*pkexec);
  auto realEnv = rootOwnedReal(*envProgram);
  if (!realEnv) return notRootOwned(*envProgram);
  if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) {
    base::proc::Stderr().write("No graphical display is available for " + *app + "\n");
    return 1;
  }
  // pkexec starts its program with a small environment of its own, so env sets the display
  // variables again: pkexec env DISPLAY=:0 PROGRAM ARGUMENTS, with real paths for the three
  // programs. Empty variables are left out.
  std::vector<std::string> argv = {*realPkexec, *realEnv};
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "GDK_BACKEND", "XAUTHORITY"}) {
    if (std::string v = env(name); !v.empty()) argv.push_back(std::string(name) + "=" + v);
  }
  argv.push_back(*real);
  // Starts after words[0], the name as typed, whose place the checked real path has taken.
  argv.insert(argv.end(), words.begin() + 1, words.end());
  std::string why = base::proc::ReplaceProcess(*realPkexec, argv, base::proc::Environment());
  base::proc::Stderr().write(why + "\n");
  return 126;
}

// In these wrappers words[0] is the command's own word, so words must not be empty where
// subspan(1) is taken.
std::optional<int> ytDlpWord(Args words) { return runYtDlp(words.subspan(1)); }
std::optional<int> setAvatarWord(Args words) { return runSetAvatar(words.subspan(1)); }
std::optional<int> keyringLookupWord(Args) { return runKeyringLookup(); }
std::optional<int> keyringUnlockWord(Args) { return runKeyringUnlock(); }
std::optional<int> recordVoiceWord(Args words) { return runVoiceRecord(words.subspan(1)); }
std::optional<int> privilegedGUIWord(Args words) { return runPrivilegedGUI(words.subspan(1)); }

}  // namespace nexil::cmd
