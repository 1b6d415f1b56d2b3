// A stand-in for `systemctl --user` and the user manager behind it. A real
// manager cannot run where the tests run, so the manager's state lives in
// files under <XDG_RUNTIME_DIR>/systemd/stand-in/ and this program acts on
// them as the manager would:
//
//   lock                     flock(2) over every change
//   environment              the manager's environment, NAME=value texts
//                            each ended by a NUL
//   units/<unit>             the unit's properties, Key=value lines
//                            (ExecStopPost= may repeat)
//   units/<unit>.files       present when daemon-reload loaded the unit
//                            from the user unit directory: what its files
//                            looked like then, for NeedDaemonReload
//   units/<unit>.journal     what its main processes and stop hooks wrote
//   units/<unit>.invocations one line "<invocation id> <offset>" per start:
//                            where in the journal that invocation's output
//                            begins (it ends where the next one begins)
//   script/<verb>/           optional: delay_ms (answer late), hang (never
//                            answer), exit with out and err (fail, or
//                            answer as scripted, without acting)
//   script/cat@<unit>/       exit with out and err: cat's answer for that
//                            unit alone
//   script/daemon-reload/    also keep (units a reload leaves as they
//                            were) and drop (a file written meanwhile)
//   calls/<n>/{argv,env}     every call, NUL-separated, n from 1
//
// Like the real client it reaches the manager only through
// <XDG_RUNTIME_DIR>/systemd/private, which must accept a connection, and
// it refuses the system manager. start and restart run the unit's
// ExecStart= with the manager's environment under a small supervisor that
// records MainPID, a fresh InvocationID, ActiveState, SubState and Result,
// runs ExecStopPost= once the main process has gone, and records how it
// ended. daemon-reload loads the user unit directory of the calling
// client (<XDG_CONFIG_HOME, else HOME/.config>/systemd/user, then
// <XDG_RUNTIME_DIR>/systemd/user) the way the manager reads it; units a
// test wrote straight into units/ and that have no file there stay as
// they were written; nexil.service is also looked for in the packaged
// user-unit directories under NEXIL_TEST_SYSTEM_ROOT (/usr/local/lib,
// /usr/lib, /lib), after the user's own. enable and disable make and remove the .wants links
// of the unit's [Install] WantedBy= in the directory of its file, and
// reload; with --now they also start or stop it. is-active and is-enabled
// answer from ActiveState and UnitFileState. A unit a test seeded
// straight into units/ without a file there (a package's unit) can be
// enabled too; without an ExecStart= it starts as a socket or a oneshot
// would, active with no main process. list-units lists the loaded units,
// with --failed those whose ActiveState is failed.
//
// A test may have the environment change between two reads:
//   script/show-environment/next        what the environment becomes
//   script/show-environment/next-after  after this many more reads
//
// The system manager answers only once a test has made
// <stand-in>/system/ (its own units/ inside): show, is-active and
// enable, the last only as root or through the testkit's stand-in sudo
// (which marks its child with TESTKIT_ELEVATED=1); its calls go into the
// same calls/ log, without --user.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/testkit/fd_io.h"

extern char** environ;

namespace {

using testkit::fd::read_file;
using testkit::fd::write_all;

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string stateDir;

void say(int fd, const std::string& text) { write_all(fd, text); }

[[noreturn]] void fail(int code, const std::string& text) {
  say(2, text + "\n");
  _exit(code);
}

bool readText(const std::string& path, std::string& out) { return read_file(path, out); }

void writeAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(1, "stand-in manager: cannot write " + path);
  write_all(fd, data);
  close(fd);
  rename(tmp.c_str(), path.c_str());
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// An exclusive hold on the state, released when it goes. Opened fresh by
// every process, so a forked supervisor never shares its parent's hold.
class Lock {
 public:
  Lock() {
    fd_ = open((stateDir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~Lock() {
    if (fd_ >= 0) close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_ = -1;
};

// ---- the manager's environment ----

// NAME=VALUE entries, each ended by a NUL: the manager's environment, or
// a process's /proc/<pid>/environ.
Pairs envPairs(const std::string& data) {
  Pairs env;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    std::string entry = data.substr(start, end - start);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    start = end + 1;
  }
  std::sort(env.begin(), env.end());
  return env;
}

Pairs readEnvironment() {
  std::string data;
  readText(stateDir + "/environment", data);
  return envPairs(data);
}

void writeEnvironment(const Pairs& env) {
  std::string data;
  for (const auto& [k, v] : env) data += k + "=" + v + '\0';
  writeAtomically(stateDir + "/environment", data);
}

void setPair(Pairs& pairs, const std::string& key, const std::string& value) {
  for (auto& [k, v] : pairs) {
    if (k == key) {
      v = value;
      return;
    }
  }
  pairs.emplace_back(key, value);
}

const std::string* findPair(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

bool validName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_')) return false;
  return true;
}

// How systemd's shell_maybe_quote() in its POSIX form writes a value: as
// it is unless it holds white space, a control character, invalid UTF-8 or
// a character special to the shell; then as $'…' with backslash escapes.
int utf8Length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return -1;
  if (i + static_cast<size_t>(len) > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return len;
}

bool isControl(char c) { return (c >= 0 && c < ' ') || c == 127; }

std::string cescape(char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '\\': return "\\\\";
    case '\'': return "\\'";
    case '"': return "\\\"";
    default: break;
  }
  static const char hex[] = "0123456789abcdef";
  unsigned char u = static_cast<unsigned char>(c);
  return std::string("\\x") + hex[u >> 4] + hex[u & 15];
}

std::string shellQuote(const std::string& s) {
  static const std::string needQuotes = std::string(" \t\n\r") + "\"\\`$" + "*?[" + "'()<>|&;!";
  size_t i = 0;
  while (i < s.size()) {
    int l = utf8Length(s, i);
    if (l <= 0 || isControl(s[i]) || needQuotes.find(s[i]) != std::string::npos) break;
    i += static_cast<size_t>(l);
  }
  if (i == s.size()) return s;
  std::string out = "$'" + s.substr(0, i);
  while (i < s.size()) {
    int l = utf8Length(s, i);
    if (isControl(s[i]) || l < 0) {
      out += cescape(s[i++]);
    } else if (l == 1) {
      if (s[i] == '\\' || s[i] == '\'') out += '\\';
      out += s[i++];
    } else {
      out += s.substr(i, static_cast<size_t>(l));
      i += static_cast<size_t>(l);
    }
  }
  return out + "'";
}

// ---- units ----

std::string unitPath(const std::string& unit) { return stateDir + "/units/" + unit; }

bool unitKnown(const std::string& unit) {
  struct stat st {};
  return stat(unitPath(unit).c_str(), &st) == 0;
}

Pairs readUnit(const std::string& unit) {
  Pairs props;
  std::string data;
  if (!readText(unitPath(unit), data)) return props;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    if (nl == std::string::npos) nl = data.size();
    std::string line = data.substr(start, nl - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      // A list of commands, one line each, as the manager runs them.
      if (line.substr(0, eq) == "ExecStopPost") props.emplace_back(line.substr(0, eq), line.substr(eq + 1));
      else setPair(props, line.substr(0, eq), line.substr(eq + 1));
    }
    start = nl + 1;
  }
  return props;
}

void writeUnit(const std::string& unit, const Pairs& props) {
  std::string data;
  for (const auto& [k, v] : props) data += k + "=" + v + "\n";
  writeAtomically(unitPath(unit), data);
}

// What the manager reports for a property the unit does not set.
Pairs withDefaults(const std::string& unit, Pairs props) {
  const Pairs defaults = {
      {"Id", unit},
      {"LoadState", unitKnown(unit) ? "loaded" : "not-found"},
      {"ActiveState", "inactive"},
      {"SubState", "dead"},
      {"Result", "success"},
      {"MainPID", "0"},
      {"ExecMainPID", "0"},
      {"ExecMainStatus", "0"},
      {"KillMode", "control-group"},
      {"InvocationID", ""},
      {"Description", unit},
      {"FragmentPath", ""},
      {"DropInPaths", ""},
      {"UnitFileState", ""},
      {"Wants", ""},
      {"WantedBy", ""},
  };
  for (const auto& [k, v] : defaults)
    if (!findPair(props, k)) props.emplace_back(k, v);
  return props;
}

std::string prop(const Pairs& props, const std::string& key) {
  const std::string* v = findPair(props, key);
  return v ? *v : std::string();
}

std::string unitName(std::string name) {
  static const char* suffixes[] = {".service", ".target", ".socket", ".timer", ".scope", ".slice", ".path", ".mount"};
  for (const char* s : suffixes)
    if (name.size() > strlen(s) && name.ends_with(s)) return name;
  return name + ".service";
}

bool alive(long pid) {
  if (pid <= 0) return false;
  std::string stat;
  if (!readText("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Whether the unit's main process still runs. The processes of each
// invocation carry its INVOCATION_ID, as under systemd; once the main
// process has ended its pid may be any other process's, so the mark is
// what tells. A MainPID a test wrote (no invocation) is taken as it is.
bool mainRuns(long pid, const std::string& id) {
  if (!alive(pid)) return false;
  if (id.empty()) return true;
  std::string env;
  return readText("/proc/" + std::to_string(pid) + "/environ", env) && prop(envPairs(env), "INVOCATION_ID") == id;
}

bool mainRuns(const Pairs& props) {
  return mainRuns(std::atol(prop(props, "MainPID").c_str()), prop(props, "InvocationID"));
}

std::string invocationID() {
  unsigned char raw[16] = {};
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) raw[0] ^= 1;
    close(fd);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// ExecStart= as words: blanks separate, quotes group, a backslash takes
// the next character; a leading "-", "@", ":", "+" or "!" is a flag.
std::vector<std::string> commandWords(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool have = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < line.size()) cur += line[++i];
      else cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      have = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) words.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) words.push_back(cur);
  if (!words.empty()) {
    std::string& first = words[0];
    size_t k = first.find_first_not_of("-@:+!");
    first = k == std::string::npos ? std::string() : first.substr(k);
  }
  return words;
}

std::string searchPath(const std::string& name, const Pairs& env) {
  if (name.find('/') != std::string::npos) return name;
  const std::string* path = findPair(env, "PATH");
  std::string dirs = path ? *path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string cand = dir + "/" + name;
      if (access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return name;
}

// ---- the user unit directory ----

// Where the calling client's units are, in the manager's order: the
// configuration directory first, the runtime one (where --runtime masks
// go) after it.
struct UnitDir {
  std::string path;
  std::string suffix;  // of UnitFileState: "" or "-runtime"
};

std::vector<UnitDir> unitDirs() {
  std::vector<UnitDir> dirs;
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (config && *config) dirs.push_back({std::string(config) + "/systemd/user", ""});
  else if (home && *home) dirs.push_back({std::string(home) + "/.config/systemd/user", ""});
  if (const char* rt = getenv("XDG_RUNTIME_DIR"); rt && *rt) dirs.push_back({std::string(rt) + "/systemd/user", "-runtime"});
  return dirs;
}

std::string resolved(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out = r;
  free(r);
  return out;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool loadableName(const std::string& n) {
  return (n.ends_with(".service") || n.ends_with(".target")) && n.find('/') == std::string::npos;
}

// Where a unit's files are now: its fragment (the first directory that
// has the name), and its drop-ins, <name>.d/*.conf of every directory, by
// file name, the first directory winning a name.
struct Source {
  std::string path;
  std::string suffix;
  std::string dir;
  bool masked = false;
  std::vector<std::string> dropins;
};

// Where a distribution's package puts the shell's unit, under the test
// root the program under test reads the system through; only for
// nexil.service, so that removing a user's copy reveals the package's.
// Without a test root there are none: the machine's own are not the
// sandbox's.
std::vector<UnitDir> packagedDirs(const std::string& unit) {
  std::vector<UnitDir> dirs;
  const char* root = getenv("NEXIL_TEST_SYSTEM_ROOT");
  if (unit != "nexil.service" || !root || !*root) return dirs;
  for (const char* d : {"/usr/local/lib/systemd/user", "/usr/lib/systemd/user", "/lib/systemd/user"})
    dirs.push_back({std::string(root) + d, ""});
  return dirs;
}

std::optional<Source> locate(const std::string& unit) {
  auto dirs = unitDirs();
  for (auto& d : packagedDirs(unit)) dirs.push_back(std::move(d));
  std::optional<Source> src;
  for (const auto& d : dirs) {
    std::string path = d.path + "/" + unit;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string target = resolved(path);
    // A dangling link or a directory of that name is no unit file.
    if (target.empty() || isDir(target)) continue;
    src = Source{path, d.suffix, d.path, target == "/dev/null", {}};
    break;
  }
  if (!src || src->masked) return src;
  std::map<std::string, std::string> byName;
  for (const auto& d : dirs) {
    std::string dropDir = d.path + "/" + unit + ".d";
    for (const auto& n : listDir(dropDir)) {
      if (n.ends_with(".conf") && !byName.contains(n)) byName[n] = dropDir + "/" + n;
    }
  }
  for (const auto& [n, path] : byName) {
    // A drop-in masked by a link to /dev/null is left out, as the manager does.
    if (resolved(path) != "/dev/null") src->dropins.push_back(path);
  }
  return src;
}

std::string stampOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "-";
  std::string out;
  if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    out = "-> " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) + " ";
    if (stat(path.c_str(), &st) != 0) return out + "dangling";
  }
  return out + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

// What the unit's files look like now; empty when it has none.
std::string filesStamp(const std::optional<Source>& src) {
  if (!src) return {};
  std::string out = src->path + " " + stampOf(src->path) + "\n";
  for (const auto& d : src->dropins) out += d + " " + stampOf(d) + "\n";
  return out;
}

std::string filesPath(const std::string& unit) { return unitPath(unit) + ".files"; }

bool loadedFromDir(const std::string& unit) {
  struct stat st {};
  return stat(filesPath(unit).c_str(), &st) == 0;
}

bool needReload(const std::string& unit) {
  std::string recorded;
  readText(filesPath(unit), recorded);
  return filesStamp(locate(unit)) != recorded;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t a = s.find_first_not_of(" \t", i);
    if (a == std::string::npos) break;
    size_t b = s.find_first_of(" \t", a);
    if (b == std::string::npos) b = s.size();
    out.push_back(s.substr(a, b - a));
    i = b;
  }
  return out;
}

// The settings of a unit file and its drop-ins that the stand-in acts on.
struct Settings {
  Pairs single;  // the last assignment wins
  std::vector<std::string> execStart, execStopPost, wants;
  bool install = false;
  std::vector<std::string> wantedBy;  // of [Install]
};

// Seconds of a time span such as "5", "5s", "500ms", "2min" or "infinity".
std::string seconds(const std::string& v) {
  if (v == "infinity") return "31536000";
  size_t k = 0;
  while (k < v.size() && std::isdigit(static_cast<unsigned char>(v[k]))) ++k;
  long n = std::atol(v.substr(0, k).c_str());
  std::string unit = trim(v.substr(k));
  if (unit == "ms") n = (n + 999) / 1000;
  else if (unit == "min" || unit == "m") n *= 60;
  else if (unit == "h") n *= 3600;
  return std::to_string(n);
}

void parseUnitText(const std::string& text, Settings& s) {
  std::string section;
  std::string joined;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    // A line that ends in a backslash goes on in the next one.
    if (!line.empty() && line.back() == '\\') {
      joined += line.substr(0, line.size() - 1) + " ";
      if (start <= text.size()) continue;
      line.clear();
    }
    line = trim(joined + line);
    joined.clear();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (section == "Unit") {
      if (key == "Wants") {
        if (value.empty()) s.wants.clear();
        for (auto& w : splitWords(value)) s.wants.push_back(w);
      } else if (key == "Description") {
        setPair(s.single, key, value);
      }
    } else if (section == "Service") {
      if (key == "ExecStart" || key == "ExecStopPost") {
        auto& list = key == "ExecStart" ? s.execStart : s.execStopPost;
        // An empty assignment clears what came before.
        if (value.empty()) list.clear();
        else list.push_back(value);
      } else if (key == "KillMode" || key == "Type") {
        setPair(s.single, key, value);
      } else if (key == "TimeoutStopSec" || key == "TimeoutSec") {
        setPair(s.single, "TimeoutStopSec", seconds(value));
      }
    } else if (section == "Install") {
      s.install = true;
      if (key == "WantedBy") {
        if (value.empty()) s.wantedBy.clear();
        for (auto& w : splitWords(value)) s.wantedBy.push_back(w);
      }
    }
  }
}

std::string joinWords(const std::set<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The names in <other>.wants/ and the units whose .wants holds this one.
void wiring(const std::string& unit, std::set<std::string>& wants, std::set<std::string>& wantedBy) {
  for (const auto& d : unitDirs()) {
    for (const auto& n : listDir(d.path + "/" + unit + ".wants")) wants.insert(n);
    for (const auto& n : listDir(d.path)) {
      if (!n.ends_with(".wants") || !isDir(d.path + "/" + n)) continue;
      struct stat st {};
      if (lstat((d.path + "/" + n + "/" + unit).c_str(), &st) == 0) wantedBy.insert(n.substr(0, n.size() - 6));
    }
  }
}

// What the manager keeps of a unit across a reload: its running state.
Pairs runtimeState(const Pairs& props) {
  static const char* keep[] = {"ActiveState", "SubState", "Result",  "MainPID",
                               "ExecMainPID", "ExecMainStatus", "InvocationID", "ControlPID"};
  Pairs out;
  for (const char* k : keep)
    if (const std::string* v = findPair(props, k)) out.emplace_back(k, *v);
  return out;
}

// The unit's properties as loaded from its files now; called with the state locked.
void loadUnit(const std::string& unit) {
  Pairs old = readUnit(unit);
  std::optional<Source> src = locate(unit);
  if (!src && !loadedFromDir(unit)) return;  // seeded by the test: as it is
  Pairs props = {{"Id", unit}};
  std::set<std::string> wants, wantedBy;
  if (!src) {
    props.insert(props.end(), {{"LoadState", "not-found"}, {"FragmentPath", ""}, {"UnitFileState", ""}});
  } else if (src->masked) {
    props.insert(props.end(), {{"LoadState", "masked"}, {"FragmentPath", ""}, {"UnitFileState", "masked" + src->suffix}});
  } else {
    Settings s;
    std::string text;
    readText(src->path, text);
    parseUnitText(text, s);
    std::string dropins;
    for (const auto& d : src->dropins) {
      readText(d, text);
      parseUnitText(text, s);
      dropins += (dropins.empty() ? "" : " ") + d;
    }
    wiring(unit, wants, wantedBy);
    for (auto& w : s.wants) wants.insert(w);
    bool oneshot = prop(s.single, "Type") == "oneshot";
    std::string state;
    struct stat st {};
    std::string target = resolved(src->path);
    if (lstat(src->path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        target.substr(0, target.rfind('/')) != resolved(src->dir)) {
      state = "linked";
    } else if (s.install) {
      state = "disabled";
      for (const auto& by : s.wantedBy) {
        struct stat w {};
        if (lstat((src->dir + "/" + by + ".wants/" + unit).c_str(), &w) == 0) state = "enabled";
      }
    } else {
      state = "static";
    }
    props.insert(props.end(), {{"LoadState", s.execStart.size() > 1 && !oneshot ? "bad-setting" : "loaded"},
                               {"FragmentPath", src->path},
                               {"DropInPaths", dropins},
                               {"UnitFileState", state + (state == "static" ? "" : src->suffix)}});
    for (const auto& kv : s.single) props.push_back(kv);
    if (!s.execStart.empty()) props.emplace_back("ExecStart", s.execStart.front());
    for (const auto& c : s.execStopPost) props.emplace_back("ExecStopPost", c);
  }
  props.emplace_back("Wants", joinWords(wants));
  props.emplace_back("WantedBy", joinWords(wantedBy));
  for (const auto& kv : runtimeState(old)) props.push_back(kv);
  writeUnit(unit, props);
  writeAtomically(filesPath(unit), filesStamp(src));
}

// The units the state holds, by name.
std::vector<std::string> unitRecords() {
  std::vector<std::string> units;
  for (const auto& n : listDir(stateDir + "/units")) {
    if (!n.ends_with(".journal") && !n.ends_with(".files") && !n.ends_with(".invocations") &&
        n.find(".tmp.") == std::string::npos)
      units.push_back(n);
  }
  return units;
}

void reloadUnits() {
  std::set<std::string> names;
  for (const auto& d : unitDirs())
    for (const auto& n : listDir(d.path))
      if (loadableName(n)) names.insert(n);
  for (const auto& d : packagedDirs("nexil.service")) {
    struct stat st {};
    if (lstat((d.path + "/nexil.service").c_str(), &st) == 0) names.insert("nexil.service");
  }
  for (const auto& n : unitRecords())
    if (loadedFromDir(n)) names.insert(n);
  for (const auto& n : names) loadUnit(n);
}

// The record of how a main process ended, in the manager's words.
void recordEnd(Pairs& props, int status, bool stopping) {
  std::string state = "inactive", sub = "dead", result = "success";
  if (WIFEXITED(status)) {
    setPair(props, "ExecMainStatus", std::to_string(WEXITSTATUS(status)));
    if (WEXITSTATUS(status) != 0 && !stopping) state = "failed", sub = "failed", result = "exit-code";
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    setPair(props, "ExecMainStatus", std::to_string(sig));
    bool clean = sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGPIPE;
    if (!clean && !stopping) {
      state = "failed", sub = "failed";
      result = (sig == SIGSEGV || sig == SIGABRT || sig == SIGQUIT) ? "core-dump" : "signal";
    }
  }
  setPair(props, "ActiveState", state);
  setPair(props, "SubState", sub);
  setPair(props, "Result", result);
  setPair(props, "MainPID", "0");
}

int devNull(int flags) { return open("/dev/null", flags | O_CLOEXEC); }

// A word of an Exec line with its specifiers resolved, as the manager
// does after splitting the line.
std::string expandSpecifiers(const std::string& word, const std::string& unit, const Pairs& env) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%' || i + 1 == word.size()) {
      out += word[i];
      continue;
    }
    char c = word[++i];
    const std::string* home = findPair(env, "HOME");
    passwd* pw = getpwuid(getuid());
    switch (c) {
      case '%': out += '%'; break;
      case 'h': out += home ? *home : (pw ? pw->pw_dir : "/"); break;
      case 'u': out += pw ? pw->pw_name : std::to_string(getuid()); break;
      case 'U': out += std::to_string(getuid()); break;
      case 't': out += stateDir.substr(0, stateDir.size() - std::string("/systemd/stand-in").size()); break;
      case 'n': out += unit; break;
      case 'N': out += unit.substr(0, unit.rfind('.')); break;
      default: out += '%', out += c; break;
    }
  }
  return out;
}

struct Command {
  std::vector<std::string> words;
  bool ignoreFailure = false;  // the "-" prefix
};

Command command(const std::string& line, const std::string& unit, const Pairs& env) {
  Command c;
  size_t k = line.find_first_not_of(" \t");
  while (k != std::string::npos && k < line.size() && std::string("-@:+!").find(line[k]) != std::string::npos) {
    if (line[k] == '-') c.ignoreFailure = true;
    ++k;
  }
  c.words = commandWords(line);
  for (auto& w : c.words) w = expandSpecifiers(w, unit, env);
  if (!c.words.empty()) c.words[0] = searchPath(c.words[0], env);
  return c;
}

// The child's side of a unit's process: its own process group, output to
// the unit's journal, the home directory, the manager's environment.
[[noreturn]] void execUnitProcess(const std::string& unit, std::vector<std::string> words, const Pairs& env) {
  setpgid(0, 0);
  int out = open((unitPath(unit) + ".journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) dup2(out, 1), dup2(out, 2);
  int null = devNull(O_RDONLY);
  if (null >= 0) dup2(null, 0);
  const std::string* home = findPair(env, "HOME");
  if (chdir(home ? home->c_str() : "/") != 0 && chdir("/") != 0) _exit(200);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execve(words[0].c_str(), argv.data(), envp.data());
  _exit(203);
}

// Runs the ExecStopPost= commands in order, each waited for and killed
// with its group after `timeout` seconds; the first failure that is not
// ignored ends the list. Called with the state unlocked: a hook may well
// ask the manager something.
bool runStopPost(const std::string& unit, const std::vector<std::string>& lines, const Pairs& env, long timeout) {
  for (const auto& line : lines) {
    Command c = command(line, unit, env);
    if (c.words.empty() || c.words[0].empty()) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) execUnitProcess(unit, c.words, env);
    int status = 0;
    bool done = false;
    for (long waited = 0; !done; waited += 20) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) done = true;
      else if (waited >= timeout * 1000) kill(-pid, SIGKILL), kill(pid, SIGKILL);
      if (!done) sleepMs(20);
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && !c.ignoreFailure) return false;
  }
  return true;
}

std::vector<std::string> stopPostOf(const Pairs& props) {
  std::vector<std::string> lines;
  for (const auto& [k, v] : props)
    if (k == "ExecStopPost" && !v.empty()) lines.push_back(v);
  return lines;
}

long stopTimeout(const Pairs& props) {
  std::string t = prop(props, "TimeoutStopSec");
  return t.empty() ? 90 : std::atol(t.c_str());
}

// Starts the unit's main process under a supervisor of its own session
// that outlives this client; called with the state locked.
int spawn(const std::string& unit, Pairs& props) {
  Pairs env = readEnvironment();
  std::string id = invocationID();
  setPair(env, "INVOCATION_ID", id);
  if (prop(props, "ExecStart").empty() && !loadedFromDir(unit)) {
    setPair(props, "InvocationID", id);
    setPair(props, "ActiveState", "active");
    setPair(props, "SubState", unit.ends_with(".socket") ? "listening" : "exited");
    setPair(props, "Result", "success");
    writeUnit(unit, props);
    return 0;
  }
  Command main = command(prop(props, "ExecStart"), unit, env);
  if (main.words.empty() || main.words[0].empty()) {
    say(2, "Failed to start " + unit + ": Unit " + unit + " has a bad unit file setting.\n");
    return 1;
  }
  // What the journal holds now belongs to earlier invocations.
  {
    struct stat st {};
    long long offset = stat((unitPath(unit) + ".journal").c_str(), &st) == 0 ? st.st_size : 0;
    int fd = open((unitPath(unit) + ".invocations").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_all(fd, id + " " + std::to_string(offset) + "\n");
      close(fd);
    }
  }

  int sync[2];
  if (pipe2(sync, O_CLOEXEC) != 0) return 1;
  pid_t supervisor = fork();
  if (supervisor < 0) return 1;
  if (supervisor == 0) {
    setsid();
    // The client's hold on the state is shared with a forked copy of its
    // descriptor; keeping it would hold the state locked for good.
    unsigned w = static_cast<unsigned>(sync[1]);
    if (w > 3) close_range(3, w - 1, 0);
    close_range(w + 1, ~0U, 0);
    int null = devNull(O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    // The pid is told once the process runs the unit's program: from
    // then on it carries the invocation's mark (mainRuns).
    int exec[2];
    if (pipe2(exec, O_CLOEXEC) != 0) _exit(1);
    pid_t pid = fork();
    if (pid == 0) {
      close(exec[0]);
      execUnitProcess(unit, main.words, env);
    }
    close(exec[1]);
    char c;
    while (read(exec[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(exec[0]);
    write_all(sync[1], std::to_string(pid));
    close(sync[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The unit is ours as long as it still has this invocation.
    std::vector<std::string> post;
    long timeout = 90;
    bool stopping = false;
    {
      Lock lock;
      Pairs now = readUnit(unit);
      if (prop(now, "InvocationID") != id) _exit(0);
      stopping = prop(now, "ActiveState") == "deactivating";
      post = stopPostOf(now);
      timeout = stopTimeout(now);
      if (!post.empty()) {
        setPair(now, "ActiveState", "deactivating");
        setPair(now, "SubState", "stop-post");
        setPair(now, "MainPID", "0");
        writeUnit(unit, now);
      }
    }
    bool postOk = runStopPost(unit, post, env, timeout);
    Lock lock;
    Pairs now = readUnit(unit);
    if (prop(now, "InvocationID") == id) {
      recordEnd(now, status, stopping);
      if (!postOk && prop(now, "Result") == "success") {
        setPair(now, "ActiveState", "failed");
        setPair(now, "SubState", "failed");
        setPair(now, "Result", "exit-code");
      }
      writeUnit(unit, now);
    }
    _exit(0);
  }
  close(sync[1]);
  std::string pid;
  char buf[32];
  for (;;) {
    ssize_t n = read(sync[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pid.append(buf, static_cast<size_t>(n));
  }
  close(sync[0]);
  if (pid.empty()) return 1;
  setPair(props, "MainPID", pid);
  setPair(props, "ExecMainPID", pid);
  setPair(props, "InvocationID", id);
  setPair(props, "ActiveState", "active");
  setPair(props, "SubState", "running");
  setPair(props, "Result", "success");
  writeUnit(unit, props);
  return 0;
}

// ---- verbs ----

struct Options {
  bool user = false;
  bool system = false;
  bool noBlock = false;
  bool value = false;
  bool quiet = false;
  bool runtime = false;
  bool now = false;
  bool failed = false;
  std::vector<std::string> properties;
  std::vector<std::string> args;  // the verb first
};

// A scripted change of the environment, once its reads have passed.
void environmentMoves() {
  const std::string dir = stateDir + "/script/show-environment";
  std::string next, after;
  if (!readText(dir + "/next", next)) return;
  Lock lock;
  readText(dir + "/next-after", after);
  long left = std::atol(after.c_str());
  if (left > 0) {
    writeAtomically(dir + "/next-after", std::to_string(left - 1));
    return;
  }
  writeAtomically(stateDir + "/environment", next);
  unlink((dir + "/next").c_str());
}

int showEnvironment(const Options&) {
  environmentMoves();
  std::string out;
  for (const auto& [k, v] : readEnvironment()) out += k + "=" + shellQuote(v) + "\n";
  say(1, out);
  return 0;
}

int setEnvironment(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  Lock lock;
  Pairs env = readEnvironment();
  for (size_t i = 1; i < o.args.size(); ++i) {
    const std::string& a = o.args[i];
    size_t eq = a.find('=');
    if (eq == std::string::npos || !validName(a.substr(0, eq))) fail(1, "Failed to set environment: Invalid argument");
    setPair(env, a.substr(0, eq), a.substr(eq + 1));
  }
  writeEnvironment(env);
  return 0;
}

int unsetEnvironment(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  Lock lock;
  Pairs env = readEnvironment();
  for (size_t i = 1; i < o.args.size(); ++i) {
    const std::string& a = o.args[i];
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    std::erase_if(env, [&](const auto& kv) {
      return kv.first == name && (eq == std::string::npos || kv.second == a.substr(eq + 1));
    });
  }
  writeEnvironment(env);
  return 0;
}

int importEnvironment(const Options& o) {
  Lock lock;
  Pairs env = readEnvironment();
  if (o.args.size() < 2) {
    say(2, "Calling import-environment without a list of variable names is deprecated.\n");
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      if (eq != std::string::npos) setPair(env, entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  for (size_t i = 1; i < o.args.size(); ++i) {
    const char* v = getenv(o.args[i].c_str());
    if (!v) {
      say(2, "Environment variable $" + o.args[i] + " not set, ignoring.\n");
      continue;
    }
    setPair(env, o.args[i], v);
  }
  writeEnvironment(env);
  return 0;
}

int show(const Options& o) {
  Pairs managerProps;
  if (o.args.size() < 2) {
    std::string envText;
    for (const auto& [k, v] : readEnvironment()) envText += (envText.empty() ? "" : " ") + k + "=" + v;
    managerProps = {{"Environment", envText}};
  }
  std::string out;
  auto print = [&](const Pairs& props) {
    for (const auto& [k, v] : props) {
      if (!o.properties.empty() && std::find(o.properties.begin(), o.properties.end(), k) == o.properties.end())
        continue;
      out += o.value ? v + "\n" : k + "=" + v + "\n";
    }
  };
  if (o.args.size() < 2) print(managerProps);
  for (size_t i = 1; i < o.args.size(); ++i) {
    if (i > 1) out += "\n";
    std::string unit = unitName(o.args[i]);
    Pairs props = withDefaults(unit, readUnit(unit));
    setPair(props, "NeedDaemonReload", needReload(unit) ? "yes" : "no");
    print(props);
  }
  say(1, out);
  return 0;
}

// The unit, loaded, or the client's complaint and exit status.
int checkLoaded(const std::string& verb, const std::string& unit, const Pairs& props) {
  std::string load = prop(props, "LoadState");
  if (load == "not-found") {
    say(2, "Failed to " + verb + " " + unit + ": Unit " + unit + (verb == "stop" ? " not loaded.\n" : " not found.\n"));
    return 5;
  }
  if (load == "masked") {
    say(2, "Failed to " + verb + " " + unit + ": Unit " + unit + " is masked.\n");
    return 1;
  }
  return 0;
}

void signalMain(const Pairs& props, int sig) {
  long pid = std::atol(prop(props, "MainPID").c_str());
  if (pid <= 0) return;
  if (prop(props, "KillMode") == "process") kill(static_cast<pid_t>(pid), sig);
  else kill(static_cast<pid_t>(-pid), sig);
}

// Stops the unit: SIGTERM to its main process, SIGKILL after
// TimeoutStopSec (seconds, default 90), then waits for its supervisor to
// run ExecStopPost= and record the end. A unit the manager believes
// active without a process only has its hooks run.
void stopUnit(const std::string& unit) {
  long pid;
  long timeout;
  std::string id;
  std::vector<std::string> post;
  Pairs env;
  bool unsupervised = false;
  {
    Lock lock;
    Pairs props = withDefaults(unit, readUnit(unit));
    pid = std::atol(prop(props, "MainPID").c_str());
    timeout = stopTimeout(props);
    id = prop(props, "InvocationID");
    post = stopPostOf(props);
    env = readEnvironment();
    setPair(env, "INVOCATION_ID", id);
    const bool runs = mainRuns(pid, id);
    if (!runs && prop(props, "ActiveState") != "active") return;
    // A process the stand-in did not start (a test wrote its MainPID), or
    // an active unit without one, has no supervisor: this client plays
    // its part.
    unsupervised = id.empty() || !runs;
    setPair(props, "ActiveState", "deactivating");
    setPair(props, "SubState", "stop-sigterm");
    writeUnit(unit, props);
    if (runs) signalMain(props, SIGTERM);
  }
  for (long waited = 0; mainRuns(pid, id); waited += 20) {
    if (waited == timeout * 1000) {
      Lock lock;
      signalMain(withDefaults(unit, readUnit(unit)), SIGKILL);
    }
    sleepMs(20);
  }
  if (unsupervised) {
    runStopPost(unit, post, env, timeout);
    Lock lock;
    Pairs props = readUnit(unit);
    setPair(props, "ActiveState", "inactive");
    setPair(props, "SubState", "dead");
    setPair(props, "MainPID", "0");
    writeUnit(unit, props);
    return;
  }
  // The supervisor runs the stop hooks (each bounded by the same limit)
  // and records the end once it has reaped the process.
  for (long waited = 0; waited < (timeout + 5) * 1000 * 2; waited += 20) {
    {
      Lock lock;
      Pairs now = readUnit(unit);
      if (prop(now, "InvocationID") != id || prop(now, "ActiveState") != "deactivating") return;
    }
    sleepMs(20);
  }
}

int startUnit(const std::string& verb, const std::string& unit) {
  Lock lock;
  Pairs props = withDefaults(unit, readUnit(unit));
  if (int rc = checkLoaded(verb, unit, props)) return rc;
  if (prop(props, "ActiveState") == "active" && mainRuns(props)) return 0;
  return spawn(unit, props);
}

int jobs(const Options& o) {
  const std::string& verb = o.args[0];
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  std::vector<std::string> units;
  for (size_t i = 1; i < o.args.size(); ++i) units.push_back(unitName(o.args[i]));
  for (const auto& unit : units) {
    Pairs props = withDefaults(unit, readUnit(unit));
    // A unit whose file went away can still be stopped while it runs.
    if (verb == "stop" && mainRuns(props)) continue;
    if (int rc = checkLoaded(verb, unit, props)) return rc;
  }
  auto act = [&]() {
    int rc = 0;
    for (const auto& unit : units) {
      Pairs props = withDefaults(unit, readUnit(unit));
      bool running = prop(props, "ActiveState") == "active";
      if (verb == "stop") {
        stopUnit(unit);
      } else if (verb == "start") {
        rc = std::max(rc, startUnit(verb, unit));
      } else if (verb == "restart" || (verb == "try-restart" && running)) {
        stopUnit(unit);
        rc = std::max(rc, startUnit("restart", unit));
      }
    }
    return rc;
  };
  if (!o.noBlock) return act();
  // Queued: the job runs on after the client has returned.
  pid_t worker = fork();
  if (worker == 0) {
    setsid();
    close_range(3, ~0U, 0);
    int null = devNull(O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    _exit(act());
  }
  return worker < 0 ? 1 : 0;
}

int isActive(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  bool any = false;
  std::string out;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string unit = unitName(o.args[i]);
    std::string state = prop(withDefaults(unit, readUnit(unit)), "ActiveState");
    any = any || state == "active";
    out += state + "\n";
  }
  if (!o.quiet) say(1, out);
  return any ? 0 : 3;
}

// The unit file state of each unit; exit 0 when one is enabled in a way
// that starts it (or static), 1 otherwise.
int isEnabled(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  bool any = false;
  std::string out;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string unit = unitName(o.args[i]);
    std::string state = prop(withDefaults(unit, readUnit(unit)), "UnitFileState");
    if (state.empty()) {
      say(2, "Failed to get unit file state for " + unit + ": No such file or directory\n");
      return 1;
    }
    for (const char* on : {"enabled", "enabled-runtime", "static", "indirect", "generated", "alias", "transient"})
      any = any || state == on;
    out += state + "\n";
  }
  if (!o.quiet) say(1, out);
  return any ? 0 : 1;
}

int resetFailed(const Options& o) {
  Lock lock;
  std::vector<std::string> units;
  for (size_t i = 1; i < o.args.size(); ++i) units.push_back(unitName(o.args[i]));
  if (units.empty()) units = unitRecords();
  for (const auto& unit : units) {
    Pairs props = readUnit(unit);
    if (prop(props, "ActiveState") != "failed") continue;
    setPair(props, "ActiveState", "inactive");
    setPair(props, "SubState", "dead");
    setPair(props, "Result", "success");
    writeUnit(unit, props);
  }
  return 0;
}

// A scripted reload may leave some units as they were (a manager that
// did not pick a change up: script/daemon-reload/keep, one unit a line),
// or have someone write a file as it begins (script/daemon-reload/drop,
// the path, a NUL and the content; once).
int daemonReload(const Options&) {
  Lock lock;
  const std::string script = stateDir + "/script/daemon-reload";
  std::string keepText;
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> kept;
  if (readText(script + "/keep", keepText)) {
    size_t start = 0;
    while (start < keepText.size()) {
      size_t nl = keepText.find('\n', start);
      if (nl == std::string::npos) nl = keepText.size();
      std::string unit = keepText.substr(start, nl - start);
      start = nl + 1;
      if (unit.empty()) continue;
      std::string props, files;
      readText(unitPath(unit), props);
      readText(filesPath(unit), files);
      kept.push_back({unit, {props, files}});
    }
  }
  std::string drop;
  if (readText(script + "/drop", drop)) {
    unlink((script + "/drop").c_str());
    size_t nul = drop.find('\0');
    if (nul != std::string::npos) writeAtomically(drop.substr(0, nul), drop.substr(nul + 1));
  }
  reloadUnits();
  for (const auto& [unit, saved] : kept) {
    writeAtomically(unitPath(unit), saved.first);
    writeAtomically(filesPath(unit), saved.second);
  }
  return 0;
}

// The units of [Install] WantedBy= in the unit's file and its drop-ins;
// whether it has an [Install] section at all.
bool installTargets(const Source& src, std::vector<std::string>& wantedBy) {
  Settings s;
  std::string text;
  readText(src.path, text);
  parseUnitText(text, s);
  for (const auto& d : src.dropins) {
    text.clear();
    readText(d, text);
    parseUnitText(text, s);
  }
  wantedBy = s.wantedBy;
  return s.install && !s.wantedBy.empty();
}

// A unit a test seeded without a file, as enabling leaves it; the
// client's complaint when it is masked or unknown.
Pairs enabledSeeded(const std::string& unit) {
  Pairs props = withDefaults(unit, readUnit(unit));
  if (prop(props, "LoadState") == "masked") fail(1, "Failed to enable unit: Unit file " + unit + " is masked.");
  if (prop(props, "LoadState") != "loaded") fail(1, "Failed to enable unit: Unit file " + unit + " does not exist.");
  setPair(props, "UnitFileState", "enabled");
  return props;
}

// Links <dir of the unit's file>/<target>.wants/<unit> to the file for
// each WantedBy= target, as the client reports it; then reloads.
int enable(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  std::vector<std::string> units;
  for (size_t i = 1; i < o.args.size(); ++i) units.push_back(unitName(o.args[i]));
  {
    Lock lock;
    for (const auto& unit : units) {
      std::optional<Source> src = locate(unit);
      if (!src && unitKnown(unit) && !loadedFromDir(unit)) {
        // A package's unit: its links are not the user's to see.
        writeUnit(unit, enabledSeeded(unit));
        continue;
      }
      if (!src) fail(1, "Failed to enable unit: Unit file " + unit + " does not exist.");
      if (src->masked) fail(1, "Failed to enable unit: Unit file " + src->path + " is masked.");
      std::vector<std::string> wantedBy;
      if (!installTargets(*src, wantedBy)) {
        say(2, "The unit files have no installation config (WantedBy=, RequiredBy=, Also=,\n"
               "Alias= settings in the [Install] section, and DefaultInstance= for template\n"
               "units). This means they are not meant to be enabled or disabled using systemctl.\n");
        continue;
      }
      for (const auto& by : wantedBy) {
        std::string link = src->dir + "/" + by + ".wants/" + unit;
        char buf[4096];
        ssize_t n = readlink(link.c_str(), buf, sizeof buf);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == src->path) continue;
        mkdirs(src->dir + "/" + by + ".wants");
        unlink(link.c_str());
        if (symlink(src->path.c_str(), link.c_str()) != 0) fail(1, "Failed to enable unit: " + std::string(strerror(errno)));
        say(2, "Created symlink " + link + " \xe2\x86\x92 " + src->path + ".\n");
      }
    }
    reloadUnits();
  }
  if (!o.now) return 0;
  int rc = 0;
  for (const auto& unit : units) rc = std::max(rc, startUnit("start", unit));
  return rc;
}

// Removes every .wants link of the unit in the user unit directories;
// then reloads, and with --now stops it.
int disable(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  std::vector<std::string> units;
  for (size_t i = 1; i < o.args.size(); ++i) units.push_back(unitName(o.args[i]));
  {
    Lock lock;
    for (const auto& unit : units) {
      std::vector<std::string> links;
      for (const auto& d : unitDirs()) {
        for (const auto& n : listDir(d.path)) {
          std::string link = d.path + "/" + n + "/" + unit;
          struct stat st {};
          if (n.ends_with(".wants") && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) links.push_back(link);
        }
      }
      if (links.empty() && !locate(unit)) fail(1, "Failed to disable unit: Unit file " + unit + " does not exist.");
      for (const auto& link : links) {
        if (unlink(link.c_str()) != 0) fail(1, "Failed to disable unit: " + std::string(strerror(errno)));
        say(2, "Removed \"" + link + "\".\n");
      }
    }
    reloadUnits();
  }
  if (o.now)
    for (const auto& unit : units) stopUnit(unit);
  return 0;
}

// Removes the /dev/null links of the units and reloads, as the client
// does after changing unit files.
int unmask(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  auto dirs = unitDirs();
  std::string dir;
  for (const auto& d : dirs)
    if (d.suffix == (o.runtime ? "-runtime" : "")) dir = d.path;
  Lock lock;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string path = dir + "/" + unitName(o.args[i]);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || resolved(path) != "/dev/null") continue;
    if (unlink(path.c_str()) != 0) fail(1, "Failed to unmask unit: " + std::string(strerror(errno)));
    say(2, "Removed \"" + path + "\".\n");
  }
  reloadUnits();
  return 0;
}

// The unit's files as the manager knows them: fragment, then drop-ins.
int cat(const Options& o) {
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  int rc = 0;
  std::string out;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string unit = unitName(o.args[i]);
    // A test may script the answer for one unit: script/cat@<unit>/.
    std::string code;
    if (std::string dir = stateDir + "/script/cat@" + unit; readText(dir + "/exit", code)) {
      std::string text, err;
      readText(dir + "/out", text);
      readText(dir + "/err", err);
      say(1, out + text);
      out.clear();
      say(2, err);
      rc = std::max(rc, std::atoi(code.c_str()));
      continue;
    }
    Pairs props = withDefaults(unit, readUnit(unit));
    std::string load = prop(props, "LoadState");
    if (load == "masked") {
      out += (out.empty() ? "" : "\n") + std::string("# Unit ") + unit + " is masked.\n";
      continue;
    }
    std::string fragment = prop(props, "FragmentPath");
    std::vector<std::string> dropins = splitWords(prop(props, "DropInPaths"));
    if (load == "not-found" || (fragment.empty() && dropins.empty())) {
      say(1, out);
      out.clear();
      say(2, "No files found for " + unit + ".\n");
      rc = 1;
      continue;
    }
    std::string text;
    if (!out.empty()) out += "\n";
    if (!fragment.empty()) {
      text.clear();
      readText(fragment, text);
      out += "# " + fragment + "\n" + text;
    }
    for (const auto& d : dropins) {
      text.clear();
      readText(d, text);
      out += "\n# " + d + "\n" + text;
    }
  }
  say(1, out);
  return rc;
}

std::string commOf(long pid) {
  std::string comm;
  readText("/proc/" + std::to_string(pid) + "/comm", comm);
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A short form of the client's status text; exit 0 when a unit is
// active, 3 when not, 4 when one is unknown.
int status(const Options& o) {
  if (o.args.size() < 2) fail(1, "stand-in systemctl: status without a unit is not modelled");
  int rc = 3;
  std::string out;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string unit = unitName(o.args[i]);
    Pairs props = withDefaults(unit, readUnit(unit));
    std::string load = prop(props, "LoadState"), active = prop(props, "ActiveState");
    if (load == "not-found" && active == "inactive") {
      say(1, out);
      out.clear();
      say(2, "Unit " + unit + " could not be found.\n");
      return 4;
    }
    if (active == "active") rc = 0;
    std::string dot = active == "failed" ? "\xc3\x97" : active == "inactive" ? "\xe2\x97\x8b" : "\xe2\x97\x8f";
    if (!out.empty()) out += "\n";
    out += dot + " " + unit + " - " + prop(props, "Description") + "\n";
    if (load == "loaded") {
      std::string state = prop(props, "UnitFileState");
      out += "     Loaded: loaded (" + prop(props, "FragmentPath") + (state.empty() ? "" : "; " + state) + ")\n";
    } else if (load == "masked") {
      out += "     Loaded: masked (Reason: Unit " + unit + " is masked.)\n";
    } else if (load == "not-found") {
      out += "     Loaded: not-found (Reason: Unit " + unit + " not found.)\n";
    } else {
      out += "     Loaded: " + load + "\n";
    }
    std::string sub = prop(props, "SubState");
    out += "     Active: " + active + " (" + (active == "failed" ? "Result: " + prop(props, "Result") : sub) + ")\n";
    long pid = std::atol(prop(props, "MainPID").c_str());
    if (pid > 0) out += "   Main PID: " + std::to_string(pid) + " (" + commOf(pid) + ")\n";
  }
  say(1, out);
  return rc;
}

// The loaded units, one line each as --plain --no-legend prints them:
// unit, load, active and sub state, description.
int listUnits(const Options& o) {
  std::string out;
  for (const auto& unit : unitRecords()) {
    Pairs props = withDefaults(unit, readUnit(unit));
    std::string active = prop(props, "ActiveState");
    if (o.failed ? active != "failed" : prop(props, "LoadState") != "loaded") continue;
    out += unit + " " + prop(props, "LoadState") + " " + active + " " + prop(props, "SubState") + " " +
           prop(props, "Description") + "\n";
  }
  say(1, out);
  return 0;
}

// The system manager's enable: only root changes what the system starts.
int systemEnable(const Options& o) {
  const char* elevated = getenv("TESTKIT_ELEVATED");
  if (geteuid() != 0 && !(elevated && std::string(elevated) == "1"))
    fail(1, "Failed to enable unit: Access denied");
  if (o.args.size() < 2) fail(1, "Too few arguments.");
  Lock lock;
  for (size_t i = 1; i < o.args.size(); ++i) {
    std::string unit = unitName(o.args[i]);
    Pairs props = enabledSeeded(unit);
    // The system's own services are not the stand-in's to run: started,
    // they only read as running.
    if (o.now) {
      setPair(props, "ActiveState", "active");
      setPair(props, "SubState", "running");
    }
    writeUnit(unit, props);
  }
  return 0;
}

struct Verb {
  const char* name;
  int (*run)(const Options&);
};

const Verb kVerbs[] = {
    {"show-environment", showEnvironment},
    {"set-environment", setEnvironment},
    {"unset-environment", unsetEnvironment},
    {"import-environment", importEnvironment},
    {"show", show},
    {"start", jobs},
    {"stop", jobs},
    {"restart", jobs},
    {"try-restart", jobs},
    {"is-active", isActive},
    {"is-enabled", isEnabled},
    {"reset-failed", resetFailed},
    {"daemon-reload", daemonReload},
    {"enable", enable},
    {"disable", disable},
    {"unmask", unmask},
    {"cat", cat},
    {"status", status},
    {"list-units", listUnits},
};

// What the system manager of the stand-in answers.
const Verb kSystemVerbs[] = {
    {"show", show},
    {"is-active", isActive},
    {"enable", systemEnable},
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto needValue = [&](const std::string& opt) {
      if (i + 1 >= argc) fail(1, "systemctl: option '" + opt + "' requires an argument");
      return std::string(argv[++i]);
    };
    if (a == "--") {
      for (++i; i < argc; ++i) o.args.emplace_back(argv[i]);
    } else if (a == "--user") {
      o.user = true;
    } else if (a == "--system") {
      o.system = true;
    } else if (a == "--no-block") {
      o.noBlock = true;
    } else if (a == "--value") {
      o.value = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--runtime") {
      o.runtime = true;
    } else if (a == "--now") {
      o.now = true;
    } else if (a == "--failed" || a == "--state=failed") {
      o.failed = true;
    } else if (a == "-n" || a == "--lines") {
      needValue(a);
    } else if (a == "--no-pager" || a == "--no-ask-password" || a == "--no-legend" || a == "--full" || a == "-l" ||
               a == "--plain" ||
               a.starts_with("--lines=")) {
    } else if (a == "-p" || a == "--property") {
      o.properties.push_back(needValue(a));
    } else if (a.starts_with("--property=")) {
      o.properties.push_back(a.substr(11));
    } else if (a.starts_with("-p") && a.size() > 2) {
      o.properties.push_back(a.substr(2));
    } else if (a.starts_with("--")) {
      fail(1, "systemctl: unrecognized option '" + a + "'");
    } else if (a.starts_with("-") && a.size() > 1) {
      fail(1, "systemctl: invalid option -- '" + a.substr(1, 1) + "'");
    } else {
      o.args.push_back(a);
    }
  }
  // Comma-separated property lists, as the real client takes them.
  std::vector<std::string> props;
  for (const auto& p : o.properties) {
    size_t start = 0;
    while (start <= p.size()) {
      size_t comma = p.find(',', start);
      if (comma == std::string::npos) comma = p.size();
      if (comma > start) props.push_back(p.substr(start, comma - start));
      start = comma + 1;
    }
  }
  o.properties = props;
  return o;
}

void record(int argc, char** argv) {
  std::string calls = stateDir + "/calls";
  mkdir(calls.c_str(), 0700);
  std::string dir;
  {
    Lock lock;
    for (int n = 1;; ++n) {
      dir = calls + "/" + std::to_string(n);
      if (mkdir(dir.c_str(), 0700) == 0) break;
      if (errno != EEXIST) return;
    }
  }
  std::string args, env;
  for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + '\0';
  for (char** e = environ; *e; ++e) env += std::string(*e) + '\0';
  testkit::fd::write_file(dir + "/env", env);
  testkit::fd::write_file(dir + "/argv", args);
}

// The scripted answer of this verb, if any: it may only delay the real one.
void scripted(const std::string& verb) {
  std::string dir = stateDir + "/script/" + verb;
  std::string text;
  if (readText(dir + "/delay_ms", text)) sleepMs(std::atol(text.c_str()));
  struct stat st {};
  if (stat((dir + "/hang").c_str(), &st) == 0) {
    for (;;) pause();
  }
  if (!readText(dir + "/exit", text)) return;
  int code = std::atoi(text.c_str());
  std::string out, err;
  readText(dir + "/out", out);
  readText(dir + "/err", err);
  say(1, out);
  say(2, err);
  _exit(code);
}

bool managerAnswers(const std::string& runtime, std::string& why) {
  std::string path = runtime + "/systemd/private";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = "File name too long";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = strerror(errno);
    return false;
  }
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) why = strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime)
    fail(1,
         "Failed to connect to bus: $DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined (consider using "
         "--machine=<user>@.host --user to connect to bus of other user)");
  stateDir = std::string(runtime) + "/systemd/stand-in";
  struct stat st {};
  if (stat(stateDir.c_str(), &st) == 0) {
    mkdirs(stateDir + "/units");
    record(argc, argv);
  }
  Options o = parse(argc, argv);
  if (!o.user || o.system) {
    const std::string system = stateDir + "/system";
    if (o.user || stat(system.c_str(), &st) != 0 || o.args.empty())
      fail(1, "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
              "Failed to connect to bus: Host is down");
    stateDir = system;
    mkdirs(stateDir + "/units");
    for (const Verb& v : kSystemVerbs)
      if (o.args[0] == v.name) return v.run(o);
    fail(1, "stand-in systemctl: the system manager's " + o.args[0] + " is not modelled");
  }
  std::string why;
  if (!managerAnswers(runtime, why)) fail(1, "Failed to connect to bus: " + why);
  if (o.args.empty()) fail(1, "stand-in systemctl: listing units is not modelled");
  const std::string& verb = o.args[0];
  for (const Verb& v : kVerbs) {
    if (verb == v.name) {
      scripted(verb);
      return v.run(o);
    }
  }
  fail(1, "Unknown command verb '" + verb + "'.");
}
