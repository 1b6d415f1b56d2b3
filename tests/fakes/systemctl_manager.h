// Sets up and reads back the stand-in user manager (the fake systemctl of
// tests/fakes/systemctl.cpp) in a sandbox: its environment, its units and
// their properties, scripted answers per verb, and the log of every call.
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

// The stand-in program.
fs::path program();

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
  // Puts `systemctl` into the sandbox's bin.
  explicit Manager(testkit::Sandbox& box, Options opts = {});
  // Kills the main processes the units still have.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  fs::path state() const;
  void setEnvironment(const std::map<std::string, std::string>& env);
  std::map<std::string, std::string> environment() const;
  // Replaces the unit's properties.
  void unit(const std::string& name, const Properties& props);
  // The property as the manager holds it now; empty when unset.
  std::string property(const std::string& unit, const std::string& key) const;
  std::string journal(const std::string& unit) const;
  void script(const std::string& verb, const Script& s);
  std::vector<testkit::Call> calls() const;

 private:
  testkit::Sandbox& box_;
  std::optional<testkit::UnixListener> private_;
};

}  // namespace fakesystemctl
