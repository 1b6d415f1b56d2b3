/*
 * Prints the shell hook script for `nexil hook` and passes `__hook` words to the watcher. The
 * arguments yield one shell name and a threshold; the script is then generated with the path of
 * the running executable, so the hook calls this same binary. Usage errors and a refused script
 * give 2, an unreadable executable path 1.
 */
#include "nexil/cmd/hook.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/writer.h"
#include "nexil/activity/hook.h"
#include "nexil/ui/log.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kUsage =
    "usage: nexil hook bash|zsh|fish [--after SECONDS]\n"
    "Commands that run longer than SECONDS (10) get a live notification.\n"
    "  bash  eval \"$(nexil hook bash)\"       in ~/.bashrc\n"
    "  zsh   eval \"$(nexil hook zsh)\"        in ~/.zshrc\n"
    "  fish  nexil hook fish | source        in ~/.config/fish/config.fish\n"
    "NEXIL_HOOK_AFTER changes the seconds, NEXIL_HOOK_IGNORE adds programs to leave alone.\n";

// A whole number above 0, read as the watcher reads its threshold, so
// that what is accepted here is what the watcher honours.
std::optional<long long> seconds(const std::string& s) {
  auto v = activity::Threshold(s);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int> hookWord(Args words) { return runHook(words.subspan(1)); }

std::optional<int> hookWatchWord(Args words) { return activity::Hook(words.subspan(1)); }

int runHook(Args args) {
  const auto log = ui::Log("nexil hook");
  // The usage text quotes this default as (10), so the two change together.
  long long after = 10;
  std::string shell;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string a(args[i]);
    if (a == "-h" || a == "--help") {
      base::proc::Stdout().write(kUsage);
      return 0;
    }
    // Without a value behind it, --after is treated as an ordinary word: `bash --after` ends as an
    // unknown argument.
    if (a == "--after" && i + 1 < args.size()) {
      const std::string v(args[++i]);
      auto n = seconds(v);
      if (!n) {
        log.Error("--after takes whole seconds", {{"got", v}});
        return 2;
      }
      after = *n;
      continue;
    }
    if (!shell.empty()) {
      log.Error("unknown argument", {{"arg", a}});
      return 2;
    }
    shell = a;
  }
  if (shell.empty()) {
    base::proc::Stderr().write(kUsage);
    return 2;
  }
  char self[4096];
  // readlink adds no terminating null and cuts a long path silently, so a result that fills the
  // buffer is refused and the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) {
    log.Error(n < 0 ? std::strerror(errno) : "executable path too long");
    return 1;
  }
  auto script = activity::Script(shell, after, std::string(self, static_cast<std::size_t>(n)));
  if (!script) {
    log.Error(script.error());
    return 2;
  }
  base::proc::Stdout().write(*script);
  return 0;
}

}  // namespace nexil::cmd
