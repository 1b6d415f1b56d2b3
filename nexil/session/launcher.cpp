/*
 * Places the nexil command in the user's bin directory, as a link to the payload's script or a
 * copy of it, and then sets up PATH and completion around it. SyncLauncher looks at source and
 * target first and writes once, through publish on the target's snapshot. InstallLauncher goes on
 * to the shell files only after that succeeded and outside package-managed mode. The first step
 * that fails ends the run with its text, and what earlier steps wrote stays in place.
 */
#include "nexil/session/launcher.h"

#include "base/path.h"
#include "base/writer.h"
#include "nexil/complete/install.h"
#include "nexil/session/integration.h"
#include "nexil/session/profile.h"

namespace nexil::session {

namespace {

constexpr std::string_view kSource = "scripts/nexil";

}  // namespace

std::expected<bool, std::string> SyncLauncher(const Env& env, const std::string& payload, const std::string& mode) {
  // Returns before a path is resolved, so this mode succeeds whatever the payload or bin directory
  // is.
  if (mode == "package-managed") return false;
  const bool link = mode == "repo-link";
  if (!link && mode != "repo-copy") return std::unexpected("unknown launcher install mode: " + mode);
  // A relative link target would resolve against the bin directory and
  // name nothing there.
  if (link && (payload.empty() || payload[0] != '/')) return std::unexpected("expected an absolute runtime payload");

  auto bin = integrationPath(env, "XDG_BIN_HOME", ".local/bin");
  if (!bin) return std::unexpected(bin.error());
  auto source = integrationAsset(payload, std::string(kSource));
  if (!source) return std::unexpected(source.error().text);
  auto target = integrationSnapshot(*bin + "/nexil");
  if (!target) return std::unexpected(target.error().text);
  // Asked after the target was read and before anything is written, so a refusal here leaves the
  // launcher as it was.
  if (auto still = source->unchanged(); !still) return std::unexpected(still.error().text);

  std::expected<bool, IntegrationError> put;
  if (link) {
    // One execute bit of the three is enough: 0644 & 0111 is 0 and is refused, 0700 leaves 0100
    // and passes. A copy skips this, as it is given 0755 whatever the source has.
    if ((source->info->st_mode & 0111) == 0)
      return std::unexpected("installed launcher is not executable: " + source->path);
    put = target->publish("", source->path, 0);
  } else {
    put = target->publish(source->data, "", 0755);
  }
  if (!put) return std::unexpected(put.error().text);
  return *put;
}

std::expected<bool, std::string> InstallLauncher(const Env& env, const std::string& payload, const std::string& mode) {
  auto changed = SyncLauncher(env, payload, mode);
  // An empty expected means failure here, not "unchanged": a launcher that was already up to date
  // still goes on to PATH and completion.
  if (!changed || mode == "package-managed") return changed;

  auto bin = integrationPath(env, "XDG_BIN_HOME", ".local/bin");
  if (!bin) return std::unexpected(bin.error());
  auto data = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto config = integrationPath(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());

  if (auto path = SyncShellPath(env, *bin); path.error) return std::unexpected(*path.error);

  const std::string login = env.Get("SHELL");
  const std::string shell = login.empty() ? "bash" : base::base_name(login);
  // Another shell still ends in success, with the PATH step done and no completion written.
  if (shell != "bash" && shell != "zsh" && shell != "fish") return *changed;
  // The setup script speaks for itself; how to load completions is the
  // completion command's advice, not this one's.
  base::proc::StringWriter notes;
  if (auto installed = complete::InstallAt(shell, *data, *config, notes); !installed)
    return std::unexpected(installed.error());
  return *changed;
}

}  // namespace nexil::session
