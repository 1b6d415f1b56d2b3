/*
 * Runs the helper words that follow `nexil cli`. runCli hands its table to runCliWith, which finds
 * the row by binary search, answers the plain probe itself where the row allows it, and otherwise
 * calls the handler with the word removed. Small adapters bind the standard streams for functions
 * that take their writers as arguments.
 */
#include "nexil/cmd/words_cli.h"

#include <algorithm>
#include <array>
#include <string>

#include "nexil/buildinfo/buildinfo.h"
#include "nexil/cmd/setup_desktop.h"
#include "nexil/cmd/unbuilt.h"
#include "nexil/cmd/update_context.h"
#include "base/writer.h"

namespace nexil::cmd {

namespace {

// Its row has probe off, so `version --probe` arrives here with one argument and gets the usage
// line and status 2.
int versionWord(Args rest) {
  if (!rest.empty()) return cliUsage();
  base::proc::Stdout().write("nexil-cli " + buildinfo::String() + "\n");
  return 0;
}

int setupDesktopWord(Args rest) { return runSetupDesktop(rest, base::proc::Stderr()); }

int uninstallCleanupWord(Args rest) { return installerUninstallFiles(rest, base::proc::Stdout(), base::proc::Stderr()); }

int updateContextWord(Args rest) { return runUpdateContext(rest, base::proc::Stderr()); }

constexpr auto kCliWords = std::to_array<CliWord>({
    {"backup", true, installerBackup},
    {"config", true, runConfig},
    {"info", true, runInfo},
    {"my-changes", true, runMyChanges},
    {"rollback", true, installerRollback},
    {"setup-desktop", true, setupDesktopWord},
    {"uninstall-cleanup", true, uninstallCleanupWord},
    {"update-context", true, updateContextWord},
    {"version", false, versionWord},
});

// std::lower_bound in runCliWith needs this order; a misplaced row could become unreachable.
static_assert(std::is_sorted(kCliWords.begin(), kCliWords.end(),
                             [](const CliWord& a, const CliWord& b) { return a.name < b.name; }));

}  // namespace

int cliUsage(base::proc::Writer& err) {
  err.write("usage: nexil cli version\n");
  return 2;
}

std::span<const CliWord> cliWords() { return kCliWords; }

int runCliWith(std::span<const CliWord> table, Args rest) {
  if (rest.empty()) return cliUsage();
  auto it = std::lower_bound(table.begin(), table.end(), std::string_view(rest[0]),
                             [](const CliWord& w, std::string_view name) { return w.name < name; });
  // lower_bound stops at the first name not less than the word, so "conf" lands on "config"; the
  // comparison rejects such near hits.
  if (it == table.end() || it->name != rest[0]) return cliUsage();
  Args after = rest.subspan(1);
  // Only the exact shape is the probe; anything more goes to the handler.
  if (it->probe && after.size() == 1 && after[0] == "--probe") {
    base::proc::Stdout().write(std::string(it->name) + "-v1\n");
    return 0;
  }
  return it->run(after);
}

int runCli(Args rest) { return runCliWith(kCliWords, rest); }

}  // namespace nexil::cmd
