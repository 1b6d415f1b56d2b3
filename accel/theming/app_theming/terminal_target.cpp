/*
 * Brings terminal colours up to date in two stages under one lock. run() first records the current
 * colour files of the chosen tools, has the writers rewrite them in one call, and reloads the
 * tools whose bytes changed. sequences() then renders the escape-sequence template and sends it to
 * open shells if the result is new. Both stages share one list of processes, scanned from /proc at
 * first need. The writers are a replaceable function behind a mutex. File and palette errors end
 * the run, while failures to signal or reach a program are dropped.
 */
#include "accel/theming/app_theming/terminal_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/theming/gotheme/string_map.h"
#include "base/proc.h"
#include "base/utf8.h"

namespace accel::terminal_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::is_file;
using app_theming::join;

namespace {

// The outside programs of a reload have no limit of their own; this one
// only keeps a hung one from holding the target's lock for ever.
constexpr std::chrono::milliseconds kProgramLimit{300'000};

// Compared for equality with a process's command name, so a shell outside this list, such as dash,
// is sent no colours.
constexpr std::string_view kShells[] = {"nu", "zsh", "fish", "bash", "xonsh", "elvish"};

// Maps a process's command name to the name its switch is stored under; helper programs fold into
// one terminal, so both foot and footclient obey the "foot" switch.
struct TerminalCommand {
  std::string_view command;
  std::string_view terminal;
};
// Linux cuts `comm` to 15 bytes, so a longer command name added here in full would never match.
constexpr TerminalCommand kTerminalCommands[] = {
    {"foot", "foot"},       {"footclient", "foot"}, {"kitty", "kitty"},     {"wezterm", "wezterm"},
    {"wezterm-gui", "wezterm"}, {"ghostty", "ghostty"}, {"konsole", "konsole"}, {"alacritty", "alacritty"},
};

// How far up from a shell its terminal is looked for: the shell and its
// first 19 ancestors.
constexpr int kAncestors = 20;

// The writers live in their own module, which installs them when the
// accelerator starts; only a program that skips that start has none.
Result<void> not_installed(const std::string&, const std::string&, const std::string&,
                           const std::vector<std::string>&) {
  // Returning an error makes run() stop at this point, before any reload and before the sequences
  // are sent.
  return fail(ErrorKind::Other, "no terminal writers are installed");
}

// Hold this while reading or replacing what writers() refers to; the reference itself gives no
// protection.
std::mutex writers_mutex;
detail::ApplyNative& writers() {
  // Built on the first call, so code that installs writers during static initialisation does not
  // depend on the order of source files.
  static detail::ApplyNative w = not_installed;
  return w;
}

// The result points into the argument, which must outlive it. Input made of whitespace alone gives
// an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Turns every read failure into none, because a process may exit between being listed and having
// its /proc files read.
std::optional<std::string> read_followed(const std::string& path) {
  auto bytes = app_theming::read_input(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The trimmed `comm` of a /proc directory, as text.
std::optional<std::string> command_name(const std::string& dir) {
  auto bytes = read_followed(join(dir, "comm"));
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return std::string(trim(*bytes));
}

bool has_command(const ProcessList& procs, std::string_view command) {
  for (const auto& p : procs)
    if (p.command == command) return true;
  return false;
}

// Nine digits at most keep the sum inside a 32-bit pid_t: 999999999 is below 2147483647.
// "/proc/412" builds 4, 41, 412, while "/proc/self" is refused at its first letter.
std::optional<pid_t> pid_of(const std::string& dir) {
  std::string last = app_theming::file_name(dir);
  if (last.empty() || last.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : last) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// The descriptor pins the process: the one that passes the second check is
// the one that gets the signal, even if its id is reused meanwhile.
void signal_all(std::string_view home, const ProcessList& procs, std::string_view command, int sig) {
  for (const auto& p : procs) {
    if (p.command != command) continue;
    auto pid = pid_of(p.dir);
    if (!pid) continue;
    long fd = ::syscall(SYS_pidfd_open, *pid, 0);
    // A process that has already exited ends up here; only this entry is skipped.
    if (fd < 0) continue;
    if (owned_process(home, p.dir))
      (void)::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), sig, nullptr, 0);
    ::close(static_cast<int>(fd));
  }
}

// A new modification time makes the terminal read its configuration
// again, and with it the colour file it includes.
void touch(const std::string& path) {
  // Without O_CREAT a missing configuration is not created. O_NOFOLLOW leaves a symbolic link
  // alone, and O_NONBLOCK keeps a FIFO with no reader from blocking the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // The first entry is the access time, left as it is; the second is the modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

// The path chooses the executable and argv is passed on as given, so callers must put the program
// name first in argv. Input is null, so a program that reads it cannot wait for the user.
base::proc::Result run_program(const std::string& path, std::vector<std::string> argv, base::proc::Output out) {
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.out = out;
  spec.err = out;
  spec.timeout = kProgramLimit;
  return base::proc::Run(spec);
}

void konsole_profiles() {
  auto qdbus = app_theming::command_path("qdbus6");
  if (!qdbus) return;
  auto listed = run_program(*qdbus, {"qdbus6", "org.kde.konsole"}, base::proc::Output::Capture);
  // Only a failure to start is checked; whatever the command printed is searched, whatever its
  // exit status.
  if (!listed.started) return;
  std::string text = base::utf8::lossy(listed.out, base::utf8::Replace::MaximalSubpart);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // Picks out single sessions such as /Sessions/1. The parent node /Sessions has no trailing
    // slash and is passed over.
    if (!line.starts_with("/Sessions/")) continue;
    (void)run_program(*qdbus,
                      {"qdbus6", "org.kde.konsole", std::string(line), "org.kde.konsole.Session.setProfile", "vl-auto"},
                      base::proc::Output::Capture);
  }
}

void omp_reload() {
  auto omp = app_theming::command_path("oh-my-posh");
  if (!omp) return;
  (void)run_program(*omp, {"oh-my-posh", "enable", "reload"}, base::proc::Output::Discard);
}

// Accepts exactly # and six hex digits: "#1a2B3c" passes, "#fff" and "#1a2b3cff" do not.
// sequences() relies on this when it drops the first character.
bool is_hex_colour(std::string_view v) {
  if (v.size() != 7 || v[0] != '#') return false;
  for (char c : v.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Works in one pass over the old text, so inserted text is not searched again. `from` must not be
// empty, or the search would hit the same position for ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // Every hit moves pos past a non-empty match, so zero means there was none and the text stays
  // untouched.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

// The palette inputs and the template are a few kilobytes each. Only a
// regular file is read, so a FIFO or a device put in one's place fails at
// once instead of holding the target's lock.
constexpr std::size_t kInputCap = 4u << 20;

Result<std::string> read_input(const std::string& path) {
  auto bytes = app_theming::read_input(path, kInputCap);
  // Passes the errno on, which read_template needs to tell a missing file from one it cannot read.
  if (!bytes) return fail_os(bytes.error().os_code());
  return std::move(*bytes);
}

// The JSON palette wins whenever it exists. The SCSS file is used only in its absence, so a
// damaged terminal.json is an error and not a reason to fall back.
Result<gotheme::StringMap> palette_map(const Paths& paths) {
  std::string terminal_json = join(paths.generated, "terminal.json");
  if (is_file(terminal_json)) {
    auto bytes = read_input(terminal_json);
    if (!bytes) return std::unexpected(bytes.error());
    auto doc = jsonvalue::parse(*bytes);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return fail(ErrorKind::Other, "invalid terminal palette");
    // Members that are not strings are left out, so their placeholders stay in the template as
    // written.
    gotheme::StringMap map;
    for (const auto& [key, value] : doc->members())
      if (value.is_string()) map[key] = value.str();
    return map;
  }
  auto scss = editor_targets::path_str(join(paths.generated, "material_colors.scss"));
  if (!scss) return std::unexpected(scss.error());
  auto map = gotheme::parse_scss(*scss);
  if (!map) return fail(ErrorKind::Other, map.error());
  return std::move(*map);
}

// Has three outcomes: the text, an empty optional for a missing template, and an error for
// anything else.
Result<std::optional<std::string>> read_template(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::optional<std::string>();
    return std::unexpected(bytes.error());
  }
  if (!base::utf8::valid(*bytes)) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*bytes));
}

// The terminal a shell runs in, by the name its opt-in is read under;
// none when no terminal is among its nearest ancestors.
std::optional<std::string_view> terminal_of(const std::string& shell_dir) {
  // The shell itself is tested first, then its parents. If zsh has PPid 4100 and the `comm` of
  // 4100 is footclient, the answer is "foot". An unreadable process on the way ends the search
  // with none.
  std::string dir = shell_dir;
  for (int i = 0; i < kAncestors; ++i) {
    auto command = command_name(dir);
    if (!command) return std::nullopt;
    for (const auto& t : kTerminalCommands)
      if (*command == t.command) return t.terminal;
    auto status = read_followed(join(dir, "status"));
    if (!status) return std::nullopt;
    std::optional<unsigned long long> parent;
    std::string_view rest = *status;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.starts_with("PPid:")) continue;
      std::string_view digits = trim(line.substr(5));
      // Nineteen digits always fit in 64 bits: 9999999999999999999 is below 18446744073709551615,
      // so the sum cannot wrap.
      if (digits.empty() || digits.size() > 19) return std::nullopt;
      unsigned long long n = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long long>(c - '0');
      }
      parent = n;
      break;
    }
    // Process 1 is the root of the tree and 0 means no visible parent, so there is no terminal
    // further up.
    if (!parent || *parent <= 1) return std::nullopt;
    dir = "/proc/" + std::to_string(*parent);
  }
  return std::nullopt;
}

// Judges the shell by its standard input: /dev/pts/3 is accepted, while a pipe, /dev/null or
// /dev/pts/ptmx gives none.
std::optional<std::string> pty_of(const std::string& shell_dir) {
  char buf[4096];
  ssize_t n = ::readlink(join(shell_dir, "fd/0").c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string target(buf, static_cast<std::size_t>(n));
  auto up = app_theming::parent(target);
  if (!up || !app_theming::same_path(*up, "/dev/pts")) return std::nullopt;
  std::string last = app_theming::file_name(target);
  if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return target;
}

// Never blocks: a terminal that stopped reading its input loses the
// colours rather than holding up the run.
void send(const std::string& pty, std::string_view text) {
  // O_NOCTTY keeps the opened terminal from becoming this process's controlling terminal.
  int fd = ::open(pty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A full terminal buffer also ends the loop here, so a terminal may receive only the first
    // part of the text.
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Scans /proc once at most per run and only if somebody asks. The reference points into the
// caller's optional, which must stay alive and unchanged while it is used.
const ProcessList& listed(const Paths& paths, std::optional<ProcessList>& procs) {
  if (!procs) procs = processes(paths);
  return *procs;
}

}  // namespace

// Storing the built-in function in place of an empty one means the stored function can always be
// called. A call that already copied the old writers finishes with them.
void detail::set_apply_native(ApplyNative w) {
  std::lock_guard guard(writers_mutex);
  writers() = w ? std::move(w) : ApplyNative(not_installed);
}

bool opted_in(const Json& config, std::string_view name) {
  // The name is appended without JSON Pointer escaping, so it must not contain "/" or "~"; the
  // names in the tables have neither.
  std::string ptr = "/appearance/wallpaperTheming/terminals/";
  ptr += name;
  const Json* v = config.pointer(ptr);
  // Only a real boolean false switches a terminal off; a missing value, null or the string "false"
  // leaves it on.
  return !v || v->kind() != Json::Kind::Bool || v->boolean();
}

bool owned_process(std::string_view home, const std::string& proc_dir) {
  struct stat st{};
  if (::stat(proc_dir.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid()) return false;
  auto environ = read_followed(join(proc_dir, "environ"));
  if (!environ) return false;
  // The whole entry is compared, so a home of /home/a does not match HOME=/home/ab. Entries are
  // separated by NUL bytes, and a last one without a NUL is still checked.
  std::string want = "HOME=";
  want += home;
  std::string_view rest = *environ;
  while (true) {
    std::size_t nul = rest.find('\0');
    if (rest.substr(0, nul) == want) return true;
    if (nul == std::string_view::npos) return false;
    rest.remove_prefix(nul + 1);
  }
}

ProcessList processes(const Paths& paths) {
  ProcessList out;
  for (auto& dir : app_theming::entries("/proc")) {
    // Entries that are not processes, such as /proc/meminfo, drop out here because no environ can
    // be read below them.
    if (!owned_process(paths.home, dir)) continue;
    auto command = command_name(dir);
    if (!command) continue;
    out.push_back({std::move(dir), std::move(*command)});
  }
  return out;
}

// Names without a branch, such as ghostty, starship or yazi, get a new colour file but no notice.
// By default SIGUSR1 and SIGUSR2 end a process that does not handle them, so a name belongs in a
// signal branch only if its program does.
void reload(std::string_view home, std::string_view name, const ProcessList& procs) {
  if (name == "kitty" || name == "foot") {
    signal_all(home, procs, name, SIGUSR1);
  } else if (name == "btop") {
    signal_all(home, procs, name, SIGUSR2);
  } else if (name == "alacritty") {
    if (has_command(procs, name)) touch(join(home, ".config/alacritty/alacritty.toml"));
  } else if (name == "wezterm") {
    if (has_command(procs, name)) touch(join(home, ".config/wezterm/wezterm.lua"));
  } else if (name == "konsole") {
    if (has_command(procs, name)) konsole_profiles();
  } else if (name == "omp") {
    // The prompt is redrawn by each shell; nothing has to be running.
    omp_reload();
  }
}

Result<void> sequences(const Paths& paths, const Json& config, std::optional<ProcessList>& procs) {
  auto tpl = read_template(join(paths.colors, "terminal/sequences.txt"));
  if (!tpl) return std::unexpected(tpl.error());
  // A missing template switches this stage off without an error, before any palette is needed.
  if (!*tpl) return {};
  auto map = palette_map(paths);
  if (!map) return std::unexpected(map.error());

  // With term1 set to #1a2b3c, "#$term1 #" becomes "#1a2b3c": the match takes in the trailing "
  // #", and the value goes in without its own "#".
  std::string text = std::move(**tpl);
  // The trailing " #" ends a key, so term1 never matches inside term10.
  for (const auto& [key, value] : *map)
    if (is_hex_colour(value)) replace_all(text, "$" + key + " #", std::string_view(value).substr(1));
  // Runs after the palette keys and has no end mark, so it replaces every "$alpha" still left,
  // even at the start of a longer word.
  replace_all(text, "$alpha", "100");

  std::string rendered = join(paths.generated, "terminal/sequences.txt");
  auto before = app_theming::files::read(rendered);
  if (!before) return std::unexpected(before.error());
  auto wrote = app_theming::files::write(rendered, *before, text);
  if (!wrote) return std::unexpected(wrote.error());
  // An unchanged rendering sends nothing, so switching a terminal back on has no effect here until
  // the palette or template changes. The file is written before sending, so a terminal that missed
  // the colours is not retried by the next identical run.
  if (!*wrote) return {};

  // Nested shells share a terminal: zsh started inside bash on /dev/pts/3 yields one entry and one
  // write.
  std::set<std::string> ptys;
  for (const auto& p : listed(paths, procs)) {
    bool shell = false;
    for (auto s : kShells) shell = shell || p.command == s;
    if (!shell) continue;
    // A shell whose terminal is unknown is still sent the colours; only a known terminal that is
    // switched off is skipped.
    if (auto term = terminal_of(p.dir); term && !opted_in(config, *term)) continue;
    if (auto pty = pty_of(p.dir)) ptys.insert(std::move(*pty));
  }
  for (const auto& pty : ptys) send(pty, text);
  return {};
}

Result<void> run(const Paths& paths, const Json& config) {
  auto on = editor_targets::toggle(config, "enableTerminal", true);
  if (!on) return std::unexpected(on.error());
  if (!*on) return {};
  std::string scss = join(paths.generated, "material_colors.scss");
  // Without generated SCSS the whole target ends in success, even if terminal.json exists, and no
  // lock is taken.
  if (!is_file(scss)) return {};
  // Taken before the old contents are read and kept until return, so another holder of this lock
  // cannot change the files between the two comparisons.
  auto held = targets::lock(targets::Target::Terminals, paths);
  if (!held) return std::unexpected(held.error());

  // Pairs a tool with its colour file as it was before the writers ran. The pointer refers to the
  // constant table and stays valid.
  struct Row {
    const Terminal* terminal;
    std::string output;
    std::optional<std::string> before;
  };
  std::vector<Row> rows;
  for (const auto& t : kTerminals)
    if (opted_in(config, t.name) && app_theming::command_path(t.program))
      rows.push_back({&t, join(paths.home, t.output), std::nullopt});
  // All old contents must be read before the single writers call below; read later, they would
  // already be the new ones and no tool would be reloaded.
  for (auto& row : rows) {
    auto bytes = app_theming::files::read(row.output);
    if (!bytes) return std::unexpected(bytes.error());
    row.before = std::move(*bytes);
  }

  std::optional<ProcessList> procs;
  if (!rows.empty()) {
    std::string palette = join(paths.generated, "app-palette.json");
    // The app palette is preferred and the general one is the fallback. Having neither is an
    // error, but only when some tool is to be written.
    if (!is_file(palette)) palette = join(paths.generated, "palette.json");
    if (!is_file(palette)) return fail(ErrorKind::Other, "no terminal palette");
    auto scss_text = editor_targets::path_str(scss);
    if (!scss_text) return std::unexpected(scss_text.error());
    auto palette_text = editor_targets::path_str(palette);
    if (!palette_text) return std::unexpected(palette_text.error());
    // Passed on without an existence check, since the writers accept a missing terminal file.
    auto terminal_text = editor_targets::path_str(join(paths.generated, "terminal.json"));
    if (!terminal_text) return std::unexpected(terminal_text.error());
    std::vector<std::string> names;
    // The writers know a tool by its name, not its program: oh-my-posh goes in as "omp".
    for (const auto& row : rows) names.emplace_back(row.terminal->name);
    auto applied = terminals::apply_native(*scss_text, *palette_text, *terminal_text, names);
    if (!applied) return std::unexpected(applied.error());

    for (const auto& row : rows) {
      auto after = app_theming::files::read(row.output);
      if (!after) return std::unexpected(after.error());
      if (*after != row.before) reload(paths.home, row.terminal->name, listed(paths, procs));
    }
  }
  // Reached with no tools selected too, because open shells can take the colours without any
  // colour file.
  return sequences(paths, config, procs);
}

}  // namespace accel::terminal_target

namespace accel::terminals {

app_theming::Result<void> apply_native(const std::string& scss, const std::string& palette,
                                       const std::string& terminal_json, const std::vector<std::string>& names) {
  // The function is copied under the mutex and called after its release, so a slow writer does not
  // hold up set_apply_native, and a writer that calls it does not deadlock.
  terminal_target::detail::ApplyNative w;
  {
    std::lock_guard guard(terminal_target::writers_mutex);
    w = terminal_target::writers();
  }
  return w(scss, palette, terminal_json, names);
}

}  // namespace accel::terminals
