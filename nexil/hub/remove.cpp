// Removing items the hub installed, each as its own journalled change, so
// that the registry is current after every one.
#include <algorithm>
#include <map>

#include "nexil/hub/install.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

namespace {

constexpr int kNotOurs = 7;

}  // namespace

Changes Env::Remove(const std::vector<std::string>& ids) {
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};
  auto records = loadRecords();
  if (!records) return {{}, records.error()};
  // What the lock finished for an earlier run of this removal that was
  // stopped part-way is removed all the same.
  const std::map<std::string, std::string> settled = settledRemovals;

  Changes done;
  for (const auto& id : ids) {
    auto found = records->find(id);
    if (found == records->end()) {
      if (auto finished = settled.find(id); finished != settled.end()) {
        done.rows.push_back(ResultRow{.id = id, .kind = finished->second, .removed = true});
        continue;
      }
      done.error = fail(kNotOurs, "%s was not installed from the hub; nexil leaves your own items alone", id);
      return done;
    }
    for (const auto& [other, record] : *records) {
      if (other == id) continue;
      if (std::find(record.Requires.begin(), record.Requires.end(), id) != record.Requires.end()) {
        done.error = fail(1, "%s needs %s: remove %s first", other, id, other);
        return done;
      }
    }
    const Record record = found->second;
    if (auto r = removeItem(id, *records, record); !r) {
      done.error = r.error();
      return done;
    }
    done.rows.push_back(ResultRow{.id = id, .kind = record.Kind, .removed = true});
  }
  return done;
}

}  // namespace nexil::hub
