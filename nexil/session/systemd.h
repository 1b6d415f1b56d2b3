// The handle on the user's systemd manager, as far as reading its
// environment goes. The manager is asked once per handle, through the
// systemctl program and under a time limit, so a hung manager costs at most
// that limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nexil::session {

class Systemd {
 public:
  explicit Systemd(std::string runtimeDir) : runtimeDir_(std::move(runtimeDir)) {}

  bool Usable();
  // Absent when the manager is unusable or did not answer in time.
  const std::optional<std::map<std::string, std::string>>& Environment();

 private:
  void probe();

  std::string runtimeDir_;
  bool probed_ = false;
  bool usable_ = false;
  std::optional<std::map<std::string, std::string>> env_;
};

struct SystemctlResult {
  std::string out;
  bool ok = false;          // ran and exited 0
  bool deadline = false;    // killed at the time limit
  std::string error;
};

// Runs `systemctl` with exactly these arguments; standard output captured,
// standard error discarded.
SystemctlResult systemctl(std::chrono::milliseconds limit, const std::vector<std::string>& args);

}  // namespace nexil::session
