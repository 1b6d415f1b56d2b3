/*
 * Puts a saved snapshot back over an installed runtime in two phases that share one Plan. Both
 * commands reach restoreSnapshot, which vets the operands, takes the snapshot lease, sweeps
 * leftover temporaries and then runs check and change. check validates the snapshot and the live
 * targets and records identities, file contents and a CLI stage in the Plan; change stops the
 * shell, proves the recorded directories are still the same ones and replaces the pieces in a
 * fixed order. Directories go back through rsync, single files through restoreFile::publish. A
 * failure midway is not rolled back: the steps are built so that running the same restore again
 * finishes the job.
 */
#include "nexil/installer/restore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fault.h"
#include "base/hex.h"
#include "base/hooks.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/checkpoint.h"
#include "nexil/payload/root.h"
#include "nexil/payload/temporaries.h"
#include "nexil/prebuilt/cli_stage.h"
#include "nexil/prebuilt/links.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/session/env.h"
#include "nexil/session/integration.h"
#include "nexil/session/integration_rollback.h"
#include "nexil/session/niri_lock.h"
#include "nexil/session/restart_verify.h"

namespace nexil::installer {

namespace {

using prebuilt::Error;
using Fail = std::unexpected<Error>;

// The words stand in operand order: DIR is args[0] and CLI_DEST is args[11] in
// SnapshotRestoreCommand.
constexpr std::string_view kUsage =
    "snapshot-restore: expected DIR ID CONFIG PROFILE STATE DATA PINS BIN REPO EXPECT AUTO CLI_DEST\n";

std::function<void(const std::string&)>& publishHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// A kill -9 test stops the process here, after a change step, without any
// clean-up, to see that running the restore again completes it; an
// interrupt test sends its signal here, which the context then reports.
std::expected<void, Error> stepDone(const prebuilt::Context& ctx, std::string_view point) {
  // The stop comes before the context is asked, so a signal sent at this point is already seen by
  // the check below it.
  base::fault::stop(point);
  if (auto stop = ctx.err(); !stop) return Fail(stop.error());
  return {};
}

std::string join(const std::string& dir, std::string_view name) { return base::clean_path(dir + "/" + std::string(name)); }

// Keeps the joined snapshot path a direct child of the snapshot directory: no slash can occur, and
// the first character must be a letter or digit, so "2.1-a" passes while "", "..", ".x" and "a/b"
// are refused.
bool validID(std::string_view id) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (id.empty() || !alnum(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

Error hubError(const hub::Error& e) { return Error(e.Msg); }

// Twelve random bytes behind a fixed prefix. restoreSnapshot sweeps by that same prefix, so the
// two strings must stay equal or the leftovers of a killed run would never be found.
std::string tempName() {
  std::array<unsigned char, 12> raw{};
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so it is called again until the
  // array is full.
  while (got < raw.size()) {
    ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A seeded kernel generator does not fail.
    if (n < 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  return ".nexil-restore-" + base::hex(raw.data(), raw.size());
}

// mkdir -p with 0755; a directory reached through a link is as good, as
// the rooted handle opened next says where the file really goes.
std::expected<void, Error> makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(prebuilt::systemError("mkdir", dir, ENOTDIR));
  }
  // The recursion ends at a path that is its own parent, such as "/".
  if (std::string parent = base::dir_name(dir); parent != dir) {
    if (auto made = makeDirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // The error is kept before stat can overwrite errno. Another process may have made the
    // directory between the first stat and mkdir, and that counts as success.
    int e = errno;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(prebuilt::systemError("mkdir", dir, e));
  }
  return {};
}

// Resolves every link in the path and fails if any part is missing. realpath allocates the result,
// hence the copy and the free.
std::expected<std::string, Error> resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return Fail(prebuilt::systemError("lstat", path, errno));
  std::string out(real);
  std::free(real);
  return out;
}

// Both paths must already be resolved. The character after the prefix has to be a slash: "/a/b" is
// within "/a", but "/ab" is not. "/" needs its own case because its slash is already part of the
// prefix.
bool within(const std::string& inner, const std::string& outer) {
  if (outer == "/") return true;
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
}

// How long the shell's own script may take to stop or restart it.
std::chrono::milliseconds shellControlLimit() {
  if constexpr (base::kTestHooks) {
    // The variable counts only when it is a whole positive number: "250" gives 250 ms, while "5s"
    // or "0" falls through to the 60 seconds.
    if (const char* v = std::getenv("NEXIL_TEST_SHELL_CONTROL_MS"); v && *v) {
      char* end = nullptr;
      long ms = std::strtol(v, &end, 10);
      if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
  }
  return std::chrono::seconds(60);
}

// A child run under `limit` and whatever is left of the context.
struct Child {
  base::proc::Spec spec;
  // Zero sets no limit of its own, which leaves only the context's deadline.
  std::chrono::milliseconds limit{0};
};

// Runs the child with no input and takes the shorter of its own limit and the context's remaining
// time. Captured output is passed on before the result is judged, so a failing child's messages
// still reach the caller.
std::expected<void, Error> runChild(const prebuilt::Context& ctx, Child child, base::proc::Writer& out,
                                    base::proc::Writer& err) {
  if (auto c = ctx.err(); !c) return Fail(c.error());
  child.spec.in = base::proc::Input::Null;
  child.spec.timeout = child.limit;
  if (auto deadline = ctx.deadline()) {
    // Rounded up and held to at least 1 ms, because a timeout of 0 stands for no limit here: with
    // 12.3 ms left the child gets 13 ms, and with a deadline just passed it gets 1 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
    left = std::max(left, std::chrono::milliseconds(1));
    if (child.spec.timeout.count() == 0 || left < child.spec.timeout) child.spec.timeout = left;
  }
  base::proc::Result r = base::proc::Run(child.spec);
  if (!r.out.empty()) out.write(r.out);
  if (!r.err.empty()) err.write(r.err);
  if (!r.started) return Fail(Error("fork/exec " + child.spec.path + ": " + base::proc::ErrnoText(r.error_code)));
  if (r.timed_out) {
    // An expired or interrupted context is the truer cause and is reported first; the plain
    // deadline error is left for a child that ran into its own limit.
    if (auto late = ctx.err(); !late) return Fail(late.error());
    return Fail(Error("context deadline exceeded", ETIMEDOUT));
  }
  // A child ended by a signal has no exit code to trust, so both conditions are needed for
  // success.
  if (!r.exited || r.code != 0) return Fail(Error(base::proc::ExitText(r)));
  return {};
}

std::expected<std::string, Error> program(std::string_view name) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return Fail(Error("exec: \"" + std::string(name) + "\": executable file not found in $PATH"));
  return *path;
}

// bash <runtime>/scripts/nexil stop|restart -c <runtime>
std::expected<void, Error> shellControl(const prebuilt::Context& ctx, const std::string& runtime,
                                        std::string_view verb, base::proc::Writer& out, base::proc::Writer& err) {
  auto bash = program("bash");
  if (!bash) return Fail(bash.error());
  Child child;
  child.spec.path = *bash;
  // The script is run from the runtime it controls. After the mirroring in change, the same path
  // therefore runs the snapshot's script.
  child.spec.argv = {"bash", join(runtime, "scripts/nexil"), std::string(verb), "-c", runtime};
  child.limit = shellControlLimit();
  return runChild(ctx, std::move(child), out, err);
}

// The profile's or the runtime's version record names a package-managed
// install.
bool packageManaged(std::string_view bytes) {
  auto doc = gofmt::Decode<nlohmann::json>(bytes);
  if (doc.is_discarded() || !doc.is_object()) return false;
  for (const char* key : {"installMode", "install_mode", "updateStrategy", "update_strategy"}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) continue;
    const auto& value = it->get_ref<const std::string&>();
    if (value == "package-managed" || value == "package-manager") return true;
  }
  return false;
}

// Compares identity and content, so even a rewrite with the same bytes counts as a change, since
// it moves the file's times. Two absent files are equal.
bool sameRead(const restoreRead& a, const restoreRead& b) {
  return sameRestoreIdentity(a.identity, b.identity) && a.bytes == b.bytes;
}

// What the first phase found and the second relies on.
struct Plan {
  std::string snapshot;
  std::string copy;
  std::string installed;
  restoreIdentity snapshotInfo, copyInfo, installedInfo;
  std::string links;
  restoreRead linksRead;
  std::vector<std::pair<std::string, restoreFile>> files;  // keyed by the snapshot's name
  bool niriDir = false;
  restoreIdentity niriSnapshotInfo, niriInfo;
  // A niri config.kdl kept as a link (as dotfile managers keep it) is the
  // user's own: neither the link nor what it leads to is replaced.
  std::string linkedNiriConfig;
  // Prepared in check while the old runtime is still in place, and called once in change after the
  // snapshot's runtime has replaced it.
  session::IntegrationRollback integration;
  // Its directory belongs to this restore; StageCleanup in restoreSnapshot removes it on every way
  // out.
  prebuilt::SnapshotStage stage;
};

// Ties a name in the snapshot to its live place. An entry that is not required is skipped when the
// snapshot lacks it, and the live file then stays as it is.
struct RestoreEntry {
  std::string_view key;
  std::string_view dest;  // under the home named by `home`
  char home;              // 'P' profile, 'C' config, 'S' state
  bool required;
};

// The keys are repeated in change's publishFiles calls, and a key named in none of them would be
// read but never written. The destination directories are likewise repeated in the sweep in
// restoreSnapshot.
constexpr std::array<RestoreEntry, 5> kRestoreFiles = {{
    {"config.json", "config.json", 'P', false},
    {"niri-config.kdl", "niri/config.kdl", 'C', false},
    {"desktop-items.json", "quickshell/user/desktop-items.json", 'S', false},
    {"installed-version.json", "version.json", 'P', true},
    {"installed-version-legacy", "version", 'P', false},
}};

// Publishes in the order of `keys`, not of the plan. A key with no planned file is passed over
// silently, as the snapshot may not hold it or the live niri config may be a link.
std::expected<void, Error> publishFiles(const prebuilt::Context& ctx, Plan& plan,
                                        std::initializer_list<std::string_view> keys, std::string_view point) {
  for (std::string_view key : keys) {
    for (auto& [name, file] : plan.files) {
      if (name != key) continue;
      if (auto put = file.publish(); !put) return put;
      if (auto step = stepDone(ctx, point); !step) return step;
    }
  }
  return {};
}

// check and change both build their environment here, so the checkpoint is validated against the
// same places it is later restored to.
hub::Env hubEnvironment(const RestoreRequest& req, const std::string& installed) {
  hub::Env env = hub::Default();
  env.ConfigHome = req.Config;
  env.Shell = installed;
  env.State = join(req.State, "nexil/hub");
  env.Plugins = join(req.Data, "nexil/plugins");
  env.ExpectedRegistry = req.Expect;
  return env;
}

// Run before the shell's state is touched and again right before the links are restored, so the
// links file used is the one check validated.
std::expected<void, Error> sameLinks(const Plan& plan) {
  auto again = readRestoreFile(plan.links, false);
  if (!again || !sameRead(*again, plan.linksRead)) return Fail(Error("snapshot runtime links changed meanwhile"));
  return {};
}

// Settles every refusal before the shell is stopped. The order matters: the real paths are
// compared only after the directories are known to exist, and the version record is compared only
// after the file loop has read it.
std::expected<void, Error> check(const prebuilt::Context& ctx, const RestoreRequest& req, Plan& plan) {
  const std::string snap = join(req.Dir, req.ID);
  plan.snapshot = snap;
  auto info = restoreDirInfo(snap, false);
  if (!info) return Fail(info.error());
  plan.snapshotInfo = *info;

  auto metaFile = readRestoreFile(join(snap, "snapshot.json"), false);
  std::optional<snapshotMetadata> meta;
  if (metaFile) meta = decodeSnapshotMetadata(metaFile->bytes);
  // The ID stored inside must equal the directory's name, so a snapshot copied or renamed to
  // another ID is refused.
  if (!meta || meta->Schema != 2 || meta->ID != req.ID || meta->Version.empty()) {
    return Fail(Error("invalid schema-2 rollback snapshot"));
  }

  // "nexil" is tried first and "vl" only when it is absent. A "nexil" that is a link or a plain
  // file is an error and does not fall back.
  plan.copy = join(snap, "nexil");
  auto copy = restoreDirInfo(plan.copy, true);
  if (!copy) return Fail(copy.error());
  if (!copy->present) {
    plan.copy = join(snap, "vl");
    copy = restoreDirInfo(plan.copy, false);
    if (!copy) return Fail(copy.error());
  }
  plan.copyInfo = *copy;

  plan.installed = join(req.Config, "quickshell/nexil");
  auto installed = restoreDirInfo(plan.installed, false);
  if (!installed) return Fail(installed.error());
  plan.installedInfo = *installed;
  auto realRuntime = resolved(plan.installed);
  if (!realRuntime) return Fail(realRuntime.error());
  // A repository path that does not resolve cannot be the runtime, so that failure is ignored.
  // When both lead to the same place, the mirroring would overwrite the user's working tree.
  if (auto repo = resolved(req.Repo); repo && *repo == *realRuntime) {
    return Fail(Error("rollback refuses to overwrite a linked runtime checkout"));
  }
  struct stat st {};
  // Any kind of .git entry counts, including the plain file a git worktree has. An error other
  // than "not there" leaves the question open and is refused too.
  if (::lstat(join(*realRuntime, ".git").c_str(), &st) == 0 || errno != ENOENT) {
    return Fail(Error("rollback refuses to overwrite a runtime checkout"));
  }
  auto realSnapshot = resolved(snap);
  if (!realSnapshot) return Fail(realSnapshot.error());
  // Tested both ways, since mirroring with --delete would destroy a snapshot lying inside the
  // runtime, and a runtime inside the snapshot would change its own source.
  if (within(*realSnapshot, *realRuntime) || within(*realRuntime, *realSnapshot)) {
    return Fail(Error("rollback snapshot overlaps the installed runtime"));
  }

  for (const std::string& dir : {join(plan.copy, "scripts"), join(plan.installed, "scripts")}) {
    if (auto d = restoreDirInfo(dir, false); !d) return Fail(d.error());
  }
  // The installed script is needed to stop the shell and the snapshot's to restart it, so both
  // must be readable regular files before anything is changed.
  for (const std::string& file :
       {join(plan.installed, "scripts/nexil"), join(plan.copy, "scripts/nexil"), join(plan.copy, "shell.qml")}) {
    if (auto f = readRestoreFile(file, false); !f) return Fail(f.error());
  }

  for (std::string_view legacy : {"plugins", "hub-installed.json"}) {
    // Only a clear "not there" passes; any other lstat error is treated like a find.
    if (::lstat(join(snap, legacy).c_str(), &st) == 0 || errno != ENOENT) {
      return Fail(Error("legacy raw Hub data is not a native rollback snapshot"));
    }
  }

  const std::string hubDir = join(snap, "hub");
  if (auto d = restoreDirInfo(hubDir, false); !d) return Fail(d.error());
  if (auto f = readRestoreFile(join(hubDir, "checkpoint.json"), false); !f) return Fail(f.error());
  hub::Env hubEnv = hubEnvironment(req, plan.installed);
  if (auto valid = hubEnv.ValidateCheckpoint(hubDir); !valid) return Fail(hubError(valid.error()));

  plan.links = join(snap, "prebuilt-links");
  auto links = readRestoreFile(plan.links, false);
  if (!links) return Fail(links.error());
  plan.linksRead = std::move(*links);
  prebuilt::Options options{.Pins = req.Pins, .DataHome = req.Data};
  // The same call as the links step in change, with true here and false there, so links that do
  // not validate are found before the shell is stopped.
  if (auto valid = prebuilt::RestoreLinks(ctx, plan.links, true, options); !valid) return Fail(valid.error());

  // An automatic restore skips this test. Otherwise the profile's and the runtime's records are
  // both read, either may be absent, and one of them naming a package-managed install is enough to
  // refuse.
  if (!req.Auto) {
    for (const std::string& record : {join(req.Profile, "version.json"), join(plan.installed, "version.json")}) {
      auto read = readRestoreFile(record, true);
      if (!read) return Fail(read.error());
      if (read->identity.present && packageManaged(read->bytes)) {
        return Fail(Error("snapshot rollback is unavailable for package-managed installs"));
      }
    }
  }

  std::string versionRecord;
  for (const RestoreEntry& entry : kRestoreFiles) {
    auto saved = readRestoreFile(join(snap, entry.key), !entry.required);
    if (!saved) return Fail(saved.error());
    if (!saved->identity.present) continue;
    const std::string& home = entry.home == 'P' ? req.Profile : entry.home == 'C' ? req.Config : req.State;
    std::string dest = join(home, entry.dest);
    // This must come before the read below, which does not follow links and would turn a linked
    // config into a failed restore.
    if (entry.key == "niri-config.kdl" && ::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      plan.linkedNiriConfig = dest;
      continue;
    }
    // The content is dropped: this only proves that the destination is absent or a readable
    // regular file. publish reads it again.
    if (auto there = readRestoreFile(dest, true); !there) return Fail(there.error());
    // Copied before the bytes are moved into the plan just below.
    if (entry.key == "installed-version.json") versionRecord = saved->bytes;
    plan.files.emplace_back(std::string(entry.key), restoreFile{.path = dest,
                                                                .data = std::move(saved->bytes),
                                                                .mode = saved->identity.mode & 0777});
  }
  if (auto valid = validateSnapshotVersion(versionRecord, *meta); !valid) return Fail(valid.error());

  // Optional in the snapshot. Without it niriDir stays false and the live drop-in directory is
  // left alone; with it the live directory may still be absent and is then created by the
  // mirroring.
  auto niriSaved = restoreDirInfo(join(snap, "niri-config.d"), true);
  if (!niriSaved) return Fail(niriSaved.error());
  if (niriSaved->present) {
    plan.niriDir = true;
    plan.niriSnapshotInfo = *niriSaved;
    auto niri = restoreDirInfo(base::niri::file_in(req.Config, base::niri::kDropins), true);
    if (!niri) return Fail(niri.error());
    plan.niriInfo = *niri;
  }

  std::string runtimeDir = session::runtimeDirOf(session::NewEnv(base::proc::Environment()));
  auto integration =
      session::PrepareCopyIntegrationRollback(plan.installed, plan.copy, req.Bin, req.Config, runtimeDir);
  if (!integration) return Fail(Error(integration.error()));
  plan.integration = std::move(*integration);

  // Last of the checks, so a refusal above returns before there is a stage to clear away. An empty
  // destination leaves the stage empty, and change then skips the activation.
  if (!req.CLIDest.empty()) {
    auto stage = prebuilt::StageSnapshotCLI(ctx, join(snap, "nexil-cli"), req.CLIDest);
    if (!stage) return Fail(stage.error());
    plan.stage = std::move(*stage);
  }
  return {};
}

// Each piece goes back in turn with a stepDone after it, so a run can end between any two. Nothing
// is undone on failure; a second run passes over files already in place and mirrors the
// directories again.
std::expected<void, Error> change(const prebuilt::Context& ctx, base::proc::Writer& out, base::proc::Writer& err,
                                  const RestoreRequest& req, Plan& plan) {
  out.write("Restoring snapshot (native): " + req.ID + "\n");
  // The shell must be down before its files are swapped. If it cannot be stopped, nothing has been
  // replaced yet and the restore ends here.
  if (auto stopped = shellControl(ctx, plan.installed, "stop", out, err); !stopped) {
    return Fail(prebuilt::wrap("could not stop the shell before rollback", stopped.error()));
  }
  if (auto step = stepDone(ctx, "restore-stop"); !step) return step;

  // Time has passed since check while the shell was stopping, so the three directories are proved
  // to be the same ones. Pointers go into the pairs to avoid copying.
  for (const auto& [path, info] : {std::pair{&plan.snapshot, &plan.snapshotInfo}, std::pair{&plan.copy, &plan.copyInfo},
                                   std::pair{&plan.installed, &plan.installedInfo}}) {
    if (auto same = restoreDirSame(*path, *info); !same) return same;
  }
  if (auto same = sameLinks(plan); !same) return same;

  hub::Env hubEnv = hubEnvironment(req, plan.installed);
  if (auto restored = hubEnv.RestoreCheckpoint(join(plan.snapshot, "hub")); !restored) {
    // The old runtime is still whole at this point, so it is started again. Its result is ignored
    // so that the caller is told of the Hub failure, the real cause.
    if (!req.Auto) (void)shellControl(ctx, plan.installed, "restart", out, err);
    return Fail(prebuilt::wrap("Hub checkpoint could not be restored; base not replaced", hubError(restored.error())));
  }
  if (auto step = stepDone(ctx, "restore-hub"); !step) return step;

  // From here the installed path holds the snapshot's runtime, including the script that the
  // restart below runs.
  if (auto mirrored = restoreDirectory(ctx, plan.copy, plan.installed, err); !mirrored) return mirrored;
  if (auto step = stepDone(ctx, "restore-runtime"); !step) return step;

  if (auto committed = plan.integration(); !committed) return Fail(Error(committed.error()));
  if (auto step = stepDone(ctx, "restore-integration"); !step) return step;

  // The shell's settings and niri's files have writers of their own: each
  // one's lock (the settings' first) is held while they go back, and
  // publication still refuses a file changed since the plan read it.
  auto settingsHeld = session::settingsLock(join(req.Profile, "config.json"));
  if (!settingsHeld) return Fail(Error(settingsHeld.error().text));
  auto niriEdit = session::niriEdit(session::NewEnv(base::proc::Environment()));
  if (!niriEdit) return Fail(Error(niriEdit.error()));
  // Held in an optional so that it can be let go before the function ends, ahead of the settings
  // lock.
  std::optional<base::niri::Edit> niriHeld(std::move(*niriEdit));
  if (auto put = publishFiles(ctx, plan, {"config.json", "niri-config.kdl"}, "restore-config"); !put) return put;
  if (!plan.linkedNiriConfig.empty()) {
    out.write("Left the linked niri configuration as it is: " + plan.linkedNiriConfig + "\n");
  }

  if (plan.niriDir) {
    const std::string saved = join(plan.snapshot, "niri-config.d");
    const std::string live = base::niri::file_in(req.Config, base::niri::kDropins);
    if (auto same = restoreDirSame(saved, plan.niriSnapshotInfo); !same) return same;
    // The live directory may have been absent in check; it must then still be absent, or this
    // fails.
    if (auto same = restoreDirSame(live, plan.niriInfo); !same) return same;
    if (auto mirrored = restoreDirectory(ctx, saved, live, err); !mirrored) return mirrored;
    if (auto step = stepDone(ctx, "restore-niri"); !step) return step;
  }
  // Released in the reverse of the order taken, and before the later steps, which do not touch the
  // guarded files.
  niriHeld.reset();
  settingsHeld->close();

  if (auto same = sameLinks(plan); !same) return same;
  prebuilt::Options options{.Pins = req.Pins, .DataHome = req.Data};
  if (auto links = prebuilt::RestoreLinks(ctx, plan.links, false, options); !links) return Fail(links.error());
  if (auto step = stepDone(ctx, "restore-links"); !step) return step;

  // The version record is written only after the runtime, configuration and links are back, so a
  // run cut short earlier leaves the profile still naming the version it had before.
  if (auto put = publishFiles(ctx, plan, {"desktop-items.json", "installed-version.json", "installed-version-legacy"},
                              "restore-state");
      !put) {
    return put;
  }

  if (!req.CLIDest.empty()) {
    // The program goes last of the replaced pieces. Its destination's parent directory and a
    // "previous" path inside the stage are handed over with it.
    if (auto active = prebuilt::ActivateCLIStage(ctx, plan.stage.stage, base::dir_name(req.CLIDest), plan.stage.previous,
                                                 join(plan.stage.stage, "previous"));
        !active) {
      return Fail(active.error());
    }
    if (auto step = stepDone(ctx, "restore-cli"); !step) return step;
  }

  // An automatic restore ends silently with the shell stopped here; SnapshotRestoreVerifiedCommand
  // goes on to the restart check itself.
  if (!req.Auto) {
    auto env = session::NewEnv(base::proc::Environment());
    // Either variable is enough to count as a graphical session. Without both, as on a text
    // console, the restart is skipped and the restore still succeeds.
    if (!env.Get("NIRI_SOCKET").empty() || !env.Get("WAYLAND_DISPLAY").empty()) {
      if (auto restarted = shellControl(ctx, plan.installed, "restart", out, err); !restarted) {
        // The files are all back by now, so this error speaks of the restart alone.
        return Fail(prebuilt::wrap("snapshot restored but shell restart failed", restarted.error()));
      }
    } else {
      out.write("Not in graphical session - shell restart skipped\n");
    }
    out.write("Snapshot restored\n");
  }
  return {};
}

}  // namespace

std::expected<restoreIdentity, Error> restoreDirInfo(const std::string& path, bool allowMissing) {
  struct stat st {};
  // lstat does not follow a link in the last component, so a link to a directory fails the
  // directory test below. Links in parent directories are still followed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && allowMissing) return restoreIdentity{};
    return Fail(Error("rollback requires an actual directory: " + path, errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Error("rollback requires an actual directory: " + path, ENOTDIR));
  return identityOf(st);
}

// Compares only device and inode, because size and times change whenever an entry is added. A
// directory replaced by an identical copy has another inode, say 57 where 41 was recorded, and is
// refused. One that has appeared or vanished since is refused too.
std::expected<void, Error> restoreDirSame(const std::string& path, const restoreIdentity& earlier) {
  auto now = restoreDirInfo(path, !earlier.present);
  if (now && !now->present && !earlier.present) return {};
  if (now && now->present && earlier.present && now->dev == earlier.dev && now->ino == earlier.ino) return {};
  return Fail(Error("rollback directory changed meanwhile: " + path));
}

std::expected<void, Error> restoreDirectory(const prebuilt::Context& ctx, const std::string& source,
                                            const std::string& destination, base::proc::Writer& output) {
  if (auto made = makeDirs(destination); !made) return made;
  auto rsync = program("rsync");
  if (!rsync) return Fail(rsync.error());
  Child child;
  child.spec.path = *rsync;
  // The trailing slashes make rsync copy the contents and not the directory itself. --checksum
  // replaces a file whose size and time match but whose bytes differ, --delete removes what the
  // source lacks, and "--" keeps a path from being read as an option.
  child.spec.argv = {"rsync", "-a", "--checksum", "--delete", "--", source + "/", destination + "/"};
  child.spec.out = base::proc::Output::Capture;
  // rsync's errors join its captured output, so both come back in one stream. No limit is set on
  // the child, so a long copy is bounded only by the context's deadline.
  child.spec.err = base::proc::Output::ToOut;
  child.spec.die_with_parent = true;
  return runChild(ctx, std::move(child), output, output);
}

std::expected<void, Error> restoreFile::publish() {
  // The baseline for the comparison just before the rename. An absent destination is a valid
  // baseline as well.
  auto before = readRestoreFile(path, true);
  if (!before) return Fail(before.error());
  // Settles mode 0: over an existing 0644 file it becomes 0644, and with no file there the next
  // line takes 0600. The resolved mode is stored back in the object.
  if (before->identity.present && mode == 0) mode = before->identity.mode & 0777;
  const mode_t perm = mode == 0 ? 0600 : mode;
  // Lets a repeated restore pass over files that an earlier run already finished, without touching
  // their times.
  if (before->identity.present && before->bytes == data && (before->identity.mode & 0777) == perm) return {};

  const std::string dir = base::dir_name(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  if (auto made = makeDirs(dir); !made) return made;
  auto root = payload::Root::Open(dir);
  if (!root) return Fail(Error(root.error()));
  // Remembers which directory the handle stands on, to be compared later with where the path leads
  // by then.
  auto opened = root->lstat(".");
  if (!opened) return Fail(Error(opened.error()));

  const std::string temp = tempName();
  // Made through the directory's handle, but told with the directory.
  const std::string tempPath = base::join_path(dir, temp);
  // Declared after the handle, so it runs first: whatever is left under
  // the temporary name goes through the handle on every way out.
  struct Cleanup {
    const payload::Root& root;
    const std::string& name;
    // After a successful rename the temporary name no longer exists, so this has nothing left to
    // remove and its result is ignored.
    ~Cleanup() { (void)root.remove(name); }
  } cleanup{*root, temp};

  // Held until the rename: a later restore removes only temporaries whose
  // writer is gone.
  payload::File hold;
  {
    // O_EXCL refuses a name that is already taken. The file stays private at 0600 until the final
    // bits are set below.
    auto file = root->open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return Fail(prebuilt::systemError("open", tempPath, file.error().code));
    // A flock belongs to the open file description, which a duplicate shares. The lock therefore
    // outlives the close of `file` below and ends when `hold` goes.
    hold = payload::File(::dup(file->fd()));
    if (!hold || ::flock(hold.fd(), LOCK_EX) != 0) return Fail(prebuilt::systemError("flock", tempPath, errno));
    // Every step runs even after one failed, so the file is always closed
    // and every failure told.
    Error failures;
    auto note = [&](std::string_view op, int e) {
      failures = prebuilt::join(failures, prebuilt::systemError(op, tempPath, e));
    };
    if (int e = base::write_all(file->fd(), data); e != 0) note("write", e);
    // fchmod sets the exact bits, which the process's umask would otherwise trim at creation.
    if (::fchmod(file->fd(), perm) != 0) note("chmod", errno);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file->fd()) != 0) note("sync", errno);
    if (auto closed = file->close(tempPath); !closed) failures = prebuilt::join(failures, Error(closed.error()));
    if (!failures.text.empty()) return Fail(failures);
  }

  if constexpr (base::kTestHooks) {
    if (publishHook()) publishHook()(path);
  }
  auto after = readRestoreFile(path, true);
  struct stat current {};
  // stat goes by the path while `opened` came from the handle. If the directory was moved or
  // replaced meanwhile, the two differ and the rename would land somewhere else.
  bool sameDir = ::stat(dir.c_str(), &current) == 0 && current.st_dev == opened->st_dev &&
                 current.st_ino == opened->st_ino;
  if (!after || !sameRead(*after, *before) || !sameDir) {
    return Fail(Error("rollback destination changed meanwhile: " + path));
  }

  // Opened before the rename, so that failing to open it cannot leave the file replaced but the
  // restore reporting an error.
  auto self = root->open(".", O_RDONLY | O_DIRECTORY);
  if (!self) return Fail(Error(self.error()));
  // Replacing is allowed only where a file was seen before. For a new name RENAME_NOREPLACE makes
  // the kernel refuse if one has appeared since the last read.
  if (auto moved = root->rename(temp, name, before->identity.present ? 0 : RENAME_NOREPLACE); !moved) {
    return Fail(Error(moved.error()));
  }
  // Makes the rename itself durable. An error here is reported although the new file is already in
  // place.
  if (::fsync(self->fd()) != 0) return Fail(prebuilt::systemError("sync", dir, errno));
  return {};
}

std::expected<void, Error> restoreSnapshot(const prebuilt::Context& ctx, base::proc::Writer& out,
                                           base::proc::Writer& err, const RestoreRequest& req) {
  for (const std::string* path :
       {&req.Dir, &req.Config, &req.Profile, &req.State, &req.Data, &req.Pins, &req.Bin, &req.Repo}) {
    // Expect is left out as it is not used as a path here, and CLIDest is tested below because it
    // may be empty.
    if (!path->starts_with('/')) return Fail(Error("rollback paths must be absolute: " + gofmt::Quote(*path)));
  }
  if (!validID(req.ID) || (!req.CLIDest.empty() && !req.CLIDest.starts_with('/'))) {
    return Fail(Error("invalid rollback identity or CLI destination"));
  }

  // Declared before the lease, so the directory handle is still open when the lease is released.
  auto dir = payload::Root::Open(req.Dir);
  if (!dir) return Fail(Error(dir.error()));
  // The ten seconds bound only this call; the restore itself goes on under the caller's own
  // context.
  auto lease = snapshotLease(ctx.withTimeout(std::chrono::seconds(10)), *dir);
  if (!lease) return Fail(lease.error());

  // What killed restores left: their temporaries beside the files they
  // write back (their writers published under this same lease).
  for (const std::string& dest : {req.Profile, join(req.Config, "niri"), join(req.State, "quickshell/user")}) {
    auto there = payload::Root::Open(dest);
    if (!there) continue;
    if (auto swept = payload::sweepTemporaries(*there, ".nexil-restore-"); !swept) return Fail(Error(swept.error()));
  }

  Plan plan;
  // The stage goes first on the way out, then the lease, then the handle.
  struct StageCleanup {
    const Plan& plan;
    ~StageCleanup() {
      // Empty when no CLI destination was given or check failed before staging.
      if (plan.stage.stage.empty()) return;
      std::error_code ignored;
      std::filesystem::remove_all(plan.stage.stage, ignored);
    }
  } stageCleanup{plan};

  if (auto checked = check(ctx, req, plan); !checked) return checked;
  return change(ctx, out, err, req, plan);
}

int SnapshotRestoreCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                           base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("snapshot-restore-v1\n");
    return 0;
  }
  // The flag must be spelled exactly "true" or "false", so a shifted operand list is caught and
  // not read as false. Misuse returns 2, a failed restore 1 and success 0.
  if (args.size() != 12 || (args[10] != "true" && args[10] != "false")) {
    err.write(kUsage);
    return 2;
  }
  RestoreRequest req{.Dir = args[0],
                     .ID = args[1],
                     .Config = args[2],
                     .Profile = args[3],
                     .State = args[4],
                     .Data = args[5],
                     .Pins = args[6],
                     .Bin = args[7],
                     .Repo = args[8],
                     .Expect = args[9],
                     .Auto = args[10] == "true",
                     .CLIDest = args[11]};
  if (auto done = restoreSnapshot(ctx, out, err, req); !done) {
    err.write("snapshot-restore: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

int SnapshotRestoreVerifiedCommand(const prebuilt::Context& ctx, std::span<const std::string> args,
                                   base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("snapshot-restore-verified-v1\n");
    return 0;
  }
  // Only automatic restores are accepted, because change would otherwise restart the shell itself
  // before the verification.
  if (args.size() != 12 || args[10] != "true") {
    err.write("snapshot-restore-verified: expected automatic restore\n");
    return 2;
  }
  // A failed restore passes its code on, and the restart is then not verified.
  if (int code = SnapshotRestoreCommand(ctx, args, out, err); code != 0) return code;
  return session::VerifyRestart(ctx.deadline(), session::NewEnv(base::proc::Environment()), std::chrono::seconds(30),
                                true, out, err);
}

namespace detail {
void setRestorePublishHook(std::function<void(const std::string& path)> hook) { publishHook() = std::move(hook); }
}  // namespace detail

}  // namespace nexil::installer
