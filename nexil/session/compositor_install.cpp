/*
 * Copies a payload's default configuration into the user's directory and decides file by file
 * whether the shell may write there. CompositorLogin picks the compositor and applies the policy,
 * then calls InstallCompositorConfig, the colour step and the bind sync, and ends with a reload or
 * replace command where one is due. What links one run to the next is the `.nexil-sums` record: a
 * file whose hash still matches its line may be updated, and one that differs from both record and
 * defaults is kept. Backups come before the first write and the record is written last.
 */
#include "nexil/session/compositor_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/session/bind_sync.h"
#include "nexil/session/compositor_command.h"
#include "nexil/session/compositor_policy.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

std::string sysError(std::string_view op, std::string_view path, int code) {
  return std::string(op) + " " + std::string(path) + ": " + base::proc::ErrnoText(code);
}

std::string readError(const std::string& path, const base::ReadError& e) {
  return sysError(e.step == base::ReadError::Step::Open ? "open" : "read", path, e.code);
}

// The local time to the second, as the backups are named: 15 characters.
std::string backupStamp() {
  // Read through base::clock, so that a test can pin the second that ends up in a backup's name.
  std::time_t t = std::chrono::system_clock::to_time_t(base::clock::now());
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// Every missing directory down to `dir`, each made with `mode` (less the
// umask).
std::expected<void, std::string> mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};
  // stat follows links, so a link to a directory passes here. Turning links away is left to
  // refuseLinked and to the publishing writer.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // The stat succeeded and left no error code, so the fitting one is supplied by hand.
    return Fail(sysError("mkdir", dir, ENOTDIR));
  }
  // At the root the parent equals the path itself, which ends the recursion. For /a/b/c with only
  // /a present, the calls go down to /a, then make /a/b and /a/b/c on the way back.
  if (std::string parent = base::dir_name(dir); parent != dir) {
    if (auto made = mkdirAll(parent, mode); !made) return made;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved before the lstat below, which may overwrite errno.
    int e = errno;
    // Made by someone else meanwhile is as good.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(sysError("mkdir", dir, e));
  }
  return {};
}

// A directory on the way reached through a link would take the writes
// somewhere else than the user's configuration home; an absent one is fine.
std::expected<void, std::string> refuseLinked(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    if (errno == ENOENT) return {};
    return Fail(sysError("realpath", path, errno));
  }
  // A plain string comparison, so it holds only for an absolute path without "." elements, doubled
  // or trailing slashes. InstallCompositorConfig passes its paths through base::clean_path first.
  if (path != real) return Fail("refusing linked compositor directory: " + path);
  return {};
}

// `.nexil-sums`: "<sha256> <path>" lines; a later line for a path wins.
std::map<std::string, std::string, std::less<>> parseSums(std::string_view text) {
  std::map<std::string, std::string, std::less<>> sums;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read: `end` is npos, substr took the rest, and
    // everything is removed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    // Split at the first space only, so a path may contain spaces: "ab12 config.d/my file.lua"
    // records ab12 for "config.d/my file.lua".
    sums[std::string(line.substr(space + 1))] = std::string(line.substr(0, space));
  }
  return sums;
}

// The regular files below `dir` (links not followed) whose names end with
// `ext`, but for `skip`, as paths under `rel` with "/" between elements.
std::expected<void, std::string> collect(const std::string& dir, const std::string& rel, std::string_view ext,
                                         std::string_view skip, std::vector<std::string>& out) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return Fail(sysError("open", dir, errno));
  // Names are gathered first and the directory is closed before any recursion, so a deep tree
  // holds one listing open at a time.
  std::vector<std::pair<std::string, bool>> entries;  // name, directory
  std::optional<std::string> failed;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before each call.
  errno = 0;
  while (dirent* e = ::readdir(listing)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry was removed between the listing and this look, which is no failure.
      if (errno == ENOENT) continue;
      failed = sysError("lstat", base::join_path(dir, name), errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      entries.emplace_back(std::move(name), true);
    } else if (S_ISREG(st.st_mode) && name.ends_with(ext) && name != skip) {
      entries.emplace_back(std::move(name), false);
    }
    errno = 0;
  }
  // After a break the failure is already worded, and errno no longer speaks for readdir.
  if (!failed && errno != 0) failed = sysError("readdirent", dir, errno);
  ::closedir(listing);
  if (failed) return Fail(*failed);
  for (const auto& [name, directory] : entries) {
    if (!directory) {
      out.push_back(rel + "/" + name);
    } else if (auto sub = collect(base::join_path(dir, name), rel + "/" + name, ext, skip, out); !sub) {
      return sub;
    }
  }
  return {};
}

// The managed files of a defaults directory, relative to it, in byte
// order: every drop-in below `config.d` and the main file.
std::expected<std::vector<std::string>, std::string> managedFiles(const std::string& defaults,
                                                                  const compositorFileSet& files) {
  const std::string root = base::join_path(defaults, "config.d");
  struct stat st {};
  // A defaults directory without `config.d` is an error, but one where that name is not a
  // directory yields the main file alone.
  if (::lstat(root.c_str(), &st) != 0) return Fail(sysError("lstat", root, errno));
  std::vector<std::string> list;
  // Left out because this file belongs to the user once seeded; collect skips the name at every
  // depth.
  const std::string extra = "90-user-extra" + std::string(files.extension);
  if (S_ISDIR(st.st_mode)) {
    if (auto walked = collect(root, "config.d", files.extension, extra, list); !walked) return Fail(walked.error());
  }
  list.emplace_back(files.main);
  // The order matters to the install: "config.d/..." sorts before "hyprland.lua", and before
  // "config.toml" because 'd' < 't'. The main file is therefore written last, and a run that stops
  // among the drop-ins has not yet put a new one in place.
  std::sort(list.begin(), list.end());
  return list;
}

// Looks at the name itself, so a dangling link counts as present and is not written over.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<void, std::string> moveCompositorBackup(const std::string& source, const std::string& backup) {
  struct stat st {};
  // Any failure other than ENOENT means the name could not be shown to be free, and is treated as
  // taken.
  if (::lstat(backup.c_str(), &st) == 0 || errno != ENOENT) return Fail("backup already exists: " + backup);
  // A backup made in the same second by another run must survive this one.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Fail("backup already exists: " + backup);
    return Fail(sysError("rename", source + " " + backup, errno));
  }
  return {};
}

// Works in three stages. First the ownership state and the directories are checked, with nothing
// written. Then what must give way is moved to a backup. Last, each managed file is compared with
// the defaults and the record, and written or kept. An error in the last stage returns at once and
// leaves the files already written; the next run finds them equal to the defaults and adopts them.
std::expected<CompositorInstall, std::string> InstallCompositorConfig(const std::string& name,
                                                                      const std::string& defaultsDir,
                                                                      const std::string& configDir, bool take) {
  auto files = compositorFiles(name);
  if (!files) return Fail(files.error());
  if (!defaultsDir.starts_with('/') || !configDir.starts_with('/')) return Fail("expected absolute compositor paths");
  // The same directories however the caller spelled them: a trailing
  // slash is no link.
  const std::string defaults = base::clean_path(defaultsDir);
  const std::string config = base::clean_path(configDir);
  const std::string main(files->main);
  if (!isFileRegular(base::join_path(defaults, main))) return Fail("missing compositor defaults: " + defaults);

  auto state = compositorState(name, config);
  if (!state) return Fail(state.error());
  const bool hyprland = name == "hyprland";
  CompositorInstall result;
  // `take` counts for Hyprland alone; a foreign Umbriel configuration is left whatever the caller
  // asks.
  if (*state == compositorOwnership::foreign && !(hyprland && take)) {
    result.Status = "foreign";
    return result;
  }

  struct stat st {};
  // An absent directory passes, since it is created below; a link or a plain file in its place
  // does not.
  if (::lstat(config.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return Fail("not a regular configuration directory: " + config);
  const std::string dropIns = base::join_path(config, "config.d");
  // All three levels are checked before the first move or write, so a refusal here leaves the disk
  // as it was.
  for (const std::string& dir : {base::dir_name(config), config, dropIns}) {
    if (auto plain = refuseLinked(dir); !plain) return Fail(plain.error());
  }

  // Taken once, so that the drop-in directory and the main file of one run get the same suffix.
  const std::string stamp = backupStamp();
  if (*state == compositorOwnership::old && !hyprland) {
    result.Backup = config + ".nexil-old-" + stamp;
    // The whole directory goes, record included, so the steps below start from an empty one with
    // no recorded hashes.
    if (auto moved = moveCompositorBackup(config, result.Backup); !moved) return Fail(moved.error());
  } else if (*state == compositorOwnership::old || *state == compositorOwnership::foreign) {
    // A foreign drop-in directory without our record is the user's too;
    // with the record it is ours, and its files are judged one by one.
    if (*state == compositorOwnership::foreign && isDir(dropIns) &&
        !isFileRegular(base::join_path(config, ".nexil-sums"))) {
      // This move is not reported; Backup names the main file's copy only.
      if (auto moved = moveCompositorBackup(dropIns, dropIns + ".nexil-old-" + stamp); !moved)
        return Fail(moved.error());
    }
    const std::string mainPath = base::join_path(config, main);
    const std::string backup = mainPath + ".nexil-old-" + stamp;
    if (auto moved = moveCompositorBackup(mainPath, backup); !moved) return Fail(moved.error());
    result.Backup = backup;
  }

  if (auto made = mkdirAll(dropIns, 0755); !made) return Fail(made.error());

  const std::string sumsPath = base::join_path(config, ".nexil-sums");
  std::map<std::string, std::string, std::less<>> recorded;
  {
    auto sums = lookAtCompositorFile(sumsPath);
    if (!sums) return Fail(sums.error());
    // A link here could pass off another file's lines as the shell's own hashes, so the run stops
    // instead of trusting none of them.
    if (sums->exists && !sums->regular) return Fail("refusing linked ownership record: " + sumsPath);
    if (sums->exists) recorded = parseSums(sums->bytes);
  }

  auto list = managedFiles(defaults, *files);
  if (!list) return Fail(list.error());

  // Built afresh from this run's list, so a path the defaults no longer ship drops out of the
  // record.
  std::string record;
  bool wrote = false;
  // Carries the old hash over, not the hash of the user's bytes. Recording the latter would make
  // the edit look like the shell's own work and let the next run overwrite it. A file with no
  // earlier line gets none.
  auto keep = [&](const std::string& rel) {
    result.Kept.push_back(rel);
    if (auto old = recorded.find(rel); old != recorded.end()) record += old->second + " " + rel + "\n";
  };
  for (const std::string& rel : *list) {
    const std::string source = base::join_path(defaults, rel);
    // Links are followed on the payload side, as isFileRegular did when it accepted the main file.
    auto bytes = base::read_file(source, {.follow_link = true});
    if (!bytes) return Fail(readError(source, bytes.error()));
    const std::string hash = configHash(*bytes);
    const std::string target = base::join_path(config, rel);
    auto seen = lookAtCompositorFile(target);
    if (!seen) return Fail(seen.error());
    if (!seen->exists) {
      if (auto made = mkdirAll(base::dir_name(target), 0755); !made) return Fail(made.error());
      // Owned with no facts means "nothing was there": a file that has appeared since the look
      // makes the writer refuse.
      if (auto put = publishCompositorFileChecked(target, *bytes, "", true, std::nullopt); !put)
        return Fail(put.error());
      wrote = true;
    } else if (!seen->regular) {
      keep(rel);
      continue;
    } else if (seen->bytes == *bytes) {
      // Already what the defaults hold: ours again, whoever wrote it.
    } else if (auto old = recorded.find(rel); old != recorded.end() && configHash(seen->bytes) == old->second) {
      // The bytes and status just seen go along, so an edit made after this look is refused, not
      // lost.
      if (auto put = publishCompositorFileChecked(target, *bytes, seen->bytes, true, seen->facts); !put)
        return Fail(put.error());
      wrote = true;
    } else {
      keep(rel);
      continue;
    }
    // Reached only when the target now holds the default bytes; the kept files left through
    // `continue`.
    record += hash + " " + rel + "\n";
  }

  // The user's own extra file: seeded once, never ours afterwards.
  const std::string extraRel = "config.d/90-user-extra" + std::string(files->extension);
  if (const std::string extra = base::join_path(config, extraRel); !exists(extra)) {
    // A seed that cannot be read is passed over silently, and a seeded one does not set `wrote`.
    if (auto seed = base::read_file(base::join_path(defaults, extraRel), {.follow_link = true})) {
      if (auto put = publishCompositorFileChecked(extra, *seed, "", true, std::nullopt); !put)
        return Fail(put.error());
    }
  }

  // Last on purpose: a run that fails earlier leaves the previous record in force. It is not
  // owned, so its old content is not compared with an expected one, and an identical record is
  // left untouched.
  if (auto put = publishCompositorFileChecked(sumsPath, record, "", false, std::nullopt); !put)
    return Fail(put.error());

  // A backup outranks the rest. "installed" depends only on the main file having been absent, even
  // if some drop-ins were kept.
  if (!result.Backup.empty()) {
    result.Status = "replaced";
  } else if (*state == compositorOwnership::none) {
    result.Status = "installed";
  } else {
    result.Status = wrote ? "updated" : "current";
  }
  return result;
}

void applyCompositorColours(const Env& env, const std::string& payload, const std::string& target,
                            const std::string& script) {
  const std::string colours = base::join_path(payload, "defaults/colors");
  // The manifest alone decides. Once it is there the script is not tried, even if the accelerator
  // fails.
  if (isFileRegular(base::join_path(colours, "targets/" + target + ".json"))) {
    std::string accel = env.Get("NEXIL_ACCEL");
    if (accel.empty()) accel = base::join_path(env.home("XDG_DATA_HOME", ".local/share"), "nexil/accel/current/nexil-accel");
    (void)runCompositorCommand(env, accel, {"app-target-native", colours, target});
    return;
  }
  if (std::string module = base::join_path(payload, "scripts/colors/modules/" + script); isFileRegular(module))
    (void)runCompositorCommand(env, module, {});
}

// Each early success return means "not ours to touch". Hyprland is installed anew at every login
// and reloaded only for a change, whereas Umbriel is installed and told to replace its
// configuration only when no current one of ours was there.
std::expected<void, std::string> CompositorLogin(Env& env, const std::string& payload) {
  const std::string kind = Compositor(env);
  if (kind != "umbriel" && kind != "hyprland") return {};
  const bool hyprland = kind == "hyprland";
  if (env.Get(hyprland ? "HYPRLAND_INSTANCE_SIGNATURE" : "UMBRIEL_SOCKET").empty())
    return Fail("missing " + kind + " session socket");

  const std::string configHome = env.home("XDG_CONFIG_HOME", ".config");
  const std::string config = base::join_path(configHome, hyprland ? "hypr" : "umbriel");
  std::string shellConf = env.Get("DOTS_CORE_CONFDIR");
  if (shellConf.empty()) shellConf = base::dir_name(ConfigFile(env));

  // The two policies differ: Hyprland asks HyprlandWanted, while Umbriel goes ahead unless the
  // choice names one of three other compositors, so "both" still passes.
  if (hyprland) {
    if (!HyprlandWanted(shellConf, configHome)) return {};
  } else if (std::string choice = CompositorChoice(shellConf);
             choice == "niri" || choice == "jay" || choice == "hyprland") {
    return {};
  }

  auto state = compositorState(kind, config);
  if (!state) return Fail(state.error());
  if (*state == compositorOwnership::foreign) return {};

  std::string status = "current";
  if (hyprland || *state != compositorOwnership::nexil) {
    auto installed = InstallCompositorConfig(kind, base::join_path(payload, "defaults/" + kind), config, false);
    if (!installed) return Fail(installed.error());
    // The install looks at ownership again, so a main file that turned foreign since the first
    // look ends the login quietly.
    if (installed->Status == "foreign") return {};
    status = installed->Status;
  }

  if (hyprland) {
    applyCompositorColours(env, payload, "hyprland", "17-hyprland.sh");
    // Must be read before the sync, which may create this very file.
    const bool hadBinds = isFileRegular(base::join_path(config, "config.d/60-from-niri.lua"));
    const bool synced = SyncCompositor(env, "hyprland", payload, config).has_value();
    // Nothing new to load: the reload would only flicker the session.
    if (status == "current" && (hadBinds || !synced)) return {};
    return runCompositorCommand(env, "hyprctl", {"reload"});
  }

  (void)SyncCompositor(env, "umbriel", payload, config);
  // `state` still holds the look from before the install, so this means "just installed".
  if (*state == compositorOwnership::none || *state == compositorOwnership::old) {
    if (auto replaced = runCompositorCommand(env, "umbriel", {"config-replace", base::join_path(config, "config.toml")});
        !replaced)
      return replaced;
    applyCompositorColours(env, payload, "umbriel", "15-umbriel.sh");
  }
  return {};
}

}  // namespace nexil::session
