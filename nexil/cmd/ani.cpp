/*
 * Runs an anime player script under supervision and stands in for the menu and the player it
 * calls. runAni prepares a run folder, links its own executable into bin under two names and
 * starts ani-cli with NEXIL_ANI_RUN naming the folder. runAniMenu and runAniMpv read that variable
 * and leave their questions, rejections and socket in the folder. The files there are the state of
 * a run: pid is written before the script starts, exit when it is over. runAniFind tells a live
 * run from a dead one by these two and clears away dead folders that hold nothing unknown.
 */
#include "nexil/cmd/ani.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/private_file.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/held_signals.h"
#include "nexil/cmd/tables.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"

namespace nexil::cmd {

namespace {

using base::proc::ErrnoText;

// Bounds both the lines the script pipes in and the response read back.
constexpr std::size_t kMenuInputLimit = std::size_t{4} << 20;
constexpr std::size_t kLogTail = 65536;
constexpr int kMenuSeconds = 600;
constexpr auto kMenuTick = std::chrono::milliseconds(200);
constexpr auto kStopGrace = std::chrono::seconds(2);
// A run that has made its folder but not yet written pid looks dead to runAniFind; this age keeps
// such a folder from being swept.
constexpr auto kSweepAge = std::chrono::seconds(5);
// 128 + 15, the shell's value for an end by SIGTERM; runAni returns it for SIGINT and SIGHUP as
// well.
constexpr int kExitSignalled = 143;

// An unset variable and an empty one read the same, so callers test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  // Text of blanks alone has no first character to keep; without this exit the subtraction below
  // would work on npos.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Takes off a mixed run of line ends but keeps blanks: "2 Foo \r\n\n" becomes "2 Foo ".
std::string_view trimLineEnds(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The result has at least one element, which runAniMenu needs for lines.front(): "" gives one
// empty line, and "a\nb\n" gives "a", "b" and "".
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    auto nl = s.find('\n');
    out.emplace_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

std::string randomDigits() {
  unsigned long long v = 0;
  // A failed or short read falls back to the clock mixed with the process id, which still gives
  // differing names to processes that write at the same time.
  if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<unsigned long long>(getpid());
  }
  return std::to_string(v);
}

std::expected<std::string, std::string> lookPath(const std::string& name) {
  auto found = base::proc::LookPath(name, base::proc::PathVar());
  if (!found) return std::unexpected("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH");
  return *found;
}

// The child started; its result once it ended (reaped here).
AniChild reap(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  AniChild c{.started = true};
  // A child ended by a signal keeps exited false, which aniExitCode turns into 1.
  if (WIFEXITED(st)) {
    c.exited = true;
    c.code = WEXITSTATUS(st);
  }
  return c;
}

// Whether the child ended within `wait`, reaped when it did.
std::optional<AniChild> reapWithin(pid_t pid, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int st = 0;
    // The child is asked before the clock is read, so a wait of zero still makes one full check;
    // runAni and runAniMpv use that as a plain poll.
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      AniChild c{.started = true};
      if (WIFEXITED(st)) {
        c.exited = true;
        c.code = WEXITSTATUS(st);
      }
      return c;
    }
    // An error other than an interruption means there is no child left to wait for; it counts as
    // ended without a status, so the caller's loop stops.
    if (r < 0 && errno != EINTR) return AniChild{.started = true};
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    usleep(20000);
  }
}

std::string fileIn(const std::string& dir, std::string_view name) { return base::join_path(dir, name); }

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Go's strconv.ParseFloat as the player reads its numbers: the whole text
// a decimal or hexadecimal number, an infinity or NaN; a value beyond the
// range of a double fails.
std::optional<double> parseFloat(std::string_view text) {
  // strtod would skip leading blanks, so they are turned down before it sees the text.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::string s(text);
  std::string lowered;
  for (char c : s) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view body = lowered;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (body == "inf" || body == "infinity") return lowered.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  // strtod also takes forms such as "nan(1)"; what merely starts like an infinity or NaN stops
  // here.
  if (body.starts_with("inf") || body.starts_with("nan")) return std::nullopt;
  // strtod sets errno on a range error but does not clear it, so an older value must go first.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  // ERANGE also reports values too small for a double. Only an overflow such as 1e400 fails;
  // 1e-400 passes as zero or nearly so.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string aniKey(std::string_view text) {
  std::string key(text);
  // Folding only A to Z keeps the key independent of the locale. Bytes of accented letters stay as
  // they are and become part of a blank run in the next step.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  re2::RE2::GlobalReplace(&key, tables().titleKeyRun, " ");
  return std::string(trimSpace(key));
}

// An empty result means success, so a caller's `if (aniAtomic(...))` is its failure branch.
std::optional<std::string> aniAtomic(const std::string& path, std::string_view bytes) {
  base::WriteOptions opts;
  opts.replace_link = true;
  opts.file_mode = 0600;
  // runFile accepts this prefix, so a temporary file left by a killed writer does not stop
  // sweepRun from removing the folder.
  opts.temp_name = [] { return ".ani-" + randomDigits(); };
  if (auto w = base::write_file(path, bytes, opts); !w) return base::describe(w.error());
  return std::nullopt;
}

std::string aniLastMessage(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer; the
  // regular-file test below then leaves the text empty.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A log of 70000 bytes is read from offset 4464; one of up to 65536 bytes from its start.
    off_t from = st.st_size > static_cast<off_t>(kLogTail) ? st.st_size - static_cast<off_t>(kLogTail) : 0;
    if (lseek(fd, from, SEEK_SET) == from) {
      char buf[8192];
      // The bound holds even when the log grows during the read, since processes of the script may
      // still be writing to it.
      while (text.size() < kLogTail) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, kLogTail - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  re2::RE2::GlobalReplace(&text, tables().playerEscape, "");
  // A progress display rewrites its line with carriage returns; as line ends they make its latest
  // state a line of its own.
  std::replace(text.begin(), text.end(), '\r', '\n');
  std::string last;
  // Blank lines do not replace the last match, and the line found is returned untrimmed.
  for (const auto& line : splitLines(text))
    if (!trimSpace(line).empty()) last = line;
  return last;
}

std::string aniResumeChoice(const std::vector<std::string>& lines, std::string_view expected) {
  std::string want = aniKey(expected);
  for (const auto& line : lines) {
    // A menu line is a choice word, one blank and a title: "3 Moon Garden" splits into "3" and
    // "Moon Garden". A line with no blank, or nothing after it, cannot match, even when the
    // expected key is empty.
    auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(blank + 1);
    if (!rest.empty() && aniKey(rest) == want) return line.substr(0, blank);
  }
  return "";
}

// The file maps a title key to episodes, and each episode to its seconds and duration. A problem
// at any stage gives 0, so playback starts at the beginning instead of failing.
long long aniPosition(const std::string& path, std::string_view show, std::string_view episode, double fraction) {
  if (episode.empty() || path.empty()) return 0;
  auto text = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = 16 << 20});
  if (!text) return 0;
  nlohmann::json doc = gofmt::Decode<nlohmann::json>(*text);
  // null passes here and has no items to check, then ends at the object test after the loop.
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return 0;
  // The whole file has the progress shape, or none of it counts.
  for (const auto& [title, episodes] : doc.items()) {
    if (!episodes.is_object() && !episodes.is_null()) return 0;
    for (const auto& [ep, entry] : episodes.items())
      if (!entry.is_object() && !entry.is_null()) return 0;
  }
  if (!doc.is_object()) return 0;
  // Only the show asked for is folded, so the file's titles must already be in aniKey form. The
  // episode is compared as exact text: "12" does not find "012".
  auto showIt = doc.find(aniKey(show));
  if (showIt == doc.end() || !showIt->is_object()) return 0;
  auto epIt = showIt->find(std::string(episode));
  if (epIt == showIt->end() || !epIt->is_object()) return 0;
  // Finds the field by name without regard to case, and the last match wins. `name` must be given
  // in lower case, because only the file's side is lowered.
  auto number = [&](std::string_view name) -> double {
    const nlohmann::json* value = nullptr;
    for (const auto& [k, v] : epIt->items()) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        value = &v;
      }
    }
    if (!value) return 0;
    // The player may have stored a number or a string; both go through parseFloat as text. Other
    // types become empty text and so count as 0.
    std::string raw = value->is_string() ? value->get<std::string>() : value->is_number() ? value->dump() : "";
    std::string_view t = raw;
    while (t.starts_with('"')) t.remove_prefix(1);
    while (t.ends_with('"')) t.remove_suffix(1);
    return parseFloat(t).value_or(0);
  };
  double seconds = number("seconds"), duration = number("duration");
  // The negated comparison also catches NaN. The upper bound is 2^63, the first value the cast to
  // long long below could not hold.
  if (!(seconds > 0) || !std::isfinite(seconds) || seconds >= 9223372036854775808.0) return 0;
  // An unknown or zero duration skips this test. With a fraction of 0.9, 1300 of 1400 seconds is
  // about 0.93 and starts over, while 600 of 1400 is about 0.43 and resumes at 600.
  if (duration > 0 && seconds / duration > fraction) return 0;
  return static_cast<long long>(seconds);
}

// A default AniChild was never started, so callers can pass one on unchanged and get 1.
int aniExitCode(const AniChild& child) {
  if (!child.started || !child.exited) return 1;
  return child.code;
}

// The first word is the run folder, the rest go to the script. A return of 2 comes before any
// record is written; from the log's opening on, the ways out go through finish, which leaves the
// exit file.
int runAni(Args words) {
  if (words.empty() || words[0].empty()) return 2;
  const std::string dir = words[0];
  const std::string bin = fileIn(dir, "bin");
  // The shortened name is for messages only; a lone "/" is kept.
  std::string_view shown = dir;
  while (shown.size() > 1 && shown.ends_with('/')) shown.remove_suffix(1);
  auto refused = [](std::string_view folder, std::string_view why) {
    base::proc::Stderr().write("nexil anime: refusing the run folder " + gofmt::Quote(folder) + ": " +
                               std::string(why) + "\n");
    return 2;
  };
  // The script finds its programs in bin first, and is told the folder by
  // name: every folder above it must be one no one else can change, or
  // another user could swap the run folder for theirs while it runs.
  auto parent = base::open_trusted_parent(dir);
  if (!parent) {
    return refused(shown, "the folder " + gofmt::Quote(parent.error().folder) + " above it: " + parent.error().why);
  }
  // The run folder and bin, private where new; a folder another user made
  // or can write to, or a link to one, would run their programs as ours.
  auto ownFolder = [&](int at, const std::string& name, std::string_view folder) -> std::optional<base::Fd> {
    // An existing folder is accepted here and left for open_own to judge.
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    auto opened = base::open_own(at, name, base::PrivateKind::Folder);
    if (!opened) {
      // Only a folder that was judged unfit gets a message; other failures end in a silent 2.
      if (opened.error().step == base::PrivateError::Step::Judge) refused(folder, opened.error().why);
      return std::nullopt;
    }
    return std::move(*opened);
  };
  // The links and the log are made relative to these descriptors, so they land in the very folders
  // that were checked, even if a path is renamed meanwhile.
  auto runFd = ownFolder(parent->fd.fd, parent->name, shown);
  if (!runFd) return 2;
  auto binFd = ownFolder(runFd->fd, "bin", bin);
  if (!binFd) return 2;
  std::string self = base::proc::OwnExecutable();
  if (self.empty()) return 2;
  for (const char* name : {"rofi", "nexil-mpv"}) {
    int rc;
    while ((rc = ::symlinkat(self.c_str(), binFd->fd, name)) != 0 && errno == EINTR) {
    }
    // A name that is already there counts as a failure, so a run folder whose bin still holds the
    // links cannot be used again.
    if (rc != 0) return 2;
  }

  const std::string log = fileIn(dir, "log");
  // Writes the code on the first line and the log's last message on the second, then passes the
  // code on. When the record cannot be written the result is 1, whatever the script returned.
  auto finish = [&](int code) {
    std::string record = std::to_string(code) + "\n" + aniLastMessage(log) + "\n";
    if (auto e = aniAtomic(fileIn(dir, "exit"), record)) {
      base::proc::Stderr().write("nexil anime: " + *e + "\n");
      return 1;
    }
    return code;
  };

  // Truncated only when it is a file of the run's own, never through a link.
  int logFd = ::openat(runFd->fd, "log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (logFd < 0) return finish(1);
  // Closes the log on each later return, after finish has read it back by path.
  struct LogCloser {
    int fd;
    ~LogCloser() { close(fd); }
  } logCloser{logFd};
  // Written before the script starts and holding the supervisor's own process id, not the
  // script's: runAniFind asks whether the supervisor still lives.
  if (aniAtomic(fileIn(dir, "pid"), std::to_string(getpid()) + "\n")) return finish(1);

  // Set up before the start, so a stop request or a child's end that comes right after it is met
  // by the loop below.
  HeldSignals held{SIGINT, SIGTERM, SIGHUP, SIGCHLD};
  auto program = lookPath("ani-cli");
  base::proc::Started started;
  if (program) {
    session::Env childEnv = session::NewEnv(base::proc::Environment());
    // bin stands first so that a lookup of rofi or nexil-mpv finds the links before any installed
    // program.
    childEnv.Set("PATH", bin + ":" + env("PATH"));
    childEnv.Set("ANI_CLI_MENU", fileIn(bin, "rofi"));
    childEnv.Set("ANI_CLI_PLAYER", fileIn(bin, "nexil-mpv"));
    childEnv.Set("NEXIL_ANI_RUN", dir);
    std::vector<std::string> argv = {"ani-cli"};
    // The folder in words[0] is dropped; with words {"/r/1", "-e", "3"} the script gets "ani-cli
    // -e 3".
    argv.insert(argv.end(), words.begin() + 1, words.end());
    started = base::proc::Start({.path = *program,
                                 .argv = argv,
                                 .env = childEnv.List(),
                                 .in = base::proc::Input::Null,
                                 .err_fd = logFd,
                                 .out = base::proc::Output::Discard,
                                 .err = base::proc::Output::Fd,
                                 .keep_at_limit = true});
  }
  if (!program || started.pid < 0) {
    // Go's words for a start that failed.
    std::string why = program ? "fork/exec " + started.error.substr(std::string_view("exec ").size()) : program.error();
    // Must come before finish, which takes its message from the log's last line.
    base::write_all(logFd, why + "\n");
    return finish(1);
  }
  pid_t pid = started.pid;
  for (;;) {
    // The one-second limit makes the loop look at the child even when no SIGCHLD is seen.
    int sig = held.wait(std::chrono::milliseconds(1000));
    if (sig == SIGCHLD || sig == 0) {
      if (auto done = reapWithin(pid, std::chrono::milliseconds(0))) return finish(aniExitCode(*done));
      continue;
    }
    // The script's whole group goes: the player and what else it started.
    kill(-pid, SIGTERM);
    // Two seconds to end on request, then the kill. The child is reaped on both paths before the
    // exit file is written.
    if (!reapWithin(pid, kStopGrace)) {
      kill(-pid, SIGKILL);
      reap(pid);
    }
    // Whatever of the group ignored the request stops too.
    kill(-pid, SIGKILL);
    return finish(kExitSignalled);
  }
}

// Takes the place of the script's menu: choices come on standard input, the chosen line goes to
// standard output. A return of 1 means no choice was made, and nothing is printed then.
int runAniMenu(Args words) {
  std::string promptValue, fallback;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The value of -p wins. Without one the last word serves as the prompt, so {"-i", "Pick"}
    // gives "Pick".
    if (words[i] == "-p" && i + 1 < words.size()) {
      promptValue = words[++i];
    } else if (promptValue.empty()) {
      fallback = words[i];
    }
  }
  const std::string prompt = promptValue.empty() ? fallback : promptValue;

  std::string input;
  char buf[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    input.append(buf, static_cast<std::size_t>(n));
    if (input.size() > kMenuInputLimit) return 1;
  }
  // Trailing line ends go first, or the split would add empty choices at the end.
  const std::vector<std::string> lines = splitLines(trimLineEnds(input));
  base::proc::Writer& out = base::proc::Stdout();

  const std::string dir = env("NEXIL_ANI_RUN");
  if (dir.empty()) {
    // With no run folder there is no shell to ask, so the menu answers by itself: it quits at the
    // playback prompt and otherwise takes the first line.
    out.write(prompt.starts_with("Playing episode") ? std::string("quit\n") : lines.front() + "\n");
    return 0;
  }
  const std::string expect = env("NEXIL_ANI_EXPECT");
  // When the title is known in advance the search result is picked by key and the shell is not
  // asked. No match ends with 1 rather than a guess.
  if (!expect.empty() && prompt == "Select anime: ") {
    std::string choice = aniResumeChoice(lines, expect);
    if (choice.empty()) return 1;
    out.write(choice + "\n");
    return 0;
  }

  const std::string request = fileIn(dir, "request.json");
  const std::string response = fileIn(dir, "response");
  // An answer left from an earlier question must be gone before the new request appears, or the
  // loop below would take it for the new one.
  unlink(response.c_str());
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& line : lines)
    if (!trimSpace(line).empty()) items.push_back(line);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The id is sent as text: nanoseconds since 1970 exceed 2^53, so a reader that holds numbers as
  // doubles would lose digits.
  nlohmann::ordered_json req = {{"id", std::to_string(nanos.count())}, {"prompt", prompt}, {"items", items}};
  // Held before the request is written, so that a signal ends the loop with a normal return and
  // the request file is removed on the way out.
  HeldSignals held{SIGINT, SIGTERM, SIGHUP};
  if (aniAtomic(request, gofmt::Marshal(req) + "\n")) return 1;
  struct Remove {
    // A reference to `request`, which is declared earlier and therefore outlives this object.
    const std::string& path;
    ~Remove() { unlink(path.c_str()); }
  } removeRequest{request};

  int limit = kMenuSeconds;
  if constexpr (base::kTestHooks) {
    if (std::string s = env("NEXIL_TEST_ANI_MENU_SECONDS"); !s.empty()) limit = std::atoi(s.c_str());
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  for (;;) {
    // A failed read simply means no answer yet. The file is tried before the deadline is tested,
    // so it is read at least once.
    auto answer = base::read_file(response, {.regular_only = true, .follow_link = true, .max_bytes = kMenuInputLimit});
    if (answer) {
      unlink(response.c_str());
      std::string_view text = trimLineEnds(*answer);
      // An empty response is the way to cancel the question.
      if (text.empty()) return 1;
      out.write(std::string(text) + "\n");
      return 0;
    }
    if (std::chrono::steady_clock::now() >= until) return 1;
    if (held.wait(kMenuTick) != 0) return 1;
  }
}

// Takes the place of the script's player: checks the title, works out a resume point and runs mpv
// with a control socket until it ends or a stop signal comes.
int runAniMpv(Args words) {
  auto mpv = lookPath("mpv");
  // The shell's status for a command that was not found.
  if (!mpv) return 127;
  const std::string dir = env("NEXIL_ANI_RUN");
  if (dir.empty()) {
    std::vector<std::string> argv = {*mpv};
    argv.insert(argv.end(), words.begin(), words.end());
    // A successful replacement does not come back, so the return below is the failure path.
    base::proc::ReplaceProcess(*mpv, argv, base::proc::Environment());
    return 1;
  }

  std::string title;
  for (const auto& w : words)
    if (w.starts_with("--force-media-title=")) title = w.substr(std::strlen("--force-media-title="));
  // Without an episode match the whole title is the show and the episode stays empty, for which
  // aniPosition gives 0.
  std::string show = title, episode;
  re2::StringPiece match[2];
  if (tables().episode.Match(title, 0, title.size(), re2::RE2::UNANCHORED, match, 2)) {
    show = title.substr(0, static_cast<std::size_t>(match[0].data() - title.data()));
    episode = std::string(match[1]);
  }
  const std::string expect = env("NEXIL_ANI_EXPECT");
  // The wrong show is not played: both titles go into reject, the expected one first. Comparing
  // keys lets "Moon-Garden" pass for "Moon Garden".
  if (!expect.empty() && aniKey(expect) != aniKey(show)) {
    aniAtomic(fileIn(dir, "reject"), expect + "\n" + show + "\n");
    return 1;
  }
  double fraction = 0.9;
  // An unset, unreadable or out-of-range value, such as 1.5, leaves 0.9.
  if (auto f = parseFloat(env("NEXIL_ANI_FINISHED")); f && !(*f < 0 || *f > 1)) fraction = *f;
  long long start = aniPosition(env("NEXIL_ANI_PROGRESS"), show, episode, fraction);

  const std::string socketPath = fileIn(dir, "mpv.sock");
  std::vector<std::string> argv = {*mpv, "--input-ipc-server=" + socketPath};
  const std::string configHome = base::xdg_dir_if_home("XDG_CONFIG_HOME");
  std::string mpris = session::systemPath("/usr/lib/mpv-mpris/mpris.so");
  // mpv loads scripts from these two folders by itself; naming the plugin again would load it
  // twice.
  if (exists(mpris) && !exists(session::systemPath("/etc/mpv/scripts/mpris.so")) &&
      (configHome.empty() || !exists(base::join_path(configHome, "mpv/scripts/mpris.so")))) {
    argv.push_back("--script=" + mpris);
  }
  if (start > 0) argv.push_back("--start=" + std::to_string(start));
  argv.insert(argv.end(), words.begin(), words.end());

  // Clears a socket file left by an earlier player in the same run folder, so it cannot be
  // mistaken for the new one.
  unlink(socketPath.c_str());
  HeldSignals held{SIGINT, SIGTERM, SIGCHLD};
  auto started = base::proc::Start({.path = *mpv, .argv = argv});
  // Stays at its defaults when the start fails, which gives exit code 1.
  AniChild result;
  if (started.pid > 0) {
    for (;;) {
      int sig = held.wait(std::chrono::milliseconds(1000));
      if (sig == SIGINT || sig == SIGTERM) {
        // No grace period here, unlike in runAni: the player is killed at once, and reap can then
        // wait without a limit.
        kill(started.pid, SIGKILL);
        result = reap(started.pid);
        break;
      }
      if (auto done = reapWithin(started.pid, std::chrono::milliseconds(0))) {
        result = *done;
        break;
      }
    }
  }
  // A killed player cannot remove its own socket, so it is done here for each way of ending.
  unlink(socketPath.c_str());
  return aniExitCode(result);
}

namespace {

// True for text that fits an unsigned 64-bit number, in at most 20 characters including leading
// zeros.
bool unsignedDecimal(std::string_view name) {
  if (name.empty() || name.size() > 20 || name.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::string_view digits = name;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Two texts of 20 digits compare the same way as their values, so "18446744073709551616" is
  // turned down without any arithmetic.
  return digits.size() < 20 || digits <= "18446744073709551615";
}

// The names a run may leave in its folder. A new file must be added here, or sweepRun will refuse
// to remove any folder that holds it.
bool runFile(std::string_view name) {
  static constexpr std::string_view kFiles[] = {"log",      "pid",    "exit",    "request.json",
                                                "response", "reject", "mpv.sock"};
  return std::find(std::begin(kFiles), std::end(kFiles), name) != std::end(kFiles) || name.starts_with(".ani-");
}

struct DirCloser {
  DIR* d;
  ~DirCloser() {
    // closedir also closes the descriptor that fdopendir took over.
    if (d) closedir(d);
  }
};

// The names in the directory open at `fd` (which the listing takes over),
// or nothing when it cannot be read.
std::optional<std::vector<std::pair<std::string, unsigned char>>> listAt(int fd) {
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return std::nullopt;
  }
  DirCloser closer{d};
  std::vector<std::pair<std::string, unsigned char>> out;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type. The entry itself is then examined, not a link's
    // target, and whatever is neither folder nor link counts as a file.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    out.emplace_back(std::string(n), type);
  }
  return out;
}

// A dead run's directory removed, only when everything in it is what a
// run leaves there: a wrong ROOT must never cost a user's files. Nothing
// is followed through a link.
void sweepRun(int rootFd, const std::string& name) {
  int runFd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (runFd < 0) return;
  // listAt uses up the descriptor it is given, so a second one is needed for the removals.
  int keep = dup(runFd);
  auto entries = listAt(runFd);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } runCloser{keep};
  if (!entries || keep < 0) return;
  bool hasBin = false;
  std::vector<std::string> binLinks;
  // The first pass only checks and collects; one unknown entry ends the sweep before anything has
  // been deleted.
  for (const auto& [n, type] : *entries) {
    if (n == "bin" && type == DT_DIR) {
      int binFd = openat(keep, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (binFd < 0) return;
      auto inBin = listAt(binFd);
      if (!inBin) return;
      for (const auto& [b, btype] : *inBin) {
        if (btype != DT_LNK || (b != "rofi" && b != "nexil-mpv")) return;
        binLinks.push_back(b);
      }
      hasBin = true;
    } else if (type == DT_DIR || !runFile(n)) {
      return;
    }
  }
  if (hasBin) {
    int binFd = openat(keep, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (binFd < 0) return;
    for (const auto& b : binLinks) unlinkat(binFd, b.c_str(), 0);
    close(binFd);
    // Only an empty folder can be removed this way, so an entry added to bin since the check stops
    // the sweep here.
    if (unlinkat(keep, "bin", AT_REMOVEDIR) != 0) return;
  }
  for (const auto& [n, type] : *entries)
    if (n != "bin") unlinkat(keep, n.c_str(), 0);
  // Likewise fails, and leaves the folder, when something has appeared in it meanwhile.
  unlinkat(rootFd, name.c_str(), AT_REMOVEDIR);
}

// Tells a player that accepts connections from a socket file whose process is gone.
bool playerAnswers(const std::string& socketPath) {
  sockaddr_un addr{};
  // The path and its closing zero byte must both fit into sun_path.
  if (socketPath.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // poll only tells that the attempt is over; SO_ERROR tells whether it succeeded. The wait is
    // at most one second.
    ok = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

int runAniFind(Args words) {
  if (words.size() != 1) return 2;
  const std::string root = words[0];
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // No root folder means no run was ever made there: success with no output.
  if (rootFd < 0 && errno == ENOENT) return 0;
  if (rootFd < 0) {
    base::proc::Stderr().write("nexil anime: open " + root + ": " + ErrnoText(errno) + "\n");
    return 1;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } rootCloser{rootFd};
  // The listing closes its descriptor, while rootFd is still needed to examine and sweep the
  // entries.
  int listFd = dup(rootFd);
  auto entries = listFd < 0 ? std::nullopt : listAt(listFd);
  if (!entries) {
    base::proc::Stderr().write("nexil anime: readdirent " + root + ": " + ErrnoText(errno) + "\n");
    return 1;
  }
  // Descending by text, which for names of equal length is also descending by value. The first
  // live run in this order is the one reported.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string live;
  auto now = std::chrono::system_clock::now();
  for (const auto& [name, type] : *entries) {
    if (type != DT_DIR || !unsignedDecimal(name)) continue;
    const std::string run = base::clean_path(base::join_path(root, name));
    bool isLive = false;
    auto pidText = base::read_file(fileIn(run, "pid"), {.regular_only = true, .max_bytes = 4096});
    if (pidText) {
      std::string t(trimSpace(*pidText));
      char* end = nullptr;
      errno = 0;
      long long pid = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
      // The whole text must be the number, since strtoll alone would accept a sign or trailing
      // characters.
      bool number = !t.empty() && errno == 0 && end == t.c_str() + t.size() && t.front() != '+' && t.front() != ' ';
      // Signal 0 only asks whether the process can be signalled. The missing exit file is needed
      // too, because a process id can be reused after the run has ended.
      isLive = number && pid > 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), 0) == 0 &&
               !exists(fileIn(run, "exit"));
    }
    if (isLive) {
      if (live.empty()) live = run;
      continue;
    }
    struct stat st {};
    if (fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (now - modified > kSweepAge) sweepRun(rootFd, name);
  }
  if (!live.empty()) {
    // The folder, a tab, and 1 or 0 for whether the player's socket answers, with no line end.
    base::proc::Stdout().write(live + (playerAnswers(fileIn(live, "mpv.sock")) ? "\t1" : "\t0"));
  }
  return 0;
}

// Prints "skip " when ani-skip is installed, then the first script found in the order listed, for
// example "skip ani-cli". With none of them the output is empty.
int runAniDetect() {
  std::string out;
  if (lookPath("ani-skip")) out += "skip ";
  for (const char* name : {"ani-cli", "jerry", "curd"}) {
    if (lookPath(name)) {
      out += name;
      break;
    }
  }
  base::proc::Stdout().write(out);
  return 0;
}

// The first word is the command's own name and is dropped, so `words` must not be empty.
std::optional<int> aniRunWord(Args words) { return runAni(words.subspan(1)); }
std::optional<int> aniFindWord(Args words) { return runAniFind(words.subspan(1)); }
std::optional<int> aniDetectWord(Args) { return runAniDetect(); }

}  // namespace nexil::cmd
