#include "nexil/cmd/words.h"

#include <algorithm>
#include <array>

#include "nexil/cli/commands_json.h"
#include "nexil/cmd/bind.h"
#include "nexil/cmd/browser.h"
#include "nexil/cmd/help.h"
#include "nexil/cmd/helper_words.h"
#include "nexil/cmd/ipc_dispatch.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/man.h"
#include "nexil/cmd/menu.h"
#include "nexil/cmd/overlay.h"
#include "nexil/cmd/run_word.h"
#include "nexil/cmd/setup.h"
#include "nexil/cmd/unbuilt.h"
#include "nexil/cmd/webengine.h"
#include "nexil/cmd/words_cli.h"
#include "nexil/complete/commands.h"
#include "nexil/installer/interactive.h"
#include "base/proc.h"
#include "base/writer.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kFrozenChannel =
    "nexil: the shell is a frozen snapshot; there are no update channels. New versions arrive with a nexil system "
    "update (ISO or package).\n";
constexpr std::string_view kFrozenUpdate =
    "nexil: the shell is a frozen snapshot; new versions arrive with a nexil system update (ISO or package), not "
    "from an upstream repository.\n";

// `open`, `path` and `settings` followed by lifecycle options and a final
// -h/--help show the whole program's help.
std::optional<int> overlayHelp(Args rest) {
  if (rest.size() < 2) return std::nullopt;
  const std::string& last = rest.back();
  if (last != "-h" && last != "--help") return std::nullopt;
  if (!parseLifecycle("start", rest.first(rest.size() - 1)).ok) return std::nullopt;
  return runHelp({}).status;
}

std::optional<int> bindWord(Args rest, Args) { return runBind(rest, base::proc::Stdout(), base::proc::Stderr()); }

std::optional<int> browserWord(Args rest, Args) { return runBrowser(rest); }

std::optional<int> channelWord(Args, Args) {
  base::proc::Stderr().write(kFrozenChannel);
  return 0;
}

std::optional<int> cliWord(Args rest, Args) { return runCli(rest); }

std::optional<int> colorpickerWord(Args rest, Args) { return runOverlay("colorpicker", rest); }

std::optional<int> findWord(Args rest, Args) { return runFind(joinWords(rest)); }

std::optional<int> installWord(Args rest, Args all) {
  if (installer::Interactive(rest)) return installerMain(rest);
  runSetup(all, "");
}

std::optional<int> ipcWord(Args rest, Args) {
  NamedCall p = ipcArgs(rest);
  if (!p.ok) {
    base::proc::Stderr().write("Usage: nexil ipc [-c PATH] <target> <function> [args...]\n");
    return 2;
  }
  return dispatchIPC(p.configPath, std::move(p.call), true).status;
}

// Only `nexil man` alone; `nexil man page` is left to the call by target
// name.
std::optional<int> manWord(Args rest, Args) {
  if (!rest.empty()) return std::nullopt;
  return runMan();
}

std::optional<int> openWord(Args rest, Args) {
  if (auto help = overlayHelp(rest)) return help;
  return runOverlay("open", rest);
}

std::optional<int> pathWord(Args rest, Args) {
  if (auto help = overlayHelp(rest)) return help;
  return runPath(rest);
}

std::optional<int> reinstallWord(Args rest, Args) { runSetupCommand("reinstall", rest); }

std::optional<int> runRunWord(Args rest, Args) { return runRun(rest); }

std::optional<int> settingsWord(Args rest, Args) {
  if (auto help = overlayHelp(rest)) return help;
  return runOverlay("settings", rest);
}

std::optional<int> setupWord(Args rest, Args) {
  if (!rest.empty()) {
    const std::string& sub = rest[0];
    Args after = rest.subspan(1);
    if (sub == "info") return runInfo(after);
    if (sub == "config") return runConfig(after);
    if (sub == "my-changes") return runMyChanges(after);
    if (sub == "backup") return installerBackup(after);
    if (sub == "rollback") return installerRollback(after);
    if (sub == "install" && installer::Interactive(after)) return installerMain(after);
    if (sub == "update") {
      base::proc::Stderr().write(kFrozenUpdate);
      return 0;
    }
  }
  runSetupCommand("", rest);
}

std::optional<int> uninstallWord(Args rest, Args) { runSetupCommand("uninstall", rest); }

std::optional<int> updateWord(Args, Args) {
  base::proc::Stderr().write(kFrozenUpdate);
  return 0;
}

// Only `nexil webengine` alone.
std::optional<int> webengineWord(Args rest, Args) {
  if (!rest.empty()) return std::nullopt;
  return runWebEngine(base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> commandsWord(Args, Args) { return cli::RunCommands({}); }

std::optional<int> completeWord(Args rest, Args) { return complete::RunComplete(rest); }

std::optional<int> completionsWord(Args rest, Args) { return complete::RunCompletions(rest); }

std::optional<int> compositorInstallWord(Args rest, Args) {
  return runCompositorInstall(rest, base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> compositorLoginWord(Args rest, Args) { return runCompositorLogin(rest, base::proc::Stderr()); }

std::optional<int> compositorSettingsWord(Args rest, Args) {
  return runCompositorSettings(rest, base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> compositorSyncWord(Args rest, Args) { return runCompositorSync(rest, base::proc::Stderr()); }

std::optional<int> hasCommandWord(Args rest, Args) {
  if (rest.size() != 1) return 2;
  return base::proc::LookPath(rest[0], base::proc::PathVar()) ? 0 : 1;
}

std::optional<int> pluginEntriesWord(Args rest, Args) { return runPluginEntries(rest, base::proc::Stderr()); }

std::optional<int> recorderListWord(Args, Args) { return runRecorderList(base::proc::Stdout()); }

std::optional<int> sessionHandoffWord(Args rest, Args) { return runSessionHandoff(rest, base::proc::Stderr()); }

constexpr auto kWords = std::to_array<Word>({
    {"__commands", commandsWord},
    {"__complete", completeWord},
    {"__compositor-install", compositorInstallWord},
    {"__compositor-login", compositorLoginWord},
    {"__compositor-settings", compositorSettingsWord},
    {"__compositor-sync", compositorSyncWord},
    {"__has-command", hasCommandWord},
    {"__plugin-entries", pluginEntriesWord},
    {"__recorder-gsr-pids", recorderListWord},
    {"__recorder-pids", recorderListWord},
    {"__session-handoff", sessionHandoffWord},
    {"bind", bindWord},
    {"browser", browserWord},
    {"channel", channelWord},
    {"cli", cliWord},
    {"colorpicker", colorpickerWord},
    {"completions", completionsWord},
    {"find", findWord},
    {"install", installWord},
    {"ipc", ipcWord},
    {"man", manWord},
    {"open", openWord},
    {"path", pathWord},
    {"reinstall", reinstallWord},
    {"run", runRunWord},
    {"settings", settingsWord},
    {"setup", setupWord},
    {"uninstall", uninstallWord},
    {"update", updateWord},
    {"webengine", webengineWord},
});

static_assert(std::is_sorted(kWords.begin(), kWords.end(),
                             [](const Word& a, const Word& b) { return a.name < b.name; }));

}  // namespace

std::span<const Word> words() { return kWords; }

std::optional<int> runWord(Args args) {
  if (args.empty()) return std::nullopt;
  auto it = std::lower_bound(kWords.begin(), kWords.end(), std::string_view(args[0]),
                             [](const Word& w, std::string_view name) { return w.name < name; });
  if (it == kWords.end() || it->name != args[0]) return std::nullopt;
  return it->run(args.subspan(1), args);
}

}  // namespace nexil::cmd
