/*
 * Starts real programs for the System callbacks. A query is looked up on PATH, run under a time
 * limit with its output captured, and reduced to that output and a code. A command keeps this
 * program's streams instead and reports success or an error text, with package managers behind
 * sudo routed through RunPackageCommand.
 */
#include "nexil/deps/system.h"

#include <fmt/format.h>

#include "base/proc.h"
#include "nexil/deps/attached.h"
#include "nexil/deps/privileged.h"

namespace nexil::deps {

namespace {

QueryResult query(std::string_view name, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return {"", 127};
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {std::string(name)};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The tools' answers are read as English text.
  spec.env = detail::withVar(base::proc::Environment(), "LC_ALL=C");
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = limit;
  // Whatever the tool started goes with it at the limit.
  spec.session = true;
  base::proc::Result r = base::proc::Run(spec);
  // Tested before the exit state so that partial output is dropped: a tool that prints "early" and
  // then hangs gives "" and 124.
  if (r.timed_out) return {"", 124};
  if (!r.started || r.wait_error != 0) return {"", 127};
  if (!r.exited) return {std::move(r.out), -1};
  return {std::move(r.out), r.code};
}

std::expected<void, std::string> run(std::string_view name, const std::vector<std::string>& args) {
  // The empty test must come before args.front(). With sudo, {"pacman", "-Syu"} takes the runner,
  // while {"groupadd", "--system", "i2c"} falls through and starts sudo directly.
  if (name == "sudo" && !args.empty() && packageManager(args.front())) {
    int code = RunPackageCommand(prebuilt::Context{}, "auto", args, Streams{});
    if (code == 0) return {};
    return std::unexpected(fmt::format("package transaction failed (exit {})", code));
  }
  std::vector<std::string> argv = {std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return detail::runSucceeds(prebuilt::Context{}, argv,
                             detail::withVar(base::proc::Environment(), "DEBIAN_FRONTEND=noninteractive"), Streams{});
}

}  // namespace

System RealSystem(std::chrono::milliseconds queryLimit) {
  return System{
      .Query = [queryLimit](std::string_view name,
                            const std::vector<std::string>& args) { return query(name, args, queryLimit); },
      .Run = run,
  };
}

}  // namespace nexil::deps
