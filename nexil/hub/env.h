// The hub environment: one record per command run that every hub
// operation works on, the item-kind table, the hub failure with the exit
// code it carries, and the id, path and repository rules the hub's parts
// share.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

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
using FormatArg = std::variant<std::string, std::int64_t>;

namespace detail {
std::string sprintf(std::string_view format, const std::vector<FormatArg>& args);
inline FormatArg formatArg(std::string_view s) { return std::string(s); }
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
// (an Error's message), %x hexadecimal, %% a percent sign; widths and the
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
  // releases the lock and is returned) and settles the journal.
  Result<Lock> lock() const;

  // --- catalogue sources (sources.cpp) ---
  Result<std::string> fetch(const std::string& url, std::int64_t limit) const;
  std::string cachePath(const std::string& source) const;
  std::optional<Cached> readCache(const std::string& source) const;
  Source syncSource(const std::string& source) const;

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
};

// The hub environment of this process and user. Never fails.
Env Default();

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
