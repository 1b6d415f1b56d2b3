#include "nexil/installer/internal/query.h"

namespace nexil::installer::internal {

namespace {
// No question before the wizard's first may wait on a hung sudo for long.
constexpr std::chrono::seconds kTicketLimit{10};
}  // namespace

std::vector<std::string> cLocale() {
  std::vector<std::string> env;
  for (auto& entry : base::proc::Environment()) {
    if (!entry.starts_with("LC_ALL=")) env.push_back(std::move(entry));
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

std::optional<std::string> lookPath(std::string_view name) { return base::proc::LookPath(name, base::proc::PathVar()); }

base::proc::Result query(std::string_view program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  auto path = lookPath(program);
  if (!path) {
    base::proc::Result r;
    r.error = "executable file not found in $PATH";
    return r;
  }
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv.emplace_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = cLocale();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  return base::proc::Run(spec);
}

bool succeeded(const base::proc::Result& r) { return r.started && r.exited && r.code == 0 && !r.timed_out; }

// sudo keeps its ticket per terminal by default, so it runs in this
// program's session, on the terminal the setup script's own sudo calls
// will look the ticket up by. A hung one is still killed at its limit.
base::proc::Result sudo(std::vector<std::string> args, std::chrono::milliseconds limit, base::proc::Spec& spec) {
  auto path = lookPath("sudo");
  if (!path) {
    base::proc::Result r;
    r.error = "executable file not found in $PATH";
    return r;
  }
  spec.path = *path;
  spec.argv = {"sudo"};
  spec.argv.insert(spec.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  spec.env = cLocale();
  spec.timeout = limit;
  spec.terminal = true;
  return base::proc::Run(spec);
}

bool sudoQuietly(std::vector<std::string> args, std::chrono::milliseconds limit) {
  base::proc::Spec spec;
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  return succeeded(sudo(std::move(args), limit, spec));
}

bool sudoWithoutPassword() { return sudoQuietly({"-n", "true"}, kTicketLimit); }

}  // namespace nexil::installer::internal
