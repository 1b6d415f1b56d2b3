/*
 * Runs one control program as a time-limited child process and folds a lookup failure, an abnormal
 * end and a nonzero exit into one line of text.
 */
#include "nexil/session/compositor_command.h"

#include <chrono>

#include "base/proc.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {
constexpr auto kLimit = std::chrono::seconds(15);
}  // namespace

std::expected<void, std::string> runCompositorCommand(const Env& env, std::string_view program,
                                                      const std::vector<std::string>& args) {
  std::string name(program);
  auto path = detail::lookPath(name);
  // With no output to show, the third part stays empty and the message ends in ": ".
  if (!path) return std::unexpected(name + ": " + path.error() + ": ");
  base::proc::Spec spec;
  spec.path = *path;
  // argv[0] is the name as given, not the path found for it.
  spec.argv = {name};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::ToOut;
  spec.timeout = kLimit;
  base::proc::Result run = base::proc::Run(spec);
  if (run.started && run.exited && run.code == 0) return {};
  return std::unexpected(name + ": " + detail::failureText(run) + ": " + std::string(text::trimSpace(run.out)));
}

}  // namespace nexil::session
