// Installing the web-engine add-on into its runtime generation: the
// checks that the generation is still the pinned, intact runtime, and the
// publication under the add-on lock and its journal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fault.h"
#include "base/write_all.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::prebuilt {

namespace {

using namespace std::chrono_literals;

// The generation's own digest record, compared with the base part's pin; kAddonMarker plays the
// same role for the add-on's pin.
constexpr std::string_view kGenerationPin = ".sha256";
constexpr std::string_view kRuntimeExecutable = "bin/qs";
constexpr std::string_view kCurrent = "current";

// Tests kill the process at each step that journals or publishes, to see
// the generation come back whole from every one of them.
void diesHere(std::string_view point) {
  // SIGKILL cannot be caught, so no destructor and no closing recovery runs. The kernel keeps
  // unflushed writes through it, so these points exercise the order of steps rather than a missing
  // flush.
  if (base::fault::point(point)) ::raise(SIGKILL);
}

std::string childPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// One execute bit of the three is enough: mode 0744 passes and 0644 does not. A failed stat counts
// as not executable.
bool executableFile(const payload::Root& root, std::string_view name) {
  auto st = root.stat(name);
  return st && S_ISREG(st->st_mode) && (st->st_mode & 0111) != 0;
}

std::expected<void, Error> flushDirectory(const payload::File& dir, std::string_view name) {
  if (::fsync(dir.fd()) != 0) return std::unexpected(systemError("fsync", name, errno));
  return {};
}

// A new file `name` holding `bytes` with exactly `permission`.
std::expected<void, Error> createFile(const payload::Root& root, const std::string& name, std::string_view bytes,
                                      mode_t permission) {
  // O_EXCL makes an existing name an error instead of overwriting it.
  auto f = root.open(name, O_WRONLY | O_CREAT | O_EXCL, permission);
  if (!f) return std::unexpected(f.error());
  // The mode given to open is narrowed by the umask, so 0644 under umask 077 would come out as
  // 0600; fchmod sets the exact bits.
  if (::fchmod(f->fd(), permission) != 0) return std::unexpected(systemError("chmod", name, errno));
  if (int e = base::write_all(f->fd(), bytes)) return std::unexpected(systemError("write", name, e));
  // Closing can still report a failed write, so its result counts. Nothing is flushed to disk
  // here.
  if (auto c = f->close(name); !c) return std::unexpected(c.error());
  return {};
}

// Accepts the prefix followed by exactly 24 lowercase hex digits. The lock, journal and marker
// have a dot where the prefix has its last dash, so none of them can match and be removed as
// staging.
bool stagingName(std::string_view name) {
  if (!name.starts_with(kAddonStagingPrefix)) return false;
  std::string_view nonce = name.substr(kAddonStagingPrefix.size());
  return nonce.size() == 24 && nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A process killed before its first journal leaves its staging directory
// (the archive, the unpacked files and the backups) where no recovery will
// ever find it. Under the lock every attempt still running is this one,
// so a staging directory that no journal names is such an orphan; the
// hour spares one that something outside these installs is still filling.
std::expected<void, Error> removeOrphanStaging(const payload::Root& gen) {
  std::string named;
  auto journal = readRecord(gen, kAddonJournal, kRecordLimit);
  if (journal) {
    auto decoded = decodePending(*journal);
    if (!decoded) return {};  // the recovery has told about it; guess nothing
    named = decoded->Temp;
  } else if (!journal.error().missing()) {
    // Only a journal that is plainly absent leaves `named` empty and lets the sweep go on. With
    // any other read error, a directory the journal still names could be taken for an orphan.
    return {};
  }
  auto names = gen.entries(".");
  if (!names) return std::unexpected(names.error());
  const auto cutoff = base::clock::now() - 1h;
  auto changed = [](const struct timespec& t) {
    return base::clock::time_point(std::chrono::duration_cast<base::clock::time_point::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
  };
  for (const auto& name : *names) {
    if (!stagingName(name) || name == named) continue;
    auto st = gen.lstat(name);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    // The later of the two times decides: with a cutoff of 11:00, a directory modified at 9:00
    // whose ctime is 11:30 stays. Setting the mtime back does not make a directory look old,
    // because that itself renews the ctime.
    if (std::max(changed(st->st_mtim), changed(st->st_ctim)) > cutoff) continue;
    if (auto r = removeTree(gen, name); !r) return r;
  }
  return {};
}

// One call of InstallAddon from the point where it has the generation.
struct Install {
  // The references point into InstallAddon's arguments and locals, so an Install must not outlive
  // that call. InstallAddon names the initializers in declaration order, as the language demands,
  // and fills runtimeStat, genDir and generation afterwards; check() means nothing before that.
  const Context& ctx;
  std::string_view name;
  const Options& options;
  const Manifest& manifest;
  const std::string& raw;
  const Part& add;
  const Part& base;
  std::string runtimePath;
  payload::Root runtime;
  struct stat runtimeStat {};
  payload::Root gen;
  payload::File genDir;
  directoryID generation;

  // Whether everything the attempt relies on is still as it found it.
  std::expected<void, Error> check() const {
    // Called again after each long step and before each live change, since the lock does not stop
    // a cancellation, an edited pins file or a switched runtime.
    if (auto e = ctx.err(); !e) return e;
    if (auto e = samePins(options.Pins, raw); !e) return e;
    struct stat now {};
    // The path is looked up afresh and compared with the handle opened at the start. If another
    // directory now sits at that path, the handle would still write into the old one.
    if (::stat(runtimePath.c_str(), &now) != 0 || now.st_dev != runtimeStat.st_dev ||
        now.st_ino != runtimeStat.st_ino) {
      return std::unexpected(Error("runtime location changed during add-on installation"));
    }
    return parentMatches(runtime, generation, options.Staging, base);
  }

  // Makes changed names in the generation directory itself durable, above all the journal's;
  // subdirectories are left to syncPublished.
  std::expected<void, Error> flush() const { return flushDirectory(genDir, gen.path()); }

  // Steps 12 to 24 with the journal `bytes` written first; the caller
  // recovers on every way out.
  std::expected<bool, Error> publish(pending& j, std::string bytes) const;
};

std::expected<bool, Error> Install::publish(pending& j, std::string bytes) const {
  const std::string& staging = j.Temp;
  // The first journal becomes durable before the download, so a crash from here on leaves a record
  // that names the staging directory.
  if (auto f = flush(); !f) return std::unexpected(f.error());
  auto url = options.addonURL(ctx, name, manifest, add, base);
  if (!url) return std::unexpected(url.error());
  if (options.Log) *options.Log << fmt::format("Preparing {} for runtime {}\n", name, base.Version);

  const std::string archive = childPath(staging, "archive.tar.gz");
  if (auto d = download(ctx, gen, *url, archive, add.Sha256); !d) return std::unexpected(d.error());
  if (auto c = check(); !c) return std::unexpected(c.error());

  const std::string unpacked = childPath(staging, "unpacked");
  if (auto m = gen.mkdir(unpacked, 0700); !m) return std::unexpected(m.error());
  auto files = unpack(ctx, gen, archive, unpacked);
  if (!files) return std::unexpected(files.error());

  for (const auto& file : *files) {
    // Only records and backs up; no live name changes in this loop. Entries keep the ascending
    // order in which unpack returns the files.
    auto p = preparePublication(ctx, gen, staging, file);
    if (!p) return std::unexpected(p.error());
    j.Entries.push_back(std::move(*p));
  }

  // The final marker is staged like an unpacked file, so preparePublication can record it the same
  // way. It is not in `files`, hence not in Entries, which lets it be published last. Had the
  // archive unpacked a file of this name, the exclusive create would fail.
  if (auto w = createFile(gen, childPath(unpacked, kAddonMarker), add.Sha256 + "\n", 0644); !w) {
    return std::unexpected(w.error());
  }
  auto marker = preparePublication(ctx, gen, staging, kAddonMarker);
  if (!marker) return std::unexpected(marker.error());
  j.Marker = std::move(*marker);
  const std::string markerPending = childPath(staging, "marker-pending");
  // This text differs from the add-on's digest, so while it is live the marker does not vouch for
  // a half-replaced set of files. The staging name ties it to this one attempt.
  if (auto w = createFile(gen, markerPending, "pending:" + staging + "\n", 0644); !w) {
    return std::unexpected(w.error());
  }
  auto pendingState = inspect(gen, markerPending);
  if (!pendingState) return std::unexpected(pendingState.error());
  // Kept so that the check before the final marker goes in can tell this attempt's pending marker
  // from anything written over it.
  j.Marker.Pending = std::move(*pendingState);

  if (auto s = syncPrepared(gen, staging); !s) return std::unexpected(s.error());
  if (auto c = check(); !c) return std::unexpected(c.error());

  // Runs after the backups and before Started is set. j.Directories collects what gets created,
  // even when the call fails partway.
  if (auto made = createParents(gen, *files, j.Directories); !made) {
    // What was made before the failure goes into the journal, so that the
    // recovery takes those directories away again.
    Error e = made.error();
    if (auto w = writeJournal(gen, bytes, j); !w) e = join(e, w.error());
    return std::unexpected(e);
  }

  // The journal must say Started, durably, before the first live name changes; otherwise a crash
  // could leave replaced files beside a journal that denies having begun.
  j.Started = true;
  auto started = writeJournal(gen, bytes, j);
  if (!started) return std::unexpected(started.error());
  // writeJournal replaces the journal only while it holds exactly the bytes passed as previous, so
  // the commit below needs these new ones.
  bytes = std::move(*started);
  if (auto f = flush(); !f) return std::unexpected(f.error());
  diesHere("addon_started");

  // The live marker gives way before the first entry does, so an older marker never stands over a
  // mixture of old and new files.
  if (auto p = publishPending(gen, j); !p) return std::unexpected(p.error());
  diesHere("addon_pending");

  for (const auto& entry : j.Entries) {
    if (auto c = check(); !c) return std::unexpected(c.error());
    if (auto r = realParents(gen, entry.Name); !r) return std::unexpected(r.error());
    auto live = inspect(gen, entry.Name);
    // The live file must still be what the backup was taken from. Otherwise publishing would
    // overwrite a change that the backup does not hold.
    if (!live || *live != entry.Before) {
      return std::unexpected(Error("runtime file changed during add-on installation: " + entry.Name));
    }
    const std::string prepared = childPath(unpacked, entry.Name);
    // A name that was free is taken by a link, which fails where somebody
    // put a file meanwhile; only a file recorded before is replaced.
    auto published = entry.Before.present() ? gen.rename(prepared, entry.Name) : gen.link(prepared, entry.Name);
    if (!published) return std::unexpected(published.error());
    diesHere("addon_entry");
  }

  if (auto c = check(); !c) return std::unexpected(c.error());
  auto liveMarker = inspect(gen, kAddonMarker);
  // A marker that is no longer this attempt's pending one means another writer has been here, and
  // it is not overwritten.
  if (!liveMarker || *liveMarker != j.Marker.Pending) {
    return std::unexpected(Error("runtime add-on marker changed during installation"));
  }
  // The marker goes live only after every entry, so its digest appears once the files it stands
  // for are in place. The rename swaps it in one step, with no moment without a marker.
  if (auto r = gen.rename(childPath(unpacked, kAddonMarker), kAddonMarker); !r) return std::unexpected(r.error());
  diesHere("addon_marker");

  if (!readyAt(gen, j)) return std::unexpected(Error("installed add-on is incomplete"));
  if (auto c = check(); !c) return std::unexpected(c.error());

  // The new names reach the disk before the journal says Committed; in the other order a crash
  // could keep the commit and lose some of the files.
  if (auto s = syncPublished(gen, j); !s) return std::unexpected(s.error());
  j.Committed = true;
  auto committed = writeJournal(gen, bytes, j);
  if (!committed) return std::unexpected(committed.error());
  // The result is held back until after the kill point, so a test can strike there whether or not
  // the flush worked.
  auto flushed = flush();
  diesHere("addon_committed");
  if (!flushed) return std::unexpected(flushed.error());
  return true;
}

}  // namespace

std::expected<void, Error> parentMatches(const payload::Root& runtimeRoot, const directoryID& generation,
                                         bool staging, const Part& base) {
  if (!staging) {
    // The link text must equal the version exactly: for version 1.2, a target of "1.2" passes
    // while "./1.2" or an absolute path does not.
    auto target = runtimeRoot.readLink(kCurrent);
    if (!target || *target != base.Version) {
      return std::unexpected(Error("the add-on requires the active pinned runtime " + base.Version +
                                   "; restore its matching runtime or update first"));
    }
  }
  // lstat does not follow links, so a link put in place of the generation is refused even when it
  // leads to the same directory.
  auto st = runtimeRoot.lstat(base.Version);
  if (!st || !S_ISDIR(st->st_mode) || directoryIdentity(*st) != generation) {
    return std::unexpected(Error("runtime directory changed during add-on installation"));
  }
  if (!digestRecordIs(runtimeRoot, childPath(base.Version, kGenerationPin), base.Sha256)) {
    return std::unexpected(Error("runtime does not match its installed-generation pin"));
  }
  if (!executableFile(runtimeRoot, childPath(base.Version, kRuntimeExecutable))) {
    return std::unexpected(Error("the pinned runtime has no executable qs"));
  }
  return {};
}

std::expected<void, Error> syncPublished(const payload::Root& gen, const pending& j) {
  // Starting with "." covers the marker, and the generation itself when there are no entries. The
  // set flushes a shared parent once: lib/a/x and lib/a/y both give "lib/a", and a name without a
  // slash gives ".".
  std::set<std::string> dirs{"."};
  for (const auto& entry : j.Entries) {
    auto slash = entry.Name.rfind('/');
    dirs.insert(slash == std::string::npos ? "." : entry.Name.substr(0, slash));
  }
  for (const auto& dir : dirs) {
    auto f = gen.open(dir, O_RDONLY | O_DIRECTORY);
    if (!f) return std::unexpected(f.error());
    if (auto s = flushDirectory(*f, dir); !s) return s;
    if (auto c = f->close(dir); !c) return std::unexpected(c.error());
  }
  return {};
}

bool FilesPresent(std::string_view name, const std::string& directory) {
  auto root = payload::Root::Open(directory);
  if (!root) return false;
  auto journal = root->lstat(kAddonJournal);
  // Only ENOENT proves that no journal exists. A journal, or any other error, gives false, since
  // files may be half published even when each of them is present. No lock is taken, so the answer
  // holds only for the moment of the call.
  if (journal || journal.error().code != ENOENT) return false;
  return filesPresent(*root, name);
}

std::expected<bool, Error> InstallAddon(const Context& ctx, std::string_view name, const Options& options) {
  if (options.Disabled || options.DataHome.empty() || options.Pins.empty() || !options.DataHome.starts_with('/') ||
      !options.Pins.starts_with('/')) {
    return std::unexpected(Error("prebuilt runtime add-ons are disabled or their paths are unavailable"));
  }
  ReadResult read = ReadManifest(options.Pins);
  if (!read.status) return std::unexpected(read.status.error());
  auto pair = read.manifest.addon(name);
  if (!pair) return std::unexpected(pair.error());
  // Both names refer into `pair`, and Install keeps references to them, so `pair` and `read` must
  // live until the end of this function.
  const auto& [add, base] = *pair;

  const std::string runtimePath = options.DataHome + "/nexil/runtime";
  const Error inactive("the add-on requires the active pinned runtime " + base.Version +
                       "; restore its matching runtime or update first");
  if (!options.Staging) {
    char target[4096];
    ssize_t n = ::readlink(childPath(runtimePath, kCurrent).c_str(), target, sizeof target);
    // readlink adds no terminating zero and cuts long targets silently, so the length is used, and
    // a completely full buffer is refused as possibly cut. This is an early refusal before
    // anything is opened; check() repeats the test under the lock.
    if (n < 0 || n == sizeof target || std::string_view(target, static_cast<std::size_t>(n)) != base.Version) {
      return std::unexpected(inactive);
    }
  }

  const std::string genPath = childPath(runtimePath, base.Version);
  auto gen = payload::Root::Open(genPath);
  if (!gen) return std::unexpected(gen.error());
  struct stat genStat {};
  // lstat looks at the entry itself, so a generation that is a link shows up as no directory and
  // takes the package branch below.
  if (::lstat(genPath.c_str(), &genStat) != 0) return std::unexpected(systemError("lstat", genPath, errno));

  if (!S_ISDIR(genStat.st_mode) || !options.Store.empty()) {
    // The package owns every file here: report what is missing, write nothing.
    if (digestRecordIs(*gen, kGenerationPin, base.Sha256) && digestRecordIs(*gen, kAddonMarker, add.Sha256) &&
        executableFile(*gen, kRuntimeExecutable) && filesPresent(*gen, name)) {
      return false;
    }
    Error e(std::string(kErrAddonPackaged) + ": WebEngine is unavailable; preserving its files");
    e.packaged = true;
    return std::unexpected(e);
  }

  auto runtime = payload::Root::Open(runtimePath);
  if (!runtime) return std::unexpected(runtime.error());
  Install in{.ctx = ctx, .name = name, .options = options, .manifest = read.manifest, .raw = read.raw,
             .add = add, .base = base, .runtimePath = runtimePath, .runtime = std::move(*runtime),
             .gen = std::move(*gen)};
  if (::fstat(in.runtime.fd(), &in.runtimeStat) != 0) return std::unexpected(systemError("fstat", runtimePath, errno));
  auto genDir = in.gen.open(".", O_RDONLY | O_DIRECTORY);
  struct stat opened {};
  // The handle was opened before the lstat, so the two could see different directories. Equal
  // device and inode numbers prove they are one, and that identity becomes `generation`.
  if (!genDir || ::fstat(genDir->fd(), &opened) != 0 || !S_ISDIR(opened.st_mode) ||
      opened.st_dev != genStat.st_dev || opened.st_ino != genStat.st_ino) {
    return std::unexpected(Error("runtime directory changed while opening"));
  }
  in.genDir = std::move(*genDir);
  in.generation = directoryIdentity(opened);

  auto lock = namedLock(ctx, in.gen, kAddonLock);
  if (!lock) return std::unexpected(lock.error());
  // Must come before the marker is read and before a new journal is created: a leftover journal
  // may mean half-replaced files, and creating one fails while another exists.
  if (auto r = recoverPending(in.gen, in.genDir); !r) return std::unexpected(r.error());
  if (auto r = removeOrphanStaging(in.gen); !r) return std::unexpected(r.error());

  if (auto c = in.check(); !c) return std::unexpected(c.error());
  if (digestRecordIs(in.gen, kAddonMarker, add.Sha256) && filesPresent(in.gen, name)) {
    // The add-on is there already, but the answer counts only if pins and runtime stayed the same
    // while its files were examined.
    if (auto c = in.check(); !c) return std::unexpected(c.error());
    return false;
  }

  auto staging = nonceName(kWebEngine);
  if (!staging) return std::unexpected(staging.error());
  // A kill between this and the first journal leaves a directory no journal names;
  // removeOrphanStaging takes it away in a later call.
  if (auto m = in.gen.mkdir(*staging, 0700); !m) return std::unexpected(m.error());
  diesHere("addon_staging");
  pending j{.Temp = *staging, .Version = base.Version, .ParentSHA = base.Sha256, .AddonSHA = add.Sha256,
            .Parent = in.generation};
  auto first = writeJournal(in.gen, std::nullopt, j);
  if (!first) {
    Error e = first.error();
    // With no journal written, recoverPending would not learn of this directory, so it is removed
    // here.
    if (auto r = removeTree(in.gen, *staging); !r) e = join(e, r.error());
    return std::unexpected(e);
  }
  diesHere("addon_first_journal");

  auto published = in.publish(j, std::move(*first));
  diesHere("addon_recovery");
  // Runs after success as well as failure: it finishes a committed publication or undoes an
  // uncommitted one, then removes the staging directory and the journal.
  auto recovered = recoverPending(in.gen, in.genDir);
  // A failed recovery turns even a committed publication into an error. When both failed, the two
  // errors are joined so that neither is lost.
  if (!recovered) {
    return std::unexpected(published ? recovered.error() : join(published.error(), recovered.error()));
  }
  return published;
}

}  // namespace nexil::prebuilt
