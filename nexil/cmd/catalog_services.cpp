/*
 * Serves package queries and runs package actions. runCatalogQuery picks a deps function by its
 * first word and writes the answer to standard output. runCatalogTerminal has catalogAction turn
 * an action, a manager and a name into command words, runs them on the inherited terminal and
 * waits for Enter. catalogAction itself starts nothing: it validates, resolves an automatic
 * manager through the given predicate and looks up the command in a fixed table.
 */
#include "nexil/cmd/catalog_services.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/cmd/tables.h"
#include "nexil/deps/catalog.h"
#include "nexil/deps/system.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// One supported pair of action and manager. A pair without a row is refused, so this table is the
// full list of commands catalogAction can return.
struct Row {
  std::string_view action;
  std::string_view manager;
  std::vector<std::string_view> words;  // "NAME" stands for the package
};

const std::vector<Row>& actionTable() {
  static const std::vector<Row> rows = {
      {"install", "pacman", {"sudo", "pacman", "-S", "--", "NAME"}},
      {"install", "apt", {"sudo", "apt", "install", "--", "NAME"}},
      {"install", "dnf", {"sudo", "dnf", "install", "--", "NAME"}},
      {"install", "yay", {"yay", "-S", "--", "NAME"}},
      {"install", "paru", {"paru", "-S", "--", "NAME"}},
      {"install", "moss", {"sudo", "moss", "pkg", "add", "--", "NAME"}},
      {"install", "xbps", {"sudo", "xbps-install", "-S", "--", "NAME"}},
      {"install", "flatpak", {"flatpak", "install", "-y", "--", "NAME"}},
      {"remove", "pacman", {"sudo", "pacman", "-Rns", "--", "NAME"}},
      {"remove", "apt", {"sudo", "apt", "remove", "--", "NAME"}},
      {"remove", "dnf", {"sudo", "dnf", "remove", "--", "NAME"}},
      {"remove", "moss", {"sudo", "moss", "pkg", "remove", "--", "NAME"}},
      {"remove", "xbps", {"sudo", "xbps-remove", "-R", "--", "NAME"}},
      {"remove", "flatpak", {"flatpak", "uninstall", "-y", "--", "NAME"}},
      {"update", "pacman", {"sudo", "pacman", "-Syu"}},
      {"update", "yay", {"yay"}},
      {"update", "paru", {"paru"}},
      {"update", "moss", {"sudo", "moss", "sync", "-u"}},
      {"update", "xbps", {"sudo", "xbps-install", "-Su"}},
      {"clean", "pacman", {"sudo", "paccache", "-rk1"}},
      {"clean", "moss", {"sudo", "moss", "cache", "prune"}},
      {"clean", "xbps", {"sudo", "xbps-remove", "-O"}},
  };
  return rows;
}

}  // namespace

bool hasExecutable(std::string_view name) { return base::proc::LookPath(name, base::proc::PathVar()).has_value(); }

std::expected<std::vector<std::string>, std::string> catalogAction(std::string_view action, std::string_view manager,
                                                                   std::string_view name,
                                                                   const std::function<bool(std::string_view)>& has) {
  if (action == "install" || action == "remove") {
    // FullMatch makes the pattern cover the whole name, so an empty name or one with a stray
    // character at either end is refused before any command is built.
    if (!re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), tables().packageName)) {
      return fail("invalid package name");
    }
  } else if (!name.empty()) {
    return fail("unexpected package name");
  }
  std::string resolved(manager);
  if (manager == "auto" || manager == "auto-aur") {
    resolved = deps::CatalogManager(has);
    // An AUR helper replaces pacman for every action under auto-aur, but under plain auto only for
    // update. With pacman and paru present, installing under auto gives "sudo pacman -S", under
    // auto-aur "paru -S". If both helpers exist, yay wins.
    if (resolved == "pacman" && (manager == "auto-aur" || action == "update")) {
      if (has("yay")) resolved = "yay";
      else if (has("paru")) resolved = "paru";
    }
    // Only the automatic choice refuses these two; a caller that names apt or dnf outright still
    // reaches their install and remove rows.
    if (resolved == "apt" || resolved == "dnf") return fail("unsupported automatic package action");
  }
  // The pacman clean row runs paccache, not pacman, so having the manager does not show that the
  // command can start.
  if (action == "clean" && resolved == "pacman" && !has("paccache")) {
    return fail("paccache is unavailable; install pacman-contrib");
  }
  for (const Row& row : actionTable()) {
    if (row.action != action || row.manager != resolved) continue;
    std::vector<std::string> words;
    // The package name becomes one argument of its own, so it needs no shell quoting.
    for (auto w : row.words) words.emplace_back(w == "NAME" ? name : w);
    return words;
  }
  return fail("no supported package manager found");
}

// Returns 2, with no message, for an unknown word or a wrong number of words, 1 with a message
// when the query fails, and 0 otherwise.
int runCatalogQuery(Args words) {
  if (words.empty()) return 2;
  const std::string& word = words[0];
  deps::System system = deps::RealSystem();
  deps::HasProgram has = [](std::string_view n) { return hasExecutable(n); };
  base::proc::Writer& out = base::proc::Stdout();
  std::expected<void, std::string> r;
  if (word == "detect") {
    if (words.size() != 1) return 2;
    // The flatpak answer uses the same two spellings that "installed" accepts as its last word.
    out.write(deps::CatalogManager(has) + "\n" + (has("flatpak") ? "flatpak" : "noflatpak") + "\n" +
              deps::CatalogAUR(has) + "\n");
    return 0;
  } else if (word == "installed") {
    if (words.size() != 3 || (words[2] != "flatpak" && words[2] != "noflatpak")) return 2;
    r = deps::CatalogInstalled(system, words[1], words[2] == "flatpak", out);
  } else if (word == "search" || word == "search-installed") {
    if (words.size() != 2) return 2;
    r = deps::CatalogSearch(system, has, word == "search-installed", words[1], out);
  } else {
    return 2;
  }
  if (!r) {
    base::proc::Stderr().write("nexil catalog: " + r.error() + "\n");
    return 1;
  }
  return 0;
}

int runCatalogTerminal(Args words) {
  if (words.size() != 2 && words.size() != 3) return 2;
  auto command = catalogAction(words[0], words[1], words.size() == 3 ? std::string_view(words[2]) : "",
                               [](std::string_view n) { return hasExecutable(n); });
  int status = 1;
  std::string error;
  if (!command) {
    error = command.error();
  } else if (auto path = base::proc::LookPath((*command)[0], base::proc::PathVar()); !path) {
    error = "exec: " + gofmt::Quote((*command)[0]) + ": executable file not found in $PATH";
  } else {
    // The user's own terminal: a password or a confirmation is asked there.
    base::proc::Result r = base::proc::Run({.path = *path,
                                            .argv = *command,
                                            .in = base::proc::Input::Inherit,
                                            .out = base::proc::Output::Inherit,
                                            .err = base::proc::Output::Inherit,
                                            .terminal = true});
    if (!r.started) {
      error = "fork/exec " + *path + ": " + base::proc::ErrnoText(r.error_code);
    } else if (r.exited) {
      status = r.code;
    } else {
      // The child started but did not exit by itself, as when a signal ends it, so there is no
      // exit code to pass on.
      status = 255;
    }
  }
  // Failures come through here as well as finished commands, so the prompt keeps the message on
  // screen until Enter.
  if (!error.empty()) base::proc::Stderr().write("nexil packages: " + error + "\n");
  base::proc::Stdout().write("\nPress Enter to close...");
  char c;
  while (true) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    // An interrupted read is tried again; end of input or any other error ends the wait, so a
    // closed terminal cannot keep the process here.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  return status;
}

std::optional<int> packageCatalogWord(Args words) { return runCatalogQuery(words.subspan(1)); }
std::optional<int> packageTerminalWord(Args words) { return runCatalogTerminal(words.subspan(1)); }

}  // namespace nexil::cmd
