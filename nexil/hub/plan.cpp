/*
 * Decides which catalogue items an install request takes and puts them in order, dependencies
 * before the items that need them. installPlan makes one Planner and calls visit for each
 * requested id; visit drives a depth-first walk in which enter checks an item and pushes it, and
 * the item joins the plan once its dependencies are done. States and plan are kept across the
 * requested ids, so an item needed twice is planned once. The first refusal ends the whole request
 * and no partial plan is returned.
 */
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

// These become the error's code; kInTheWay and kDamaged have the same numbers in packages.cpp and
// must stay equal to them.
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

// Entries that are not text are skipped, and a requires that is not a list counts as none.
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

// An item not yet met has no state at all.
enum class Visit { InProgress, Planned };

class Planner {
 public:
  Planner(const Env& env, const std::vector<std::string>& ids, const std::vector<Item>& catalogue,
          const std::map<std::string, Record>& records, bool prepared)
      : env_(env), records_(records), prepared_(prepared), requested_(ids.begin(), ids.end()) {
    // Holds pointers into the catalogue, which must outlive the planner. When two items share an
    // id, the later one wins.
    for (const auto& item : catalogue) index_[text(item, "id")] = &item;
  }

  // Plans `root` and everything it requires, depth first, each item
  // after what it needs. The walk keeps its own stack: a catalogue may
  // hold a requires chain as long as its index is.
  Result<> visit(const std::string& root) {
    stack_.clear();
    if (auto r = enter(root, false); !r) return r;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next < top.dependencies.size()) {
        // Copied, and next advanced, before enter runs: enter may push onto stack_ and move the
        // frames, after which top is no longer valid.
        const std::string dependency = top.dependencies[top.next++];
        if (auto r = enter(dependency, true); !r) return r;
        continue;
      }
      // All dependencies are done. If a requires b, b is popped first and the plan reads b, a.
      chain_.pop_back();
      states_[top.id] = Visit::Planned;
      // An item that was only checked as a dependency is walked but not planned.
      if (top.askedFor) plan.push_back(top.replacement ? *top.replacement : *top.listed);
      stack_.pop_back();
    }
    return {};
  }

  std::vector<Item> plan;

 private:
  // For a dependency nobody asked to install: it must already be there, and its installed version
  // must not have been pulled.
  Result<> dependencySatisfied(const std::string& id, const Record* record) const {
    if (record) {
      if (auto list = env_.pulled.find(record->Source); list != env_.pulled.end()) {
        for (const auto& entry : list->second) {
          if (entry.id != id || !entry.covers(record->Version)) continue;
          if (!entry.reason.empty()) {
            return std::unexpected(fail(kPulled, "dependency %s %s was pulled: %s", id, record->Version, entry.reason));
          }
          // The first entry covering the version decides; without a reason it refuses nothing.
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
    // The later checks look at this copy, because a held component may be replaced by an entry
    // that keeps its installed state.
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
    // One version must keep one content: if 1.0.0 was installed with one digest and the catalogue
    // now lists 1.0.0 with another, it is refused. A record without a digest is compared by epoch
    // alone.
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
      // Approvals were given against an installed record, so they cannot hold once it is gone.
      if (!env_.ReachApprovals.empty()) {
        return std::unexpected(fail(kReview, "%s: the installed record changed; refresh before approving again", id));
      }
    } else if (text(item, "installed").empty() || isTrue(item, "update") || !env_.ReachApprovals.empty()) {
      if (auto r = env_.checkReach(item, *record); !r) return std::unexpected(r.error());
    }
    if (viaRequires && !findKind(text(item, "kind")).Plugin) {
      // chain_ is not empty here, since viaRequires means that the requiring item is still in
      // progress.
      return std::unexpected(fail(kDamaged, "%s requires %s, which is not a shell plugin", chain_.back(), id));
    }
    return item;
  }

  // One item under way: what it needs, and how many of those are done.
  struct Frame {
    std::string id;
    bool askedFor = false;
    const Item* listed = nullptr;
    std::optional<Item> replacement;
    std::vector<std::string> dependencies;
    // Index of the next dependency to enter, so the walk can resume this frame after a child is
    // done.
    std::size_t next = 0;
  };

  // The checks of one item met on the walk; unless it is planned already,
  // it goes on the stack for its dependencies.
  Result<> enter(const std::string& id, bool viaRequires) {
    auto state = states_.find(id);
    if (state != states_.end() && state->second == Visit::InProgress) {
      // The chain runs from the root to the current item: a needing b needing a reports a -> b ->
      // a.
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
    // A prepared run treats each item met as asked for. Otherwise, with a and b requested and a
    // needing b, b is planned before a even if it is not installed.
    const bool askedFor = prepared_ || requested_.contains(id);

    std::optional<Item> replacement;
    if (!askedFor) {
      if (auto r = dependencySatisfied(id, record); !r) return r;
    } else {
      auto checked = check(id, item, record, viaRequires);
      if (!checked) return std::unexpected(checked.error());
      replacement = std::move(*checked);
    }
    // Comes after the checks, so they also run for a planned item met again: a widget requested
    // first and then required by a plugin is still refused.
    if (state != states_.end() && state->second == Visit::Planned) return {};

    Frame frame{.id = id, .askedFor = askedFor, .listed = item, .replacement = std::move(replacement)};
    if (askedFor) {
      const Item& chosen = *frame.replacement;
      // An installed copy that is not being replaced keeps what it was
      // installed with, whatever the catalogue now says it needs.
      const bool keepsInstalled =
          !prepared_ && record && !text(chosen, "installed").empty() && !isTrue(chosen, "update");
      frame.dependencies = keepsInstalled ? record->Requires : requiresOf(chosen);
    } else if (record) {
      // Without a record the dependency list stays empty.
      frame.dependencies = record->Requires;
    }
    // State, chain and stack grow together here and are settled together in visit when the frame
    // is done.
    states_[id] = Visit::InProgress;
    chain_.push_back(id);
    stack_.push_back(std::move(frame));
    return {};
  }

  const Env& env_;
  const std::map<std::string, Record>& records_;
  const bool prepared_;
  const std::set<std::string> requested_;
  std::map<std::string, const Item*> index_;
  std::map<std::string, Visit> states_;
  std::vector<std::string> chain_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<std::vector<Item>> Env::installPlan(const std::vector<std::string>& ids, const std::vector<Item>& catalogue,
                                           const std::map<std::string, Record>& records, bool prepared) const {
  Planner planner(*this, ids, catalogue, records, prepared);
  // An id given twice is checked again but adds nothing the second time.
  for (const auto& id : ids) {
    if (auto r = planner.visit(id); !r) return std::unexpected(r.error());
  }
  return std::move(planner.plan);
}

}  // namespace nexil::hub
