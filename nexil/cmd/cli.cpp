/*
 * Dispatches `nexil cli <word>` through a fixed table. cliWord strips the leading `cli`, and
 * runCliWith looks up the next word, answers the probe itself where the entry is marked for it,
 * and otherwise runs the handler with the word still at index 0. A handler returns a status, or
 * nullopt to decline, which ends in cliUsage. Of the handlers defined here, versionWord answers
 * directly; the others hand the arguments after their word to another module.
 */
#include "nexil/cmd/cli.h"

#include <array>
#include <string>

#include "nexil/buildinfo/buildinfo.h"
#include "nexil/cmd/cli_stage.h"
#include "nexil/cmd/compositor_package.h"
#include "nexil/cmd/compositor_policy.h"
#include "nexil/cmd/dependency_provider.h"
#include "nexil/cmd/doctor.h"
#include "nexil/cmd/hub_plugins.h"
#include "nexil/cmd/hub_update.h"
#include "nexil/cmd/install_conflicts.h"
#include "nexil/cmd/install_files.h"
#include "nexil/cmd/integration.h"
#include "nexil/cmd/mascot_pack.h"
#include "nexil/cmd/restart_verify.h"
#include "nexil/cmd/runtime_addon.h"
#include "nexil/cmd/runtime_bundle.h"
#include "nexil/cmd/runtime_maintenance.h"
#include "nexil/cmd/runtime_payload.h"
#include "nexil/cmd/sddm_theme.h"
#include "nexil/cmd/setup.h"
#include "nexil/cmd/setup_assets.h"
#include "nexil/cmd/setup_config.h"
#include "nexil/cmd/setup_desktop.h"
#include "nexil/cmd/setup_groups.h"
#include "nexil/cmd/setup_services.h"
#include "nexil/cmd/setup_stages.h"
#include "nexil/cmd/setup_super.h"
#include "nexil/cmd/setup_supervisor.h"
#include "nexil/cmd/snapshot.h"
#include "nexil/cmd/snapshot_restore.h"
#include "nexil/cmd/third_party.h"
#include "nexil/cmd/update_check.h"
#include "nexil/cmd/update_context.h"
#include "nexil/cmd/user_modifications.h"
#include "nexil/cmd/void_warp.h"
#include "nexil/cmd/widgets.h"
#include "nexil/doctor/version_record.h"
#include "nexil/installer/uninstall.h"
#include "nexil/prebuilt/context.h"
#include "base/interrupt.h"
#include "base/proc.h"
#include "base/writer.h"

namespace nexil::cmd {

namespace {

// Entries stand in name order, a word before any longer word it begins, as snapshot before
// snapshot-restore. The third field marks those whose `--probe` runCliWith answers. Two words may
// share a handler: uninstall-cleanup and uninstall-files differ only in that mark, since
// uninstallFilesWord drops the word it was called by.
constexpr auto kCliWords = std::to_array<Word>({
    {"backup", backupWord, true},
    {"cli-stage", cliStageWord},
    {"compositor-package", compositorPackageWord, true},
    {"compositor-policy", compositorPolicyWord},
    {"config", configWord, true},
    {"dependency-provider", dependencyProviderWord},
    {"gsr-source", gsrSourceWord, true},
    {"hub-plugins", hubPluginsWord},
    {"hub-update", hubUpdateWord},
    {"info", infoWord, true},
    {"install-conflicts", installConflictsWord},
    {"install-files", installFilesWord},
    {"integration", integrationWord},
    {"mascot-pack", mascotPackWord},
    {"my-changes", myChangesWord, true},
    {"repository-update", repositoryUpdateWord},
    {"restart-verify", restartVerifyWord},
    {"rollback", rollbackWord, true},
    {"runtime-addon", runtimeAddonWord},
    {"runtime-bundle", runtimeBundleWord},
    {"runtime-maintenance", runtimeMaintenanceWord},
    {"runtime-payload", runtimePayloadWord},
    {"sddm-theme", sddmThemeWord, true},
    {"setup-assets", setupAssetsWord},
    {"setup-config", setupConfigWord},
    {"setup-desktop", setupDesktopWord, true},
    {"setup-groups", setupGroupsWord, true},
    {"setup-services", setupServicesWord, true},
    {"setup-stages", setupStagesWord},
    {"setup-super", setupSuperWord, true},
    {"setup-supervisor", setupSupervisorWord, true},
    {"snapshot", snapshotWord},
    {"snapshot-restore", snapshotRestoreWord},
    {"snapshot-restore-verified", snapshotRestoreVerifiedWord},
    {"third-party", thirdPartyWord, true},
    {"uninstall-cleanup", uninstallFilesWord, true},
    {"uninstall-files", uninstallFilesWord},
    {"update-check", updateCheckWord},
    {"update-context", updateContextWord, true},
    {"user-modifications", userModificationsWord},
    {"version", versionWord},
    {"version-record", versionRecordWord},
    {"void-graphics", voidPreflightWord},
    {"void-release-profile", voidPreflightWord},
    {"void-warp", voidWarpWord, true},
    {"widgets", widgetsWord},
});

// The lookup is given this table as a sorted one, so a misplaced entry stops the build.
static_assert(sortedByName(kCliWords));

}  // namespace

// The word itself counts as words[0], so a size of 1 means no arguments; even `--probe` makes it
// decline.
std::optional<int> versionWord(Args words) {
  if (words.size() != 1) return std::nullopt;
  base::proc::Stdout().write("nexil-cli " + buildinfo::String() + "\n");
  return 0;
}

std::optional<int> uninstallFilesWord(Args words) {
  // An interruption cancels the verb, whose clean-up then runs.
  base::proc::InterruptScope interrupts;
  // The scope above must outlive this call. From the dispatcher, words holds at least the word
  // itself, so subspan(1) is valid and may be empty.
  return installer::UninstallFilesCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                          base::proc::Stderr());
}

std::optional<int> versionRecordWord(Args words) {
  return doctor::InstallVersionCommand(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

int cliUsage(base::proc::Writer& err) {
  err.write("usage: nexil cli version\n");
  return 2;
}

// The span views static storage, so callers may keep it.
std::span<const Word> cliWords() { return kCliWords; }

int runCliWith(std::span<const Word> table, Args rest) {
  // The emptiness test comes first because rest[0] of an empty span is undefined.
  const Word* word = rest.empty() ? nullptr : findWord(table, rest[0]);
  if (!word) return cliUsage();
  // Only the exact shape is the probe; anything more goes to the handler.
  if (word->probe && rest.size() == 2 && rest[1] == "--probe") {
    base::proc::Stdout().write(std::string(word->name) + "-v1\n");
    return 0;
  }
  // The test is for a value, not for non-zero: a handler's 0 is returned as success, and only
  // nullopt reaches the usage.
  if (auto status = word->run(rest)) return *status;
  return cliUsage();
}

std::optional<int> cliWord(Args words) { return runCliWith(kCliWords, words.subspan(1)); }

}  // namespace nexil::cmd
