/*
 * Plans, and later carries out, the replacement of a launcher copy and a user unit by those of
 * another runtime. Preparation snapshots each target, compares it with what the installed runtime
 * would have put there, and on a match stores a step that owns both the snapshot and the new
 * content. The returned function runs the steps, launcher first, then the unit and its daemon
 * reload. Since the steps own what they need, neither runtime directory is read again when they
 * run.
 */
#include "nexil/session/integration_rollback.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "nexil/session/integration.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"

namespace nexil::session {

namespace {

// Keeps the text and drops the errno, which callers of this interface have no field for.
std::unexpected<std::string> fail(const IntegrationError& e) { return std::unexpected(e.text); }

// False for an absent path and for a symbolic link, so neither gets a step.
bool regular(const integrationEntry& e) { return e.info && S_ISREG(e.info->st_mode); }

// The unit a copy install of `payload` writes for the launcher `launcher`.
std::optional<std::string> copyUnit(const std::string& payload, const std::string& dir, const std::string& launcher) {
  ServiceUnit unit{.asset = cleanPath(payload + "/assets/systemd/nexil.service"),
                   .dir = dir,
                   .launcher = launcher,
                   .mode = "repo-copy"};
  auto built = unit.content();
  // A unit that cannot be built is no error here: the caller then plans no unit step. An
  // unreadable launcher asset, in contrast, fails the preparation.
  if (!built) return std::nullopt;
  return std::move(built->unit);
}

}  // namespace

std::expected<IntegrationRollback, std::string> PrepareCopyIntegrationRollback(const std::string& installed,
                                                                             const std::string& replacement,
                                                                             const std::string& bin,
                                                                             const std::string& config,
                                                                             const std::string& runtimeDir) {
  std::vector<std::function<std::expected<void, std::string>()>> steps;
  const std::string launcher = cleanPath(bin + "/nexil");

  auto current = integrationSnapshot(launcher);
  if (!current) return fail(current.error());
  if (regular(*current)) {
    auto ours = integrationAsset(installed, "scripts/nexil");
    if (!ours) return fail(ours.error());
    // Content alone decides; a copy whose permission bits were changed still counts as the
    // installed one and gets 0755 when replaced.
    if (current->data == ours->data) {
      auto next = integrationAsset(replacement, "scripts/nexil");
      if (!next) return fail(next.error());
      steps.push_back([target = std::move(*current), body = std::move(next->data)]() -> std::expected<void, std::string> {
        // Replaced by someone since it was read: theirs now.
        if (!target.unchanged()) return {};
        // Tests for an error only. If publish reports false, somebody else's file holds the name,
        // and the step still succeeds.
        if (auto put = target.publish(body, "", 0755); !put) return fail(put.error());
        return {};
      });
    }
  }

  const std::string unitDir = cleanPath(config + "/systemd/user");
  auto unit = integrationSnapshot(unitDir + "/nexil.service");
  if (!unit) return fail(unit.error());
  if (regular(*unit)) {
    auto was = copyUnit(installed, unitDir, launcher);
    auto next = copyUnit(replacement, unitDir, launcher);
    // Both units must have been built: `was` proves the file is the installed runtime's, `next` is
    // what replaces it.
    if (was && next && unit->data == *was) {
      steps.push_back([target = std::move(*unit), body = std::move(*next),
                       runtimeDir]() -> std::expected<void, std::string> {
        if (!target.unchanged()) return {};
        // `info` is present because regular() held at preparation. The mask drops the file type:
        // 0100640 becomes 0640.
        auto put = target.publish(body, "", target.info->st_mode & 0777);
        if (!put) return fail(put.error());
        // Nothing was placed, so the manager has nothing new to load.
        if (!*put) return {};
        Systemd manager(runtimeDir);
        if (!manager.Usable()) return {};
        // By now the new unit is in place; a failed reload is returned as an error but does not
        // put the former unit back.
        if (auto reloaded = manager.Control(std::chrono::seconds(20), {"daemon-reload"}); !reloaded) {
          return std::unexpected(reloaded.error().text);
        }
        return {};
      });
    }
  }

  // With no steps this succeeds at once. After a failure the remaining steps are skipped and the
  // finished ones stay done.
  return [steps = std::move(steps)]() -> std::expected<void, std::string> {
    for (const auto& step : steps) {
      if (auto done = step(); !done) return done;
    }
    return {};
  };
}

}  // namespace nexil::session
