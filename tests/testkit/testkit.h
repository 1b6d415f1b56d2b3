// Shared test harness: a throw-away HOME with every XDG directory inside it,
// fake outside programs on PATH that record how they were called and answer
// as scripted, and a runner for the built programs.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

// Where the built programs are: $NEXIL_BUILD_DIR/bin (set by CTest).
fs::path bin_dir();
fs::path source_dir();
fs::path fixture(const std::string& name);  // tests/fixtures/<name>

std::string read_file(const fs::path& p);
// The lstat of a path that must exist (a test failure names it otherwise).
struct stat lstat_of(const fs::path& p);
void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644));
// The fields of a NUL-separated record (as the fakes write argv and env).
std::vector<std::string> split_nul(const std::string& s);
// The lines of `text`, without a last empty one after a final newline.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The words of `line` between single spaces (empty ones dropped).
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

struct Result {
  int status = -1;   // exit status, or -1 when killed by a signal
  int signal = 0;    // the signal that ended it, 0 otherwise
  bool timed_out = false;
  std::string out;
  std::string err;
  // The program's peak resident memory in KiB (the largest of it and the
  // children it waited for), as wait4 tells it.
  long peak_kb = 0;
};

struct RunOptions {
  std::string stdin_text;
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::chrono::milliseconds timeout{20000};
  std::optional<std::string> argv0;  // argument 0 when it differs from the path
  std::optional<fs::path> cwd;
  bool empty_argv = false;  // start the program with no argument 0 at all
  // Standard output opened from this file (e.g. /dev/full) instead of the
  // pipe that collects Result::out.
  std::optional<fs::path> stdout_file;
  // Standard output a pipe whose reader has gone before the program starts.
  bool stdout_reader_gone = false;
  // No standard output at all: descriptor 1 closed.
  bool stdout_closed = false;
  // When the tests run as root: the program runs as this user, with the
  // group of the same number and no others, so that permissions hold for
  // it (see cannot_run_as()).
  std::optional<unsigned> user;
};

// Why RunOptions::user cannot take effect for `uid` (the tests run as root
// but may not change user, as in some containers, or that user cannot
// reach the built programs below a private directory); nothing when it
// can, or when the tests do not run as root and permissions hold for them
// anyway. For a test that starts a built program as `uid`.
std::optional<std::string> cannot_run_as(unsigned uid);

// Why become(uid) cannot work here: the tests run as root without the
// right to change user. For a test whose child becomes `uid` itself and
// starts no built program.
std::optional<std::string> cannot_become(unsigned uid);

// Gives `p` (links not followed) to `uid` and its group of the same number
// when the tests run as root, for a program run as that user; a normal
// user's files are already the ones its program runs with.
void hand_over(const fs::path& p, unsigned uid);

// In a child process: becomes `uid` (that group, no others) when the tests
// run as root, stays the tests' own user otherwise. Whether it worked.
bool become(unsigned uid);

// Why a test, or a part of one, whose point needs root itself (another
// owner, another user's process, root's own road) cannot run here: the
// tests do not run as root. Nothing as root.
std::optional<std::string> needs_root(const std::string& what);

// Gives the calling process (a child of a test) a mount namespace of its
// own; a normal user gets it inside a user namespace where it keeps its
// uid and gid. Whether it worked.
bool own_mount_namespace();

// `word` as one word of a shell script, whatever it holds: a checkout may
// lie under a directory whose name has a space.
std::string sh_quote(const std::string& word);

// `mode` as the tests' umask leaves a file or directory made with it.
unsigned under_umask(unsigned mode);

// A password and a group database in `dir` for the programs under test
// (the test builds read them from NEXIL_TEST_ACCOUNTS instead of the
// system's): the tests' user with the effective group as its primary
// group, which it has to itself or, `shared`, shares with another user.
// Returns `dir`.
fs::path accounts(const fs::path& dir, bool shared);

// `top` and every directory below it (links not followed) made 0755, for a
// program run as another user, whatever the umask made them.
void open_tree(const fs::path& top);

// One recorded call of a fake program.
struct Call {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::string stdin_text;
  fs::path record;  // the call's record directory (niri validate leaves tree/ there)
};

// What a fake answers. Set as the default, or for the n-th call (1-based).
struct Answer {
  int exit_code = 0;
  std::string out;
  std::string err;
  int delay_ms = 0;
  bool hang = false;         // sleep until killed
  bool read_stdin = true;    // record standard input before answering
  // For the calls a fake answers by its own rules (niri's validate and
  // --version): answer with exit_code, out and err instead.
  bool scripted = false;
};

class Sandbox;

class FakeProgram {
 public:
  FakeProgram(Sandbox* box, std::string name);
  const std::string& name() const { return name_; }
  fs::path path() const;
  FakeProgram& answer(const Answer& a);              // every call
  FakeProgram& answer_call(int n, const Answer& a);  // the n-th call only
  std::vector<Call> calls() const;

 private:
  Sandbox* box_;
  std::string name_;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  fs::path root;     // the temporary directory itself
  fs::path home;     // $HOME
  fs::path config;   // $XDG_CONFIG_HOME
  fs::path data;     // $XDG_DATA_HOME
  fs::path state;    // $XDG_STATE_HOME
  fs::path cache;    // $XDG_CACHE_HOME
  fs::path runtime;  // $XDG_RUNTIME_DIR (mode 0700)
  fs::path bin;      // fake programs; first on PATH
  fs::path fakes;    // scripts and records of the fakes

  // The environment every run starts from: HOME, XDG_*, PATH (bin first,
  // then the system directories), LANG=C.UTF-8, TZ=UTC, NO_COLOR unset.
  std::map<std::string, std::string> env;

  // Makes (or returns) a fake program named `name` in bin.
  FakeProgram fake(const std::string& name);
  // Makes a fake at a chosen path (outside PATH, e.g. an interpreter).
  FakeProgram fake_at(const fs::path& path);

  // Runs a program; a relative name is looked up in bin_dir() first.
  Result run(const std::string& program, const std::vector<std::string>& args,
             const RunOptions& opts = {}) const;
};

// The built program (in bin_dir()) under another name, as a symbolic link
// at box.root / rel, made with its directories.
fs::path install_as(const Sandbox& box, const std::string& program, const std::string& rel);

// Sets (a null value unsets) environment variables of this process for
// one test, and restores them all when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const char* name, const char* value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs a process with an explicit environment; used by Sandbox::run.
Result run_process(const fs::path& path, const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const RunOptions& opts);

// Debian's unit checker (`systemd-analyze --user verify`) on one unit file
// as the manager would load it, drop-ins from `configHome` included: ""
// when it accepts the unit; otherwise its exit code and every line it
// printed (it only warns, exit 0, about keys it does not know, so any line
// is a fault), or that it is not installed.
std::string systemd_verify(const Sandbox& box, const fs::path& unit, const fs::path& configHome);

}  // namespace testkit
