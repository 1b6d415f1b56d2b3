#include "nexil/updatecheck/git.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/action_limit.h"
#include "base/proc.h"
#include "nexil/text/text.h"

namespace nexil::updatecheck {

namespace {

using std::chrono::milliseconds;

// Only a run with a time limit gets a process group of its own (and is
// killed with it), so a context without a deadline still gives one that
// nothing reaches.
constexpr milliseconds kNoDeadline = std::chrono::hours(24 * 365);

milliseconds timeLeft(const prebuilt::Context& ctx) {
  auto deadline = ctx.deadline();
  if (!deadline) return kNoDeadline;
  auto left = std::chrono::ceil<milliseconds>(*deadline - base::clock::monotonic());
  // Past the deadline a run still starts and is stopped at once.
  return left < milliseconds(1) ? milliseconds(1) : left;
}

// This program's environment with `settings` in place of any of the same
// name, as git would see the last of two anyway.
std::vector<std::string> environmentWith(std::initializer_list<std::string_view> settings) {
  std::vector<std::string> env;
  for (std::string& entry : base::proc::Environment()) {
    bool replaced = false;
    for (std::string_view s : settings) {
      std::string_view name = s.substr(0, s.find('=') + 1);
      if (std::string_view(entry).starts_with(name)) replaced = true;
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  for (std::string_view s : settings) env.emplace_back(s);
  return env;
}

prebuilt::Error deadlineError() { return prebuilt::Error("context deadline exceeded", ETIMEDOUT); }

struct Outcome {
  base::proc::Result run;
  std::optional<prebuilt::Error> error;  // the run did not end by itself
};

Outcome runGit(const prebuilt::Context& ctx, std::vector<std::string> argv, std::vector<std::string> env,
               base::proc::Output out, base::proc::Output err) {
  Outcome o;
  if (auto ended = ctx.err(); !ended) {
    o.error = ended.error();
    return o;
  }
  auto path = base::proc::LookPath("git", base::proc::PathVar());
  if (!path) {
    o.error = prebuilt::Error("exec: \"git\": executable file not found in $PATH", ENOENT);
    return o;
  }
  base::proc::Spec spec{.path = *path,
                        .argv = std::move(argv),
                        .env = std::move(env),
                        .in = base::proc::Input::Null,
                        .out = out,
                        .err = err,
                        .timeout = timeLeft(ctx),
                        .die_with_parent = true};
  // At the limit the group is killed and the pipes are let go of at
  // once: a helper that left the group and still holds git's output
  // cannot keep the command waiting.
  o.run = base::proc::Run(spec);
  if (auto ended = ctx.err(); !ended) {
    o.error = ended.error();
  } else if (o.run.timed_out) {
    o.error = deadlineError();
  } else if (!o.run.started) {
    o.error = prebuilt::Error(o.run.error, o.run.error_code);
  }
  return o;
}

std::vector<std::string> queryArgv(const std::string& checkout, const std::vector<std::string>& args) {
  // Large-file filters would fetch or run outside programs for a mere
  // status, and an automatic gc could take far longer than the limit.
  std::vector<std::string> argv{"git",
                                "-c", "filter.lfs.process=",
                                "-c", "filter.lfs.required=false",
                                "-c", "filter.lfs.smudge=",
                                "-c", "filter.lfs.clean=",
                                "-c", "gc.auto=0",
                                "-C", checkout};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

prebuilt::Error failure(const base::proc::Result& run) {
  std::string text = base::proc::ExitText(run);
  std::string_view said = text::trimUnicodeSpace(run.err);
  if (!said.empty()) text += ": " + std::string(said);
  return prebuilt::Error(std::move(text));
}

}  // namespace

std::chrono::milliseconds commandLimit() { return base::actionLimit(kCommandLimit); }

std::expected<std::string, prebuilt::Error> git(const prebuilt::Context& ctx, const std::string& checkout,
                                                 const std::vector<std::string>& args) {
  Outcome o = runGit(ctx, queryArgv(checkout, args), environmentWith({"GIT_TERMINAL_PROMPT=0"}),
                     base::proc::Output::Capture, base::proc::Output::Capture);
  if (o.error) return std::unexpected(*o.error);
  if (!o.run.exited || o.run.code != 0) return std::unexpected(failure(o.run));
  return std::string(text::trimUnicodeSpace(o.run.out));
}

std::expected<int, prebuilt::Error> gitStatus(const prebuilt::Context& ctx, const std::string& checkout,
                                              const std::vector<std::string>& args) {
  Outcome o = runGit(ctx, queryArgv(checkout, args), environmentWith({"GIT_TERMINAL_PROMPT=0"}),
                     base::proc::Output::Discard, base::proc::Output::Capture);
  if (o.error) return std::unexpected(*o.error);
  if (!o.run.exited) return std::unexpected(failure(o.run));
  return o.run.code;
}

std::expected<void, prebuilt::Error> worktreeGit(const prebuilt::Context& ctx, const std::string& checkout,
                                                 base::proc::Writer* out, base::proc::Writer* err,
                                                 const std::vector<std::string>& args) {
  using base::proc::Output;
  // Our own standard streams are handed to git itself, so what it
  // writes arrives as it writes it; any other writer gets it afterwards.
  Output outMode = out == nullptr                   ? Output::Discard
                   : out == &base::proc::Stdout() ? Output::Inherit
                   : out == &base::proc::Stderr() ? Output::ToStderr
                                                  : Output::Capture;
  Output errMode = err == nullptr                   ? Output::Discard
                   : err == &base::proc::Stderr() ? Output::Inherit
                                                  : Output::Capture;
  std::vector<std::string> argv{"git", "-C", checkout};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o = runGit(ctx, std::move(argv), environmentWith({"GIT_TERMINAL_PROMPT=0", "LC_ALL=C"}), outMode,
                     errMode);
  if (outMode == Output::Capture && !o.run.out.empty()) out->write(o.run.out);
  if (errMode == Output::Capture && !o.run.err.empty()) err->write(o.run.err);
  if (o.error) return std::unexpected(*o.error);
  if (!o.run.exited || o.run.code != 0) {
    base::proc::Result quiet = o.run;
    quiet.err.clear();  // already passed on
    return std::unexpected(failure(quiet));
  }
  return {};
}

}  // namespace nexil::updatecheck
