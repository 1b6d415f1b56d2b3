/*
 * Builds the shell text that starts a watcher process for a typed command, and runs that watcher.
 * The shell keeps the watcher's pid and, once the command is done, writes its exit status to a
 * file named after that pid; the watcher looks for the file every 200 ms. Before the threshold it
 * shows nothing; after it, a live notification is updated until the status arrives, the shell is
 * gone or a signal comes. The file name is the only link back from shell to watcher, so the path
 * built in the scripts and the one from statusFile must stay the same.
 */
#include "nexil/activity/hook.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <vector>

#include "base/xdg.h"
#include "nexil/activity/live.h"
#include "nexil/notify/notify.h"
#include "base/read_file.h"

namespace nexil::activity {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHead =
    "# NEXIL_HOOK_AFTER (seconds) and NEXIL_HOOK_IGNORE (more programs to leave alone) tune it.\n";

// The DEBUG trap fires before every simple command, so the armed flag lets only the first one
// after a prompt start a watcher. Arming comes last in the prompt hooks; earlier, the remaining
// prompt commands would start watchers of their own. The end hook runs first, while $? is still
// the command's, and returns it for the hooks that follow.
constexpr std::string_view kBash = R"(__nexil_hook_start() {
  [ -n "$__nexil_hook_armed" ] || return
  [ -z "$COMP_LINE" ] || return
  __nexil_hook_armed=
  { '@NEXIL@' __hook watch --after @AFTER@ --shell $$ -- "$1" </dev/null >/dev/null 2>&1 & } 2>/dev/null
  __nexil_hook_pid=$!
}
__nexil_hook_end() {
  local s=$? run=${XDG_RUNTIME_DIR-}
  if [ -n "$__nexil_hook_pid" ]; then
    case $run in /*) ;; *) run=/run/user/$UID ;; esac
    printf %s "$s" 2>/dev/null >"$run/nexil-hook-$__nexil_hook_pid"
    __nexil_hook_pid=
  fi
  return $s
}
__nexil_hook_arm() {
  __nexil_hook_armed=1
}
__nexil_hook_armed=
if [ -n "${preexec_functions+set}" ]; then
  preexec_functions+=(__nexil_hook_start)
  precmd_functions=(__nexil_hook_end "${precmd_functions[@]}" __nexil_hook_arm)
else
  trap '__nexil_hook_start "$BASH_COMMAND"' DEBUG
  PROMPT_COMMAND="__nexil_hook_end${PROMPT_COMMAND:+; $PROMPT_COMMAND}; __nexil_hook_arm"
fi
)";

// The last line takes out an earlier entry of the end hook and puts it first, so loading the
// script twice adds no second one and $? is read before another precmd function changes it. Job
// notices are turned off for the start function alone, by local_options.
constexpr std::string_view kZsh = R"(autoload -Uz add-zsh-hook
__nexil_hook_start() {
  setopt local_options no_monitor no_notify
  '@NEXIL@' __hook watch --after @AFTER@ --shell $$ -- "$1" </dev/null >/dev/null 2>&1 &!
  __nexil_hook_pid=$!
}
__nexil_hook_end() {
  local s=$? run=${XDG_RUNTIME_DIR-}
  if [[ -n "$__nexil_hook_pid" ]]; then
    [[ $run == /* ]] || run=/run/user/$UID
    print -rn -- "$s" 2>/dev/null >"$run/nexil-hook-$__nexil_hook_pid"
    __nexil_hook_pid=
  fi
  return $s
}
add-zsh-hook preexec __nexil_hook_start
precmd_functions=(__nexil_hook_end ${precmd_functions:#__nexil_hook_end})
)";

constexpr std::string_view kFish = R"(function __nexil_hook_start --on-event fish_preexec
  '@NEXIL@' __hook watch --after @AFTER@ --shell $fish_pid -- $argv[1] </dev/null >/dev/null 2>&1 &
  set -g __nexil_hook_pid $last_pid
  disown $last_pid 2>/dev/null
end
function __nexil_hook_end --on-event fish_postexec
  set -l s $status
  if set -q __nexil_hook_pid[1]; and test -n "$__nexil_hook_pid"
    set -l run "$XDG_RUNTIME_DIR"
    string match -q -- '/*' $run; or set run /run/user/(id -u)
    printf %s $s >$run/nexil-hook-$__nexil_hook_pid 2>/dev/null
    set -g __nexil_hook_pid
  end
end
)";

// Matched as whole words, so "sudo" is skipped but "/usr/bin/sudo" counts as the program itself.
constexpr std::string_view kPrefixWords[] = {"sudo", "doas", "env", "time", "nice", "nohup", "command", "exec",
                                             "builtin", "noglob"};
constexpr std::string_view kLeftAlone[] = {
    "vi",     "vim",   "nvim",  "nano",   "micro", "hx",     "helix", "emacs",   "kak",   "less",   "more",
    "most",   "man",   "info",  "ssh",    "mosh",  "tmux",   "zellij", "screen", "top",   "htop",   "btop",
    "btm",    "atop",  "nvtop", "watch",  "fzf",   "yazi",   "ranger", "lf",     "nnn",   "mc",     "mpv",
    "vlc",    "python", "python3", "ipython", "node", "bun", "deno",  "irb",     "ghci",  "lua",    "sqlite3",
    "psql",   "mysql", "gdb",   "lldb",   "claude", "codex", "aider"};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains what it replaces, as
// '\'' contains ', is not replaced again without end. The searched text must not be empty.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// strconv.Atoi-like: an optional sign and decimal digits, fitting 64 bits.
std::optional<long long> integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before multiplying, so v never passes 2^63. With v = 922337203685477580 a digit 8
    // still fits and gives exactly 2^63; a digit 9 lowers the limit to ...579 and is refused.
    if (v > (9223372036854775808ULL - static_cast<unsigned>(s[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  if (!neg && v > 9223372036854775807ULL) return std::nullopt;
  // 2^63 has no positive long long, so one is taken off before negating and again after it. For
  // "-0" the unsigned v - 1 wraps to the value that converts to -1, and the result is 0.
  return neg ? -static_cast<long long>(v - 1) - 1 : static_cast<long long>(v);
}

std::string trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Signal 0 only tests for the process; EPERM means that it exists but may not be signalled.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The status the shell wrote, when the file is there: read and deleted.
std::optional<int> take_status(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  // The runtime directory is the user's: a FIFO or a huge file placed
  // there reads as no status rather than hanging the watcher.
  auto text = base::read_file(path, {.regular_only = true, .max_bytes = 4096});
  // The shell's redirect makes the file before the status is written into
  // it: an empty one is not an outcome yet.
  if (text && text->empty()) return std::nullopt;
  ::unlink(path.c_str());
  auto v = integer(trim(text ? *text : std::string()));
  // Text that cannot be read as an int gives 0, not nothing: the file was there, so the command
  // counts as ended.
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
}

void watch(long long after, pid_t shell, const std::string& commandLine) {
  // The signals have to be blocked before they can be read from the descriptor; otherwise their
  // default action would end the process with the notification still up. The descriptor is
  // non-blocking so that the draining loop in Restore stops when it is empty.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigset_t old;
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // On every way out the signals taken are consumed and the mask is put
  // back, so nothing of the watcher's reaches what runs after it.
  struct Restore {
    int fd;
    sigset_t mask;
    ~Restore() {
      signalfd_siginfo info;
      while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ::close(fd);
      ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } restore{sfd, old};
  const auto start = Clock::now();
  const std::string status = statusFile(::getpid());
  // A threshold past what the clock can count never passes: raising it
  // that far is how a user turns the hook off, so it must not wrap round
  // into one that has passed already.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start).count();
  // A clock counting nanoseconds in 64 bits holds about 9223372036 seconds, so 9223372037 already
  // takes the second branch.
  const auto threshold = after < room ? start + std::chrono::seconds(after) : Clock::time_point::max();
  const auto tick = std::chrono::milliseconds(200);
  auto next_tick = start + tick;

  // Serves as the loops' sleep, cut short by a signal. A negative wait becomes 0 because poll
  // takes it as no time limit. A poll that fails reads as no signal, and the callers check the
  // clock again.
  auto signalled = [&](std::chrono::milliseconds wait) {
    pollfd p{sfd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    return n == 1;
  };
  auto until = [](Clock::time_point t) {
    // The cast drops the fraction of a millisecond; adding one keeps poll from waking just before
    // t and spinning. With 199.6 ms left it waits 200.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()) + std::chrono::milliseconds(1);
  };

  // Waiting phase.
  bool left_alone = false;
  for (;;) {
    // Once the command is left alone the threshold lies in the past, and using it here would make
    // each wait return at once.
    auto wake = left_alone ? next_tick : std::min(next_tick, threshold);
    if (signalled(until(wake))) return;
    const auto now = Clock::now();
    if (!left_alone && now >= threshold) {
      if (!Ignored(commandLine)) break;
      // The watcher stays on without showing anything, so that the status file is still taken away
      // when the command ends.
      left_alone = true;
    }
    if (now >= next_tick) {
      next_tick += tick;
      if (take_status(status) || !alive(shell)) return;
    }
  }

  // Live phase.
  live l;
  if (auto bus = notify::Dial()) l.bus = std::move(*bus);
  l.title = Title(commandLine);
  l.update(Clock::now() - start, -1, "");
  bool stopped = false;
  // Bus events arrive on the connection's queue. They are read again
  // right before each update, so that a close which came while the loop
  // slept is not followed by one more update showing it again.
  auto events = [&] {
    if (!l.bus) return;
    while (auto e = l.bus->Events.next(std::chrono::milliseconds(0))) {
      if (l.noteID == 0 || e->ID != l.noteID) continue;
      if (e->Closed) l.userClosed = true;
      else if (e->Action == "cancel") stopped = interruptForeground(shell);
    }
  };
  for (;;) {
    events();
    if (signalled(until(next_tick))) {
      if (l.bus && l.noteID) (void)l.bus->Dismiss(l.noteID);
      break;
    }
    if (Clock::now() < next_tick) continue;
    // Counted from the previous tick, not from now, so ticks stay on a 200 ms grid from the start
    // and do not drift.
    next_tick += tick;
    // Looked at before the shell itself, so a shell that wrote the status and then exited still
    // gives an outcome.
    if (auto st = take_status(status)) {
      l.finish(Clock::now() - start, *st, stopped, "");
      break;
    }
    if (!alive(shell)) {
      if (l.bus && l.noteID) (void)l.bus->Dismiss(l.noteID);
      break;
    }
    events();
    l.update(Clock::now() - start, -1, "");
  }
}

}  // namespace

std::optional<long long> Threshold(std::string_view text) { return integer(text); }

std::expected<std::string, std::string> Script(std::string_view shell, long long after, std::string_view program) {
  std::string_view body;
  if (shell == "bash") body = kBash;
  else if (shell == "zsh") body = kZsh;
  else if (shell == "fish") body = kFish;
  else {
    // The name is quoted for the message, with control bytes made visible: a tab becomes \x09.
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
    std::string q = "\"";
    for (unsigned char c : shell) {
      if (c == '"' || c == '\\') {
        q += '\\';
        q += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        q += buf;
      } else {
        q += static_cast<char>(c);
      }
    }
    return std::unexpected("no hook for " + q + "\" (bash, zsh or fish)");
  }
  std::string text = "# nexil hook " + std::string(shell) +
                     ": commands that run longer than @AFTER@s get a live notification.\n" + std::string(kHead) +
                     std::string(body);
  text = replace_all(std::move(text), "@AFTER@", std::to_string(after <= 0 ? 1 : after));
  // The path goes in last, so an "@AFTER@" inside it is kept. It stands between single quotes in
  // the scripts, so each ' closes them, adds an escaped quote and opens them again: /x/it's
  // becomes '/x/it'\''s'.
  return replace_all(std::move(text), "@NEXIL@", replace_all(std::string(program), "'", "'\\''"));
}

bool Ignored(std::string_view commandLine) {
  auto words = fields(commandLine);
  std::size_t i = 0;
  // Finds the program behind prefixes, assignments and options: "sudo -E env FOO=1 make" gives
  // make. An option's separate value is not recognised, so "nice -n 5 python3" stops at "5" and is
  // not ignored.
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool prefix = false;
    for (auto p : kPrefixWords) prefix = prefix || w == p;
    if (!prefix && w.find('=') == std::string::npos && !w.starts_with('-')) break;
  }
  if (i == words.size()) return true;
  std::string base = words[i];
  if (std::size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
  if (base == "nexil" && i + 1 < words.size() && words[i + 1] == "run") return true;
  for (auto p : kLeftAlone)
    if (base == p) return true;
  const char* more = std::getenv("NEXIL_HOOK_IGNORE");
  // Compared with the name after the last slash, so an entry holding a path never matches.
  for (const auto& w : fields(more ? more : ""))
    if (base == w) return true;
  return false;
}

std::string statusFile(pid_t pid) {
  std::string dir = base::xdg_dir("XDG_RUNTIME_DIR");
  // The scripts use this same fallback when the variable does not hold an absolute path.
  if (dir.empty()) dir = "/run/user/" + std::to_string(::getuid());
  return dir + "/nexil-hook-" + std::to_string(pid);
}

bool interruptForeground(pid_t shell) {
  auto read = base::read_file("/proc/" + std::to_string(shell) + "/stat");
  const std::string stat = read ? *read : std::string();
  // The program name in parentheses may itself hold spaces and parentheses, so fields are counted
  // from the last one. After it, index 2 is the process group and index 5 the terminal's
  // foreground group, which is -1 without a terminal.
  std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return false;
  auto f = fields(std::string_view(stat).substr(paren + 1));
  if (f.size() <= 5) return false;
  auto group = integer(f[2]), foreground = integer(f[5]);
  // Equal groups mean that the shell itself is in front, with no command to interrupt. Zero or
  // less must not reach the negated kill below: -1 would turn into process 1.
  if (!group || !foreground || *foreground <= 0 || *foreground == *group) return false;
  return ::kill(-static_cast<pid_t>(*foreground), SIGINT) == 0;
}

int Hook(std::span<const std::string> args) {
  if (args.empty() || args[0] != "watch") return 2;
  long long after = 0, shell = 0;
  std::string commandLine;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--after" || args[i] == "--shell") && i + 1 < args.size()) {
      auto v = integer(args[i + 1]);
      (args[i] == "--after" ? after : shell) = v ? *v : 0;
      ++i;
    } else if (args[i] == "--" && i + 1 < args.size()) {
      for (std::size_t k = i + 1; k < args.size(); ++k) commandLine += (k > i + 1 ? " " : "") + args[k];
      break;
    }
  }
  // The environment wins over --after, but only when it parses: "5s" leaves the option's value,
  // while "0" replaces it and is then raised to 1.
  if (const char* env = std::getenv("NEXIL_HOOK_AFTER"))
    if (auto v = Threshold(env)) after = *v;
  if (after <= 0) after = 1;
  // A pid of 0 or below would make the liveness test ask about process groups, so without a valid
  // shell nothing is watched.
  if (shell > 0) watch(after, static_cast<pid_t>(shell), commandLine);
  return 0;
}

}  // namespace nexil::activity
