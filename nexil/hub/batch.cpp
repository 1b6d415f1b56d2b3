// A batch: several changes journalled together in one pending.json array
// and settled as a whole, all forward or all back.
#include <set>
#include <string>

#include "nexil/hub/internal/journal_ops.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {

namespace {

constexpr int kDamaged = 6;

Error unreadable() { return fail(kDamaged, "Hub batch journal is unreadable; retained for recovery"); }

}  // namespace

Result<> Env::applyBatch(const std::vector<transaction>& changes, std::map<std::string, Record>& records,
                         const SaveRecords& save) const {
  if (changes.empty()) return {};
  const std::string text = encodeBatch(changes);
  for (const auto& tx : changes) {
    if (auto v = validateTransaction(tx); !v) return v;
  }
  if (auto w = writeAtomic(batchPath(), text); !w) return w;
  detail::crashPoint("hub_journal");

  Result<> result;
  for (const auto& tx : changes) {
    result = applyFiles(records, tx);
    if (!result) break;
  }
  if (result) {
    // The commit must never describe moves a power loss could still undo.
    std::set<std::string> dirs;
    for (const auto& tx : changes) detail::touchedDirs(tx, dirs);
    result = detail::flushDirs(dirs);
  }
  if (result) {
    result = save(records);
    if (result) detail::crashPoint("hub_registry");
  }
  if (auto settled = recoverBatch(); !settled) {
    return std::unexpected(result ? settled.error() : detail::joinErrors(result.error(), settled.error()));
  }
  return result;
}

Result<> Env::recoverBatch() const {
  auto text = detail::readIfPresent(batchPath(), detail::kStateCap, unreadable());
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};

  std::vector<transaction> changes;
  try {
    auto list = gofmt::Parse<nlohmann::json>(**text);
    if (!list.is_array() && !list.is_null()) return std::unexpected(unreadable());
    if (list.is_array()) {
      for (const auto& value : list) {
        auto tx = transaction::fromJSON(value);
        if (!tx) return std::unexpected(unreadable());
        changes.push_back(std::move(*tx));
      }
    }
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(unreadable());
  }
  if (changes.empty()) return std::unexpected(unreadable());

  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());
  std::set<std::string> seen;
  bool allBefore = true;
  bool allAfter = true;
  bool linked = false;
  for (const auto& tx : changes) {
    if (!seen.insert(tx.id).second) {
      return std::unexpected(fail(kDamaged, "invalid Hub batch identity; retained for recovery"));
    }
    if (auto v = validateTransaction(tx); !v) return v;
    std::optional<Record> current;
    if (auto it = records->find(tx.id); it != records->end()) current = it->second;
    allBefore = allBefore && sameRecord(current, tx.before);
    allAfter = allAfter && sameRecord(current, tx.after);
    linked = linked || !tx.link.empty();
  }
  if (!allBefore && !allAfter) {
    return std::unexpected(fail(kDamaged, "Hub batch records disagree; retained for recovery"));
  }
  // A batch of relinks only matches both sides; it is settled forward.
  const bool forward = allAfter;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (auto r = recoverFiles(forward, *it); !r) return r;
    detail::crashPoint("hub_recovery");
  }
  if (forward) {
    if (auto r = retainPrevious(changes); !r) return r;
  }
  if (auto r = detail::removePath(batchPath()); !r) return r;
  detail::crashPoint("hub_settled");
  cleanupStaged(changes);
  // Only once the batch is settled: shell files that cannot be written
  // are reported on their own and never keep the journal pending.
  if (linked) refreshShellFiles();
  return {};
}

}  // namespace nexil::hub
