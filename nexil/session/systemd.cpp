#include "nexil/session/systemd.h"

#include <sys/stat.h>

#include "base/proc.h"

namespace nexil::session {

SystemctlResult systemctl(std::chrono::milliseconds limit, const std::vector<std::string>& args) {
  SystemctlResult r;
  auto path = base::proc::LookPath("systemctl", base::proc::PathVar());
  if (!path) {
    r.error = "exec: \"systemctl\": executable file not found in $PATH";
    return r;
  }
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {"systemctl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.started) {
    r.error = run.error;
    return r;
  }
  if (run.timed_out) {
    r.deadline = true;
    r.error = "context deadline exceeded";
    return r;
  }
  r.out = std::move(run.out);
  r.ok = run.exited && run.code == 0;
  if (!r.ok) {
    r.error = run.exited ? "exit status " + std::to_string(run.code) : "signal " + std::to_string(run.signal);
  }
  return r;
}

void Systemd::probe() {
  if (probed_) return;
  probed_ = true;
  struct stat st {};
  if (stat((runtimeDir_ + "/systemd/private").c_str(), &st) != 0) return;
  SystemctlResult r = systemctl(std::chrono::seconds(3), {"--user", "show-environment"});
  if (!r.ok && !r.deadline) return;
  usable_ = true;
  // Too busy to answer in time still counts as there, without an environment.
  if (r.deadline) return;
  std::map<std::string, std::string> env;
  size_t start = 0;
  const std::string& out = r.out;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    std::string_view line(out.data() + start, nl - start);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) env.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    start = nl + 1;
  }
  env_ = std::move(env);
}

bool Systemd::Usable() {
  probe();
  return usable_;
}

const std::optional<std::map<std::string, std::string>>& Systemd::Environment() {
  probe();
  return env_;
}

}  // namespace nexil::session
