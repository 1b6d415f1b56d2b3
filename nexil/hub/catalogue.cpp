/*
 * Merges the indexes of the configured sources into one list of offered items, then sets that list
 * against the registry of installed records. Env::Catalogue gets each index from its cache or by a
 * sync, drops unfit entries, decides which source holds an id and adds derived keys. It also
 * refreshes the pulled lists, which outlive the call and let Env::Annotate tell whether an
 * installed version is blocked. The order of Sources matters: the first source to offer an id
 * holds it, and the prerelease source builds on what main's turn left behind. encodeItem then
 * gives a finished item the shape Go would write.
 */
#include "nexil/hub/catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "base/clock.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/hub/internal/url.h"
#include "nexil/hub/reach.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/version.h"

namespace nexil::hub {
namespace {

// A text member as Go's `v, _ := m[key].(string)` reads it: empty when the
// key is missing or holds anything but a text.
// (The view lasts as long as the member.)
std::string_view view(const Item& item, std::string_view key) {
  auto it = item.find(key);
  // The type test has to come before get_ref, which throws on a value of another type.
  if (it == item.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}
std::string text(const Item& item, std::string_view key) { return std::string(view(item, key)); }

// The first pull that covers the version wins, so the order of a list decides which reason is
// shown. An unknown source or an uncovered version gives an empty text.
std::string blockedReason(const std::map<std::string, std::vector<Pull>>& pulled, const std::string& source,
                          const std::string& id, const std::string& version) {
  auto list = pulled.find(source);
  if (list == pulled.end()) return {};
  for (const auto& p : list->second) {
    if (p.id == id && p.covers(version)) return p.reason;
  }
  return {};
}

// Built-in sources form one lineage: an item installed from the prerelease source may still be
// offered by the main one.
bool bothBuiltIn(std::string_view a, std::string_view b) { return builtInSource(a) && builtInSource(b); }

// Whether a cache fetched at `fetched` is still young enough at `now`; the
// product is taken wide so that a far-off time stamp cannot wrap.
bool youngEnough(std::int64_t now, std::int64_t fetched, std::int64_t maxAge) {
  // A time stamp ahead of the clock gives a negative age and so counts as young. The limit itself
  // is included: at six hours an age of 21600 s passes and 21601 s does not.
  __int128 age = static_cast<__int128>(now) - fetched;
  return age * 1'000'000'000 <= maxAge;
}

// An error kept in the cache is carried over, so a source whose last sync failed still shows it
// while the cache is young. The count takes in entries that Catalogue goes on to drop.
Source rowFromCache(const std::string& source, const Cached& cached) {
  Source row;
  row.source = source;
  row.url = toURL(source);
  row.fetched = cached.file.fetched;
  row.error = cached.file.error;
  row.count = static_cast<std::int64_t>(cached.index.Items.size());
  row.name = cached.index.Name;
  return row;
}

// join() against one base for every entry of an index: the base taken
// apart once.
class Resolver {
 public:
  explicit Resolver(std::string_view base) : base_(internal::parse(base)) {}
  std::string join(std::string_view reference) const {
    // A base or reference that does not parse gives the reference back unchanged.
    if (!base_) return std::string(reference);
    auto r = internal::parse(reference);
    if (!r) return std::string(reference);
    return internal::resolveReference(*base_, *r).string();
  }

 private:
  std::optional<internal::URL> base_;
};

// The item's web page: the index's home, or for an index kept on GitHub
// the item's folder on the branch its source follows.
std::string page(const std::string& home, std::string_view path, bool prerelease) {
  // The closing slash belongs to the prefix, so a host name that merely begins with the same
  // letters does not match.
  constexpr std::string_view kForge = "https://github.com/";
  if (home.starts_with(kForge) && !path.empty()) {
    return home + "/tree/" + (prerelease ? "prerelease" : "main") + "/" + std::string(path);
  }
  return home;
}

// The members of a review in the item, as the record keeps them.
Item reviewItem(const ReachReview& review) { return Item(review.toJSON()); }

// Item walks its keys sorted, so this insertion-ordered copy comes out sorted too, while
// encodeItem stays free to give one member an order of its own.
nlohmann::ordered_json encodeValue(const Item& v) {
  switch (v.type()) {
    case Item::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto& [k, member] : v.items()) out[k] = encodeValue(member);
      return out;
    }
    case Item::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& e : v) out.push_back(encodeValue(e));
      return out;
    }
    // A Go map holds every number as a float64.
    case Item::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Item::value_t::number_unsigned:
      // Large values round here: 18446744073709551615 becomes 2^64.
      return static_cast<double>(v.get<std::uint64_t>());
    default:
      return nlohmann::ordered_json(v);
  }
}

}  // namespace

// maxAge is in nanoseconds and picks the mode: below zero reads caches only, zero syncs each
// source, above zero syncs those whose cache is absent or too old. The rows follow the order of
// Sources and include sources that gave no index.
std::pair<std::vector<Item>, std::vector<Source>> Env::Catalogue(std::int64_t maxAge) {
  std::map<std::string, Record> records;
  // A registry that cannot be read counts as empty, so nothing is held to its recorded source or
  // kind.
  if (auto loaded = loadRecords()) records = std::move(*loaded);
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(base::clock::now().time_since_epoch()).count();

  std::vector<Item> items;
  std::vector<Source> rows;
  std::unordered_map<std::string, std::size_t> taken;  // id -> place in items
  // Carried from main's turn to the prerelease one, so it takes effect where main is listed
  // earlier.
  bool mainOffline = false;

  for (const std::string& source : Sources) {
    std::optional<Cached> cached;
    Source row;
    bool fresh = false;  // fetched now, though its cache could not be kept
    if (maxAge < 0) {
      cached = readCache(source);
      if (cached) {
        row = rowFromCache(source, *cached);
      } else {
        row.source = source;
        row.url = toURL(source);
        row.error = "not fetched yet";
      }
    } else {
      if (maxAge > 0) cached = readCache(source);
      if (cached && youngEnough(now, cached->file.fetched, maxAge)) {
        row = rowFromCache(source, *cached);
      } else {
        // Clearing the old cache first means that a value found after the sync came from the sync.
        // If there is none, the last good index is read back and its items are offered as offline.
        cached.reset();
        row = syncSource(source, &cached);
        fresh = cached.has_value();
        if (!fresh) cached = readCache(source);
      }
    }
    // Copied rather than moved, since row.error and row.name are still read below.
    rows.push_back(row);
    const bool isMain = source == mainSource();
    const bool isPrerelease = source == prereleaseSource();
    const bool refreshed = row.error.empty() || fresh;
    if (isMain) mainOffline = !refreshed;
    // With no index at hand, the source's pulled list stays as an earlier call left it.
    if (!cached) continue;

    Index& index = cached->index;
    const std::string& base = cached->file.url;
    // The prerelease index's own pulls go first, then main's, and the first match gives the
    // reason. If main pulls alpha outright and prerelease pulls alpha 0.9.0, then alpha 1.1.0
    // shows main's reason.
    if (isPrerelease) {
      std::vector<Pull> list = index.Pulled;
      if (auto main = pulled.find(std::string(mainSource())); main != pulled.end()) {
        list.insert(list.end(), main->second.begin(), main->second.end());
      }
      pulled[source] = std::move(list);
    } else {
      pulled[source] = index.Pulled;
    }
    const bool withheld = !index.Base.empty() && !hasBase(index.Base);
    const bool offline = !refreshed || (isPrerelease && mainOffline);
    const bool baseLocal = base.starts_with("file:");
    const Resolver resolver(base);

    for (Item& entry : index.Items) {
      // The tests down to the package check run before the id is taken and before the entry is
      // moved from, so a dropped entry leaves its id free for another one.
      const std::string id = text(entry, "id");
      const std::string kindName = text(entry, "kind");
      const Kind& kind = findKind(kindName);
      if (!knownKind(kindName) || !validID(kind, id)) continue;

      const std::string version = text(entry, "version");
      if (!RE2::FullMatch(version, tables().version) || !validCatalogueEpoch(entry, source)) continue;

      // An installed item is offered by its own lineage and under its own kind; a record without a
      // source accepts any. An item installed from a user's source is thus not taken over by main,
      // however new main's copy.
      if (auto rec = records.find(id); rec != records.end()) {
        const Record& r = rec->second;
        if (r.Kind != kindName) continue;
        if (!r.Source.empty() && r.Source != source && !bothBuiltIn(r.Source, source)) continue;
      }

      auto earlier = taken.find(id);
      if (earlier != taken.end()) {
        const Item& prev = items[earlier->second];
        // The one way to displace a holder is a newer prerelease manifest over main's copy of the
        // same kind. Afterwards the held copy is the prerelease's own, so a repeat in that index
        // fails the source test.
        if (!isPrerelease) continue;
        if (text(prev, "source") != mainSource() || text(prev, "kind") != kindName || !newerManifest(entry, prev)) {
          continue;
        }
      }

      if (kind.Plugin) {
        if (withheld || reservedPluginID(id)) continue;
        const std::string provides = text(entry, "provides");
        // Exactly the id below modules/ is accepted: xeno must provide modules/xeno, and
        // modules/xeno/sub is dropped.
        if (provides != "modules/" + id || !validProvides(provides)) continue;
      }

      const std::string packageUrl = resolver.join(view(entry, "package"));
      // Tested on the resolved address, so a local package is accepted from a local index alone.
      if (packageUrl.starts_with("file:") && !baseLocal) continue;

      // The parsed index is this call's own: its entries move into the list.
      Item item = std::move(entry);
      // Written over whatever the entry held under this name, so an index cannot claim another
      // source.
      item["source"] = source;
      item["sourceName"] = row.name;
      item["sourceOffline"] = offline;
      item["blocked"] = blockedReason(pulled, source, id, version);
      item["packageUrl"] = packageUrl;
      const std::string download = text(item, "download");
      if (download.size() > 7 && download.starts_with("https://")) {
        item["downloadUrl"] = download;
      }
      const std::string_view preview = view(item, "preview");
      // An empty preview stays empty; by the usual URL rules, joining it would give the address of
      // the index itself.
      item["previewUrl"] = preview.empty() ? std::string() : resolver.join(preview);
      item["page"] = page(index.Home, view(item, "path"), isPrerelease);

      if (earlier != taken.end()) {
        // Replacing in place keeps main's position in the list and the index stored in taken.
        items[earlier->second] = std::move(item);
      } else {
        taken.emplace(id, items.size());
        items.push_back(std::move(item));
      }
    }
  }
  return {std::move(items), std::move(rows)};
}

std::vector<Item> Env::Annotate(std::vector<Item> items) const {
  std::map<std::string, Record> records;
  if (auto loaded = loadRecords()) records = std::move(*loaded);
  const bool prereleaseListed =
      std::find(Sources.begin(), Sources.end(), prereleaseSource()) != Sources.end();

  std::set<std::string> seen;
  for (Item& item : items) {
    const std::string id = text(item, "id");
    const std::string kindName = text(item, "kind");
    const std::string version = text(item, "version");
    const std::string_view itemSource = view(item, "source");
    seen.insert(id);
    auto found = records.find(id);
    const Record* rec = found == records.end() ? nullptr : &found->second;
    // A folder deleted by hand leaves a record that is not here. When here is true, rec is set,
    // which the uses below rely on.
    const bool here = rec != nullptr && present(rec->Kind, id);

    item["installed"] = here ? rec->Version : std::string();
    item["installedBlocked"] = here ? blockedReason(pulled, rec->Source, id, rec->Version) : std::string();

    bool update = false;
    // With the prerelease source no longer listed, any other version is an update, even a lower
    // one: installed 2.1.0 and offered 2.0.0 leads back to main.
    if (rec != nullptr && rec->Source == prereleaseSource() && !prereleaseListed) update = version != rec->Version;
    if (here) {
      const std::int64_t epoch = itemEpoch(item);
      // The epoch outranks the version: 1.4.0 at epoch 1 updates 1.5.0 at epoch 0, and 9.0.0 at
      // epoch 0 does not update 1.5.0 at epoch 1.
      if (epoch != rec->VersionEpoch) {
        update = update || epoch > rec->VersionEpoch;
      } else {
        update = update || buildinfo::Newer(version, rec->Version);
      }
    } else {
      update = false;
    }
    item["update"] = update;

    Item news = Item::array();
    if (update) {
      for (auto& entry : changesAfter(item, *rec)) news.push_back(std::move(entry));
    }
    item["news"] = std::move(news);

    // An item may return from an earlier pass, and the key is set below only when due, so old
    // results have to go first.
    item.erase("reachReview");
    item.erase("retainedDigest");
    if (rec != nullptr && (!here || update)) {
      if (auto review = reviewReach(item, *rec)) item["reachReview"] = reviewItem(*review);
    }

    const std::string_view minNexil = view(item, "minNexil");
    item["compatible"] = minNexil.empty() || !buildinfo::Newer(minNexil, Version);

    bool conflict = false;
    // A recorded item conflicts when kind or lineage differs. Without one here, anything at the
    // target or a foreign link in the shell does.
    if (here) {
      conflict = !(rec->Kind == kindName &&
                   (rec->Source.empty() || rec->Source == itemSource || bothBuiltIn(rec->Source, itemSource)));
    } else if (present(kindName, id)) {
      conflict = true;
    } else if (findKind(kindName).Plugin) {
      conflict = linkTaken(id, view(item, "provides"));
    }
    item["conflict"] = conflict;
  }

  // Installed items that were not in the list are appended as orphans, in the id order of the
  // records.
  for (const auto& [id, rec] : records) {
    if (seen.contains(id) || !present(rec.Kind, id)) continue;
    Item orphan = Item::object();
    orphan["id"] = id;
    orphan["kind"] = rec.Kind;
    orphan["name"] = rec.Name.empty() ? id : rec.Name;
    orphan["summary"] = "";
    orphan["description"] = "";
    orphan["version"] = rec.Version;
    orphan["installed"] = rec.Version;
    orphan["update"] = false;
    orphan["news"] = Item::array();
    orphan["compatible"] = true;
    orphan["conflict"] = false;
    orphan["orphan"] = true;
    orphan["blocked"] = "";
    orphan["installedBlocked"] = blockedReason(pulled, rec.Source, id, rec.Version);
    orphan["authors"] = rec.Authors.empty() ? Item(nullptr) : Item(rec.Authors);
    orphan["page"] = rec.Page;
    for (const char* list : {"tags", "permissions", "families", "surfaces"}) orphan[list] = Item::array();
    orphan["previewUrl"] = "";
    orphan["source"] = rec.Source;
    std::string provides = rec.Provides;
    if (provides.empty() && findKind(rec.Kind).Plugin) provides = "modules/" + id;
    orphan["provides"] = provides;
    items.push_back(std::move(orphan));
  }
  return items;
}

nlohmann::ordered_json encodeItem(const Item& item) {
  nlohmann::ordered_json out = encodeValue(item);
  // The review is a record in Go, not a map: its members keep their order.
  if (auto review = item.find("reachReview"); review != item.end() && review->is_object()) {
    nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
    for (const char* key : {"reason", "permissions", "hosts", "url", "token"}) {
      if (auto m = review->find(key); m != review->end()) ordered[key] = encodeValue(*m);
    }
    // Assigning to an existing key keeps its place, so the reordered record stays where the sorted
    // copy stood.
    out["reachReview"] = std::move(ordered);
  }
  return out;
}

}  // namespace nexil::hub
