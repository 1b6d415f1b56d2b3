// Installing and updating: every package of a plan is fetched, proved and
// staged beside its target before anything moves, then all of them are
// switched in as one journalled batch.
#include "nexil/hub/install.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/clock.h"
#include "base/path.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/install_ops.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/reach.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/version.h"

namespace nexil::hub {

namespace {

// Error codes for an Update that ends with something left to report: this one when a source gave
// an error, kHeld when items were left out. Both can apply to the same run.
constexpr int kNetwork = 5;
constexpr int kHeld = 9;

// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are skipped without an error: [1, "ana"] gives {"ana"}, while the bare string "geo" gives
// nothing.
std::vector<std::string> texts(const Item& item, const char* key) {
  std::vector<std::string> out;
  auto it = item.find(key);
  if (it == item.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Just a JSON true counts; a missing key, null, 1 or "true" reads as false.
bool flag(const Item& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

// The row of an item whose package is switched in; `from` is what was
// installed before it.
ResultRow changedRow(const std::string& id, const Kind& kind, const std::string& version, const std::string& from,
                     const std::string& path) {
  // On a first install `from` is empty, so toJSON leaves it out.
  return ResultRow{.id = id, .kind = std::string(kind.Name), .version = version, .changed = true, .from = from,
                   .path = path};
}

}  // namespace

namespace detail {

// Missing and mistyped values both come back as "", so a caller cannot tell them from an empty
// text. A version given as the number 3 reads as "".
std::string itemText(const Item& item, std::string_view key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string installedNow() {
  const auto since = base::clock::now().time_since_epoch();
  // Rounding down instead of towards zero keeps the nanoseconds from going negative: 0.25 s before
  // 1970 becomes second -1 and 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return gofmt::RFC3339Nano(static_cast<std::time_t>(seconds.count()), static_cast<long>(nanos.count()));
}

// Copies the item's texts as they stand. Path is left unset here, and Installed is the time of
// this call, so each item of a batch gets its own.
Record newRecord(const Item& item, const Kind& kind) {
  Record r;
  r.Kind = std::string(kind.Name);
  r.Version = itemText(item, "version");
  r.VersionEpoch = itemEpoch(item);
  r.SHA256 = itemText(item, "sha256");
  r.Source = itemText(item, "source");
  r.Name = itemText(item, "name");
  r.Installed = installedNow();
  r.Provides = itemText(item, "provides");
  r.Requires = texts(item, "requires");
  r.Authors = texts(item, "authors");
  r.Page = itemText(item, "page");
  r.Reach = declaredReach(item);
  return r;
}

}  // namespace detail

// ordered_json keeps insertion order, so the order of these statements is the order of the keys in
// the output. id and kind are written even when empty.
nlohmann::ordered_json ResultRow::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["kind"] = kind;
  if (!version.empty()) out["version"] = version;
  if (changed) out["changed"] = true;
  if (!from.empty()) out["from"] = from;
  if (!path.empty()) out["path"] = path;
  if (removed) out["removed"] = true;
  return out;
}

// The lock lives until the function returns, so the registry check, the plan and the switch all
// happen under it. The check must follow the lock, or another process could change the registry in
// between.
Changes Env::Install(const std::vector<std::string>& ids) {
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};
  if (auto r = checkExpectedRegistry(); !r) return {{}, r.error()};
  // The sources' own errors, the second half of the pair, are dropped here; Update is the one that
  // reports them.
  auto catalogue = Annotate(Catalogue(0).first);
  Changes done = install(ids, catalogue);
  if (done.error) return {{}, done.error};
  auto token = registryToken();
  // By now the packages are switched in, so a failure to read the token returns the rows beside
  // the error. The earlier failures return no rows.
  if (!token) return {std::move(done.rows), token.error()};
  RegistryToken = *token;
  return done;
}

// Takes no lock itself: the caller must hold it from before the records are loaded until the batch
// has been applied.
Changes Env::install(const std::vector<std::string>& ids, const std::vector<Item>& catalogue) {
  auto records = loadRecords();
  if (!records) return {{}, records.error()};
  auto plan = installPlan(ids, catalogue, *records, false);
  if (!plan) return {{}, plan.error()};
  return installItems(*plan, *records, false);
}

// Works in two passes: the loop stages every item into `queued`, then applyBatch switches them in
// together. An error inside the loop returns before any target has moved. With `prepared` set,
// packages come from the cache and no replaced copy is marked to be kept.
Changes Env::installItems(const std::vector<Item>& plan, const std::map<std::string, Record>& records,
                          bool prepared) {
  std::vector<transaction> queued;
  // Declared after `queued`, so it is destroyed first, while the list it was given still exists;
  // that holds for each early return below too.
  StagedCleanup cleanup{*this, queued};

  std::vector<ResultRow> rows;
  bool pluginSeen = false;
  for (const Item& item : plan) {
    const std::string id = detail::itemText(item, "id");
    const Kind& kind = findKind(detail::itemText(item, "kind"));
    const std::string installed = detail::itemText(item, "installed");
    const std::string dest = target(kind.Name, id);
    // An item that is installed but has an update is not current and is fetched like a new one.
    const bool current = !installed.empty() && !flag(item, "update");

    if (current) {
      const std::string provides = detail::itemText(item, "provides");
      // An installed plugin whose place in the shell is gone gets a transaction that just makes
      // the link again. canLink is asked before the directory is made, so a refusal leaves nothing
      // behind.
      if (kind.Plugin && !Shell.empty() && !exists(base::join_path(Shell, provides))) {
        if (auto r = canLink(id, provides); !r) return {{}, r.error()};
        const std::string parent = base::dir_name(dest);
        std::string pattern = base::join_path(parent, ".hub-" + id + "-XXXXXX");
        // mkdtemp replaces the X's in place, so `pattern` then holds the real path, such as
        // .hub-geo-a1B2c3 next to geo.
        if (::mkdtemp(pattern.data()) == nullptr) {
          return {{}, detail::osError("mkdirtemp", base::join_path(parent, ".hub-" + id + "-*"), errno)};
        }
        transaction tx;
        tx.id = id;
        tx.kind = std::string(kind.Name);
        tx.target = dest;
        tx.temp = pattern;
        tx.link = base::join_path(Shell, "modules/" + id);
        tx.hadTarget = true;
        tx.relinkOnly = true;
        // The same record stands before and after, so a relink does not alter what the registry
        // says.
        if (auto it = records.find(id); it != records.end()) {
          tx.before = it->second;
          tx.after = it->second;
        }
        queued.push_back(std::move(tx));
        detail::crashPoint("hub_staged");
        // Version and `from` are both the installed version: a relink of 1.2.0 reads as changed
        // from 1.2.0.
        rows.push_back(changedRow(id, kind, installed, installed, dest));
        continue;
      }
      if (kind.Plugin) pluginSeen = true;
      rows.push_back(ResultRow{.id = id, .kind = std::string(kind.Name), .version = installed});
      continue;
    }

    auto bytes = prepared ? cachedPackage(item, kind) : download(item, kind);
    if (!bytes) return {{}, bytes.error()};
    Record record = detail::newRecord(item, kind);
    auto tx = stage(item, *bytes, records, kind, record);
    if (!tx) return {{}, tx.error()};
    tx->retain = !prepared;
    tx->base = Version;
    // This transaction is not in `queued` yet, so the cleanup guard does not know its staged
    // directory; it has to be removed here before returning.
    if (!prepared && tx->hadTarget) {
      // A copy that cannot be read now could not be put back later.
      if (auto digest = treeDigest(tx->target); !digest) {
        (void)detail::removeTree(tx->temp);
        return {{}, digest.error()};
      }
    }
    rows.push_back(changedRow(id, kind, detail::itemText(item, "version"), installed, dest));
    queued.push_back(std::move(*tx));
  }

  // The batch works on a copy, since the caller's map is const and must stay as it was loaded.
  std::map<std::string, Record> next = records;
  if (auto r = applyBatch(queued, next, [this](const std::map<std::string, Record>& m) { return saveRecords(m); });
      !r) {
    return {{}, r.error()};
  }
  // Colours are applied after the batch has succeeded, and just for linked items that got new
  // files; a relink brings none.
  for (const auto& tx : queued) {
    if (!tx.link.empty() && !tx.relinkOnly && tx.after) applyColours(tx.id, tx.after->Provides);
  }
  if (queued.empty() && pluginSeen) refreshShellFiles();
  return {std::move(rows), std::nullopt};
}

// With no ids, picks every item that can be updated without a decision by the user. Named ids go
// to install() unfiltered, so one that still needs approval fails the call there.
Changes Env::Update(const std::vector<std::string>& ids) {
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};
  if (auto r = checkExpectedRegistry(); !r) return {{}, r.error()};
  auto [listed, sources] = Catalogue(0);
  auto catalogue = Annotate(std::move(listed));

  std::vector<std::string> wanted = ids;
  std::vector<std::string> held;
  if (ids.empty()) {
    for (const Item& item : catalogue) {
      if (!flag(item, "update") || !flag(item, "compatible") || flag(item, "conflict") ||
          !detail::itemText(item, "blocked").empty()) {
        continue;
      }
      // A missing key and a null both mean that nothing awaits review.
      auto review = item.find("reachReview");
      const bool reviewed = review != item.end() && !review->is_null();
      // Held items are kept out of `wanted`, because one refused item would fail the whole batch
      // and stop the other updates.
      if (reviewed || flag(item, "sourceOffline")) {
        held.push_back(detail::itemText(item, "id"));
      } else {
        wanted.push_back(detail::itemText(item, "id"));
      }
    }
  }

  Changes done = install(wanted, catalogue);
  if (done.error) return {{}, done.error};
  auto token = registryToken();
  if (!token) return {std::move(done.rows), token.error()};
  RegistryToken = *token;
  // The updates have been made at this point; the error is set beside the rows, not instead of
  // them. Sorting keeps the message independent of catalogue order.
  if (!held.empty()) {
    std::sort(held.begin(), held.end());
    std::string names;
    for (const auto& id : held) names += (names.empty() ? "" : ", ") + id;
    done.error = fail(kHeld, "%d item(s) updated; held for permission review or unavailable source: %s. See nexil hub info ID.",
                      done.rows.size(), names);
  }
  // Every update means every source was asked: one that did not answer
  // (or whose answer could not be kept) was not checked, which must not
  // read as up to date.
  std::string unchecked;
  if (ids.empty()) {
    for (const Source& row : sources) {
      if (row.error.empty()) continue;
      if (!unchecked.empty()) unchecked += "; ";
      unchecked += row.source + " (" + row.error + ")";
    }
  }
  if (!unchecked.empty()) {
    Error offline = fail(kNetwork, "%d item(s) updated; could not refresh %s", done.rows.size(), unchecked);
    // When items were held as well, both errors are joined, with the source failure given first.
    done.error = done.error ? detail::joinErrors(offline, *done.error) : offline;
  }
  return done;
}

}  // namespace nexil::hub
