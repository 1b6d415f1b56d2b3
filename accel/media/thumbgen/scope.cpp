// The front end's thumbgen: the batch runs in a process of its own, in a
// transient user scope when the user manager answers (so that a desktop
// session can account for and stop it), marked so that it runs here.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>

#include <fmt/format.h>

#include "accel/media/thumbgen/batch.h"
#include "accel/media/thumbgen/media.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/xdg.h"

namespace accel::thumbgen {

namespace {

int in_process(std::span<const std::string> args) {
  auto done = run_cli(args);
  if (!done) {
    base::err(fmt::format("nexil-accel thumbgen: {}\n", done.error()));
    return 1;
  }
  return 0;
}

bool user_manager_answers() {
  const std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  std::string socket = runtime + "/systemd/private";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  auto timeout = base::proc::LookPath("timeout", base::proc::PathVar());
  if (!timeout) return false;
  base::proc::Spec spec;
  spec.path = *timeout;
  spec.argv = {"timeout", "3s", "systemctl", "--user", "show-environment"};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  // timeout(1) ends the probe at 3 s; this only guards against a timeout
  // program that does not.
  spec.timeout = std::chrono::seconds(10);
  spec.session = true;
  auto run = base::proc::Run(spec);
  return run.started && run.exited && run.code == 0;
}

// execve, with the streams flushed and the signal dispositions reset; the
// errno when it failed.
int replace_with(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  base::proc::ResetSignalsForExec();
  ::execve(path.c_str(), cargv.data(), cenv.data());
  int e = errno;
  std::signal(SIGPIPE, SIG_IGN);
  return e;
}

}  // namespace

int cmd_thumbgen(std::span<const std::string> args) {
  if (std::getenv("NEXIL_THUMBGEN_SCOPED")) return in_process(args);
  std::string program = base::proc::OwnExecutable();
  if (program.empty()) return in_process(args);
  std::vector<std::string> rerun = {program, "thumbgen"};
  rerun.insert(rerun.end(), args.begin(), args.end());
  if (user_manager_answers()) {
    if (auto systemd_run = base::proc::LookPath("systemd-run", base::proc::PathVar())) {
      std::vector<std::string> argv = {"systemd-run",
                                       "--user",
                                       "--scope",
                                       "--quiet",
                                       "--collect",
                                       "--property=Description=nexil wallpaper thumbnails",
                                       "--setenv=NEXIL_THUMBGEN_SCOPED=1",
                                       "--setenv=GIO_USE_VFS=local",
                                       "--"};
      argv.insert(argv.end(), rerun.begin(), rerun.end());
      replace_with(*systemd_run, argv, base::proc::Environment());
      // A failed replacement goes on to the direct run.
    }
  }
  std::vector<std::string> env;
  for (auto& e : base::proc::Environment()) {
    if (e.starts_with("NEXIL_THUMBGEN_SCOPED=") || e.starts_with("GIO_USE_VFS=")) continue;
    env.push_back(std::move(e));
  }
  env.push_back("NEXIL_THUMBGEN_SCOPED=1");
  env.push_back("GIO_USE_VFS=local");
  int e = replace_with(program, rerun, env);
  base::err(fmt::format("nexil-accel thumbgen: {}\n", os_error(e).text));
  return 1;
}

}  // namespace accel::thumbgen
