// The plugins a base update must carry over into the new runtime tree, and
// the install that later puts in exactly what the fetch before the switch
// proved, from the package cache alone.
#include "nexil/hub/installer_plugins.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "nexil/hub/install.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/install_ops.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/prepared.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// These codes travel in Error::Code, and InstallerPluginsCommand returns them as the command's
// result, so a caller can tell held plugins (9) from an unreachable catalogue (5). Failures built
// with fail(1, ...) use plain 1 instead.
constexpr int kUsage = 2;
constexpr int kChanged = 3;
constexpr int kNetwork = 5;
constexpr int kDamaged = 6;
constexpr int kHeld = 9;

Error usage() { return Error{"needed RUNTIME TREE; fetch VERSION ID...; install TOKEN REGISTRY ID...", kUsage}; }

// PartialMatch accepts a match anywhere in the text, so a pattern that has to cover a whole
// argument must carry its own anchors.
bool matches(const re2::RE2& pattern, std::string_view text) { return re2::RE2::PartialMatch(text, pattern); }

// A missing key, a null, a number or the text "true" all count as false. The type is tested before
// get<bool>, which would throw on anything but a boolean.
bool isTrue(const Item& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// The value reached by walking `path` (split at every '.') into the
// settings, one object member a step; null when a step meets anything but
// an object or a missing key.
const nlohmann::json* walk(const nlohmann::json& settings, std::string_view path) {
  // The result points into `settings` and is valid just as long as that document lives unchanged.
  const nlohmann::json* at = &settings;
  for (;;) {
    // On the last step no dot is left: dot is npos, substr(0, npos) takes the whole rest as the
    // key, and the test after the lookup ends the loop. "dock.face.style" thus looks up dock, then
    // face, then style.
    const size_t dot = path.find('.');
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(path.substr(0, dot)));
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

// A settings file or a manifest: its bytes, nothing when it does not
// exist, or refused when what is there is no regular file within `cap`
// (a FIFO, a device, a link to /dev/zero), which its reader words as a
// file it cannot read.
struct Bounded {
  // Three outcomes share this struct: bytes set means the file was read, bytes unset with refused
  // false means absent, and refused means present but not acceptable. An empty file counts as
  // read, with an empty string.
  std::optional<std::string> bytes;
  bool refused = false;
};

Result<Bounded> readBounded(const std::string& path, std::size_t cap) {
  auto bytes = base::read_file(path, detail::bounded(cap));
  if (bytes) return Bounded{std::move(*bytes)};
  const base::ReadError& e = bytes.error();
  // Absence is just ENOENT from the open step. Any other failure that is not a refusal, such as
  // denied permission, goes back as an error, so an unreadable file is not mistaken for a missing
  // one.
  if (e.step == base::ReadError::Step::Open && e.code == ENOENT) return Bounded{};
  if (detail::refused(e)) return Bounded{std::nullopt, true};
  return std::unexpected(detail::readFailure(path, e));
}

// Whether the path exists; a failure but "does not exist" is returned.
Result<bool> present(const std::string& path, bool followLinks, struct stat& st) {
  // A dangling link is absent to stat but present to lstat, so the choice of followLinks decides
  // what such a link counts as. `st` holds usable data just when the result is true.
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(detail::osError(followLinks ? "stat" : "lstat", path, errno));
}

// The module folders of the runtime, links among them, by name.
Result<std::vector<std::string>> moduleEntries(const std::string& modules) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(modules.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return names;
    return std::unexpected(detail::osError("open", modules, errno));
  }
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared before each call, also after a `continue`, because the lstat in the body may leave an
  // old error behind.
  for (errno = 0; const dirent* entry = ::readdir(dir); errno = 0) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that disappears between readdir and lstat is skipped rather than failing the whole
    // listing.
    if (::lstat(base::join_path(modules, name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) names.push_back(name);
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(detail::osError("readdirent", modules, err));
  // readdir gives no fixed order. Sorting makes the first bad manifest, and so the error
  // wornPlugins reports, the same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

// The token pair of a prepared fetch, or why there is none.
Result<std::string> fetchLine(Env& env, std::span<const std::string> args) {
  // args[0] is the word "fetch" and args[1] the version. The caller has checked for at least three
  // arguments, so there is at least one id.
  const std::vector<std::string> ids(args.begin() + 2, args.end());
  Prepared fetched = env.FetchPrepared(ids, args[1]);
  if (fetched.error) return std::unexpected(*fetched.error);
  // Both values are checked before they are printed, since they form one tab-separated line and
  // have the same shapes that `install` demands of its TOKEN and REGISTRY arguments.
  if (!matches(tables().token, fetched.token) || !validInstallerRegistry(env.RegistryToken)) {
    return std::unexpected(Error{"invalid prepared Hub identity", kDamaged});
  }
  return fetched.token + "\t" + env.RegistryToken + "\n";
}

Result<std::string> installLine(Env& env, std::span<const std::string> args) {
  // Must be set before InstallPrepared, which runs checkExpectedRegistry as soon as it holds the
  // lock.
  env.ExpectedRegistry = args[2];
  const std::vector<std::string> ids(args.begin() + 3, args.end());
  Changes done = env.InstallPrepared(ids, args[1]);
  if (done.error) return std::unexpected(*done.error);
  // By now InstallPrepared has replaced RegistryToken with the one computed after the install, so
  // the printed line describes the new state and not the one passed in.
  if (!validInstallerRegistry(env.RegistryToken)) {
    return std::unexpected(Error{"invalid installed Hub registry identity", kDamaged});
  }
  return env.RegistryToken + "\n";
}

Result<std::string> neededLines(Env& env, std::span<const std::string> args) {
  auto ids = env.RequiredPlugins(args[1], args[2]);
  if (!ids) return std::unexpected(ids.error());
  std::string lines;
  // One id a line. When nothing is needed the text is empty and the command still succeeds with 0.
  for (const std::string& id : *ids) lines += id + "\n";
  return lines;
}

}  // namespace

int InstallerPluginsCommand(Env& env, std::span<const std::string> arguments, base::proc::Writer& out,
                            base::proc::Writer& err) {
  // Answered before `env` is touched, so the probe depends on no Hub state.
  if (arguments.size() == 1 && arguments[0] == "--probe") {
    out.write("hub-plugins-v1\n");
    return 0;
  }
  env.CandidateBase = true;
  env.PreserveHeld = true;

  const std::string_view form = arguments.empty() ? std::string_view() : std::string_view(arguments[0]);
  // Starting out as the usage error means that a call matching no form below ends with code 2.
  // `fetch` with a version but no id has two arguments and lands here too.
  Result<std::string> lines = std::unexpected(usage());
  if (form == "needed" && arguments.size() == 3) {
    lines = neededLines(env, arguments);
  } else if (form == "fetch" && arguments.size() >= 3 && matches(tables().version, arguments[1])) {
    lines = fetchLine(env, arguments);
  } else if (form == "install" && arguments.size() >= 4 && matches(tables().token, arguments[1]) &&
             validInstallerRegistry(arguments[2])) {
    lines = installLine(env, arguments);
  }
  // A failure writes nothing to `out`, so its reader gets a complete result or none.
  if (!lines) {
    err.write("hub-plugins: " + lines.error().Msg + "\n");
    return lines.error().Code;
  }
  out.write(*lines);
  return 0;
}

// Each module's manifest may list, under "wears", dotted paths into the settings; a non-empty
// string found at such a path is taken as a plugin id. With "bar.left" listed and {"bar": {"left":
// "clock"}} in the settings, "clock" is worn. The ids are not validated here, as requiredPlugins
// merely looks up catalogue ids in the set.
Result<std::set<std::string>> Env::wornPlugins(const std::string& runtime) const {
  std::set<std::string> worn;
  std::optional<nlohmann::json> settings;
  // The settings folder of the shell's older name is read first while it
  // is still there.
  for (const char* folder : {"vivid-lattice", "nexil"}) {
    const std::string path = base::join_path(base::join_path(ConfigHome, folder), "config.json");
    auto bytes = readBounded(path, detail::kSettingsCap);
    if (!bytes) return std::unexpected(bytes.error());
    // Just an absent file lets the next folder be tried. A refused one leaves `settings` empty and
    // so fails below.
    if (!bytes->refused && !bytes->bytes) continue;
    if (bytes->bytes) settings = decodeDocument(*bytes->bytes);
    // The first file found decides, even when it is broken. Passing over it would report nothing
    // as worn, and the update could then leave behind plugins the user has on.
    if (!settings || !settings->is_object()) {
      return std::unexpected(fail(1, "cannot read plugin selections in %s", path));
    }
    break;
  }
  // Without settings no path can lead anywhere, so the manifests are not read and a broken one
  // does no harm.
  if (!settings) return worn;

  const std::string modules = base::join_path(runtime, "modules");
  auto entries = moduleEntries(modules);
  if (!entries) return std::unexpected(entries.error());
  for (const std::string& entry : *entries) {
    const std::string path = base::join_path(base::join_path(modules, entry), "plugin.json");
    auto bytes = readBounded(path, detail::kManifestCap);
    if (!bytes) return std::unexpected(bytes.error());
    if (!bytes->refused && !bytes->bytes) continue;
    std::optional<nlohmann::json> manifest;
    if (bytes->bytes) manifest = decodeDocument(*bytes->bytes);
    // A manifest of `null` decodes as one that declares nothing.
    if (!manifest || !(manifest->is_object() || manifest->is_null())) {
      return std::unexpected(fail(1, "cannot read plugin manifest %s", path));
    }
    if (!manifest->is_object()) continue;
    auto wears = manifest->find("wears");
    if (wears == manifest->end() || !wears->is_array()) continue;
    for (const auto& element : *wears) {
      if (!element.is_string()) continue;
      const nlohmann::json* value = walk(*settings, element.get_ref<const std::string&>());
      if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
        worn.insert(value->get<std::string>());
      }
    }
  }
  return worn;
}

// Source failures are settled first. One pass over the items then gathers both the needed ids and
// the blockers, and a single blocker makes the whole call fail, whatever else was needed.
Result<std::vector<std::string>> requiredPlugins(const std::vector<Item>& items, const std::vector<Source>& sources,
                                                 const std::set<std::string>& worn, const std::string& runtime,
                                                 const std::string& tree) {
  bool usable = sources.empty();
  std::string errors;
  for (const Source& row : sources) {
    // A count does not help here: the main source with an error and 5 rows is still refused, while
    // another source in that state is usable.
    if (row.source == mainSource() && !row.error.empty()) {
      return std::unexpected(
          Error{"The official Hub catalogue is unavailable; keeping the current runtime.", kNetwork});
    }
    if (row.error.empty() || row.count > 0) usable = true;
    if (!row.error.empty()) errors += (errors.empty() ? "" : "; ") + row.error;
  }
  if (!usable || items.empty()) {
    return std::unexpected(Error{errors.empty() ? "the hub catalogue came back empty" : errors, kNetwork});
  }

  std::vector<std::string> needed;
  std::string blockers;
  for (const Item& item : items) {
    const Kind& kind = findKind(detail::itemText(item, "kind"));
    const std::string id = detail::itemText(item, "id");
    const std::string provides = detail::itemText(item, "provides");
    // `provides` is joined onto both trees below, so it must be exactly the module folder of this
    // id. An item "fam" that provides "modules/other" is passed over.
    if (!kind.Plugin || !validID(kind, id) || provides != "modules/" + id || !validProvides(provides)) continue;

    const std::string installed = detail::itemText(item, "installed");
    const bool wanted = !installed.empty() || kind.Name == "family" || worn.contains(id);
    if (wanted) {
      std::string blocker;
      auto review = item.find("reachReview");
      // The first reason that applies is the one reported: an orphan that also awaits review is
      // shown as an orphan.
      if (isTrue(item, "orphan")) {
        blocker = "installed source no longer lists this item";
      } else if (isTrue(item, "sourceOffline")) {
        blocker = "source could not be refreshed";
      } else if (review != item.end() && !review->is_null() && !(kind.Name == "component" && !installed.empty())) {
        // A held component keeps its installed copy instead.
        const std::string reason = review->is_object() ? detail::itemText(*review, "reason") : "unknown";
        blocker = "permission review required (" + reason + ")";
      }
      // The loop goes on after a blocker, so the message names each one. This comes before the
      // look into the tree, so a held design blocks the update even when the tree already has its
      // folder.
      if (!blocker.empty()) {
        std::string source = detail::itemText(item, "source");
        if (source.empty()) source = "unknown source";
        blockers += (blockers.empty() ? "" : "\n") + detail::sprintf("  %s: %s [%s]", {id, blocker, source});
      }
    }

    struct stat st {};
    // Links are followed: a module the tree holds through a working link is there, one behind a
    // dangling link is lacking.
    auto inTree = present(base::join_path(tree, provides), true, st);
    if (!inTree) return std::unexpected(inTree.error());
    if (*inTree) continue;
    if (wanted) {
      needed.push_back(id);
      continue;
    }
    // A module that moved out of the base into the hub.
    auto inRuntime = present(base::join_path(runtime, provides), false, st);
    if (!inRuntime) return std::unexpected(inRuntime.error());
    // lstat reports a link as a link, so a module the user linked into the old runtime is not
    // taken for one the base used to ship.
    if (*inRuntime && S_ISDIR(st.st_mode)) needed.push_back(id);
  }
  if (!blockers.empty()) {
    return std::unexpected(
        fail(kHeld, "Hub items require review or a reachable source before updating:\n%s", blockers));
  }
  // std::unique drops just adjacent repeats, so the sort has to come first.
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  return needed;
}

Result<std::vector<std::string>> Env::RequiredPlugins(const std::string& runtime, const std::string& tree) {
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  // Just the success of loading matters to this function; the returned value is dropped.
  if (auto records = loadRecords(); !records) return std::unexpected(records.error());
  auto worn = wornPlugins(runtime);
  if (!worn) return std::unexpected(worn.error());
  auto [items, sources] = Catalogue(0);
  return requiredPlugins(Annotate(std::move(items)), sources, *worn, runtime, tree);
}

// The plan is built anew from the current catalogue and records, under the lock, and must give the
// same token as the fetch did. Every check stands before installItems, so a refusal up to there
// changes no package.
Changes Env::InstallPrepared(const std::vector<std::string>& ids, const std::string& token) {
  CandidateBase = true;
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};
  if (auto r = checkExpectedRegistry(); !r) return {{}, r.error()};
  auto [items, sources] = Catalogue(0);
  auto records = loadRecords();
  if (!records) return {{}, records.error()};
  auto catalogue = Annotate(std::move(items));
  auto plan = installPlan(ids, catalogue, *records, true);
  if (!plan) return {{}, plan.error()};
  // The token covers the version, the plan and the records, so a change in any of them since the
  // fetch shows up here as code 6.
  if (preparedToken(Version, *plan, *records) != token) {
    return {{},
            Error{"Hub candidates or installed records changed after preflight; no package was installed", kDamaged}};
  }
  for (const Item& item : *plan) {
    if (isTrue(item, "conflict")) {
      return {{}, fail(kChanged, "%s conflicts with a local item", detail::itemText(item, "id"))};
    }
  }
  // Every package proved before the first change, so that a missing one
  // leaves all as it was.
  for (const Item& item : *plan) {
    // An item with a retained digest is not looked up in the package cache. For the others just
    // the success of the lookup counts, and the bytes are dropped.
    if (!detail::itemText(item, "retainedDigest").empty()) continue;
    if (auto bytes = cachedPackage(item, findKind(detail::itemText(item, "kind"))); !bytes) return {{}, bytes.error()};
  }
  Changes done = installItems(*plan, *records, true);
  if (done.error) return done;
  auto now = registryToken();
  // The packages are already in at this point, so a failure returns the finished rows together
  // with the error.
  if (!now) return {std::move(done.rows), now.error()};
  RegistryToken = *now;
  return done;
}

}  // namespace nexil::hub
