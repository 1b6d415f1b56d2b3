/*
 * Serves `nexil setup` by running a built-in sub-word or by replacing the process with the
 * payload's ./setup script. setupWord tries the table first; a handler that returns no status lets
 * the same arguments go on to runSetupCommand, which takes off the config options and calls
 * runSetup. runSetup finds the payload, from the launcher script if possible and else from the
 * environment, then changes directory and execs. Failures on the way end the process with status
 * 1.
 */
#include "nexil/cmd/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "nexil/cmd/info.h"
#include "nexil/cmd/install.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/config.h"
#include "nexil/cmd/update.h"
#include "nexil/cmd/user_changes.h"
#include "nexil/doctor/env.h"
#include "nexil/installer/backup.h"
#include "nexil/installer/interactive.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/writer.h"

// POSIX leaves this declaration to the program; execve below passes it on with the setenv changes.
extern char** environ;

namespace nexil::cmd {

namespace {

// stat follows symlinks, so a link to a regular file passes; any one of the three execute bits is
// enough for needExec.
bool regularFile(const std::string& p, bool needExec) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!needExec || (st.st_mode & 0111) != 0);
}

[[noreturn]] void fail(const std::string& text) {
  base::proc::Stderr().write("nexil setup: " + text + "\n");
  base::exit_after_output("nexil", 1);
}

// The payload that holds the launcher script (<payload>/scripts/nexil).
std::string launcherPayload() {
  auto launcher = bashLauncher();
  if (!launcher) return "";
  // realpath allocates the buffer, so free releases it on every return. Resolving first makes a
  // symlinked launcher lead to its real payload.
  std::unique_ptr<char, decltype(&free)> real(realpath(launcher->c_str(), nullptr), &free);
  if (!real) return "";
  // Two parents up: /usr/share/nexil/scripts/nexil gives /usr/share/nexil.
  std::string dir = dirName(dirName(real.get()));
  if (regularFile(dir + "/setup", true) && regularFile(dir + "/shell.qml", false)) return dir;
  return "";
}

// `setup install` on a terminal is the guided installer; otherwise it
// declines, and `setup install -y` runs `./setup install -y`.
std::optional<int> setupInstallWord(Args words) {
  Args rest = words.subspan(1);
  if (!installer::Interactive(rest)) return std::nullopt;
  return installerMain(rest);
}

constexpr auto kSetupWords = std::to_array<Word>({
    {"backup", backupWord},
    {"config", configWord},
    {"info", infoWord},
    {"install", setupInstallWord},
    {"my-changes", myChangesWord},
    {"rollback", rollbackWord},
    {"update", updateWord},
});

// An entry added out of name order stops the build.
static_assert(sortedByName(kSetupWords));

}  // namespace

std::optional<int> setupWord(Args words) {
  Args rest = words.subspan(1);
  if (!rest.empty()) {
    if (const Word* sub = findWord(kSetupWords, rest[0])) {
      // The handler gets the sub-word still in front, as each one drops its first word itself.
      if (auto status = sub->run(rest)) return status;
    }
  }
  // rest keeps its sub-word, so `setup install -y` reaches the script as `./setup install -y`.
  runSetupCommand("", rest);
}

std::optional<int> setupScriptWord(Args words) { runSetupCommand(words[0], words.subspan(1)); }

std::optional<int> backupWord(Args words) { return installer::Backup(words.subspan(1)); }

std::optional<int> configWord(Args words) { return runConfig(words.subspan(1)); }

std::optional<int> infoWord(Args words) { return runInfo(words.subspan(1)); }

std::optional<int> myChangesWord(Args words) { return runMyChanges(words.subspan(1)); }

std::optional<int> rollbackWord(Args words) { return installer::Rollback(words.subspan(1)); }

// Only leading options are read, and the last path wins: `-c /a -c /b update -c x` gives config /b
// and passes on `update -c x`.
void runSetupCommand(const std::string& word, Args args) {
  std::string config;
  size_t i = 0;
  while (i < args.size() && (args[i] == "-c" || args[i] == "--config")) {
    if (i + 1 >= args.size()) {
      base::proc::Stderr().write("Missing path after " + args[i] + "\n");
      base::exit_after_output("nexil", 1);
    }
    config = args[i + 1];
    i += 2;
  }
  std::vector<std::string> rest;
  if (!word.empty()) rest.push_back(word);
  rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
  runSetup(rest, config);
}

namespace {

// Without a launcher the installation environment says where the setup
// script is; with -c the stored checkout, else the named shell's directory.
std::string environmentPayload(const std::string& config) {
  doctor::Env env = doctor::NewEnv();
  if (config.empty()) return env.SetupDir;
  std::string stored = env.storedRepo();
  // A stored checkout comes before the directory that config names.
  if (doctor::isCheckout(stored)) return stored;
  auto dir = launcherDir(config);
  if (!dir) fail(dir.error());
  return *dir;
}

}  // namespace

void runSetup(Args args, const std::string& config) {
  std::string payload = launcherPayload();
  if (payload.empty()) payload = environmentPayload(config);

  char cwd[4096];
  // The caller's directory must be read before chdir, or NEXIL_INVOKED_FROM would name the
  // payload.
  if (!getcwd(cwd, sizeof cwd)) fail("getwd: " + base::proc::ErrnoText(errno));
  if (chdir(payload.c_str()) != 0) fail("chdir " + payload + ": " + base::proc::ErrnoText(errno));
  setenv("NEXIL_INVOKED_FROM", cwd, 1);
  // chdir does not update PWD, so it is set to match the new directory.
  setenv("PWD", payload.c_str(), 1);
  unsetenv("NEXIL_BASH_LAUNCHER");
  // An inherited value is cleared first, so the script sees the mark only when its first argument
  // is install.
  unsetenv("NEXIL_CLI_DELEGATED");
  if (!args.empty() && args[0] == "install") setenv("NEXIL_CLI_DELEGATED", "1", 1);

  std::vector<std::string> argvStore = {"./setup"};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // These pointers refer into argvStore, which must not change from here until execve.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Signals ignored in this process would otherwise stay ignored in the script, since exec keeps
  // that setting.
  base::proc::ResetSignalsForExec();
  execve("./setup", argv.data(), environ);
  // Reached only when execve failed, as on success it does not return.
  fail("exec ./setup: " + base::proc::ErrnoText(errno));
}

}  // namespace nexil::cmd
