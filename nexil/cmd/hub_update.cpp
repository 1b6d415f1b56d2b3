/*
 * Checks the words of the hub-update call, hands the work to the hub environment and turns its
 * result into an exit status. For "all" it also prepares a function with which the update can
 * restart the shell; for "data" that function stays empty. Diagnostics go to the error writer,
 * since standard output carries the answer.
 */
#include "nexil/cmd/hub_update.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "base/hooks.h"
#include "base/proc.h"
#include "nexil/hub/env.h"
#include "nexil/hub/installer_update.h"
#include "nexil/session/restart_verify.h"

namespace nexil::cmd {

namespace {

constexpr int kRolledBack = 24;

// The answers a test scripted for the restart, in turn; none when unset.
std::optional<std::vector<int>> scriptedAnswers() {
  if constexpr (base::kTestHooks) {
    const char* v = std::getenv("NEXIL_TEST_RESTART_PROBE");
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::vector<int> answers;
    std::istringstream in(v);
    // Reading stops at the first word that is not a number, so "1 x 0" yields one answer. A text
    // without any yields an empty list, and the probe then answers 2 each time.
    for (int answer = 0; in >> answer;) answers.push_back(answer);
    return answers;
  }
  return std::nullopt;
}

// The shell's own restart, when nothing can tell whether it worked.
int unverifiedRestart(const std::string& shell) {
  if (shell.empty()) return 2;
  struct stat st {};
  const std::string self = base::proc::OwnExecutable();
  if (::stat((shell + "/scripts/nexil").c_str(), &st) == 0 && !self.empty()) {
    base::proc::Spec spec;
    spec.path = self;
    spec.argv = {self, "restart", "-q", "-c", shell};
    spec.in = base::proc::Input::Null;
    // Keeps the restart's output away from the answer on standard output.
    spec.out = base::proc::Output::ToStderr;
    spec.err = base::proc::Output::Inherit;
    spec.timeout = detail::kUnverifiedRestartLimit;
    (void)base::proc::Run(spec);
  }
  return 2;
}

}  // namespace

namespace detail {

std::function<int()> restartProbe(const session::Env& env, const std::string& shell, base::proc::Writer& err) {
  if (auto answers = scriptedAnswers()) {
    // Copying a std::function copies its captures; the shared position keeps the copies from
    // starting over at the first answer.
    auto next = std::make_shared<std::size_t>(0);
    return [answers = *answers, next] { return *next < answers.size() ? answers[(*next)++] : 2; };
  }
  const session::RestartPolicy policy = session::UpdateRestartPolicy(env);
  if (!policy.managed) return {};
  if (policy.restart) {
    // err is held by reference and has to outlive the returned function; env is copied.
    return [env, &err] { return session::VerifyRestart(std::nullopt, env, std::chrono::seconds(30), false, err, err); };
  }
  return [shell] { return unverifiedRestart(shell); };
}

}  // namespace detail

int installerHubUpdate(std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("hub-update-v1\n");
    return 0;
  }
  const bool all = args.size() == 2 && args[0] == "all" && args[1].empty();
  // Both accepted forms have two words, so args[1] exists further down.
  const bool data = args.size() == 2 && args[0] == "data";
  if (!all && !data) {
    err.write("hub-update: expected all '' or data REGISTRY\n");
    return 2;
  }
  hub::Env env = hub::Default();
  std::function<int()> probe;
  if (all) probe = detail::restartProbe(session::NewEnv(base::proc::Environment()), env.Shell, err);
  auto token = env.UpdateInstalled(data, args[1], probe, err);
  if (!token) {
    err.write("hub-update: " + token.error().Msg + "\n");
    // A rollback has its own exit status and repeats its message on standard output.
    if (token.error().Code == kRolledBack) {
      out.write(token.error().Msg + "\n");
      return kRolledBack;
    }
    return 1;
  }
  if (!token->empty()) out.write(*token + "\n");
  return 0;
}

int installerHubUpdate(std::span<const std::string> args) {
  return installerHubUpdate(args, base::proc::Stdout(), base::proc::Stderr());
}

// Drops the command word, so words must not be empty.
std::optional<int> hubUpdateWord(Args words) { return installerHubUpdate(words.subspan(1)); }

}  // namespace nexil::cmd
