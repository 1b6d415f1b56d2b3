#include "tests/fakes/systemctl_manager.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace fakesystemctl {

namespace {

// NAME=VALUE entries as the manager keeps an environment: each ends in a NUL.
std::string envText(const std::map<std::string, std::string>& env) {
  std::string data;
  // The NUL is added as a char; as the string literal "\0" it would append nothing and the entries
  // would run together.
  for (const auto& [k, v] : env) data += k + "=" + v + '\0';
  return data;
}

std::map<std::string, std::string> envFrom(const std::string& text) {
  std::map<std::string, std::string> env;
  for (const auto& kv : testkit::split_nul(text)) {
    // Only the first '=' splits, so A=b=c gives A the value b=c. An entry without '=' is dropped,
    // and a repeated name keeps its last value.
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// A unit's properties, one KEY=VALUE line each.
std::string propsText(const Properties& props) {
  std::string data;
  for (const auto& [k, v] : props) data += k + "=" + v + "\n";
  return data;
}

std::vector<testkit::Call> readCalls(const fs::path& dir) {
  std::vector<testkit::Call> out;
  // Records are numbered from 1 without gaps: the first number lacking an argv ends the list, even
  // if higher ones exist.
  for (int n = 1;; ++n) {
    fs::path rec = dir / std::to_string(n);
    // A call is complete once its argv is written (after its env).
    if (!fs::exists(rec / "argv")) break;
    testkit::Call c;
    c.argv = testkit::split_nul(testkit::read_file(rec / "argv"));
    c.env = envFrom(testkit::read_file(rec / "env"));
    out.push_back(std::move(c));
  }
  return out;
}

// Of a repeated property (ExecStopPost), the last.
std::string propertyIn(const fs::path& p, const std::string& key) {
  // A missing file, a missing key and an empty value all come back as the empty string.
  if (!fs::exists(p)) return {};
  std::string value;
  for (const auto& line : testkit::split_lines(testkit::read_file(p))) {
    // The '=' is part of the match, so asking for ExecStop does not pick up an ExecStopPost line.
    if (line.starts_with(key + "=")) value = line.substr(key.size() + 1);
  }
  return value;
}

void link(const fs::path& target, const fs::path& at) {
  // create_symlink fails on an existing path. The removal takes away an old link, not its target,
  // and accepts that there is none.
  fs::remove(at);
  fs::create_symlink(target, at);
}

}  // namespace

fs::path program() {
  // Absolute because this becomes a symlink's target, and a relative one would be resolved from
  // the link's own directory.
  return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "fakesystemctl" / "systemctl");
}

fs::path journalctlProgram() {
  return fs::absolute(testkit::bin_dir().parent_path() / "testbin" / "fakesystemctl" / "journalctl");
}

Manager::Manager(testkit::Sandbox& box, Options opts) : box_(box) {
  // Also creates runtime/systemd, the directory in which the private socket's path lies.
  fs::create_directories(state() / "units");
  link(program(), box.bin / "systemctl");
  link(journalctlProgram(), box.bin / "journalctl");
  if (opts.socket) private_.emplace(box.runtime / "systemd" / "private");
}

// Every process of the stand-in's units carries the INVOCATION_ID of its
// invocation, as under systemd, and is killed by that mark. A MainPID alone
// is no proof: a test may have written it, or its process may have ended,
// and the number may by now belong to any process of the machine.
Manager::~Manager() {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state() / "units", ec)) {
    std::string id = property(e.path().filename().string(), "InvocationID");
    // An empty id must stay out of the set, or it would match any process whose INVOCATION_ID is
    // set but empty.
    if (!id.empty()) ids.insert(id);
  }
  if (ids.empty()) return;
  // A child forked while the last pass ran shows up in the next one.
  for (int pass = 0; pass < 50; ++pass) {
    bool found = false;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      // If environ cannot be read, the text is empty, no mark is found and the process is left
      // alone.
      std::ifstream in(e.path() / "environ", std::ios::binary);
      const auto env = envFrom(std::string(std::istreambuf_iterator<char>(in), {}));
      const auto mark = env.find("INVOCATION_ID");
      if (mark == env.end() || !ids.contains(mark->second)) continue;
      kill(static_cast<pid_t>(std::atol(name.c_str())), SIGKILL);
      found = true;
    }
    // Only a pass that finds no marked process ends the loop early; otherwise it gives up after 50
    // passes, about half a second of sleep.
    if (!found) return;
    usleep(10000);
  }
}

fs::path Manager::state() const { return box_.runtime / "systemd" / "stand-in"; }

void Manager::setEnvironment(const std::map<std::string, std::string>& env) {
  testkit::write_file(state() / "environment", envText(env));
}

void Manager::environmentAfter(int reads, const std::map<std::string, std::string>& env) {
  fs::path dir = state() / "script" / "show-environment";
  fs::create_directories(dir);
  testkit::write_file(dir / "next-after", std::to_string(reads));
  testkit::write_file(dir / "next", envText(env));
}

void Manager::systemUnit(const std::string& name, const Properties& props) {
  testkit::write_file(state() / "system" / "units" / name, propsText(props));
}

std::string Manager::systemProperty(const std::string& unit, const std::string& key) const {
  return propertyIn(state() / "system" / "units" / unit, key);
}

std::map<std::string, std::string> Manager::environment() const {
  if (!fs::exists(state() / "environment")) return {};
  return envFrom(testkit::read_file(state() / "environment"));
}

fs::path Manager::unitDir() const { return fs::path(box_.env.at("XDG_CONFIG_HOME")) / "systemd" / "user"; }

// Replaces all the unit's properties, whereas set() changes one and keeps the rest.
void Manager::unit(const std::string& name, const Properties& props) {
  testkit::write_file(state() / "units" / name, propsText(props));
  fs::remove(state() / "units" / (name + ".files"));
}

void Manager::set(const std::string& unit, const std::string& key, const std::string& value) {
  fs::path p = state() / "units" / unit;
  std::string data;
  bool done = false;
  if (fs::exists(p)) {
    for (const auto& line : testkit::split_lines(testkit::read_file(p))) {
      if (line.starts_with(key + "=")) {
        // The first match is replaced in place and later ones are dropped: A=1, B=2, A=3 with A
        // set to 9 becomes A=9, B=2.
        if (done) continue;
        data += key + "=" + value + "\n";
        done = true;
      } else {
        data += line + "\n";
      }
    }
  }
  // Reached with a new key or a unit that has no file yet, which is thereby created.
  if (!done) data += key + "=" + value + "\n";
  testkit::write_file(p, data);
}

std::string Manager::property(const std::string& unit, const std::string& key) const {
  return propertyIn(state() / "units" / unit, key);
}

std::string Manager::journal(const std::string& unit) const {
  fs::path p = state() / "units" / (unit + ".journal");
  return fs::exists(p) ? testkit::read_file(p) : std::string();
}

void Manager::setJournal(const std::string& unit, const std::string& text) {
  testkit::write_file(state() / "units" / (unit + ".journal"), text);
}

void Manager::appendJournal(const std::string& unit, const std::string& text) {
  // Creates the journal if there is none. The temporary stream closes at the end of the statement,
  // so the text can be read on return.
  std::ofstream(state() / "units" / (unit + ".journal"), std::ios::app | std::ios::binary) << text;
}

testkit::Result Manager::reload() const {
  return box_.run((box_.bin / "systemctl").string(), {"--user", "daemon-reload"});
}

void Manager::script(const std::string& verb, const Script& s) {
  fs::path dir = state() / "script" / verb;
  // Clears what an earlier script for this verb left, since each setting is a file of its own and
  // would otherwise persist.
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (s.delay_ms > 0) testkit::write_file(dir / "delay_ms", std::to_string(s.delay_ms));
  if (s.hang) testkit::write_file(dir / "hang", "");
  // Output and error text count only together with an exit code; an explicit 0 is enough.
  if (s.exit_code) {
    testkit::write_file(dir / "exit", std::to_string(*s.exit_code));
    testkit::write_file(dir / "out", s.out);
    testkit::write_file(dir / "err", s.err);
  }
}

void Manager::reloadKeeps(const std::vector<std::string>& units) {
  std::string data;
  for (const auto& u : units) data += u + "\n";
  testkit::write_file(state() / "script" / "daemon-reload" / "keep", data);
}

void Manager::reloadDrops(const fs::path& path, const std::string& content) {
  // A path cannot contain a NUL, so the first one marks where the content starts.
  testkit::write_file(state() / "script" / "daemon-reload" / "drop", path.string() + '\0' + content);
}

std::vector<testkit::Call> Manager::calls() const { return readCalls(state() / "calls"); }

// Gives one entry per call, empty if no verb is found, so indexes match those of calls(). For
// systemctl --user -p MainPID show x the entry is "show".
std::vector<std::string> Manager::verbs() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    std::string verb;
    for (size_t i = 1; i < c.argv.size(); ++i) {
      const std::string& a = c.argv[i];
      // The options that take a value in a separate word.
      if (a == "-p" || a == "--property" || a == "-n" || a == "--lines") {
        // Steps over the option's value, which would otherwise be taken for the verb. The form
        // --property=X is a single word and needs no such step.
        ++i;
        continue;
      }
      if (!a.starts_with("-")) {
        verb = a;
        break;
      }
    }
    out.push_back(verb);
  }
  return out;
}

std::vector<testkit::Call> Manager::journalctlCalls() const { return readCalls(state() / "journalctl-calls"); }

}  // namespace fakesystemctl
