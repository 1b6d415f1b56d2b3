/*
 * Replaces an installed nexil in two steps, so that the new executable is fetched and run before
 * the old one is touched. stageCLI makes a directory beside the target, fills it through an
 * install step and ends by writing a receipt of what it saw; StageCLI installs from a release,
 * StageSnapshotCLI from a kept executable. ActivateCLIStage looks at everything again, compares it
 * with the receipt and renames the staged file over the target. Both steps take the same lease,
 * but it is given up during the download, which is why activation trusts no earlier finding.
 */
#include "nexil/prebuilt/cli_stage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/internal/dirs.h"
#include "nexil/payload/root.h"
#include "nexil/payload/temporaries.h"
#include "nexil/prebuilt/cli_install.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/state.h"
#include "nexil/prebuilt/tree.h"
#include "nexil/prebuilt/url.h"
#include "nexil/prebuilt/verified_file.h"

namespace nexil::prebuilt {

namespace {

using detail::sameKey;
using Result = std::expected<void, Error>;
// Fills `<stage>/nexil`, given the stage's path.
using InstallStep = std::function<Result(const std::string& stage)>;

// Also the name of the lock file that InstallCLI leaves beside its target, so installations and
// stagings in one directory meet on the same file.
constexpr std::string_view kLease = ".nexil.nexil.lock";
constexpr std::chrono::seconds kLeaseWait{10};
// Activation accepts a stage under this wider prefix. Stages made here carry the native one, and
// only those are swept and must have a receipt.
constexpr std::string_view kStagePrefix = ".nexil-preflight-";
constexpr std::string_view kNativePrefix = ".nexil-preflight-native-";
constexpr std::string_view kReceipt = ".cli-stage.json";
// In a stage a snapshot restore makes for itself.
constexpr std::string_view kPrivateMark = ".snapshot-stage";
constexpr std::size_t kReceiptLimit = 65536;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

// The path must already equal its cleaned form, because later checks compare paths as text, such
// as `previous` with `dest` plus "/nexil".
bool absoluteClean(const std::string& path) { return path.starts_with('/') && base::clean_path(path) == path; }

// The root needs its own case: "/" and "nexil" give "/nexil", not "//nexil".
std::string joinPath(const std::string& dir, std::string_view name) {
  return (dir == "/" ? "" : dir) + "/" + std::string(name);
}

bool usable(const entryState& s) { return s.present() && mode::regular(s.Mode) && mode::executable(s.Mode); }

// What the receipt keeps of a stage, to be compared at activation.
struct cliStage {
  std::string Previous;
  // What lay at the target under the staging lease. "Nothing there" is a valid state and is
  // compared like any other.
  entryState Before;
  entryState Candidate;
  // Stays empty when Previous is empty; activation computes the same, so the two still match.
  std::string PreviousHash;
};

std::string encode(const cliStage& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Previous"] = s.Previous;
  j["Before"] = toJson(s.Before);
  j["Candidate"] = toJson(s.Candidate);
  j["PreviousHash"] = s.PreviousHash;
  return gofmt::Marshal(j);
}

// Read as the records of state.h are: keys without regard to case, the
// last of a repeated key winning, null leaving a field alone.
std::optional<cliStage> decode(std::string_view bytes) {
  nlohmann::ordered_json j = gofmt::Decode<nlohmann::ordered_json>(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  cliStage s;
  // A known key with a value of the wrong type rejects the whole receipt, while an unknown key is
  // passed over. A key that is absent leaves its field empty, which activation then compares with
  // what it finds.
  for (const auto& [key, value] : j.items()) {
    if (value.is_null()) continue;
    if (sameKey(key, "Previous") || sameKey(key, "PreviousHash")) {
      if (!value.is_string()) return std::nullopt;
      (sameKey(key, "Previous") ? s.Previous : s.PreviousHash) = value.get<std::string>();
    } else if (sameKey(key, "Before") || sameKey(key, "Candidate")) {
      auto state = entryStateFromJson(value);
      if (!state) return std::nullopt;
      (sameKey(key, "Before") ? s.Before : s.Candidate) = *state;
    }
  }
  return s;
}

// The executable being replaced, links resolved, with the directory it
// lies in and what it was when looked at.
struct previousFile {
  // An open handle on the directory, so that cloning starts from the directory that was inspected
  // and does not resolve the path again.
  payload::Root dir;
  std::string name;
  entryState state;
  struct stat st {};
};

std::expected<previousFile, Error> previousCLI(const std::string& previous) {
  if (!previous.starts_with('/')) return fail("invalid previous CLI path");
  char resolved[PATH_MAX];
  if (::realpath(previous.c_str(), resolved) == nullptr) {
    return std::unexpected(systemError("realpath", previous, errno));
  }
  const std::string path = resolved;
  // realpath gives an absolute path, so a slash is always found. Position 0 means that the file
  // lies in the root directory, whose name would otherwise come out empty.
  const auto slash = path.find_last_of('/');
  auto dir = payload::Root::Open(slash == 0 ? "/" : path.substr(0, slash));
  if (!dir) return std::unexpected(dir.error());
  previousFile p{std::move(*dir), path.substr(slash + 1), {}, {}};
  auto state = inspect(p.dir, p.name);
  auto st = p.dir.lstat(p.name);
  if (!state || !usable(*state) || !st) {
    (void)p.dir.Close();
    return fail("previous CLI is unavailable: " + previous);
  }
  p.state = std::move(*state);
  p.st = *st;
  return p;
}

// The hash of the executable a snapshot kept, a final link not followed.
std::expected<std::string, Error> cliStageHash(const std::string& path) {
  if (!path.starts_with('/')) return fail("invalid snapshot executable path");
  const auto slash = path.find_last_of('/');
  auto dir = payload::Root::Open(slash == 0 ? "/" : path.substr(0, slash));
  if (!dir) return std::unexpected(dir.error());
  auto state = inspect(*dir, path.substr(slash + 1));
  if (!state || !usable(*state)) return fail("invalid snapshot executable: " + path);
  return state->Hash;
}

// Waits at most 10 s for another holder. The lock is held through the returned file, so the caller
// must keep that as long as it relies on the directory staying as it is.
std::expected<payload::File, Error> cliPublicationLease(const Context& ctx, const payload::Root& dest) {
  return namedLock(ctx.withTimeout(kLeaseWait), dest, kLease);
}

Result flushFile(const payload::Root& root, std::string_view name) {
  auto f = root.openRead(name);
  if (!f) return std::unexpected(f.error());
  Error e;
  if (::fsync(f->fd()) != 0) e = systemError("fsync", name, errno);
  // The file is closed even after a failed fsync, and both errors are reported together.
  if (auto c = f->close(name); !c) e = join(e, c.error());
  if (!e.text.empty()) return std::unexpected(e);
  return {};
}

// Syncing a file covers its content only; on Linux the directory must be synced too before a
// rename in it is sure to survive a crash.
Result flushDirectory(const payload::Root& root, const std::string& path) {
  auto d = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(d.error());
  Error e;
  if (::fsync(d->fd()) != 0) e = systemError("fsync", path, errno);
  if (auto c = d->close(path); !c) e = join(e, c.error());
  if (!e.text.empty()) return std::unexpected(e);
  return {};
}

// A new directory `.nexil-preflight-native-<n>` in `dest`, 0700.
std::expected<std::string, Error> makeStage(const payload::Root& dest) {
  for (;;) {
    std::uint32_t draw = 0;
    if (::getrandom(&draw, sizeof draw, 0) != static_cast<ssize_t>(sizeof draw)) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("getrandom", "4 bytes", errno));
    }
    std::string name = std::string(kNativePrefix) + std::to_string(draw);
    auto made = dest.mkdir(name, 0700);
    if (made) return name;
    // A name already taken leads to another draw; any other failure would repeat for ever and so
    // ends the loop.
    if (made.error().code != EEXIST) return std::unexpected(made.error());
  }
}

struct madeStage {
  std::string path;
  payload::File lock;  // the builder's, on the stage directory
};

// Stages whose builder is gone and that nobody can still activate: an
// unfinished one (without its receipt), or one a snapshot restore made for
// itself, which it removes on every way out it gets to take.
bool abandonedStage(const payload::Root& dest, std::string_view name) {
  const std::string stage(name);
  auto receipt = dest.lstat(stage + "/" + std::string(kReceipt));
  // Only a receipt known to be absent marks the stage as unfinished. Any other error in looking
  // for it leaves the stage in place unless the private mark is found.
  if (!receipt && receipt.error().missing()) return true;
  return static_cast<bool>(dest.lstat(stage + "/" + std::string(kPrivateMark)));
}

std::expected<madeStage, Error> stageCLI(const Context& ctx, const std::string& dest, const std::string& previous,
                                         const InstallStep& install, base::proc::Writer* warnings, bool privateStage) {
  if (!absoluteClean(dest)) return fail("invalid CLI staging paths");
  if (auto made = payload::internal::mkdirAll(dest, 0755); !made) return std::unexpected(made.error());
  auto destRoot = payload::Root::Open(dest);
  if (!destRoot) return std::unexpected(destRoot.error());
  auto lease = cliPublicationLease(ctx, *destRoot);
  if (!lease) return std::unexpected(lease.error());

  cliStage receipt{previous, {}, {}, {}};
  auto before = inspect(*destRoot, "nexil");
  if (!before) return std::unexpected(before.error());
  receipt.Before = *before;
  // An installed nexil must be the very one the caller named. With `dest` "/opt/bin" and a nexil
  // in it, a `previous` of "/usr/bin/nexil" or an empty one fails here.
  if (receipt.Before.present() && previous != joinPath(dest, "nexil")) {
    return fail("installed CLI conflicts with selected previous executable");
  }

  // Under the lease, which every stage is made and locked under.
  if (auto swept = payload::sweepTemporaries(
          *destRoot, kNativePrefix, [&](std::string_view n) { return abandonedStage(*destRoot, n); });
      !swept) {
    return std::unexpected(swept.error());
  }
  auto name = makeStage(*destRoot);
  if (!name) return std::unexpected(name.error());
  const std::string stage = joinPath(dest, *name);
  // The stage is locked while the lease is still held. It has no receipt yet and so looks
  // abandoned; a sweep by another builder needs the lease first and cannot come between the making
  // and the locking.
  auto held = payload::holdTemporary(*destRoot, *name);
  if (!held) {
    (void)removeTree(*destRoot, *name);
    return std::unexpected(held.error());
  }
  // Removes the stage on every return before `keep` is set. It refers to `destRoot` and `name`,
  // which must be declared before it so that they outlive it; the same order keeps the stage's
  // lock held until the removal is done.
  struct Discard {
    const payload::Root& dest;
    const std::string& name;
    bool keep = false;
    ~Discard() {
      if (!keep) (void)removeTree(dest, name);
    }
  } discard{*destRoot, *name};
  auto stageRoot = destRoot->openDir(*name);
  if (!stageRoot) return std::unexpected(stageRoot.error());
  // The mark goes in before any content, so a private stage that is cut short counts as abandoned
  // even if its receipt was already written.
  if (privateStage) {
    auto mark = stageRoot->open(kPrivateMark, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!mark) return std::unexpected(mark.error());
    if (auto c = mark->close(joinPath(stage, kPrivateMark)); !c) return std::unexpected(c.error());
  }

  if (!previous.empty()) {
    auto prev = previousCLI(previous);
    if (!prev) return std::unexpected(prev.error());
    if (auto c = cloneFileTo(ctx, prev->dir, *stageRoot, prev->name, "previous", prev->st); !c) {
      return std::unexpected(c.error());
    }
    // The copy's hash must equal the one taken before copying, which catches a file that changed
    // in between.
    auto copy = inspect(*stageRoot, "previous");
    if (!copy || copy->Hash != prev->state.Hash) return fail("previous CLI changed during staging");
    receipt.PreviousHash = prev->state.Hash;
    auto copySt = stageRoot->lstat("previous");
    if (!copySt) return std::unexpected(copySt.error());
    // The checked copy also becomes the stage's `nexil`. It is what remains if the download fails,
    // and InstallCLI finds it as the installed version: a previous 1.10.0 stays the candidate when
    // the pin says 1.4.0.
    if (auto c = cloneFileTo(ctx, *stageRoot, *stageRoot, "previous", "nexil", *copySt); !c) {
      return std::unexpected(c.error());
    }
  }

  // The download may take minutes; activation re-checks all of this.
  if (auto c = lease->close(joinPath(dest, kLease)); !c) return std::unexpected(c.error());

  if (auto installed = install(stage); !installed) {
    // A failed installation is forgiven only if there is somewhere to warn, a previous executable
    // was named, and the stage's `nexil` still has that one's hash. Anything else returns the
    // installation's own error.
    auto kept = previous.empty() ? std::expected<entryState, Error>{} : inspect(*stageRoot, "nexil");
    if (warnings == nullptr || previous.empty() || !kept || kept->Hash != receipt.PreviousHash) {
      return std::unexpected(installed.error());
    }
    warnings->write("CLI download failed; retaining the previous usable executable: " + installed.error().text + "\n");
  }

  // Run for a retained previous executable as well: one that no longer works is not offered for
  // activation.
  if (auto version = cliVersion(ctx, joinPath(stage, "nexil")); !version) return std::unexpected(version.error());
  auto candidate = inspect(*stageRoot, "nexil");
  if (!candidate || !candidate->present() || !mode::regular(candidate->Mode)) return fail("invalid staged CLI");
  receipt.Candidate = *candidate;

  // Written last, because its presence is what tells a finished stage from an unfinished one. A
  // run that ends before this line leaves a stage that a later sweep can remove.
  if (auto w = writeRecord(joinPath(stage, kReceipt), encode(receipt), 0600); !w) return std::unexpected(w.error());
  discard.keep = true;
  return madeStage{stage, std::move(*held)};
}

}  // namespace

std::expected<std::string, Error> StageCLI(const Context& ctx, const std::string& pins, const std::string& dest,
                                           const std::string& previous, const std::string& releases,
                                           base::proc::Writer* warnings) {
  if (!pins.starts_with('/')) return fail("invalid CLI pin path");
  auto made = stageCLI(
      ctx, dest, previous, [&](const std::string& stage) { return InstallCLI(ctx, pins, stage, releases); },
      warnings, false);
  if (!made) return std::unexpected(made.error());
  // Only the path is handed on, not the builder's lock. From here the receipt keeps the stage from
  // counting as abandoned until it is activated.
  return std::move(made->path);
}

std::expected<SnapshotStage, Error> StageSnapshotCLI(const Context& ctx, const std::string& snapshot,
                                                     const std::string& target) {
  if (!absoluteClean(target) || base::base_name(target) != "nexil") return fail("invalid snapshot CLI target");
  auto hash = cliStageHash(snapshot);
  if (!hash) return std::unexpected(hash.error());
  SnapshotStage out;
  struct stat st {};
  // lstat does not follow a link, so a link at the target is refused like a directory. A target
  // that does not exist leaves `previous` empty, and the stage is then made without a fallback
  // copy.
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail("preserving nonregular installed CLI: " + target);
    out.previous = target;
  } else if (errno != ENOENT) {
    return fail("preserving nonregular installed CLI: " + target);
  }
  // 6 is the length of "/nexil": "/opt/bin/nexil" gives "/opt/bin". The target "/nexil" would give
  // an empty path, hence its own case.
  const std::string dest = target == "/nexil" ? "/" : target.substr(0, target.size() - 6);
  auto install = [&](const std::string& stage) -> Result {
    VerifiedFile request;
    request.URL = fileURL(snapshot);
    request.SHA256 = *hash;
    request.Target = joinPath(stage, "nexil");
    request.Mode = 0755;
    // Any version will do here, since the digest already fixes the bytes; the executable must only
    // prove that it runs.
    request.Verify = [&](const std::string& path) -> Result {
      if (auto v = cliVersion(ctx, path); !v) return std::unexpected(v.error());
      return {};
    };
    return InstallFile(ctx, std::move(request)).status;
  };
  // Without a place for warnings a failed restore is an error and never falls back on the current
  // executable.
  auto stage = stageCLI(ctx, dest, out.previous, install, nullptr, true);
  if (!stage) return std::unexpected(stage.error());
  out.stage = std::move(stage->path);
  // The private mark makes this stage count as abandoned even with its receipt, so the caller has
  // to hold the lock until it is done with the stage.
  out.lock = std::move(stage->lock);
  return out;
}

std::expected<void, Error> ActivateCLIStage(const Context& ctx, const std::string& stage, const std::string& dest,
                                            const std::string& previous, const std::string& snapshot) {
  const std::string name = base::base_name(stage);
  // The stage must lie directly in `dest` and have at least one character after the prefix, so the
  // bare prefix is no stage.
  if (!absoluteClean(dest) || base::clean_path(joinPath(dest, name)) != stage || !name.starts_with(kStagePrefix) ||
      name.size() <= kStagePrefix.size()) {
    return fail("invalid CLI stage");
  }
  auto destRoot = payload::Root::Open(dest);
  if (!destRoot) return std::unexpected(destRoot.error());
  auto lease = cliPublicationLease(ctx, *destRoot);
  if (!lease) return std::unexpected(lease.error());

  auto stageSt = destRoot->lstat(name);
  if (!stageSt || !S_ISDIR(stageSt->st_mode)) return fail("CLI stage is not a directory");
  // Kept for the comparison just before the rename, which notices if another directory has taken
  // the stage's name meanwhile.
  const directoryID stageID = directoryIdentity(*stageSt);
  auto stageRoot = destRoot->openDir(name);
  if (!stageRoot) return std::unexpected(stageRoot.error());

  auto candidate = inspect(*stageRoot, "nexil");
  if (!candidate || !usable(*candidate)) return fail("invalid staged executable");
  auto installed = inspect(*destRoot, "nexil");
  if (!installed) return std::unexpected(installed.error());
  if (installed->present() && previous != joinPath(dest, "nexil")) {
    return fail("another installed CLI appeared during preflight");
  }

  std::string previousHash;
  if (!previous.empty()) {
    auto prev = previousCLI(previous);
    if (!prev) return std::unexpected(prev.error());
    previousHash = prev->state.Hash;
    // Three copies must agree before anything is replaced: the previous executable as it is now,
    // the one kept in the stage and the one in the snapshot. Without a previous executable none of
    // this applies, and `snapshot` is not looked at.
    auto kept = inspect(*stageRoot, "previous");
    if (!kept || !kept->present() || !mode::regular(kept->Mode) || kept->Hash != previousHash) {
      return fail("installed CLI changed during preflight");
    }
    auto retained = cliStageHash(snapshot);
    if (!retained || *retained != previousHash) return fail("snapshot does not retain previous CLI bytes");
  }

  auto bytes = readRecord(*stageRoot, kReceipt, kReceiptLimit);
  // A missing receipt is excused only for a stage outside the native prefix: ".nexil-preflight-x"
  // may lack one, ".nexil-preflight-native-17" may not. One that exists but cannot be read fails
  // for both.
  if (!bytes && !(bytes.error().missing() && !name.starts_with(kNativePrefix))) {
    return fail("missing or invalid CLI stage receipt: " + bytes.error().text);
  }
  if (bytes) {
    auto receipt = decode(*bytes);
    // The receipt is held against what this call has just inspected, so a change to the target,
    // the candidate or the previous executable since staging stops the activation.
    if (!receipt || receipt->Previous != previous || receipt->PreviousHash != previousHash ||
        receipt->Before != *installed || receipt->Candidate != *candidate) {
      return fail("CLI stage changed after preparation");
    }
  }

  if (auto version = cliVersion(ctx, joinPath(stage, "nexil")); !version) return std::unexpected(version.error());
  if (auto f = flushFile(*stageRoot, "nexil"); !f) return f;

  // Time has passed and the candidate itself has run since the first look, so both files must
  // still match it in full.
  auto candidateAgain = inspect(*stageRoot, "nexil");
  if (!candidateAgain || *candidateAgain != *candidate) return fail("prepared executable changed");
  auto installedAgain = inspect(*destRoot, "nexil");
  if (!installedAgain || *installedAgain != *installed) return fail("installed CLI changed before publication");

  auto stageAgain = destRoot->lstat(name);
  if (!stageAgain || directoryIdentity(*stageAgain) != stageID) return fail("CLI stage was replaced");
  // The path and the open handle must still mean the same directory, by device and inode.
  // Otherwise the rename would land in one that `dest` no longer leads to.
  struct stat byPath {};
  if (::stat(dest.c_str(), &byPath) != 0) return std::unexpected(systemError("stat", dest, errno));
  struct stat byHandle {};
  if (::fstat(destRoot->fd(), &byHandle) != 0 || byPath.st_dev != byHandle.st_dev ||
      byPath.st_ino != byHandle.st_ino) {
    return fail("CLI destination was replaced");
  }

  if (!previous.empty()) {
    // Where nothing was installed, the previous executable may lie outside `dest`, and the second
    // look at the target does not cover it.
    auto prev = previousCLI(previous);
    if (!prev) return std::unexpected(prev.error());
    if (prev->state.Hash != previousHash) return fail("previous CLI changed before publication");
  }

  // Where nothing was installed, an executable that appeared since the
  // checks is never overwritten.
  const unsigned flags = installed->present() ? 0 : RENAME_NOREPLACE;
  // Renaming through the open handles swaps the entry in one step, so whoever opens the target
  // finds either the old executable or the new one, never a partial file.
  if (::renameat2(stageRoot->fd(), "nexil", destRoot->fd(), "nexil", flags) != 0) {
    return std::unexpected(systemError("rename", joinPath(stage, "nexil"), errno));
  }
  // An error from this sync comes back with the new executable already in place.
  return flushDirectory(*destRoot, dest);
}


// Returns 0 on success, 1 when the step fails and 2 for wrong usage. PREVIOUS may be empty to say
// that there is none, but it must still be passed, since the forms are told apart by the number of
// arguments.
int CLIStageCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("cli-stage-v1\n");
    return 0;
  }
  std::expected<void, Error> done;
  if (args.size() == 4 && args[0] == "prepare") {
    const char* releases = std::getenv("NEXIL_CLI_RELEASES");
    // An unset variable becomes an empty base, which means the forge's release. Warnings go to
    // `err`, so that `out` carries nothing but the stage's path.
    auto stage = StageCLI(ctx, args[1], args[2], args[3], releases ? releases : "", &err);
    if (stage) {
      out.write(*stage + "\n");
      return 0;
    }
    done = std::unexpected(stage.error());
  } else if (args.size() == 5 && args[0] == "activate") {
    done = ActivateCLIStage(ctx, args[1], args[2], args[3], args[4]);
  } else {
    err.write("cli-stage: expected prepare PINS DEST PREVIOUS or activate STAGE DEST PREVIOUS SNAPSHOT\n");
    return 2;
  }
  if (done) return 0;
  err.write("cli-stage: " + done.error().text + "\n");
  return 1;
}

}  // namespace nexil::prebuilt
