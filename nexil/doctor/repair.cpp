/*
 * Finds the user's processes through /proc, stops them together with what would start them again,
 * and changes files on disk after keeping a copy. The longest path starts in retire: the names of
 * the given processes pick the user units to disable, then the niri start-up lines to turn off,
 * and the processes are signalled last. A line edit goes from niriSpawns through spawn::turnOff
 * into editNiriFile, which reads, compares, copies and writes within one niri edit. Nothing is
 * remembered between calls; a spawn or stat value carries what was seen earlier and is compared
 * again before the file is touched.
 */
#include "nexil/doctor/repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/niri_config.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/patterns.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

constexpr std::string_view kBlank = " \t\n\v\f\r";

// The result is a view into `s`, so the text behind it must outlive the result. Blanks alone give
// an empty view.
std::string_view trimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// The last element of a slash-separated path, trailing slashes ignored;
// "." for an empty path and "/" for one of slashes only.
std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Empty pieces are kept and there is at least one piece: "" gives {""} and "a\n" split at a line
// feed gives {"a", ""}. Joining the pieces with `sep` therefore restores the text exactly, which
// spawn::turnOff relies on.
std::vector<std::string> splitAt(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Builds texts such as "open /x: no such file or directory" for ENOENT. The caller passes the code
// by value, so later calls cannot disturb it through errno.
Error sysError(std::string_view op, const std::string& path, int code) {
  return {fmt::format("{} {}: {}", op, path, base::proc::ErrnoText(code))};
}

std::expected<std::string, Error> readWhole(const std::string& path) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (bytes) return std::move(*bytes);
  int code = bytes.error().code;
  // A directory gets its own code, so that the message tells it apart from other paths that are
  // not regular files.
  if (bytes.error().step == base::ReadError::Step::NotRegular && bytes.error().directory) code = EISDIR;
  return std::unexpected(sysError(bytes.error().step == base::ReadError::Step::Open ? "open" : "read", path, code));
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks and parentheses.
std::optional<std::string> statTail(int pid) {
  auto text = base::read_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  // The last parenthesis ends the name: "7 (a) b) S 1" leaves " S 1", where the first one would
  // have left part of the name. Without any parenthesis the whole text is returned.
  size_t close = text->rfind(')');
  return close == std::string::npos ? *text : text->substr(close + 1);
}

bool interpreter(const std::string& name) { return re2::RE2::FullMatch(name, patterns().interpreterName); }

// Climbs from this process to its parents and stops before process 1, which is not in the set.
// When a step cannot be read, the ids gathered so far are the answer.
std::set<int> ancestry() {
  std::set<int> seen;
  for (int id = ::getpid(); id > 1;) {
    seen.insert(id);
    auto tail = statTail(id);
    if (!tail) break;
    std::vector<std::string_view> f = text::fields(*tail);
    // After the name come the state and then the parent's id, so " S 812 ..." has 812 in f[1].
    if (f.size() < 2) break;
    int parent = 0;
    try {
      parent = std::stoi(std::string(f[1]));
    } catch (...) {
      break;
    }
    // The ids are read one after another while processes come and go, so a reused id could lead
    // back to one already seen. Stopping at a repeat keeps the walk finite.
    if (seen.contains(parent)) break;
    id = parent;
  }
  return seen;
}

// Needs at least one element in `args`. The program's own file decides the name unless it is an
// interpreter or its link cannot be read; then the arguments decide.
std::string programName(int pid, const std::vector<std::string>& args) {
  std::string name = lastElement(args[0]);
  char buf[4096];
  // readlink writes no closing zero byte, so the name is cut by the returned length.
  ssize_t n = ::readlink(fmt::format("/proc/{}/exe", pid).c_str(), buf, sizeof buf);
  std::string exe = n > 0 ? lastElement(std::string_view(buf, static_cast<size_t>(n))) : std::string();
  if (n > 0 && !interpreter(exe)) {
    // Linux appends this to the link's text once the program's file has been removed, as when a
    // package is updated under a running program.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    name = exe;
  } else if (args.size() >= 2 && interpreter(lastElement(args[0])) && !args[1].starts_with('-')) {
    // "sh /x/tray.sh" is named tray.sh. When an option comes first, as in "python3 -c ...", this
    // branch is not taken and the name stays python3.
    name = lastElement(args[1]);
  }
  // ".swaybg-wrapped" becomes "swaybg". The dot and the suffix are dropped independently, so
  // ".foo" becomes "foo".
  if (name.starts_with('.')) name.erase(0, 1);
  constexpr std::string_view wrapped = "-wrapped";
  if (name.ends_with(wrapped)) name.resize(name.size() - wrapped.size());
  return name;
}

// The stamp resolves to whole seconds, so two calls within one second give the same text; keepCopy
// numbers its copies for that reason.
std::string localStamp(base::clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Test builds: a process started with NEXIL_TEST_PROCESS_SCOPE in its
// environment is seen only by a doctor of the same scope, so the rival
// programs one test starts never show up in the reports of the tests
// that run beside it.
bool inScope(int pid) {
  if constexpr (!base::kTestHooks) {
    (void)pid;
    return true;
  } else {
    constexpr std::string_view kKey = "NEXIL_TEST_PROCESS_SCOPE=";
    const char* own = ::getenv("NEXIL_TEST_PROCESS_SCOPE");
    // Stays empty when the variable is absent or the environment cannot be read. Such a process is
    // seen only by a doctor whose own scope is unset or empty.
    std::string theirs;
    if (auto env = base::read_file(fmt::format("/proc/{}/environ", pid))) {
      for (const std::string& entry : splitAt(*env, '\0'))
        if (entry.starts_with(kKey)) theirs = entry.substr(kKey.size());
    }
    return theirs == (own ? own : "");
  }
}

}  // namespace

// The condition is asked at least once, even with a limit of zero. The limit is checked between
// polls, so a call may outlast it by one sleep and the time the condition takes.
bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  auto deadline = base::clock::monotonic() + limit;
  while (base::clock::monotonic() < deadline) {
    if (condition()) return true;
    base::clock::sleep_for(std::chrono::milliseconds(100));
  }
  // The condition may have come true during the last sleep, after which the loop no longer asks.
  return condition();
}

// The listing is a best effort: a process that ends while it is being read, or whose files cannot
// be read, is left out without an error.
std::vector<process> processes(checker& c) {
  if (c.procs) return c.procs();
  std::set<int> own = ancestry();
  std::vector<process> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  const uid_t uid = ::getuid();
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view entry = ent->d_name;
    // Only entries made of digits alone are processes; /proc also holds names such as "self" and
    // "meminfo".
    if (entry.empty() || !std::all_of(entry.begin(), entry.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    int pid = 0;
    try {
      pid = std::stoi(std::string(entry));
    } catch (...) {
      continue;
    }
    if (own.contains(pid)) continue;
    struct stat st{};
    // The owner of the directory stands for the user of the process. A process that ended after
    // readdir named it fails the stat and is passed over.
    if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (!inScope(pid)) continue;
    auto cmdline = base::read_file(fmt::format("/proc/{}/cmdline", pid));
    // Kernel threads and zombies have an empty command line. Skipping them also keeps programName
    // from working without arguments.
    if (!cmdline || cmdline->empty()) continue;
    // The kernel ends each argument with a zero byte, so "sleep\0" "30\0" would split into three
    // pieces. With the closing bytes removed it gives {"sleep", "30"}.
    std::string_view raw = *cmdline;
    while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    std::vector<std::string> args = splitAt(raw, '\0');
    // A braced list is evaluated from left to right, so the name is worked out before `args` is
    // moved away.
    out.push_back({pid, programName(pid, args), std::move(args)});
  }
  ::closedir(d);
  return out;
}

std::vector<process> running(checker& c, const std::vector<std::string>& names) {
  std::vector<process> out;
  for (process& p : processes(c))
    if (contains(names, p.name)) out.push_back(std::move(p));
  return out;
}

// What starts the processes is dealt with before the processes themselves, so that a unit does not
// restart one just killed. A start-up line that cannot be turned off ends the work with its error,
// before stopAll sends any signal.
std::expected<void, Error> retire(checker& c, const std::vector<process>& procs) {
  std::vector<std::string> names = namesOf(procs);
  if (c.systemd()) {
    for (const std::string& name : names) {
      std::string unit = name + ".service";
      // "cat" fails for a unit systemd cannot find, so names without a unit are passed over.
      // "--now" stops the unit as well as disabling it.
      if (run(std::chrono::seconds(5), "systemctl", {"--user", "cat", unit}).code == 0)
        run(std::chrono::seconds(15), "systemctl", {"--user", "disable", "--now", unit});
    }
  }
  // Several spawns may lie in one file. Turning one off adds characters within its line and leaves
  // the number of lines alone, so the line numbers of the others still hold.
  for (const spawn& sp : niriSpawns(c, names))
    if (auto done = sp.turnOff(); !done) return done;
  return stopAll(procs);
}

std::vector<spawn> niriSpawns(checker& c, const std::vector<std::string>& names) {
  std::vector<spawn> out;
  for (const std::string& file : base::niri::files_in(c.e.ConfigHome)) {
    auto text = base::read_file(file, {.follow_link = true});
    if (!text) continue;
    std::vector<std::string> all = splitAt(*text, '\n');
    for (size_t i = 0; i < all.size(); ++i) {
      std::string command;
      // The first group of the pattern is discarded through the null pointer; the second is the
      // command text.
      if (!re2::RE2::PartialMatch(all[i], patterns().niriStartupLine, nullptr, &command)) continue;
      std::vector<std::string_view> words = text::fields(command);
      // Only the last path element of the first word counts, so "/usr/bin/dunst" matches "dunst"
      // while a name among the arguments does not.
      if (words.empty() || !contains(names, lastElement(words[0]))) continue;
      out.push_back({file, static_cast<int>(i), all[i]});
    }
  }
  return out;
}

std::expected<void, Error> spawn::turnOff() const {
  return editNiriFile(file, [&](const std::string& content) -> std::optional<std::string> {
    std::vector<std::string> all = splitAt(content, '\n');
    // Both the position and the whole text must agree. A line pushed down by an insertion above it
    // is refused too, rather than searched for.
    if (line < 0 || static_cast<size_t>(line) >= all.size() || all[line] != text) return std::nullopt;
    std::string& target = all[line];
    // The mark goes after the indentation: "\t  spawn-at-startup" becomes "\t
    // /-spawn-at-startup".
    size_t indent = target.find_first_not_of(" \t");
    if (indent == std::string::npos) indent = target.size();
    target.insert(indent, "/-");
    return fmt::format("{}", fmt::join(all, "\n"));
  });
}

bool alive(int pid) {
  auto tail = statTail(pid);
  if (!tail) return false;
  // The first field after the name is the state. A zombie stays listed until its parent reaps it,
  // so waiting for the entry to vanish could last as long as that parent does.
  return !trimSpace(*tail).starts_with('Z');
}

std::expected<void, Error> stopAll(const std::vector<process>& procs) {
  if (procs.empty()) return {};
  auto gone = [&] { return std::none_of(procs.begin(), procs.end(), [](const process& p) { return alive(p.pid); }); };
  // Each round signals the whole list and then waits. If all have ended 1.2 s after SIGTERM, the
  // function returns there and SIGKILL is not sent. What decides is whether they are gone, not
  // what kill returned.
  for (int sig : {SIGTERM, SIGKILL}) {
    for (const process& p : procs) ::kill(p.pid, sig);
    if (waitFor(std::chrono::seconds(3), gone)) return {};
  }
  return std::unexpected(Error{fmt::format("{} did not stop", fmt::join(namesOf(procs), ", "))});
}

std::expected<void, Error> makeExecutable(const std::string& path, const struct stat& info) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding up the open.
  // From here on the work goes through the descriptor, so swapping the path later cannot redirect
  // the change.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A file its owner may not read (0200) still has a mode to look at and
  // set: a path descriptor needs no right to the file's contents.
  const bool path_only = fd < 0 && errno == EACCES;
  if (path_only) fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  struct stat now{};
  std::expected<void, Error> result;
  if (::fstat(fd, &now) != 0) {
    result = std::unexpected(sysError("stat", path, errno));
  } else if (S_ISREG(now.st_mode) && now.st_dev == info.st_dev && now.st_ino == info.st_ino) {
    // The set-user-id, set-group-id and sticky bits are carried along, so 04604 becomes 04705.
    const mode_t mode = now.st_mode & 07777;
    // Each read bit moved right by two lands on the execute bit of the same class: 0640 & 0444 is
    // 0440, shifted it is 0110, and the result is 0750.
    const mode_t wanted = mode | ((mode & 0444) >> 2);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // fchmod refuses a path descriptor with EBADF, whereas chmod through its /proc/self/fd entry
    // reaches the very same file. An unchanged mode, as with 0200, needs no call at all.
    const int changed = wanted == mode ? 0
                        : path_only    ? ::chmod(self.c_str(), wanted)
                                       : ::fchmod(fd, wanted);
    if (changed != 0) {
      // The stat below may overwrite errno, so it is saved first.
      const int e = errno;
      // Without /proc (a minimal container) the descriptor has no name to
      // set a mode through; the file itself is still there.
      struct stat proc{};
      if (path_only && e == ENOENT && ::stat("/proc/self/fd", &proc) != 0) {
        result = std::unexpected(Error{fmt::format(
            "chmod {}: /proc is not mounted, and a file its owner may not read changes mode only through it", path)});
      } else {
        result = std::unexpected(sysError("chmod", path, e));
      }
    }
  } else {
    result = std::unexpected(Error{path + " changed meanwhile"});
  }
  ::close(fd);
  return result;
}

std::expected<void, Error> keepCopy(const std::string& path) {
  auto bytes = readWhole(path);
  if (!bytes) return std::unexpected(bytes.error());
  struct stat st{};
  // Only the nine permission bits are carried over; set-id bits do not reach the copy. If the file
  // cannot be looked at any more, 0644 is used.
  mode_t perm = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  const std::string name = path + ".bak-" + localStamp(base::clock::now());
  for (int n = 1;; ++n) {
    std::string copy = n == 1 ? name : fmt::format("{}-{}", name, n);
    // The exclusive create both tests for the name and claims it, so an earlier copy is not
    // overwritten even when two runs compete for it.
    auto written = base::write_file(copy, *bytes, {.exclusive = true, .file_mode = perm});
    if (written) return {};
    // Only a taken name leads to the next number. Any other error, such as a full disk, would come
    // back for each name and the loop would not end.
    if (written.error().code != EEXIST) return std::unexpected(Error{base::describe(written.error())});
  }
}

std::expected<void, Error> replaceFile(const std::string& path, std::string_view data) {
  auto written = base::write_file(path, data, {.durable = true, .create_mode = 0644});
  if (!written) return std::unexpected(Error{base::describe(written.error())});
  return {};
}

std::expected<void, Error> editNiriFile(const std::string& path,
                                        const std::function<std::optional<std::string>(const std::string&)>& change) {
  // The edit begins before the read, so that the text handed to `change` and the later write
  // belong to the same edit.
  auto edit = base::niri::Edit::begin();
  if (!edit) return std::unexpected(Error{edit.error()});
  const Error changed{path + " changed meanwhile"};
  auto content = edit->read(path);
  if (!content) {
    const base::ReadError& e = content.error();
    return std::unexpected(sysError(e.step == base::ReadError::Step::Open ? "open" : "read", path, e.os_code()));
  }
  // A readable outcome without content means that there is no such file. This function changes
  // existing files only, so that is an error here.
  if (!*content) return std::unexpected(sysError("open", path, ENOENT));
  std::optional<std::string> next = change(**content);
  // Returning before keepCopy means that a refused change leaves no copy behind.
  if (!next) return std::unexpected(changed);
  // Without a copy there is no write: a failure here returns while the file still holds its old
  // text.
  if (auto kept = keepCopy(path); !kept) return kept;
  auto written = edit->write(path, *next, {.durable = true, .create_mode = 0644});
  if (!written && written.error().changed) return std::unexpected(changed);
  if (!written) return std::unexpected(Error{base::describe(written.error().write)});
  return {};
}

// Except when run as root, a failure reads as "needs root: ..." with the full command, which the
// user can then run by hand. The command's own output is not part of that text.
std::expected<void, Error> sudo(checker& c, const std::vector<std::string>& command) {
  if (::geteuid() == 0) return commandError(command);
  std::string sudoPath = lookPath("sudo");
  if (sudoPath.empty()) return std::unexpected(Error{"needs root: " + text::joinWords(command)});
  const Error refused{"needs root: sudo " + text::joinWords(command)};
  std::vector<std::string> argv = {"sudo"};
  // With -n sudo fails at once where it would otherwise prompt for a password.
  if (!c.asks) argv.push_back("-n");
  argv.insert(argv.end(), command.begin(), command.end());
  if (!c.asks) {
    if (!commandError(argv)) return std::unexpected(refused);
    return {};
  }
  // Here the password prompt needs the user, so the child inherits standard input and is run with
  // a terminal.
  SetupCommand cmd;
  cmd.spec.path = sudoPath;
  cmd.spec.argv = argv;
  cmd.spec.in = base::proc::Input::Inherit;
  cmd.spec.terminal = true;
  cmd.out = &c.out;
  base::proc::Result r = cmd.run();
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(refused);
  return {};
}

std::expected<void, Error> commandError(const std::vector<std::string>& command) {
  if (command.empty()) return std::unexpected(Error{"no command"});
  std::string lookError;
  std::string program = lookPath(command[0], &lookError);
  if (program.empty()) return std::unexpected(Error{lookError});
  base::proc::Spec spec;
  spec.path = program;
  spec.argv = command;
  // With no input to read, a command that prompts cannot hang waiting for an answer.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::ToOut;
  base::proc::Result r = base::proc::Run(spec);
  if (r.started && r.exited && r.code == 0) return {};
  // Trimming first keeps a closing blank line from becoming the message: "first\nlast words  \n"
  // ends as "last words".
  std::string_view out = trimSpace(r.out);
  if (!out.empty()) {
    std::vector<std::string> all = lines(out);
    if (!all.empty()) return std::unexpected(Error{all.back()});
  }
  return std::unexpected(Error{r.started ? base::proc::ExitText(r) : r.error});
}

std::expected<void, Error> userctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"--user"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  RunResult r = run(std::chrono::seconds(20), "systemctl", args);
  if (r.code == 0) return {};
  // Leading blank lines are trimmed away, so the first line is one with text in it. Silent
  // failures fall through to the general message.
  std::string_view out = trimSpace(r.out);
  if (!out.empty()) {
    std::vector<std::string> all = lines(out);
    if (!all.empty()) return std::unexpected(Error{all.front()});
  }
  return std::unexpected(Error{fmt::format("systemctl --user {} failed", fmt::join(arguments, " "))});
}

// Dots always separate, so a key that contains one cannot be reached, and arrays are not indexed:
// "b.e.0" gives nothing when "e" is an array. An empty path looks up the empty key.
std::optional<nlohmann::json> dig(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* at = &value;
  for (const std::string& key : splitAt(path, '.')) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    // Walking by pointer copies nothing on the way; only the value found is copied, on return.
    at = &*it;
  }
  return *at;
}

std::vector<std::string> namesOf(const std::vector<process>& procs) {
  std::vector<std::string> out;
  for (const process& p : procs)
    if (!contains(out, p.name)) out.push_back(p.name);
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

RunResult run(std::chrono::milliseconds limit, const std::string& program, const std::vector<std::string>& args) {
  return runEnv(limit, {}, program, args);
}

}  // namespace nexil::doctor
