// Sets up and reads back the stand-in user manager (the fake systemctl of
// tests/fakes/systemctl.cpp, with the fake journalctl beside it) in a
// sandbox: its environment, its units and their properties, scripted
// answers per verb, and the log of every call.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace fakesystemctl {

namespace fs = std::filesystem;

// The stand-in programs.
fs::path program();
fs::path journalctlProgram();

// What a verb answers instead of acting: after `delay_ms`, never (`hang`),
// or, with an exit code, `out` and `err` and that code. Only a delay lets
// the verb go on and act.
struct Script {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  int delay_ms = 0;
  bool hang = false;
};

struct Options {
  // Whether <runtime dir>/systemd/private is a listening socket.
  bool socket = true;
};

using Properties = std::vector<std::pair<std::string, std::string>>;

class Manager {
 public:
  // Puts `systemctl` and `journalctl` into the sandbox's bin.
  explicit Manager(testkit::Sandbox& box, Options opts = {});
  // Kills the processes of the units' invocations: those that carry
  // their INVOCATION_ID.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  fs::path state() const;
  void setEnvironment(const std::map<std::string, std::string>& env);
  std::map<std::string, std::string> environment() const;
  // The user unit directory daemon-reload loads: <XDG_CONFIG_HOME of the
  // sandbox>/systemd/user.
  fs::path unitDir() const;
  // Replaces the unit's properties. A unit seeded so keeps them across a
  // daemon-reload as long as the unit directory has no file of its name
  // (a package's unit, a compositor's target).
  void unit(const std::string& name, const Properties& props);
  // Sets one property, keeping the rest (and whether the unit came from
  // the unit directory).
  void set(const std::string& unit, const std::string& key, const std::string& value);
  // The property as the manager holds it now; empty when unset. Of a
  // repeated one (ExecStopPost), the last.
  std::string property(const std::string& unit, const std::string& key) const;
  // What the unit's processes wrote, and what journalctl prints of it.
  std::string journal(const std::string& unit) const;
  void setJournal(const std::string& unit, const std::string& text);
  // Adds to what the unit's latest invocation printed, as its process
  // would.
  void appendJournal(const std::string& unit, const std::string& text);
  // After `reads` more reads of show-environment the manager's
  // environment becomes `env`, as another session or script would set it.
  void environmentAfter(int reads, const std::map<std::string, std::string>& env);
  // The system manager: it answers from here on, with this unit seeded.
  void systemUnit(const std::string& name, const Properties& props);
  std::string systemProperty(const std::string& unit, const std::string& key) const;
  // `verb` may also be "cat@<unit>": cat's answer for that unit alone.
  void script(const std::string& verb, const Script& s);
  // The next reloads leave these units as they were, as a manager that
  // did not pick a change up.
  void reloadKeeps(const std::vector<std::string>& units);
  // The next reload writes `content` at `path` as it begins, as a user
  // or a package would meanwhile; once.
  void reloadDrops(const fs::path& path, const std::string& content);
  // Runs `systemctl --user daemon-reload` in the sandbox; its result.
  testkit::Result reload() const;
  // Every systemctl call, in order.
  std::vector<testkit::Call> calls() const;
  // The verb of each call (its first word that is no option), in order.
  std::vector<std::string> verbs() const;
  // Every journalctl call, in order.
  std::vector<testkit::Call> journalctlCalls() const;

 private:
  testkit::Sandbox& box_;
  std::optional<testkit::UnixListener> private_;
};

}  // namespace fakesystemctl
