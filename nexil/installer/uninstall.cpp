/*
 * Carries out one step of an uninstall per call: the command checks the eight directories it is
 * given, then hands the verb to its function. backupItems is the table the steps share: the backup
 * copies its rows, and the removing verbs pick rows by their source or by the prefix of their
 * destination name. Nothing is remembered between calls except on the disk, so their order
 * matters: the backup has to come before anything is deleted, and `restore` before `remove`, which
 * deletes the ledger that `restore` reads. Work inside the directories mostly goes through
 * payload::Root handles and relative names, and what is already gone counts as done.
 */
#include "nexil/installer/uninstall.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>

#include "base/clock.h"
#include "base/fault.h"
#include "base/hex.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/temporaries.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/session/profile.h"
#include "nexil/session/systemd.h"

namespace nexil::installer {

namespace {

using prebuilt::Error;
using namespace std::chrono_literals;

constexpr std::string_view kUsage =
    "uninstall-files: expected backup|restore|shell-integration|stop|remove|shared HOME CONFIG PROFILE STATE CACHE "
    "DATA BIN PREINSTALL\n";

// Each name also stands for a sibling with `.old` appended: the backup copies both, and `restore`
// renames the sibling back. removeShared refuses these names, as neither of its two lists holds
// them.
constexpr auto kShellConfigs = std::to_array<std::string_view>(
    {"starship.toml", "fish/config.fish", "fish/auto-Niri.fish", "foot/foot.ini", "kitty/kitty.conf", "konsolerc",
     "chrome-flags.conf", "code-flags.conf", "mpv/mpv.conf"});
constexpr auto kThemeFiles = std::to_array<std::string_view>(
    {"kitty/theme.conf", "kitty/current-theme.conf", "foot/nexil-colors.ini", "foot/colors.ini"});
constexpr auto kSharedConfigs = std::to_array<std::string_view>(
    {"niri/config.kdl", "matugen", "fuzzel", "Kvantum", "kdeglobals", "dolphinrc", "gtk-3.0/gtk.css", "gtk-4.0/gtk.css",
     "fontconfig/conf.d/90-nexil-shell.conf", "fontconfig/conf.d/60-nexil-void-font-aliases.conf"});
// `remove` takes the `service/` rows as whole trees and the others as single files, so a directory
// added elsewhere in this list would stop it with an error. The `nexil.service.d` row is backed up
// but left in place.
constexpr auto kServiceEntries = std::to_array<std::string_view>(
    {"systemd/user/nexil.service", "systemd/user/nexil.service.d", "systemd/user/nexil-super-overview.service",
     "service/nexil", "service/nexil-xembedsniproxy", "service/nexil-super-overview", "environment.d/nexil.conf"});
constexpr auto kClientThemes = std::to_array<std::string_view>(
    {"system24.theme.css", "nexil-tui.theme.css", "nexil-midnight.theme.css", "vl-colors.css"});
constexpr auto kClients = std::to_array<std::string_view>({"vesktop", "Vesktop"});
// Being listed here means being backed up, not being removed: `remove` leaves the `color-schemes/`
// rows to `shared`, and takes a `dbus-1/` row only when its Exec line names nexil-files.
constexpr auto kDataFiles = std::to_array<std::string_view>(
    {"applications/nexil.desktop", "applications/nexil-settings.desktop", "applications/nexil-files.desktop",
     "icons/hicolor/scalable/apps/nexil.svg", "color-schemes/Darkly.colors", "color-schemes/nexil-qtct.conf",
     "dbus-1/services/org.freedesktop.FileManager1.service", "dbus-1/services/nexil-files.FileManager1.service"});
constexpr auto kStartupFiles =
    std::to_array<std::string_view>({".profile", ".bash_profile", ".bash_login", ".bashrc", ".zprofile", ".zshrc"});
constexpr auto kFishSnippets =
    std::to_array<std::string_view>({"fish/conf.d/nexil-path.fish", "fish/conf.d/nexil-env.fish"});
constexpr auto kLegacyBins =
    std::to_array<std::string_view>({"nexil_super_overview_daemon.py", "sync-pixel-sddm.py", "nexil-files"});
// The theme files `restore` knows by their marker.
constexpr auto kMarkedThemes =
    std::to_array<std::string_view>({"kitty/theme.conf", "foot/nexil-colors.ini", "foot/colors.ini"});
// This list and the next split kSharedConfigs by how an entry is deleted, as a tree or as a single
// file. A path added there but to neither of these is backed up, yet removeShared calls it
// unknown.
constexpr auto kSharedTrees = std::to_array<std::string_view>({"fuzzel", "Kvantum", "matugen"});
constexpr auto kSharedFiles = std::to_array<std::string_view>(
    {"dolphinrc", "kdeglobals", "gtk-3.0/gtk.css", "gtk-4.0/gtk.css", "niri/config.kdl",
     "fontconfig/conf.d/90-nexil-shell.conf", "fontconfig/conf.d/60-nexil-void-font-aliases.conf"});
constexpr auto kRunitServices =
    std::to_array<std::string_view>({"nexil", "nexil-xembedsniproxy", "nexil-super-overview", "ydotool"});

constexpr std::string_view kLegacyFilesTarget = "/files/current/bin/nexil-files";
// The leading dot marks an unfinished backup, and publishing drops exactly that one character. The
// lock's name parts from this prefix at the last character, '.' against '-', so the lock does not
// match the prefix given to the sweep.
constexpr std::string_view kBackupPrefix = ".nexil-uninstall-backup-";
constexpr std::string_view kBackupLock = ".nexil-uninstall-backup.lock";

// The tests stop the backup here, at one of its steps, by a signal.
void diesHere() { base::fault::stop("uninstall-backup"); }

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::unexpected<Error> fail(std::string text, int code = 0) { return std::unexpected(Error(std::move(text), code)); }

std::string join(std::string_view a, std::string_view b) {
  return base::clean_path(std::string(a) + "/" + std::string(b));
}

// Go's filepath.Dir for the relative paths of this file.
std::string dirOf(std::string_view path) {
  // The slash stays in the part that is cleaned, so "/x" yields "/" and not an empty string, while
  // "fish/config.fish" yields "fish" and "matugen" yields ".". Loops that climb with this function
  // stop at "." or "/".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return base::clean_path(path.substr(0, slash + 1));
}

// filepath.Rel for two clean absolute paths, as far as the checks here
// need it: `to` below `from`, or nothing.
std::optional<std::string> below(const std::string& from, const std::string& to) {
  std::string f = base::clean_path(from), t = base::clean_path(to);
  if (t == f) return ".";
  // Comparing with the slash included keeps a longer sibling name out: below "/home/u/.config",
  // the path "/home/u/.config/nexil" gives "nexil", but "/home/u/.config2" gives nothing. The root
  // already ends in its slash and gets no second one.
  std::string prefix = f == "/" ? f : f + "/";
  if (!t.starts_with(prefix)) return std::nullopt;
  return t.substr(prefix.size());
}

// A missing path and one that cannot be resolved both give nothing. The cause stays in errno,
// which createUninstallBackup reports for the backup directory.
std::optional<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the loop.
// Callers do not count on the name being unique: they create it with calls that fail when it
// exists.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return base::hex(raw.data(), raw.size());
}

// A child's limit: its own, cut to what is left of the context.
std::chrono::milliseconds limitUnder(const prebuilt::Context& ctx, std::chrono::milliseconds own) {
  // An `own` of zero means no limit of its own. With 12 s left, an own limit of 30 s becomes 12 s,
  // and so does zero; with the deadline passed the result is 1 ms, since zero would read as
  // unlimited.
  auto d = ctx.deadline();
  if (!d) return own;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::clock::monotonic());
  left = std::max(left, 1ms);
  return own.count() == 0 ? left : std::min(left, own);
}

// `output` is filled for a failed child too, so its messages can be shown beside `error`; it holds
// both streams when the caller asked to keep them.
struct ChildRun {
  bool ok = false;
  std::string error;  // why it did not succeed, as Go's exec words it
  std::string output;
};

ChildRun runChild(const prebuilt::Context& ctx, const std::string& program, std::vector<std::string> argv,
                  std::chrono::milliseconds limit, bool keepOutput) {
  ChildRun run;
  auto found = base::proc::LookPath(program, base::proc::PathVar());
  if (!found) {
    run.error = "exec: \"" + program + "\": executable file not found in $PATH";
    return run;
  }
  // A context that is already over starts no child at all; one that ends later is covered by the
  // timeout below.
  if (auto e = ctx.err(); !e) {
    run.error = e.error().text;
    return run;
  }
  base::proc::Spec spec;
  spec.path = *found;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.out = keepOutput ? base::proc::Output::Capture : base::proc::Output::Discard;
  spec.err = keepOutput ? base::proc::Output::ToOut : base::proc::Output::Discard;
  spec.timeout = limitUnder(ctx, limit);
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  run.output = std::move(r.out);
  // Only a normal exit with code 0 counts as success; a child that did not exit by itself fails
  // just as one with another code does.
  if (!r.started) {
    run.error = r.error;
  } else if (!r.exited || r.code != 0) {
    run.error = base::proc::ExitText(r);
  } else {
    run.ok = true;
  }
  return run;
}

Error fromText(std::string text) { return Error(std::move(text)); }

// Expects the result of an lstat: a stat would follow a link and judge its target instead.
// Directories, devices, sockets and pipes are refused.
bool isReal(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

// A missing root is nothing to work on.
std::expected<std::optional<payload::Root>, Error> openRoot(const std::string& path) {
  auto root = payload::Root::Open(path);
  if (!root) {
    // Only absence becomes an empty result. A directory that exists but cannot be opened stays an
    // error, so it is never mistaken for one with nothing in it.
    if (root.error().missing()) return std::optional<payload::Root>();
    return std::unexpected(Error(root.error()));
  }
  return std::optional<payload::Root>(std::move(*root));
}

std::expected<void, Error> mkdirAll(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::string at;
  for (const auto& part : p) {
    at = at.empty() ? part.string() : join(at, part.string());
    if (at == "/") continue;
    if (::mkdir(at.c_str(), mode) == 0) continue;
    int e = errno;
    struct stat st {};
    // An existing directory will do, also one reached through a link, because stat follows it.
    // Anything else in the way is reported as not a directory, which says more than "exists". The
    // mode applies only to the directories made here.
    if (e == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(prebuilt::systemError("mkdir", at, e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

// The parents of `rel` inside the root, made where missing.
std::expected<void, Error> mkdirAllIn(const payload::Root& root, std::string_view rel, mode_t mode) {
  std::string dir = dirOf(rel);
  if (dir == ".") return {};
  std::string at;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    at = dir.substr(0, slash);
    auto made = root.mkdir(at, mode);
    if (!made && made.error().code != EEXIST) return std::unexpected(Error(made.error()));
    // For "a/b/c" the loop makes "a" and then "a/b". What exists already must be a directory
    // itself: lstat shows a link as a link, so unlike mkdirAll this refuses a linked parent.
    if (!made) {
      auto st = root.lstat(at);
      if (!st) return std::unexpected(Error(st.error()));
      if (!S_ISDIR(st->st_mode)) return std::unexpected(prebuilt::systemError("mkdir", join(root.path(), at), ENOTDIR));
    }
    start = slash + 1;
  }
  return {};
}

// Everything at `rel` and below it, links unlinked where they stand.
std::expected<void, Error> removeTree(const payload::Root& root, const std::string& rel) {
  if (auto removed = payload::removeEntryTree(root, rel); !removed) return std::unexpected(Error(removed.error()));
  return {};
}

std::string localStamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(base::clock::now());
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Removes the backup being built on every way out until it is kept.
class PendingBackup {
 public:
  explicit PendingBackup(std::string path) : path_(std::move(path)) {}
  // A destructor cannot report, so a failed removal is dropped and the hidden copy remains for a
  // later sweep. If publishing fails after its rename, the hidden name no longer exists, and the
  // published copy is not touched.
  ~PendingBackup() {
    if (path_.empty()) return;
    if (auto parent = payload::Root::Open(base::dir_name(path_))) (void)removeTree(*parent, base::base_name(path_));
  }
  PendingBackup(const PendingBackup&) = delete;
  PendingBackup& operator=(const PendingBackup&) = delete;
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Only lines that begin with "Exec=" count, and `what` may stand anywhere in them:
// "Exec=/usr/bin/nexil-files" matches, "Name=nexil-files" does not. A last line without a newline
// is looked at too.
bool execLineNames(std::string_view text, std::string_view what) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (line.starts_with("Exec=") && line.find(what) != std::string_view::npos) return true;
    start = nl + 1;
  }
  return false;
}

// Whether `rel` below `root` is a link whose target satisfies `accept`.
template <typename Accept>
std::expected<bool, Error> linkMatches(const std::string& root, std::string_view rel, Accept accept) {
  auto handle = openRoot(root);
  if (!handle) return std::unexpected(handle.error());
  if (!*handle) return false;
  auto st = (*handle)->lstat(rel);
  // `accept` sees the text stored in the link, not a resolved path, so a dangling link can still
  // match. A missing root, a missing entry and an entry that is no link all answer false.
  if (!st) return st.error().missing() ? std::expected<bool, Error>(false) : std::unexpected(Error(st.error()));
  if (!S_ISLNK(st->st_mode)) return false;
  auto target = (*handle)->readLink(rel);
  if (!target) return std::unexpected(Error(target.error()));
  return accept(*target);
}

// The installed-files ledger the setup script keeps: every file the
// installation wrote, one absolute path a line, appended once the file is
// in place.
constexpr std::string_view kLedger = "nexil/installed-files.txt";
// 16 MiB. A ledger above this is treated like a missing one, so no file counts as untouched.
constexpr size_t kLedgerLimit = 16 << 20;

// What the ledger says, and when it was last written: a file it names
// whose status changed later (written, replaced, renamed into place) is no
// longer the one the installation left.
struct InstalledLedger {
  std::set<std::string, std::less<>> paths;
  struct timespec written {};

  // Compares the status change time, which the system sets itself and which moves even when a
  // program puts the old modification time back. With the ledger written at 100.5 s, a file
  // changed at 99.9 or 100.5 is untouched, one at 100.6 is not. Equality counts because a file is
  // in place before its line is appended.
  bool untouched(const std::string& path, const struct stat& st) const {
    if (!paths.contains(path)) return false;
    return st.st_ctim.tv_sec < written.tv_sec ||
           (st.st_ctim.tv_sec == written.tv_sec && st.st_ctim.tv_nsec <= written.tv_nsec);
  }
};

// An unreadable or missing ledger names nothing.
InstalledLedger readLedger(const uninstallPaths& paths) {
  InstalledLedger ledger;
  auto data = payload::Root::Open(paths.Data);
  if (!data) return ledger;
  auto file = data->openRead(kLedger);
  if (!file) return ledger;
  struct stat st {};
  // Looks at the opened file, not at its name, so the answer is about the very file that is read.
  // Every early return here happens before a path is inserted, so a partly read ledger names
  // nothing.
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kLedgerLimit)) {
    return ledger;
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ledger;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked again while reading, because the file may have grown since its size was looked at.
    if (text.size() > kLedgerLimit) return ledger;
  }
  // This time was taken before the reading began. If the ledger is appended to meanwhile, newly
  // recorded files look changed and are kept, which is the cautious way to be wrong.
  ledger.written = st.st_mtim;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // Cleaned in the same way as the paths that join builds, since untouched compares them as
    // plain text. Empty lines are skipped.
    if (nl > start) ledger.paths.insert(base::clean_path(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return ledger;
}

}  // namespace

int UninstallFilesCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                          base::proc::Writer& err) {
  // Answered before any path is looked at, so a caller can ask which version of this interface it
  // has without touching files.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("uninstall-files-v1\n");
    return 0;
  }
  // The verb and eight directories make nine arguments; the tenth is the path that only `shared`
  // takes. The directories are told apart by position alone, in the order of the usage text. Wrong
  // usage exits with 2, a failed operation with 1.
  if (args.size() != 9 && args.size() != 10) {
    err.write(kUsage);
    return 2;
  }
  const uninstallPaths paths{args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]};
  auto done = [&](const std::expected<void, Error>& result) {
    if (result) return 0;
    err.write("uninstall-files: " + result.error().text + "\n");
    return 1;
  };
  // Comes before the verb is looked up, so no verb runs with paths that failed the check. An
  // unknown verb together with a bad path therefore exits with 1, not 2.
  if (auto valid = validate(paths); !valid) return done(valid);

  const std::string& verb = args[0];
  if (verb == "shared") {
    // Without its path `shared` has nothing to name.
    if (args.size() != 10) return 2;
    return done(removeShared(args[9], paths));
  }
  using Verb = std::expected<void, Error> (*)(const prebuilt::Context&, const uninstallPaths&, base::proc::Writer&,
                                              base::proc::Writer&);
  static constexpr std::array<std::pair<std::string_view, Verb>, 5> kVerbs{{
      {"backup",
       [](const prebuilt::Context& c, const uninstallPaths& p, base::proc::Writer& o,
          base::proc::Writer& e) -> std::expected<void, Error> {
         // The backup gets the error stream as its output, so rsync's messages go there and
         // standard output carries only the path of the finished backup, on one line.
         auto dir = createUninstallBackup(c, e, p);
         if (!dir) return std::unexpected(dir.error());
         o.write(*dir + "\n");
         return {};
       }},
      {"remove", [](const prebuilt::Context&, const uninstallPaths& p, base::proc::Writer&,
                    base::proc::Writer&) { return removeExclusive(p); }},
      {"restore", [](const prebuilt::Context&, const uninstallPaths& p, base::proc::Writer& o,
                     base::proc::Writer&) { return restorePreinstallConfigs(o, p); }},
      {"shell-integration", [](const prebuilt::Context&, const uninstallPaths& p, base::proc::Writer& o,
                               base::proc::Writer&) { return removeShellIntegration(o, p); }},
      {"stop", [](const prebuilt::Context& c, const uninstallPaths& p, base::proc::Writer&,
                  base::proc::Writer&) { return stopUninstallServices(c, p); }},
  }};
  auto row = std::find_if(kVerbs.begin(), kVerbs.end(), [&](const auto& r) { return r.first == verb; });
  if (row == kVerbs.end()) {
    err.write("uninstall-files: unknown operation\n");
    return 2;
  }
  // Ten arguments passed the count above, but they are right only for `shared`, which has returned
  // by now.
  if (args.size() != 9) {
    err.write(kUsage);
    return 2;
  }
  return done(row->second(ctx, paths, out, err));
}

std::expected<void, Error> validate(const uninstallPaths& paths) {
  for (const std::string* p : {&paths.Home, &paths.Config, &paths.Profile, &paths.State, &paths.Cache, &paths.Data,
                               &paths.Bin, &paths.Preinstall}) {
    // The path is cleaned before the comparison, so longer spellings of the root are refused as
    // well. Line breaks would split a path in the ledger and in the backup's one-line answer. The
    // explicit length 3 keeps the NUL in the set, where a plain literal would end before it.
    if (!p->starts_with('/') || base::clean_path(*p) == "/" ||
        p->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("unsafe uninstall path: " + gofmt::Quote(*p));
    }
  }
  // The answer "." means that both are the same directory. That is refused because `remove`
  // deletes the profile as a tree, which would then be the whole config directory.
  auto rel = below(paths.Config, paths.Profile);
  if (!rel || *rel == ".") {
    return fail("preferences directory must be below the config directory: " + paths.Profile);
  }
  return {};
}

// The destination names are more than places in the backup: removeExclusive acts on the
// `owned/config/`, `owned/data/` and `owned/legacy-bin/` prefixes, and removeShared on
// `shared-configs/`, `shared-state/quickshell/` and `owned/data/color-schemes/`. Changing a prefix
// here therefore changes what is deleted. Rows are listed whether or not their source exists.
std::vector<uninstallBackupItem> backupItems(const uninstallPaths& p) {
  std::vector<uninstallBackupItem> items;
  auto add = [&](std::string source, std::string dest) { items.push_back({std::move(source), std::move(dest)}); };
  add(join(p.Config, "quickshell/nexil"), "quickshell-nexil");
  std::string profileBase = base::base_name(p.Profile);
  // Only the two profile names that removeExclusive accepts keep their name; a profile called
  // anything else is stored under one fixed name.
  add(base::clean_path(p.Profile),
      profileBase == "nexil" || profileBase == "vivid-lattice" ? profileBase : "user-preferences");
  add(base::niri::file_in(p.Config, base::niri::kMain), "config.kdl");
  add(join(p.State, "quickshell/user"), "quickshell-state");
  add(join(p.Data, "nexil"), "nexil-data");
  add(join(p.Bin, "nexil"), "owned/bin/nexil");
  for (auto name : kLegacyBins)
    add(join(p.Home, ".local/bin/" + std::string(name)), "owned/legacy-bin/" + std::string(name));
  for (auto name : kShellConfigs) {
    add(join(p.Config, name), "shared-configs/" + std::string(name));
    add(join(p.Config, std::string(name) + ".old"), "shared-configs/" + std::string(name) + ".old");
  }
  for (auto path : kThemeFiles) add(join(p.Config, path), "shared-configs/" + std::string(path));
  for (auto path : kSharedConfigs) add(join(p.Config, path), "shared-configs/" + std::string(path));
  for (auto path : kServiceEntries) add(join(p.Config, path), "owned/config/" + std::string(path));
  for (auto client : kClients) {
    for (auto file : kClientThemes) {
      std::string rel = std::string(client) + "/themes/" + std::string(file);
      add(join(p.Config, rel), "owned/config/" + rel);
    }
  }
  for (auto path : kDataFiles) add(join(p.Data, path), "owned/data/" + std::string(path));
  add(join(p.State, "quickshell/.venv"), "shared-state/quickshell/.venv");
  add(join(p.State, "quickshell/themes"), "shared-state/quickshell/themes");
  for (auto file : kStartupFiles) {
    std::string path = join(p.Home, file);
    add(path, "shell-integration/" + std::string(file));
    // rsync copies a link as a link, so for a startup file that is one the real file is saved as
    // well. The paths also differ when the home directory itself is reached through a link; then
    // the same file is simply saved twice.
    if (auto real = resolved(path); real && *real != path) add(*real, "shell-integration/targets/" + std::string(file));
  }
  for (auto snippet : kFishSnippets) add(join(p.Config, snippet), "shell-integration/" + base::base_name(snippet));
  // The three land in one directory, which works because their base names differ: nexil, _nexil
  // and nexil.fish.
  for (const std::string& path :
       {join(p.Data, "bash-completion/completions/nexil"), join(p.Data, "zsh/site-functions/_nexil"),
        join(p.Config, "fish/completions/nexil.fish")}) {
    add(path, "shell-integration/completions/" + base::base_name(path));
  }
  return items;
}

std::expected<void, Error> backupUninstallItem(const prebuilt::Context& ctx, const std::string& source,
                                               const std::string& destination, base::proc::Writer& out) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    // The table lists everything an installation may have left, so an absent source is normal and
    // not an error.
    if (errno == ENOENT) return {};
    return std::unexpected(prebuilt::systemError("lstat", source, errno));
  }
  bool dir = S_ISDIR(st.st_mode);
  if (!dir && !isReal(st)) return fail("cannot back up special file " + source);
  if (auto made = mkdirAll(std::filesystem::path(destination).parent_path().string(), 0700); !made) return made;
  std::string from = source, to = destination;
  if (dir) {
    // This fails if the directory exists, so two directory rows cannot quietly merge into one
    // destination.
    if (::mkdir(destination.c_str(), 0700) != 0)
      return std::unexpected(prebuilt::systemError("mkdir", destination, errno));
    // With a trailing slash rsync copies the contents of the directory. Without it, a source named
    // "nexil" would end up as "nexil-data/nexil" instead of filling "nexil-data".
    from += "/";
    to += "/";
  }
  // The "--" keeps a path from being read as an option. The limit of zero leaves only the
  // context's deadline, as the size of a tree is not known. Devices and special files inside a
  // tree are passed over, while one that is itself a source was refused above.
  ChildRun run = runChild(ctx, "rsync", {"rsync", "-a", "--no-devices", "--no-specials", "--", from, to}, 0ms, true);
  out.write(run.output);
  if (!run.ok) return fail("back up " + source + ": " + run.error);
  return {};
}

std::expected<std::string, Error> createUninstallBackup(const prebuilt::Context& ctx, base::proc::Writer& out,
                                                        const uninstallPaths& paths) {
  if (auto ok = validate(paths); !ok) return std::unexpected(ok.error());
  const std::string parent = join(paths.Home, ".local/share");
  if (auto made = mkdirAll(parent, 0700); !made) return std::unexpected(made.error());

  // A backup is hidden while it is assembled, and its builder holds a
  // lock on it the whole time: under the lock file, which orders making
  // and locking one against the sweep, the hidden copies whose builder was
  // killed are removed first.
  auto share = payload::Root::Open(parent);
  if (!share) return std::unexpected(Error(share.error()));
  auto order = prebuilt::namedLock(ctx.withTimeout(10s), *share, kBackupLock);
  if (!order) return std::unexpected(order.error());
  if (auto swept = payload::sweepTemporaries(*share, kBackupPrefix); !swept) return std::unexpected(Error(swept.error()));
  std::string name, backup;
  // mkdir both tests and claims the name in one step. Only a taken name is tried again, with a
  // fresh random part, for 101 attempts at most; other errors end the loop at once.
  for (int tries = 0;; ++tries) {
    name = std::string(kBackupPrefix) + localStamp() + "-" + randomHex(5);
    backup = join(parent, name);
    if (::mkdir(backup.c_str(), 0700) == 0) break;
    if (errno != EEXIST || tries >= 100) return std::unexpected(prebuilt::systemError("mkdir", backup, errno));
  }
  // Set up directly after the directory exists, so that every failure from here on, including that
  // of taking the lock, removes it.
  PendingBackup pending(backup);
  auto held = payload::holdTemporary(*share, name);
  if (!held) return std::unexpected(Error(held.error()));
  // Let go only once the new directory is locked by its builder. Released earlier, another run's
  // sweep could take the directory for an abandoned one and delete it.
  if (auto released = order->close(join(parent, kBackupLock)); !released) return std::unexpected(Error(released.error()));
  diesHere();

  for (const auto& item : backupItems(paths)) {
    if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
    std::string dest = base::clean_path(item.dest);
    // The destination has to stay inside the backup. It is cleaned first, so that a ".." in the
    // middle of a name cannot lead out unnoticed.
    if (item.dest.empty() || dest.starts_with('/') || dest == "." || dest == ".." || dest.starts_with("../")) {
      return fail("unsafe backup destination: " + item.dest);
    }
    // If the backup lay below the source, rsync would be copying the backup into itself. Both are
    // resolved first, as a link could hide this from a comparison of the names. A source that does
    // not resolve has nothing to compare and is left to the copy step.
    if (auto realSource = resolved(item.source)) {
      auto realBackup = resolved(backup);
      if (!realBackup) return std::unexpected(prebuilt::systemError("lstat", backup, errno));
      if (below(*realSource, *realBackup)) return fail("backup overlaps source " + item.source);
    }
    if (auto copied = backupUninstallItem(ctx, item.source, join(backup, dest), out); !copied) {
      return std::unexpected(copied.error());
    }
    diesHere();
  }

  auto final = detail::publishUninstallBackup(parent, name);
  if (!final) return final;
  // Only after publishing succeeded: the guard knows the hidden name, and that is now gone.
  pending.keep();
  return final;
}

namespace detail {

std::expected<std::string, Error> publishUninstallBackup(const std::string& parent, const std::string& hidden) {
  const std::string name = hidden.substr(1);
  const std::string final = join(parent, name);
  struct stat st {};
  // Any answer but "no such entry" counts as taken, so a name that cannot be looked at is never
  // assumed to be free.
  bool taken = ::lstat(final.c_str(), &st) == 0 || errno != ENOENT;
  if (!taken) {
    auto dir = payload::Root::Open(parent);
    if (!dir) return std::unexpected(Error(dir.error()));
    // rsync flushes nothing, and `remove` deletes the originals next: the
    // copies reach the disk before the backup gets the name that lets
    // them count, and the name reaches it before the verb reports success.
    {
      auto copy = dir->open(hidden, O_RDONLY | O_DIRECTORY);
      if (!copy) return std::unexpected(Error(copy.error()));
      // Flushes the whole filesystem that holds the copy, which spares opening and syncing each
      // copied file.
      if (::syncfs(copy->fd()) != 0) return std::unexpected(prebuilt::systemError("syncfs", join(parent, hidden), errno));
    }
    // A name that appeared since the look is somebody's backup: kept.
    auto renamed = dir->rename(hidden, name, RENAME_NOREPLACE);
    if (!renamed) {
      if (renamed.error().code != EEXIST) return std::unexpected(Error(renamed.error()));
      taken = true;
    }
    if (!taken) {
      // The rename changed the parent directory, so it is the parent that has to be synced for the
      // new name to last through a crash.
      auto self = dir->open(".", O_RDONLY | O_DIRECTORY);
      if (!self) return std::unexpected(Error(self.error()));
      if (::fsync(self->fd()) != 0) return std::unexpected(prebuilt::systemError("sync", parent, errno));
    }
  }
  if (taken) return fail("uninstall backup destination already exists or is inaccessible: " + final);
  return final;
}

}  // namespace detail

std::expected<void, Error> stopUninstallServices(const prebuilt::Context& ctx, const uninstallPaths& paths) {
  // The supervised services go down before the shell itself is told to quit, as a supervisor still
  // running could start it again.
  for (auto name : kRunitServices) {
    std::string rel = "service/" + std::string(name);
    std::string dir = join(paths.Config, rel);
    struct stat st {};
    // lstat, so a service directory that is a link is passed over, just as a missing one is.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (name == "ydotool") {
      auto service = payload::Root::Open(dir);
      if (!service) continue;
      // ydotool may be a service of the user's own, so it is stopped only if its run script
      // carries the marker. When that cannot be determined, it is left running.
      auto managed = containsUninstallMarker(*service, "run", kManagedRunMarker);
      if (!managed || !*managed) continue;
    }
    if (!base::proc::LookPath("sv", base::proc::PathVar())) continue;
    ChildRun run = runChild(ctx, "sv", {"sv", "down", dir}, 30s, false);
    if (!run.ok) return fail("stop " + dir + ": " + run.error);
  }

  session::Systemd manager(base::xdg_dir("XDG_RUNTIME_DIR"));
  if (manager.Usable()) {
    if (auto disabled = manager.DisableService(join(paths.Config, "systemd/user")); !disabled) {
      return std::unexpected(fromText(disabled.error()));
    }
    // Disabling is tried only for a unit that is active, so a missing or stopped one causes no
    // error, but once tried it has to succeed.
    if (manager.Control(5s, {"is-active", "nexil-super-overview.service"})) {
      if (auto stopped = manager.Control(90s, {"disable", "--now", "nexil-super-overview.service"}); !stopped) {
        return std::unexpected(fromText(stopped.error().text));
      }
    }
    (void)manager.Control(5s, {"reset-failed", "nexil.service", "nexil-super-overview.service"});
  }

  (void)runChild(ctx, "qs", {"qs", "-p", join(paths.Config, "quickshell/nexil"), "kill"}, 30s, false);
  // Quitting the shell is a best effort, since it may not be running, so its result is ignored. A
  // context that ran out in the meantime is still reported.
  return ctx.err();
}

std::expected<void, Error> removeShellIntegration(base::proc::Writer& out, const uninstallPaths& paths) {
  for (auto file : kStartupFiles) {
    std::string path = join(paths.Home, file);
    struct stat st {};
    // Follows links, so a startup file kept elsewhere and linked into the home directory is
    // handled too. The file itself stays; only the block inside it is to go.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(prebuilt::systemError("stat", path, errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (auto synced = session::SyncRCBlock("remove", "", path, ""); !synced) {
      return std::unexpected(fromText(synced.error()));
    }
  }

  const std::array<std::pair<const std::string*, std::string_view>, 5> files{{
      {&paths.Config, kFishSnippets[0]},
      {&paths.Config, kFishSnippets[1]},
      {&paths.Data, "bash-completion/completions/nexil"},
      {&paths.Data, "zsh/site-functions/_nexil"},
      {&paths.Config, "fish/completions/nexil.fish"},
  }};
  for (const auto& [rootPath, rel] : files) {
    auto root = openRoot(*rootPath);
    if (!root) return std::unexpected(root.error());
    if (!*root) continue;
    auto found = uninstallFile(**root, rel);
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    // The fish snippets are recognised by their path alone. A completion file needs proof: a link
    // has to point into a nexil directory or at bin/nexil, and a regular file has to carry the
    // completion marker. Otherwise it is taken for someone else's and stays.
    bool remove = rel.starts_with("fish/conf.d/");
    if (!remove && S_ISLNK((*found)->st_mode)) {
      auto target = (*root)->readLink(rel);
      if (!target) return std::unexpected(Error(target.error()));
      remove = target->find("/nexil/") != std::string::npos || target->ends_with("/bin/nexil");
    } else if (!remove) {
      auto marked = containsUninstallMarker(**root, rel, kCompletionMarker);
      if (!marked) return std::unexpected(marked.error());
      remove = *marked;
    }
    if (!remove) continue;
    if (auto removed = (*root)->remove(rel); !removed) return std::unexpected(Error(removed.error()));
  }
  out.write("Removed nexil shell profile integration\n");
  return {};
}

// Used as a check before files are replaced or deleted: nothing for a missing entry, its lstat for
// a file or a link, and an error for a directory or special file, which stops the caller before it
// changes that entry.
std::expected<std::optional<struct stat>, Error> uninstallFile(const payload::Root& root, std::string_view rel) {
  auto st = root.lstat(rel);
  if (!st) {
    if (st.error().missing()) return std::optional<struct stat>();
    return std::unexpected(Error(st.error()));
  }
  if (!isReal(*st)) return fail("preserving non-file at " + join(root.path(), rel));
  return std::optional<struct stat>(*st);
}

std::expected<bool, Error> containsUninstallMarker(const payload::Root& root, std::string_view rel,
                                                   std::string_view marker) {
  auto st = root.lstat(rel);
  if (!st) {
    if (st.error().missing()) return false;
    return std::unexpected(Error(st.error()));
  }
  // A link is never marked, whatever it points to, and neither is a file over the limit. Both are
  // then treated as not the installation's.
  if (!S_ISREG(st->st_mode) || st->st_size > kMarkerLimit) return false;
  auto text = root.readFile(rel, static_cast<size_t>(kMarkerLimit));
  if (!text) {
    // Grown past the limit since it was looked at: not marked.
    if (text.error().code == EFBIG) return false;
    return std::unexpected(Error(text.error()));
  }
  // The added newline lets a marker that begins with one match on the first line of the file as
  // well.
  return ("\n" + *text).find(marker) != std::string::npos;
}

// Puts the pre-install version of `rel` back and says whether there was one. The copy is built
// under a temporary name and renamed over the target at the end, so the target is either the old
// file or the complete new one, also when a step in between fails.
std::expected<bool, Error> copyPreinstallFile(const payload::Root* preinstall, const payload::Root& config,
                                              std::string_view rel) {
  if (!preinstall) return false;
  auto source = uninstallFile(*preinstall, rel);
  if (!source) return std::unexpected(source.error());
  if (!*source) return false;
  // Looked at only for the error: a directory or special file in the target's place stops the copy
  // before anything is created.
  if (auto current = uninstallFile(config, rel); !current) return std::unexpected(current.error());

  if (auto made = mkdirAllIn(config, rel, 0755); !made) return std::unexpected(made.error());
  std::string dir = dirOf(rel);
  // In the same directory as the target, because a rename cannot cross filesystems.
  std::string temp = (dir == "." ? std::string() : dir + "/") + ".nexil-restore-" + randomHex(12);
  const std::string sourcePath = join(preinstall->path(), rel);
  bool placed = false;
  struct TempGuard {
    const payload::Root& root;
    const std::string& name;
    // A reference, so the guard sees the value at the end of the function: after the rename it
    // leaves the temporary name alone, and before it every return removes the file.
    const bool& placed;
    ~TempGuard() {
      if (!placed) (void)root.remove(name);
    }
  } guard{config, temp, placed};

  const struct stat& seen = **source;
  if (S_ISLNK(seen.st_mode)) {
    auto target = preinstall->readLink(rel);
    if (!target) return std::unexpected(Error(target.error()));
    if (auto made = config.symlink(*target, temp); !made) return std::unexpected(Error(made.error()));
  } else {
    auto in = preinstall->openRead(rel);
    if (!in) return std::unexpected(Error(in.error()));
    struct stat opened {};
    // The name may have been given to another file between lstat and open. The same device and
    // inode show that this is still the file that was judged.
    if (::fstat(in->fd(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
      return fail("preinstall backup changed: " + sourcePath);
    }
    auto outFile = config.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!outFile) return std::unexpected(Error(outFile.error()));
    Error failed;
    char buf[1 << 16];
    // An empty `failed` means that no error has occurred. write may take only part of the buffer,
    // so the inner loop goes on from `done` until all n bytes are out.
    while (failed.text.empty()) {
      ssize_t n = ::read(in->fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = prebuilt::systemError("read", sourcePath, errno);
      if (n <= 0) break;
      for (ssize_t done = 0; done < n && failed.text.empty();) {
        ssize_t w = ::write(outFile->fd(), buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
          failed = prebuilt::systemError("write", join(config.path(), temp), errno);
        else
          done += w;
      }
    }
    // The file was created with 0600, so its contents stay private while they are written. The
    // mode is set afterwards, by fchmod, which the umask does not cut down; writing after it could
    // also clear set-id bits.
    if (::fchmod(outFile->fd(), opened.st_mode & 07777) != 0) {
      failed = prebuilt::join(failed, prebuilt::systemError("chmod", join(config.path(), temp), errno));
    }
    // The contents are flushed before the rename, so that after a crash the target's name does not
    // lead to a file with missing data.
    if (::fsync(outFile->fd()) != 0) {
      failed = prebuilt::join(failed, prebuilt::systemError("sync", join(config.path(), temp), errno));
    }
    if (auto closed = outFile->close(join(config.path(), temp)); !closed)
      failed = prebuilt::join(failed, closed.error());
    if (!failed.text.empty()) return std::unexpected(failed);
    struct stat after {};
    // Size and time are compared with the first look, not with the opening, so a change at any
    // point since then discards the copy.
    if (::fstat(in->fd(), &after) != 0 || after.st_size != seen.st_size ||
        after.st_mtim.tv_sec != seen.st_mtim.tv_sec || after.st_mtim.tv_nsec != seen.st_mtim.tv_nsec) {
      return fail("preinstall backup changed while copying: " + sourcePath);
    }
  }
  if (auto renamed = config.rename(temp, rel); !renamed) return std::unexpected(Error(renamed.error()));
  placed = true;
  return true;
}

std::expected<void, Error> restorePreinstallConfigs(base::proc::Writer& out, const uninstallPaths& paths) {
  auto config = openRoot(paths.Config);
  if (!config) return std::unexpected(config.error());
  // Without a config directory nothing can be put back, and it is not created for the purpose.
  if (!*config) return {};
  auto preinstall = openRoot(join(paths.Preinstall, ".config"));
  if (!preinstall) return std::unexpected(preinstall.error());
  // Null when there is no pre-install backup. copyPreinstallFile then answers false, so the `.old`
  // files and the marked themes are still dealt with.
  const payload::Root* pre = *preinstall ? &**preinstall : nullptr;
  const payload::Root& cfg = **config;
  const InstalledLedger ledger = readLedger(paths);

  for (auto name : kShellConfigs) {
    std::string old = std::string(name) + ".old";
    auto saved = uninstallFile(cfg, old);
    if (!saved) return std::unexpected(saved.error());
    if (*saved) {
      if (auto current = uninstallFile(cfg, name); !current) return std::unexpected(current.error());
      // The rename uses up the `.old` file, so a second run does not find it and falls through to
      // the ledger check below.
      if (auto renamed = cfg.rename(old, name); !renamed) return std::unexpected(Error(renamed.error()));
      out.write("Restored: " + std::string(name) + "\n");
      continue;
    }
    // The pre-install copy goes back only where the installation's own
    // file still stands, so a second run (after an interrupted uninstall)
    // never puts it over the `.old` the first one restored, nor over what
    // the user wrote since.
    auto current = uninstallFile(cfg, name);
    if (!current) return std::unexpected(current.error());
    // A missing file is filled in as well. A copy just put back has a status time later than the
    // ledger's, so the next run skips it as changed.
    if (*current && !ledger.untouched(join(paths.Config, name), **current)) continue;
    auto copied = copyPreinstallFile(pre, cfg, name);
    if (!copied) return std::unexpected(copied.error());
    if (*copied) out.write("Restored from install backup: " + std::string(name) + "\n");
  }

  for (auto theme : kMarkedThemes) {
    auto marked = containsUninstallMarker(cfg, theme, kThemeMarker);
    if (!marked) return std::unexpected(marked.error());
    if (!*marked) continue;
    auto copied = copyPreinstallFile(pre, cfg, theme);
    if (!copied) return std::unexpected(copied.error());
    // A marked theme with no earlier version to return to is deleted, and one already gone is
    // fine.
    if (!*copied) {
      if (auto removed = cfg.remove(theme); !removed && !removed.error().missing()) {
        return std::unexpected(Error(removed.error()));
      }
    }
    // kitty's current theme is looked at only when kitty/theme.conf was marked; an unmarked one
    // skipped this at the top of the loop.
    if (theme != "kitty/theme.conf") continue;
    constexpr std::string_view current = "kitty/current-theme.conf";
    auto found = uninstallFile(cfg, current);
    if (!found) return std::unexpected(found.error());
    bool themeLink = false;
    if (*found && S_ISLNK((*found)->st_mode)) {
      auto target = cfg.readLink(current);
      if (!target) return std::unexpected(Error(target.error()));
      themeLink = *target == "theme.conf";
    }
    // The current theme stays if it is anything but a link reading exactly "theme.conf". Such a
    // link, or a missing file, gives way to the pre-install copy, and without a copy the link goes
    // too, as it belonged to the theme just handled.
    if (*found && !themeLink) continue;
    auto copiedCurrent = copyPreinstallFile(pre, cfg, current);
    if (!copiedCurrent) return std::unexpected(copiedCurrent.error());
    if (!*copiedCurrent && themeLink) {
      if (auto removed = cfg.remove(current); !removed) return std::unexpected(Error(removed.error()));
    }
  }
  return {};
}

std::expected<void, Error> removeUninstallPath(const std::string& rootPath, std::string_view rel, bool wholeTree) {
  auto opened = openRoot(rootPath);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return {};
  const payload::Root& root = **opened;

  // Nearest parent first: a missing one ends the work; a parent the root
  // cannot look through (a file, or a link leading out) is reported by the
  // first real trouble found further up, else as it failed.
  std::optional<Error> blocked;
  // For "dbus-1/services/x" this looks at "dbus-1/services" and then "dbus-1". Going on after a
  // failure lets a link further up be named as the cause.
  for (std::string parent = dirOf(rel); parent != "." && parent != "/"; parent = dirOf(parent)) {
    auto st = root.lstat(parent);
    if (!st) {
      if (st.error().missing() && !blocked) return {};
      if (!blocked) blocked = Error(st.error());
      continue;
    }
    // lstat shows a linked parent as a link, so nothing is deleted through a link into some other
    // place.
    if (!S_ISDIR(st->st_mode)) return fail("unsafe uninstall parent: " + join(rootPath, parent));
  }
  if (blocked) return std::unexpected(*blocked);

  if (wholeTree) return removeTree(root, std::string(rel));
  // Without `wholeTree` a directory is an error here, so a path meant as a file never takes a tree
  // with it.
  auto found = uninstallFile(root, rel);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  if (auto removed = root.remove(rel); !removed && !removed.error().missing()) {
    return std::unexpected(Error(removed.error()));
  }
  return {};
}

std::expected<void, Error> removeExclusive(const uninstallPaths& paths) {
  // Stricter than validate, and placed before the first deletion: the profile goes as a tree
  // further down, so a directory with an unexpected name stops the verb while everything is still
  // there.
  auto profile = below(paths.Config, paths.Profile);
  if (!profile || (*profile != "nexil" && *profile != "vivid-lattice")) {
    return fail("preserving unexpected profile " + paths.Profile);
  }

  for (const auto& item : backupItems(paths)) {
    std::string root, rel;
    if (item.dest.starts_with("owned/config/")) {
      rel = item.dest.substr(std::string_view("owned/config/").size());
      if (rel == "systemd/user/nexil.service.d") continue;
      root = paths.Config;
    } else if (item.dest.starts_with("owned/data/")) {
      rel = item.dest.substr(std::string_view("owned/data/").size());
      if (rel.starts_with("color-schemes/")) continue;
      if (rel.starts_with("dbus-1/")) {
        auto data = payload::Root::Open(paths.Data);
        // An entry whose text cannot be read is kept, like one that belongs to another file
        // manager.
        if (!data) continue;
        auto text = data->readFile(rel, static_cast<size_t>(kMarkerLimit));
        if (!text || !execLineNames(*text, "nexil-files")) continue;
      }
      root = paths.Data;
    } else if (item.dest.starts_with("owned/legacy-bin/")) {
      std::string name = item.dest.substr(std::string_view("owned/legacy-bin/").size());
      rel = ".local/bin/" + name;
      root = paths.Home;
      if (name == "nexil-files") {
        // The name alone is not enough here: the entry goes only if it is a link whose text ends
        // in the old files directory, and a regular file of that name stays.
        auto legacy = linkMatches(root, rel, [](const std::string& t) { return t.ends_with(kLegacyFilesTarget); });
        if (!legacy) return std::unexpected(legacy.error());
        if (!*legacy) continue;
      }
    } else {
      // The remaining rows belong to other verbs or to the table of owned paths below, which also
      // covers `owned/bin/nexil`.
      continue;
    }
    if (auto removed = removeUninstallPath(root, rel, rel.starts_with("service/")); !removed) return removed;
  }

  if (auto data = openRoot(paths.Data); !data) {
    return std::unexpected(data.error());
  } else if (*data) {
    auto names = (*data)->entries("icons");
    if (!names && !names.error().missing()) return std::unexpected(Error(names.error()));
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
      if (name.starts_with('.')) continue;
      std::string rel = "icons/" + name;
      auto st = (*data)->lstat(rel);
      if (!st || !S_ISDIR(st->st_mode)) continue;
      auto polarity = (*data)->lstat(rel + "/.nexil-polarity");
      if (!polarity || !S_ISREG(polarity->st_mode)) continue;
      // An icon directory goes only if it holds the polarity file and surely no index.theme. With
      // an index it is a theme in its own right, and when the lookup fails for another reason than
      // absence it is kept.
      if (auto theme = (*data)->lstat(rel + "/index.theme"); theme || !theme.error().missing()) continue;
      if (auto removed = removeUninstallPath(paths.Data, rel, true); !removed) return removed;
    }
  }

  // The data directory comes last, so a run that fails on an earlier row leaves the ledger inside
  // it for another `restore`.
  const std::array<std::tuple<const std::string*, std::string, bool>, 6> owned{{
      {&paths.Config, "quickshell/nexil", true},
      {&paths.Config, *profile, true},
      {&paths.State, "quickshell/user", true},
      {&paths.Cache, "quickshell/nexil", true},
      {&paths.Bin, "nexil", false},
      {&paths.Data, "nexil", true},
  }};
  for (const auto& [root, rel, tree] : owned) {
    if (auto removed = removeUninstallPath(*root, rel, tree); !removed) return removed;
  }

  const std::string legacy = join(paths.Config, "vivid-lattice");
  struct stat st {};
  // Only a dangling link is removed: lstat finds the link while stat finds no target. This happens
  // when it pointed at a profile just deleted; a link that still leads somewhere stays.
  if (::lstat(legacy.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(legacy.c_str(), &st) != 0 && errno == ENOENT) {
    if (::unlink(legacy.c_str()) != 0) return std::unexpected(prebuilt::systemError("remove", legacy, errno));
  }
  return {};
}

// niri's main file goes under niri's lock, and only while it still holds
// what was read: another writer's change since is kept. It goes as a file
// (or a link), never as a tree, and only below a real directory.
std::expected<void, Error> removeNiriConfig(const uninstallPaths& paths) {
  // Begun before the first look at the file, so that the checks and the removal fall under the
  // same edit.
  auto edit = base::niri::Edit::begin();
  if (!edit) return fail(edit.error());
  const std::string dir = base::niri::dir_in(paths.Config);
  const std::string path = base::niri::file_in(paths.Config, base::niri::kMain);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(prebuilt::systemError("lstat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail("unsafe uninstall parent: " + dir);
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(prebuilt::systemError("lstat", path, errno));
  }
  if (!isReal(st)) return fail("preserving non-file at " + path);
  if (S_ISREG(st.st_mode)) {
    // The contents are not used here; reading through the edit gives it what the removal is
    // compared with. A link is not read.
    auto read = edit->read(path);
    if (!read) return std::unexpected(prebuilt::systemError("read", path, read.error().os_code()));
  }
  if (auto removed = edit->remove(path); !removed) return fail(removed.error().text());
  return {};
}

std::expected<void, Error> removeShared(const std::string& path, const uninstallPaths& paths) {
  // Comes before the table, which lists this file too: the general removal would skip niri's lock
  // and its comparison.
  if (path == base::niri::file_in(paths.Config, base::niri::kMain)) return removeNiriConfig(paths);
  for (const auto& item : backupItems(paths)) {
    // The path has to match a row exactly as backupItems spells it, so this verb can delete
    // nothing outside the table, and another spelling of the same path is refused.
    if (item.source != path) continue;
    std::string dir = dirOf(item.dest);
    if (dir == "shared-state/quickshell") {
      return removeUninstallPath(paths.State, "quickshell/" + base::base_name(path), true);
    }
    if (dir == "owned/data/color-schemes") {
      return removeUninstallPath(paths.Data, item.dest.substr(std::string_view("owned/data/").size()), false);
    }
    if (item.dest.starts_with("shared-configs/")) {
      std::string rel = item.dest.substr(std::string_view("shared-configs/").size());
      if (contains(kSharedTrees, rel)) return removeUninstallPath(paths.Config, rel, true);
      if (contains(kSharedFiles, rel)) return removeUninstallPath(paths.Config, rel, false);
    }
  }
  // Also reached by paths that are in the table but not open to this verb: starship.toml has a
  // `shared-configs/` row, yet is in neither list.
  return fail("unknown shared path: " + path);
}

}  // namespace nexil::installer
