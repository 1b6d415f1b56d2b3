// The hub environment: one record per command run that every hub
// operation works on, the item-kind table, the hub failure with the exit
// code it carries, and the id, path and repository rules the hub's parts
// share.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace base::proc {
class Writer;
}

namespace nexil::hub {

// A catalogue item or index entry as decoded: a Go map (keys in byte
// order), every number a float64. `reachReview`, where Annotate sets one,
// holds a ReachReview's members (encodeItem writes them in their order).
using Item = nlohmann::json;

// A hub failure: the whole message, and the process exit code (1 for
// failures that are not the hub's own: file-system errors and the like).
struct Error {
  std::string Msg;
  int Code = 1;
};

template <class T = void>
using Result = std::expected<T, Error>;

// One argument of fail's format.
using FormatArg = std::variant<std::string, std::int64_t, double>;

// A decoded JSON value in Go's %v form: <nil>, true/false, numbers in the
// shortest form (1e+06, 1e-05), [a b], map[k:v] in key order.
std::string goValue(const nlohmann::json& v);
// The text form hub authoring reads a member as: absent or null the empty
// text, a string itself, anything else its %v form.
std::string textOf(const nlohmann::json* v);
std::string textOf(const nlohmann::json& v);

namespace detail {
std::string sprintf(std::string_view format, const std::vector<FormatArg>& args);
inline FormatArg formatArg(std::string_view s) { return std::string(s); }
inline FormatArg formatArg(double d) { return d; }
inline FormatArg formatArg(const nlohmann::json& v) { return goValue(v); }
inline FormatArg formatArg(const char* s) { return std::string(s); }
inline FormatArg formatArg(const std::string& s) { return s; }
inline FormatArg formatArg(const Error& e) { return e.Msg; }
template <class I>
  requires std::is_integral_v<I>
FormatArg formatArg(I v) {
  return static_cast<std::int64_t>(v);
}
}  // namespace detail

// The format filled as Go's fmt fills it: %s a text, %d an integer, %q a
// text in Go's double quotes (gofmt::Quote), %v and %w a value's plain text
// (an Error's message, a JSON value's goValue), %x hexadecimal, %.Nf a
// float correctly rounded to N decimals, %% a percent sign; widths and the
// "-" and "0" flags as Go pads, in characters.
template <class... A>
Error fail(int code, std::string_view format, const A&... args) {
  return Error{detail::sprintf(format, {detail::formatArg(args)...}), code};
}

// A row of the item-kind table.
struct Kind {
  std::string_view Name;    // the kind word of catalogue items and records
  std::string_view Dir;     // the hub repository folder of its items
  std::string_view Native;  // the item's own manifest file
  std::string_view Label;
  bool Plugin = false;      // installed under Plugins, linked into the shell
};

// The seven kinds, in the order they are searched.
const std::vector<Kind>& Kinds();
// The row named exactly `name`; an all-empty row (Plugin false) when none.
const Kind& findKind(std::string_view name);
// Whether `name` names a row.
bool knownKind(std::string_view name);

bool validID(const Kind& kind, std::string_view id);
bool validProvides(std::string_view value);

// A pulled (withdrawn) entry of an index.
struct Pull {
  std::string id;
  std::vector<std::string> versions;  // empty: every version
  std::string reason;
  bool covers(std::string_view version) const;
};

struct Record;
struct Source;
struct CacheFile;
struct Index;

// What readCache gives: the cache file and its parsed index.
struct Cached;
class Lock;
struct transaction;
struct previousBatch;
struct Changes;
struct Prepared;
struct Act;
struct Event;
struct Counts;
struct WidgetScan;
struct WidgetRemoval;

// When an operation that reaches the network must give up; none: no limit
// but the operation's own.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What commits a new registry from the map: saveRecords bound to its
// environment, or a writer of a stored registry.
using SaveRecords = std::function<Result<>(const std::map<std::string, Record>&)>;

struct Env {
  std::string ConfigHome;
  std::string State;    // <state home>/nexil/hub
  std::string Cache;    // <cache home>/nexil/hub
  std::string Plugins;  // <data home>/nexil/plugins
  std::string Shell;    // the installed shell, links resolved; empty: none
  std::string Version = "0.0.0";
  std::vector<std::string> Sources;
  std::set<std::string> ReachApprovals;
  std::string ExpectedRegistry;  // empty, "absent" or a registry token
  std::string RegistryToken;
  bool CandidateBase = false;  // NEXIL_HUB_CANDIDATE_BASE=1
  bool PreserveHeld = false;
  // Per source as configured: the pulled entries its index lists.
  std::map<std::string, std::vector<Pull>> pulled;

  // --- environment (env.cpp) ---
  std::string userConfig() const;
  std::vector<std::string> sources() const;
  std::string checkout() const;
  std::string branch() const;
  bool hasBase(std::string_view base) const;
  std::string target(std::string_view kind, std::string_view id) const;
  bool present(std::string_view kind, std::string_view id) const;

  // --- hub lock (lock.cpp) ---
  // Waits without limit for the lock, then loads the registry (its failure
  // releases the lock and is returned), settles the journal and brings the
  // shell's plugin files up to date (settleShellFiles).
  Result<Lock> lock() const;
  // The items whose removal the last lock() finished for a run that had
  // stopped part-way, with their kinds.
  mutable std::map<std::string, std::string> settledRemovals;

  // --- catalogue sources (sources.cpp) ---
  Result<std::string> fetch(const std::string& url, std::int64_t limit) const;
  std::string cachePath(const std::string& source) const;
  std::optional<Cached> readCache(const std::string& source) const;
  // `fresh`, when given, receives an index that was fetched but could not
  // be cached, so that the caller can go on from it.
  Source syncSource(const std::string& source, std::optional<Cached>* fresh = nullptr) const;

  // --- permission review (reach.cpp) ---
  Result<> checkReach(const Item& item, const Record& record) const;

  // --- registry (registry.cpp) ---
  Result<std::map<std::string, Record>> loadRecords() const;
  Result<> saveRecords(const std::map<std::string, Record>& records) const;
  Result<std::string> registryToken() const;
  Result<> checkExpectedRegistry() const;
  bool linkTaken(std::string_view id, std::string_view link) const;
  Result<std::map<std::string, std::string>> PayloadLinks() const;

  // --- catalogue view (catalogue.cpp) ---
  // maxAge in nanoseconds: -1 the caches only, 0 always fetch, else the
  // age up to which a cache is used.
  std::pair<std::vector<Item>, std::vector<Source>> Catalogue(std::int64_t maxAge);
  std::vector<Item> Annotate(std::vector<Item> items) const;

  // --- checkpoints (checkpoint.cpp) ---
  Result<> Checkpoint(const std::string& path);
  Result<> ValidateCheckpoint(const std::string& path) const;
  Result<> RestoreCheckpoint(const std::string& path);

  // --- links and shell files (links.cpp, shell_files.cpp) ---
  // Whether the shell link at <Shell>/<provides> may be made or replaced.
  Result<> canLink(std::string_view id, std::string_view provides) const;
  // Points the shell link at `target` in one rename; the shell files are
  // left as they are.
  Result<> linkManaged(std::string_view id, std::string_view provides, const std::string& target) const;
  // linkManaged, then refreshShellFiles.
  Result<> link(std::string_view id, std::string_view provides, const std::string& target) const;
  // Applies the plugin's theming targets; problems go to standard error.
  void applyColours(std::string_view id, std::string_view provides) const;
  // writeShellFiles, its failure reported on standard error.
  void refreshShellFiles() const;
  // Under the lock: plugins.list rewritten when it does not list the
  // modules present, and the ".hub-write-" temporaries in the shell
  // directory whose writer is gone removed, as a run stopped between its
  // writes leaves them.
  void settleShellFiles() const;
  // plugins.list, the qmldir files missing inside linked plugin trees, and
  // the removal of a HubScan.qml the hub wrote.
  Result<> writeShellFiles() const;
  // Whether the shell has the plugin module `id`, its own or a linked one.
  bool builtIn(std::string_view id) const;
  // Applies theming targets in the shell directory, the child's output and
  // errors captured together; unset, the one this nexil has (see links.h).
  std::function<Result<>(const std::string& shell, const std::vector<std::string>& ids, std::string& output)>
      themeApply;

  // --- transaction journal (journal.cpp, batch.cpp, previous.cpp) ---
  // <State>/pending.json, under both names: one change or a batch.
  std::string transactionPath() const;
  std::string batchPath() const;
  // <State>/previous-update.json.
  std::string previousPath() const;
  // The record of one change, touching no file.
  Result<transaction> describeTransaction(const std::string& id, const std::string& temp,
                                          const std::map<std::string, Record>& records,
                                          const std::optional<Record>& after, const Kind& kind) const;
  // describeTransaction, then the single-change journal written.
  Result<transaction> beginTransaction(const std::string& id, const std::string& temp,
                                       const std::map<std::string, Record>& records,
                                       const std::optional<Record>& after, const Kind& kind) const;
  Result<> validateTransaction(const transaction& change) const;
  // Moves the change's package files and link; updates the map.
  Result<> applyFiles(std::map<std::string, Record>& records, const transaction& change) const;
  // applyFiles, the registry committed through `save`, the journal settled.
  Result<> applyTransaction(std::map<std::string, Record>& records, const SaveRecords& save,
                            const transaction& change) const;
  // One registered item removed as a single journalled change.
  Result<> removeItem(const std::string& id, std::map<std::string, Record>& records, const Record& record) const;
  // The changes journalled and applied as one batch (none: nothing at all).
  Result<> applyBatch(const std::vector<transaction>& changes, std::map<std::string, Record>& records,
                      const SaveRecords& save) const;
  // Settles whatever journal there is; the hub lock calls it once held.
  Result<> recoverTransaction() const;
  Result<> recoverFiles(bool forward, const transaction& change) const;
  Result<> recoverBatch() const;
  Result<previousBatch> previous() const;
  bool validRetained(const transaction& change) const;
  Result<> retainPrevious(const std::vector<transaction>& changes) const;
  void cleanupStaged(const std::vector<transaction>& changes) const;
  // Removes the private ".hub-<id>-" directories beside the packages that
  // neither the journal nor previous-update.json names; the hub lock calls
  // it once the journal is settled.
  void sweepPrivate() const;

  // --- packages (packages.cpp) ---
  // <Cache>/packages/<id>-<version>.tar.gz, the item's texts as they stand.
  std::string packageCache(const Item& item) const;
  // The cache file alone, never the network: a package fetched for a
  // later install.
  Result<std::string> cachedPackage(const Item& item, const Kind& kind) const;
  // A good cache file, else downloadUrl, else packageUrl; only bytes with
  // the listed digest are returned, and they are then in the cache.
  Result<std::string> download(const Item& item, const Kind& kind) const;
  // Unpacks and checks the package in a ".hub-<id>-" directory beside the
  // item's target and describes the change; `record` (the record the
  // install will write) gets the target as its Path. A failure leaves
  // nothing behind.
  Result<transaction> stage(const Item& item, std::string_view bytes, const std::map<std::string, Record>& records,
                            const Kind& kind, Record& record) const;

  // --- install plan and prepared tokens (plan.cpp, prepared.cpp) ---
  // The catalogue items to install, each after everything it requires;
  // the first refusal is the error.
  Result<std::vector<Item>> installPlan(const std::vector<std::string>& ids, const std::vector<Item>& catalogue,
                                        const std::map<std::string, Record>& records, bool prepared) const;
  // The fetched package unpacked and checked in a scratch directory.
  Result<> verifyFetched(const Item& item, std::string_view bytes, const Kind& kind) const;
  // The item that keeps a held component at its installed copy.
  Result<Item> retainHeldComponent(const Item& item, const Record& record) const;

  // --- install, update, removal and local links (install.cpp) ---
  // Each takes the hub lock; the rows come back with a failure as each
  // operation's contract says.
  Changes Install(const std::vector<std::string>& ids);
  // The plan and the installation, under a lock the caller holds.
  Changes install(const std::vector<std::string>& ids, const std::vector<Item>& catalogue);
  Changes installItems(const std::vector<Item>& plan, const std::map<std::string, Record>& records, bool prepared);
  // Every update that can be made when `ids` is empty.
  Changes Update(const std::vector<std::string>& ids);
  Changes Remove(const std::vector<std::string>& ids);
  Changes LinkLocal(const std::vector<std::string>& folders);
  // Plans, downloads and verifies without installing; `version` (when not
  // empty) is the base version the packages are checked against.
  Prepared FetchPrepared(const std::vector<std::string>& ids, const std::string& version);

  // --- undo of the previous update (undo.cpp) ---
  Changes UndoPrevious();

  // --- the installer's helpers (installer_plugins.cpp, installer_update.cpp) ---
  // The plugin ids the new runtime tree lacks.
  Result<std::vector<std::string>> RequiredPlugins(const std::string& runtime, const std::string& tree);
  Result<std::set<std::string>> wornPlugins(const std::string& runtime) const;
  // Installs exactly what a prepared fetch planned, from the package cache.
  Changes InstallPrepared(const std::vector<std::string>& ids, const std::string& token);
  // Updates the installed items against a rollback checkpoint; the token
  // of the registry after it, empty when nothing was updated. An empty
  // probe: no restart is called for.
  Result<std::string> UpdateInstalled(bool dataOnly, const std::string& registry, const std::function<int()>& probe,
                                      base::proc::Writer& out);
  Result<> promoteInstallerCheckpoint(const std::string& staged);

  // --- social layer (social.cpp) ---
  // Publishes the user's acts when they changed or a week has passed; the
  // line for the user.
  Result<std::string> Social(Deadline deadline);
  // maxAge in nanoseconds.
  Result<hub::Counts> Counts(Deadline deadline, std::int64_t maxAge);
  // The 32 bytes of the signing key, made on first use.
  Result<std::string> key() const;
  // Whether sharing is on, and the acts of the settings.
  std::pair<bool, std::map<std::string, Act>> mine() const;
  // What Social and Counts reach the relays through; unset, publish and
  // fetch over relays().
  std::function<int(Deadline, const Event&)> publishEvent;
  std::function<std::pair<std::map<std::string, Event>, int>(Deadline)> fetchEvents;

  // --- desktop widgets (widgets.cpp) ---
  std::string widgetsDir() const;
  Result<WidgetScan> ScanWidgets(const std::string& pid, const std::string& session, bool reload);
  Result<> CreateWidget(const std::string& id, const std::string& manifest, const std::string& qml,
                        const std::vector<std::string>& faces);
  Result<> InstallExampleWidget(const std::string& source);
  Result<WidgetRemoval> RemoveWidget(const std::string& id);
  Result<> FinishWidgetRemoval(const std::string& id, const std::string& token, bool restore);
};

// The hub environment of this process and user. Never fails.
Env Default();

// The word "absent" or 64 lower-case hexadecimal digits: a registry token
// as the installer's helpers pass it on.
bool validInstallerRegistry(std::string_view token);

// The built-in catalogue sources (build settings).
std::string_view mainSource();
std::string_view prereleaseSource();
// Whether `source` is the main or the prerelease source.
bool builtInSource(std::string_view source);

// The change entries of `item` that are news to `record`.
std::vector<Item> changesAfter(const Item& item, const Record& record);
// A source as a URL: unchanged when it holds "://", else a file: URL.
std::string toURL(std::string_view source);
// Following links; false on any error.
bool isDir(const std::string& path);
// The path itself (a dangling link counts), not following links.
bool exists(const std::string& path);

}  // namespace nexil::hub
