/*
 * Prepares and runs the setup script for the doctor, and answers two questions whose results stay
 * in the checker. setupCommandAt fills a spec and a writer without starting anything; run() later
 * chooses the stream wiring from that writer. systemd() and hasRepairProviders() fill an empty
 * optional on the first call and return the stored value afterwards.
 */
#include "nexil/doctor/checker.h"

#include <unistd.h>

#include <climits>

#include "base/read_file.h"
#include "nexil/doctor/helpers.h"

namespace nexil::doctor {

namespace {

class Discard final : public base::proc::Writer {
 public:
  void write(std::string_view) override {}
};

// Empty when getcwd fails, for instance in a removed directory; NEXIL_INVOKED_FROM is then set but
// empty.
std::string workingDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// One shared instance, because run() recognises it by address.
base::proc::Writer& discardWriter() {
  static Discard discard;
  return discard;
}

base::proc::Result SetupCommand::run() const {
  base::proc::Spec s = spec;
  bool captured = false;
  // Writers are compared by address, so a wrapper around standard output takes the capture branch
  // below.
  if (out == &base::proc::Stdout()) {
    s.out = base::proc::Output::Inherit;
    s.err = base::proc::Output::ToOut;
  } else if (out == &base::proc::Stderr()) {
    s.out = base::proc::Output::ToStderr;
    s.err = base::proc::Output::Inherit;
  } else if (out == nullptr || out == &discardWriter()) {
    s.out = base::proc::Output::Discard;
    s.err = base::proc::Output::Discard;
  } else {
    s.out = base::proc::Output::Capture;
    s.err = base::proc::Output::ToOut;
    captured = true;
  }
  base::proc::Result r = base::proc::Run(s);
  if (captured && !r.out.empty()) out->write(r.out);
  return r;
}

SetupCommand checker::setupCommandAt(const std::string& dir, const std::vector<std::string>& arguments, bool yes,
                                     base::proc::Writer& to) const {
  SetupCommand cmd;
  cmd.spec.path = joinPath(dir, "setup");
  cmd.spec.argv = {cmd.spec.path};
  if (yes) cmd.spec.argv.push_back("-y");
  cmd.spec.argv.insert(cmd.spec.argv.end(), arguments.begin(), arguments.end());
  cmd.spec.dir = dir;
  std::vector<std::string> env;
  for (std::string& entry : base::proc::Environment()) {
    // Inherited copies are dropped first, so the child's environment holds one entry for each
    // name.
    if (entry.starts_with("NEXIL_INVOKED_FROM=") || entry.starts_with("NEXIL_CLI_DELEGATED=")) continue;
    env.push_back(std::move(entry));
  }
  env.push_back("NEXIL_INVOKED_FROM=" + workingDirectory());
  env.push_back("NEXIL_CLI_DELEGATED=1");
  cmd.spec.env = std::move(env);
  cmd.spec.in = base::proc::Input::Inherit;
  cmd.out = &to;
  return cmd;
}

SetupCommand checker::setupCommand(const std::vector<std::string>& arguments, bool yes,
                                   base::proc::Writer& to) const {
  return setupCommandAt(e.SetupDir, arguments, yes, to);
}

bool checker::systemd() {
  if (!usableUserSystemd) usableUserSystemd = e.usableSystemdUserManager();
  return *usableUserSystemd;
}

bool checker::hasRepairProviders() {
  if (!repairProviders) {
    std::string script = joinPath(e.SetupDir, "setup");
    auto text = base::read_file(script, {.follow_link = true});
    // The leading newline and four spaces are part of the match, so another indent gives false.
    // That false is stored too.
    repairProviders = text && isExec(script) && text->find("\n    repair-provider)") != std::string::npos;
  }
  return *repairProviders;
}

}  // namespace nexil::doctor
