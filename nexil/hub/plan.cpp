#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/version.h"

namespace nexil::hub {
namespace {

constexpr int kGeneric = 1;
constexpr int kInTheWay = 3;
constexpr int kNeedsNewer = 4;
constexpr int kNetwork = 5;
constexpr int kDamaged = 6;
constexpr int kUnknown = 7;
constexpr int kPulled = 8;
constexpr int kReview = 9;

std::string text(const Item& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Only the boolean true counts: a catalogue's "true" text does not.
bool isTrue(const Item& item, std::string_view key) {
  if (!item.is_object()) return false;
  auto it = item.find(key);
  return it != item.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> requiresOf(const Item& item) {
  std::vector<std::string> out;
  if (!item.is_object()) return out;
  auto it = item.find("requires");
  if (it == item.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

enum class Visit { InProgress, Planned };

class Planner {
 public:
  Planner(const Env& env, const std::vector<std::string>& ids, const std::vector<Item>& catalogue,
          const std::map<std::string, Record>& records, bool prepared)
      : env_(env), records_(records), prepared_(prepared), requested_(ids.begin(), ids.end()) {
    for (const auto& item : catalogue) index_[text(item, "id")] = &item;
  }

  Result<> visit(const std::string& id, bool viaRequires) {
    auto state = states_.find(id);
    if (state != states_.end() && state->second == Visit::InProgress) {
      std::string chain;
      for (const auto& link : chain_) {
        if (!chain.empty()) chain += " -> ";
        chain += link;
      }
      return std::unexpected(fail(kDamaged, "circular Hub dependency: %s -> %s", chain, id));
    }

    const Item* item = nullptr;
    if (auto it = index_.find(id); it != index_.end()) item = it->second;
    const Record* record = nullptr;
    if (auto it = records_.find(id); it != records_.end()) record = &it->second;
    const bool askedFor = prepared_ || requested_.contains(id);

    std::optional<Item> replacement;
    if (!askedFor) {
      if (auto r = dependencySatisfied(id, record); !r) return r;
    } else {
      auto checked = check(id, item, record, viaRequires);
      if (!checked) return std::unexpected(checked.error());
      replacement = std::move(*checked);
    }
    return descend(id, askedFor, replacement ? &*replacement : item, record);
  }

  std::vector<Item> plan;

 private:
  Result<> dependencySatisfied(const std::string& id, const Record* record) const {
    if (record) {
      if (auto list = env_.pulled.find(record->Source); list != env_.pulled.end()) {
        for (const auto& entry : list->second) {
          if (entry.id != id || !entry.covers(record->Version)) continue;
          if (!entry.reason.empty()) {
            return std::unexpected(fail(kPulled, "dependency %s %s was pulled: %s", id, record->Version, entry.reason));
          }
          break;
        }
      }
    }
    if (env_.builtIn(id) && (!record || findKind(record->Kind).Plugin)) return {};
    const std::string& by = chain_.empty() ? id : chain_.back();
    return std::unexpected(fail(kGeneric, "%s needs %s: nexil hub install %s", by, id, id));
  }

  // The item that enters the plan when every check passes: the catalogue
  // item itself, or the one that keeps a held component as installed.
  Result<Item> check(const std::string& id, const Item* found, const Record* record, bool viaRequires) const {
    if (!found || !knownKind(text(*found, "kind"))) {
      return std::unexpected(fail(kUnknown, "no item %q in the hub; try: nexil hub search", id));
    }
    const Item& listed = *found;
    if (isTrue(listed, "orphan")) {
      return std::unexpected(
          fail(kUnknown, "%s is no longer listed in any hub source; its installed copy was preserved", id));
    }
    if (isTrue(listed, "sourceOffline")) {
      return std::unexpected(
          fail(kNetwork, "%s: its source could not be refreshed; the installed copy was preserved", id));
    }
    if (!prepared_ && isTrue(listed, "conflict")) {
      return std::unexpected(fail(kInTheWay, "%s conflicts with a local item; nexil leaves it alone", id));
    }
    Item item = listed;
    if (prepared_ && env_.PreserveHeld && record && record->Kind == "component" && listed.contains("reachReview") &&
        !text(listed, "installed").empty()) {
      auto retained = env_.retainHeldComponent(listed, *record);
      if (!retained) return std::unexpected(retained.error());
      item = std::move(*retained);
    }
    if (!isTrue(item, "compatible")) {
      return std::unexpected(fail(kNeedsNewer, "%s needs nexil %s (this is %s); run: nexil update", id,
                                  text(item, "minNexil"), env_.Version));
    }
    if (record && record->Version == text(item, "version")) {
      if (itemEpoch(item) != record->VersionEpoch ||
          (!record->SHA256.empty() && text(item, "sha256") != record->SHA256)) {
        return std::unexpected(fail(kDamaged, "%s: the source changed the checksum of an installed version", id));
      }
    }
    if (std::string reason = text(item, "blocked"); !reason.empty()) {
      return std::unexpected(fail(kPulled, "%s %s was pulled from the hub: %s", id, text(item, "version"), reason));
    }
    if (!record) {
      if (!env_.ReachApprovals.empty()) {
        return std::unexpected(fail(kReview, "%s: the installed record changed; refresh before approving again", id));
      }
    } else if (text(item, "installed").empty() || isTrue(item, "update") || !env_.ReachApprovals.empty()) {
      if (auto r = env_.checkReach(item, *record); !r) return std::unexpected(r.error());
    }
    if (viaRequires && !findKind(text(item, "kind")).Plugin) {
      return std::unexpected(fail(kDamaged, "%s requires %s, which is not a shell plugin", chain_.back(), id));
    }
    return item;
  }

  Result<> descend(const std::string& id, bool askedFor, const Item* item, const Record* record) {
    if (auto state = states_.find(id); state != states_.end() && state->second == Visit::Planned) return {};
    states_[id] = Visit::InProgress;
    chain_.push_back(id);

    std::vector<std::string> dependencies;
    if (askedFor) {
      // An installed copy that is not being replaced keeps what it was
      // installed with, whatever the catalogue now says it needs.
      const bool keepsInstalled = !prepared_ && record && !text(*item, "installed").empty() && !isTrue(*item, "update");
      dependencies = keepsInstalled ? record->Requires : requiresOf(*item);
    } else if (record) {
      dependencies = record->Requires;
    }
    for (const auto& dependency : dependencies) {
      if (auto r = visit(dependency, true); !r) return r;
    }

    chain_.pop_back();
    states_[id] = Visit::Planned;
    if (askedFor) plan.push_back(*item);
    return {};
  }

  const Env& env_;
  const std::map<std::string, Record>& records_;
  const bool prepared_;
  const std::set<std::string> requested_;
  std::map<std::string, const Item*> index_;
  std::map<std::string, Visit> states_;
  std::vector<std::string> chain_;
};

}  // namespace

Result<std::vector<Item>> Env::installPlan(const std::vector<std::string>& ids, const std::vector<Item>& catalogue,
                                           const std::map<std::string, Record>& records, bool prepared) const {
  Planner planner(*this, ids, catalogue, records, prepared);
  for (const auto& id : ids) {
    if (auto r = planner.visit(id, false); !r) return std::unexpected(r.error());
  }
  return std::move(planner.plan);
}

}  // namespace nexil::hub
