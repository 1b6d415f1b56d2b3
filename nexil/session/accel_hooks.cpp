/*
 * Brings four helper names in the generated bin directory in line with whether the accelerator is
 * executable: links to it if so, the earlier programs or nothing if not. SyncAccelHooks snapshots
 * all four hooks before the first change, then handles them in turn. The first refusal ends the
 * run, and hooks already handled stay changed.
 */
#include "nexil/session/accel_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"

namespace nexil::session {

namespace {

constexpr std::string_view kHooks[] = {"nexil-kozra", "nexil-opencode-themegen", "nexil-vscode-themegen",
                                       "nexil-zed-themegen"};
constexpr std::string_view kAccelTail = "/accel/current/nexil-accel";

// `info` is empty where nothing exists, so an absent hook is neither a link nor a regular file.
bool isLink(const integrationEntry& e) { return e.info && S_ISLNK(e.info->st_mode); }
bool isRegular(const integrationEntry& e) { return e.info && S_ISREG(e.info->st_mode); }

// Removes what was snapshotted, while it still is that.
std::expected<void, std::string> removeChecked(const integrationEntry& e) {
  // Asked right before the unlink, so a file put there since the snapshot is reported and kept.
  if (auto still = e.unchanged(); !still) return std::unexpected(still.error().text);
  if (::unlink(e.path.c_str()) != 0) return std::unexpected(detail::pathError("remove", e.path, errno));
  return {};
}

}  // namespace

ProfileChanges SyncAccelHooks(const Env& env) {
  ProfileChanges done;
  // The returned copy carries the count so far along with the error.
  auto fail = [&](std::string text) {
    done.error = std::move(text);
    return done;
  };
  auto data = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  auto state = integrationPath(env, "XDG_STATE_HOME", ".local/state");
  if (!state) return fail(state.error());
  const std::string accel = *data + "/nexil/accel/current/nexil-accel";
  const bool present = executable(accel);

  std::vector<integrationEntry> hooks;
  for (std::string_view name : kHooks) {
    auto hook = integrationSnapshot(*state + "/quickshell/user/generated/bin/" + std::string(name));
    if (!hook) return fail(hook.error().text);
    hooks.push_back(std::move(*hook));
  }

  for (const integrationEntry& hook : hooks) {
    // Another home's accelerator counts too: a home copied or moved keeps
    // links that name the old one.
    const bool ours = isLink(hook) && (hook.link == accel || hook.link.ends_with(kAccelTail));
    // Without the accelerator, anything but our link is passed over before its backup is looked
    // at.
    if (!present && !ours) continue;
    if (isLink(hook) && !ours) return fail("preserving personal helper link: " + hook.path);

    auto backup = integrationSnapshot(hook.path + ".go.bak");
    if (!backup) return fail(backup.error().text);
    if (backup->info && !isRegular(*backup)) return fail("preserving nonregular helper backup: " + backup->path);

    if (present) {
      if (isRegular(hook)) {
        // An older program saved there would be lost to this one.
        if (backup->info && backup->data != hook.data) return fail("preserving helper backup: " + backup->path);
        // The copy, with the program's mode, comes before the link takes its place; a failure here
        // leaves the hook as it was.
        if (auto saved = backup->publish(hook.data, "", hook.info->st_mode); !saved) return fail(saved.error().text);
      }
      auto linked = hook.publish("", accel, 0);
      if (!linked) return fail(linked.error().text);
      // Adds nothing where the link was already right.
      done.count += *linked;
      continue;
    }

    if (backup->info) {
      // The program goes back before its backup is removed, so a failure between the two loses
      // nothing.
      if (auto restored = hook.publish(backup->data, "", backup->info->st_mode); !restored)
        return fail(restored.error().text);
      if (auto removed = removeChecked(*backup); !removed) return fail(removed.error());
    } else if (auto removed = removeChecked(hook); !removed) {
      return fail(removed.error());
    }
    ++done.count;
  }
  return done;
}

}  // namespace nexil::session
