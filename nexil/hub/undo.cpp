// Going back to the packages the last update replaced, from the copies it
// kept, without the network: only on the base the update was made for,
// and only while every updated item is still as that update left it.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>

#include <re2/re2.h>

#include "base/path.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/install.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

constexpr int kNotCurrent = 3;
constexpr int kOtherBase = 4;
constexpr int kDamaged = 6;
constexpr int kWithdrawn = 8;

Error notCurrent() { return fail(kNotCurrent, "previous Hub update is no longer the installed generation; preserved"); }

// The entry's shape: one per id, retained where the record says, an update
// of an installed item of one kind from a release version.
bool wellFormed(const Env& env, const previousEntry& entry, std::set<std::string>& seen) {
  const transaction& tx = entry.change;
  if (!seen.insert(tx.id).second) return false;
  if (!env.validRetained(tx)) return false;
  if (!tx.before || !tx.after || !tx.hadTarget || tx.relinkOnly) return false;
  if (tx.before->Kind != tx.kind || tx.after->Kind != tx.kind) return false;
  return RE2::FullMatch(tx.before->Version, tables().version);
}

// The first withdrawn entry of the record's source covering the version.
const Pull* withdrawn(const Env& env, const Record& record, const std::string& id) {
  auto list = env.pulled.find(record.Source);
  if (list == env.pulled.end()) return nullptr;
  for (const Pull& pull : list->second) {
    if (pull.id == id && pull.covers(record.Version)) return &pull;
  }
  return nullptr;
}

}  // namespace

Changes Env::UndoPrevious() {
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};
  auto record = previous();
  if (!record) return {{}, record.error()};
  if (record->base != Version) {
    return {{}, fail(kOtherBase, "previous Hub update belongs to nexil %s; use the base snapshot instead", record->base)};
  }
  auto live = loadRecords();
  if (!live) return {{}, live.error()};
  // The caches alone: their withdrawn lists, without reaching the network.
  (void)Catalogue(-1);

  // Every check runs before any file is touched.
  std::set<std::string> seen;
  for (const previousEntry& entry : record->entries) {
    const transaction& tx = entry.change;
    if (!wellFormed(*this, entry, seen)) return {{}, notCurrent()};
    auto now = live->find(tx.id);
    if (now == live->end() || !sameRecord(now->second, tx.after)) return {{}, notCurrent()};
    if (const Pull* pull = withdrawn(*this, *tx.before, tx.id)) {
      return {{}, fail(kWithdrawn, "%s %s was withdrawn: %s", tx.id, tx.before->Version, pull->reason)};
    }
    auto digest = treeDigest(base::join_path(tx.temp, "old"));
    if (!digest || *digest != entry.digest) return {{}, fail(kDamaged, "previous copy of %s is missing or damaged", tx.id)};
  }
  for (const previousEntry& entry : record->entries) {
    for (const std::string& need : entry.change.before->Requires) {
      if (!builtIn(need)) {
        return {{}, fail(kDamaged, "previous %s needs missing dependency %s", entry.change.id, need)};
      }
    }
  }

  std::vector<transaction> batch;
  StagedCleanup cleanup{*this, batch};

  std::vector<ResultRow> rows;
  for (const previousEntry& entry : record->entries) {
    const transaction& old = entry.change;
    const Kind& kind = findKind(old.kind);
    const std::string parent = base::dir_name(old.target);
    std::string temp = base::join_path(parent, ".hub-" + old.id + "-XXXXXX");
    if (::mkdtemp(temp.data()) == nullptr) return {{}, detail::osError("mkdir", temp, errno)};
    auto tx = describeTransaction(old.id, temp, *live, old.before, kind);
    if (!tx) {
      ::rmdir(temp.c_str());
      return {{}, tx.error()};
    }
    batch.push_back(*tx);
    const std::string item = base::join_path(temp, "item");
    if (tx->staging() != item && ::mkdir(item.c_str(), 0755) != 0) return {{}, detail::osError("mkdir", item, errno)};
    if (auto copied = copyPackage(base::join_path(old.temp, "old"), tx->staging()); !copied) {
      return {{}, copied.error()};
    }
    auto digest = treeDigest(tx->staging());
    if (!digest || *digest != entry.digest) return {{}, fail(kDamaged, "previous copy could not be staged: %s", old.id)};
    detail::crashPoint("hub_staged");
    rows.push_back(ResultRow{.id = old.id,
                             .kind = old.kind,
                             .version = old.before->Version,
                             .changed = true,
                             .from = live->at(old.id).Version,
                             .path = old.target});
  }

  std::map<std::string, Record> next = *live;
  if (auto r = applyBatch(batch, next, [this](const std::map<std::string, Record>& m) { return saveRecords(m); }); !r) {
    return {{}, r.error()};
  }
  refreshShellFiles();
  auto token = registryToken();
  if (!token) return {std::move(rows), token.error()};
  RegistryToken = *token;
  return {std::move(rows), std::nullopt};
}

}  // namespace nexil::hub
