/*
 * Reads the shell's log through the runtime's own log command, shows its last lines, its issues or
 * all of it, and builds the debug and repair commands on top. runLogs takes the directory and
 * runtime from the live shell, or from the installed one when none runs, then either passes the
 * runtime's output on or collects it with readQSLog and cuts it down. runDebugLogs and runRepair
 * call other commands through LogServices and return early with the code of a step that fails.
 */
#include "nexil/cmd/logs.h"

#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "base/clock.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/cmd/doctor.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/doctor/env.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

constexpr auto kRetryDelay = std::chrono::milliseconds(500);
// The longest line the issue filter reads, newline included; the reader
// stops silently at a longer one.
constexpr size_t kMaxLine = 2 * 1024 * 1024;

// Just this failure earns another try: code 255, nothing on standard output and one of the two
// messages. A run that printed something is final.
bool notReady(const base::proc::Result& r) {
  if (r.code != 255 || !r.out.empty()) return false;
  std::string_view e = text::trimSpace(r.err);
  return e == "Target not found." || e == "Not ready to accept queries yet.";
}

// A decimal that fits 64 bits with an optional sign, nothing around it.
std::optional<std::int64_t> parseCount(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (v > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // The lowest value has no positive counterpart, so the negation goes through v - 1:
  // 9223372036854775808 becomes -9223372036854775807 - 1, with no overflow on the way.
  if (negative) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  return static_cast<std::int64_t>(v);
}

// The code point that ends at `end` (or starts at `start`), with its
// length; invalid UTF-8 reads as one byte that is no space.
bool unicodeSpace(std::uint32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of a white-space character at the start of `s`, 0 when none.
size_t spaceAtStart(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) < 0x80) return unicodeSpace(b(0)) ? 1 : 0;
  if (s.size() >= 2 && b(0) == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (s.size() >= 3 && (b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3) && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    // The three bytes carry 4, 6 and 6 bits, so E3 80 80 gives 0x3000, which is in the table. Its
    // other spaces beyond ASCII start with C2, E1 or E2, so no further lead bytes need a look.
    std::uint32_t c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return unicodeSpace(c) ? 3 : 0;
  }
  return 0;
}

// Here b counts back from the end, b(1) being the last byte. The 85 that ends U+2005 (E2 80 85) is
// not taken for U+0085, because that one needs C2 before it.
size_t spaceAtEnd(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[s.size() - i]); };
  if (s.empty()) return 0;
  if (b(1) < 0x80) return unicodeSpace(b(1)) ? 1 : 0;
  if (s.size() >= 2 && b(2) == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (s.size() >= 3 && (b(3) == 0xE1 || b(3) == 0xE2 || b(3) == 0xE3)) return spaceAtStart(s.substr(s.size() - 3)) == 3 ? 3 : 0;
  return 0;
}

// White space at both ends gone, Unicode's included, as Go trims a line.
std::string_view trimLine(std::string_view s) {
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

// Follows symbolic links and accepts an execute bit of owner, group or others, which does not
// prove that this user may run the file.
bool executableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

// The defaults are the real commands. The logs one writes to the process's own output streams,
// whatever writers runRepair was given.
LogServices::LogServices()
    : lifecycle(cmd::runLifecycleOptions),
      doctor([](Args args) { return cmd::runDoctor(args); }),
      logs([](Args args) { return runLogs(args, base::proc::Stdout(), base::proc::Stderr()); }) {}

std::optional<int> logsWord(Args words) {
  Args rest = words.subspan(1);
  if (!rest.empty() && rest[0] == "--debug") return runDebugLogs(rest.subspan(1), base::proc::Stderr());
  return runLogs(rest, base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> repairWord(Args words) {
  return runRepair(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

QSLog readQSLog(const std::string& runtime, const std::vector<std::string>& args, base::proc::Writer& err) {
  return readQSLog(runtime, args, err, shellIPCSession());
}

QSLog readQSLog(const std::string& runtime, const std::vector<std::string>& args, base::proc::Writer& err,
                const session::Env& session) {
  base::proc::Spec spec;
  spec.path = runtime;
  spec.argv = {runtime};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = shellIPCEnv(session);
  spec.in = base::proc::Input::Null;
  // The runtime's reader has no limit of its own; one that hangs is stopped
  // as a call of the shell would be.
  spec.timeout = kShellCallLimit;
  // Two runs at most: a not-ready answer to the second one is reported like other failures.
  for (int run = 1;; ++run) {
    base::proc::Result r = base::proc::Run(spec);
    if (!r.started || !r.exited) {
      // A run that never started or did not exit by itself has no exit code to pass on, so the
      // result is 1, together with the output collected so far.
      if (r.started) err.write(r.err);
      err.write("nexil logs: " + session::detail::failureText(r) + "\n");
      return {std::move(r.out), 1};
    }
    if (r.code == 0) return {std::move(r.out), 0};
    if (run == 1 && notReady(r)) {
      base::clock::sleep_for(kRetryDelay);
      continue;
    }
    err.write(r.err);
    return {std::move(r.out), r.code};
  }
}

std::string filterLogIssues(std::string_view log) {
  static const RE2 colour("\x1b\\[[0-9;]*m");
  // The words match anywhere and in either case, so "warning" and "critical" count as well.
  static const RE2 issue(
      "(?i)(WARN|ERROR|CRIT|FATAL|Binding loop|TypeError|ReferenceError|is not a type|unavailable|non-existent)");
  static const RE2 address("0x[0-9a-fA-F]+");
  std::vector<std::pair<std::string, long long>> kept;
  std::unordered_map<std::string, size_t> seen;
  std::string uncoloured;
  const size_t size = log.size();
  // One search over the rest of the log finds the next line with an issue,
  // rather than a search per line. The pattern holds no escape character,
  // bracket or digit, so a match in the raw bytes is one in the line with
  // its colour codes removed; only a coloured line can match when its raw
  // bytes do not, and those are looked at one by one.
  auto issueFrom = [&](size_t from) {
    re2::StringPiece m;
    if (!issue.Match(log, from, size, RE2::UNANCHORED, &m, 1)) return size;
    return static_cast<size_t>(m.data() - log.data());
  };
  auto escapeFrom = [&](size_t from) {
    const void* e = std::memchr(log.data() + from, '\x1b', size - from);
    return e ? static_cast<size_t>(static_cast<const char*>(e) - log.data()) : size;
  };
  // Each cursor holds the first hit at or after the place last searched, or size when there is
  // none. It is searched again only once it lies behind the current line, so a log without issues
  // costs one search. The pattern cannot match a newline, so a hit that starts before the line's
  // end lies wholly in that line.
  size_t nextIssue = issueFrom(0), nextEscape = escapeFrom(0);
  size_t at = 0;
  while (at < size) {
    const char* nl = static_cast<const char*>(std::memchr(log.data() + at, '\n', size - at));
    size_t end = nl ? static_cast<size_t>(nl - log.data()) : size;
    // The length here leaves out the newline: a line of 2097151 bytes still passes and one of
    // 2097152 ends the reading. Issues counted before it are still reported.
    if (end - at >= kMaxLine) break;
    std::string_view line = log.substr(at, end - at);
    if (nextIssue < at) nextIssue = issueFrom(at);
    if (nextEscape < at) nextEscape = escapeFrom(at);
    bool matched = nextIssue < end, coloured = nextEscape < end;
    at = end + 1;
    if (!matched && !coloured) continue;
    if (coloured) {
      uncoloured.assign(line);
      RE2::GlobalReplace(&uncoloured, colour, "");
      // The line now points into the shared buffer, which the next coloured line overwrites; the
      // key below is a copy for that reason.
      line = uncoloured;
    }
    line = trimLine(line);
    // Colour codes can split a word, as in "WA", a code, "RN". The raw search misses that, so the
    // line is tried again without its codes.
    if (!matched && !RE2::PartialMatch(line, issue)) continue;
    std::string key(line);
    // Lines that differ only in addresses count as one: "Item(0x55aa) error" and "Item(0x66bb)
    // error" both become "Item(0x_) error" with a count of 2.
    if (key.find("0x") != std::string::npos) RE2::GlobalReplace(&key, address, "0x_");
    // The map stores a position in kept, which stays valid as the vector grows, and its own copy
    // of the key, so the key can be moved afterwards. Issues keep the order of their first
    // appearance.
    auto [it, added] = seen.try_emplace(key, kept.size());
    if (added) kept.emplace_back(std::move(key), 0);
    ++kept[it->second].second;
  }
  if (kept.empty()) return "No warnings or errors since the shell started.\n";
  std::string out;
  for (const auto& [line, count] : kept) {
    std::string n = std::to_string(count);
    if (n.size() < 5) out.append(5 - n.size(), ' ');
    out += n;
    out += "  ";
    out += line;
    out += '\n';
  }
  return out;
}

int runLogs(Args args, base::proc::Writer& out, base::proc::Writer& err) {
  session::Env session = shellIPCSession();
  std::string dir, runtime;
  if (auto live = windowShell("", session)) {
    dir = live->dir;
    // The log is read with the executable the live process runs, which may differ from the one a
    // new start would pick.
    auto exe = shell::Exe(std::to_string(live->pid));
    if (!exe) {
      err.write("Could not identify the running nexil process\n");
      return 1;
    }
    runtime = *exe;
  } else {
    auto found = sessionDir("", shell::Getenv("NEXIL_RUNTIME_DIR"), shell::ConfigDirsFrom(shell::Getenv));
    if (!found) {
      err.write(found.error() + "\n");
      return 1;
    }
    dir = *found;
    runtime = shell::LaunchRuntime(base::xdg_dir("XDG_DATA_HOME"), [](std::string_view name) {
      return base::proc::LookPath(name, base::proc::PathVar());
    });
    if (runtime.empty()) {
      err.write("qs not found\n");
      return 1;
    }
  }
  std::vector<std::string> base = {"-p", dir, "log"};

  if (!args.empty() && args[0] == "--full") {
    std::vector<std::string> full = base;
    full.push_back("--rules");
    full.push_back("*=true");
    full.insert(full.end(), args.begin() + 1, args.end());
    std::vector<std::string> env = shellIPCEnv(session);
    // Unlike readQSLog, this sets no time limit, and the command inherits standard input, since
    // the user's further arguments may keep it running.
    auto make = [&] {
      base::proc::Spec spec;
      spec.path = runtime;
      spec.argv = {runtime};
      spec.argv.insert(spec.argv.end(), full.begin(), full.end());
      spec.env = env;
      return spec;
    };
    return runTargetCommand(make, base::proc::Input::Inherit, out, err, kRetryDelay);
  }
  if (!args.empty() && args[0] == "--issues") {
    QSLog log = readQSLog(runtime, base, err, session);
    if (log.code != 0) return log.code;
    out.write(filterLogIssues(log.out));
    return 0;
  }

  std::int64_t count = 50;
  if (!args.empty()) {
    if ((args[0] != "-n" && args[0] != "--lines") || args.size() < 2) {
      err.write("Usage: nexil logs [--issues|--full|[-n|--lines] COUNT]\n");
      return 1;
    }
    auto n = parseCount(args[1]);
    // Text that is no number and numbers beyond 64 bits both arrive here as no value; "+5" and
    // "-0" are accepted as 5 and 0.
    if (!n || *n < 0) {
      err.write("nexil logs: line count must be a non-negative integer\n");
      return 1;
    }
    count = *n;
  }
  QSLog log = readQSLog(runtime, base, err, session);
  if (log.code != 0) return log.code;
  // The log has been read even for a count of 0, so a failing runtime is still reported.
  if (count == 0 || log.out.empty()) return 0;
  std::string_view rest = log.out;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  // The start of the last `count` lines, found from the end.
  size_t start = 0;
  size_t pos = rest.size();
  // Each round steps back over one newline. With "a\nb\nc" and a count of 2, the newlines at 3 and
  // then 1 are found, start ends at 2 and "b\nc" is shown. Running out of newlines means the log
  // has no more lines than asked for, so all of it is shown.
  for (std::int64_t taken = 0; taken < count; ++taken) {
    size_t nl = pos == 0 ? std::string_view::npos : rest.rfind('\n', pos - 1);
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    start = nl + 1;
    pos = nl;
  }
  std::string shown(rest.substr(start));
  shown += '\n';
  out.write(shown);
  return 0;
}

int runDebugLogs(Args args, base::proc::Writer& err, const LogServices& s) {
  std::vector<std::string> run = {"--debug"};
  run.insert(run.end(), args.begin(), args.end());
  LifecycleOptions o = parseLifecycle("run", run);
  if (!o.ok) {
    err.write("usage: nexil logs --debug [-c DIR]\n");
    return 2;
  }
  // The running shell has to be gone before the foreground run starts. A command that gives no
  // code counts as failed with 1.
  if (int code = s.lifecycle("stop", o.configDir, false, false, false).value_or(1); code != 0) return code;
  err.write("Starting foreground debug logging. Ctrl+C stops it; 'nexil restart' resumes the shell.\n");
  return s.lifecycle("run", o.configDir, true, false, true).value_or(1);
}

int runRepair(Args args, base::proc::Writer& out, base::proc::Writer& err, const LogServices& s) {
  LifecycleOptions o = parseLifecycle("repair", args);
  if (!o.ok) {
    err.write("usage: nexil repair [-c DIR]\n");
    return 2;
  }
  doctor::Env installation = doctor::NewEnv();
  session::Env session = session::NewEnv(base::proc::Environment());
  session::Systemd manager(installation.RuntimeHome);
  // The session is resolved before the display is read from it, since the display decides both the
  // directory and whether a restart follows.
  session::Resolve(session, manager);
  std::string display = session::ShellDisplay(session);

  // The -c option goes before NEXIL_RUNTIME_DIR; when both are empty, lifecycleDir searches the
  // candidates.
  std::string dir = o.configDir.empty() ? installation.get("NEXIL_RUNTIME_DIR") : o.configDir;
  auto shellDir = lifecycleDir(dir, display, shell::ConfigDirsFrom(shell::Getenv));
  if (!shellDir) {
    err.write("nexil repair: " + shellDir.error() + "\n");
    return 1;
  }
  // What follows (the doctor, the restart, the logs) reads these.
  if (::setenv("NEXIL_RUNTIME_DIR", shellDir->c_str(), 1) != 0 ||
      (executableFile(*shellDir + "/setup") && ::setenv("NEXIL_SETUP_DIR", shellDir->c_str(), 1) != 0)) {
    // The condition stops at the first setenv that fails, so errno still belongs to that call.
    err.write("nexil repair: " + base::proc::ErrnoText(errno) + "\n");
    return 1;
  }

  out.write("\n== running doctor ==\n");
  // A doctor that fails ends the repair here, with the running shell left as it is.
  if (int code = s.doctor({}); code != 0) return code;
  if (display.empty()) {
    out.write("\n== no graphical session ==\n");
    out.write("doctor finished, but restart was skipped because there is no live display.\n");
    return 0;
  }
  out.write("\n== restarting shell ==\n");
  // The resolved directory is passed on, so the restart acts on the same shell even when no -c was
  // given.
  if (int code = s.lifecycle("restart", *shellDir, false, false, false).value_or(1); code != 0) return code;
  out.write("repair restart finished\n\n== recent logs ==\n");
  if (int code = s.logs({}); code != 0) return code;
  out.write("\n== filtered errors ==\n");
  // The arguments are passed as a view, so the vector needs a name to outlive the call.
  const std::vector<std::string> issues = {"--issues"};
  return s.logs(issues);
}

}  // namespace nexil::cmd
