/*
 * Implements the completion words of the command line on top of Complete, Format, Script and
 * Install. RunComplete computes an answer for the words typed so far and prints it in the form the
 * asking shell reads. RunCompletions prints a script or installs it, and reports failures on the
 * error stream with status 1.
 */
#include "nexil/complete/commands.h"

#include <optional>

#include <fmt/format.h>

#include "nexil/complete/complete.h"
#include "nexil/complete/format.h"
#include "nexil/complete/install.h"
#include "nexil/complete/scripts.h"
#include "base/path.h"
#include "base/writer.h"
#include "nexil/shell/dirs.h"
#include "nexil/ui/log.h"

namespace nexil::complete {

namespace {

constexpr std::string_view kCompletionsUsage =
    "Usage: nexil completions <bash|zsh|fish>\n"
    "\n"
    "Print shell completion script to stdout.\n"
    "\n"
    "Examples:\n"
    "  eval \"$(nexil completions bash)\"     # Add to .bashrc\n"
    "  nexil completions zsh > ~/.zsh/completions/_nexil\n"
    "  nexil completions fish | source        # Add to config.fish\n"
    "\n"
    "Or let nexil put them where your shell looks:\n"
    "  nexil completions install [bash|zsh|fish]\n";

}  // namespace

int RunComplete(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "--") {
    base::proc::Stderr().write("usage: nexil __complete bash|zsh|fish -- WORD...\n");
    return 2;
  }
  // For `__complete zsh -- hub ""` the words are "hub" and "", and cur is the empty last one: the
  // cursor stands after a blank.
  std::span<const std::string> words = args.subspan(2);
  std::string_view cur = words.empty() ? std::string_view() : std::string_view(words.back());
  // A missing or unreadable registry only takes the shell's words away.
  // The process ends right after the answer: the registry is left for the
  // exit to take back rather than freed piece by piece.
  static auto* reg = new std::optional<ipc::Registry>;
  // Runs only if Complete needs the registry. A failed load leaves the optional empty and yields
  // null; a loaded one stays in the static, so the pointer remains valid through the formatting.
  Result r = Complete(words, RegistrySource([&]() -> const ipc::Registry* {
                        if (auto loaded = ipc::LoadInstalled(shell::Getenv)) *reg = std::move(*loaded);
                        return *reg ? &**reg : nullptr;
                      }));
  base::proc::Stdout().write(Format(args[0], r, cur));
  return 0;
}

int RunCompletions(std::span<const std::string> args) {
  std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (first.empty()) {
    base::proc::Stdout().write(kCompletionsUsage);
    return 0;
  }
  if (first == "bash" || first == "zsh" || first == "fish") {
    // The dereference relies on the test above, which admits just the three shells that have a
    // script.
    base::proc::Stdout().write(*Script(first));
    return 0;
  }
  if (first == "install") {
    std::string sh = args.size() > 1 ? args[1] : "";
    if (sh.empty()) {
      // Takes the shell from its path, so /usr/bin/zsh gives "zsh". A path without a usable last
      // part falls back to bash.
      sh = base::base_name(shell::Getenv("SHELL"));
      if (sh == "." || sh == "/") sh = "bash";
    }
    // Checked before Install because the name may come from $SHELL, which can hold a shell that
    // has no script.
    if (!Dest(sh)) {
      base::proc::Stderr().write(fmt::format("Completions exist for bash, zsh and fish, not {}.\n", sh));
      return 1;
    }
    if (auto done = Install(sh, base::proc::Stdout()); !done) {
      ui::Log("nexil completions").Error(done.error());
      return 1;
    }
    return 0;
  }
  base::proc::Stderr().write(fmt::format("Unknown shell: '{}'. Supported: bash, zsh, fish\n", first));
  return 1;
}

}  // namespace nexil::complete
