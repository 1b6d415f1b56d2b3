// The prepared fetch of a base update: the packages of a plan downloaded,
// proved and checked now, installed later from the package cache alone.
#include "nexil/hub/install.h"
#include "nexil/hub/internal/install_ops.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/prepared.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {

Prepared Env::FetchPrepared(const std::vector<std::string>& ids, const std::string& version) {
  auto lock = this->lock();
  if (!lock) return {{}, "", lock.error()};
  if (auto r = checkExpectedRegistry(); !r) return {{}, "", r.error()};
  if (!version.empty()) {
    Version = version;
    CandidateBase = true;
  }
  auto catalogue = Annotate(Catalogue(0).first);
  auto records = loadRecords();
  if (!records) return {{}, "", records.error()};
  auto plan = installPlan(ids, catalogue, *records, true);
  if (!plan) return {{}, "", plan.error()};

  Prepared out;
  for (const Item& item : *plan) {
    const std::string id = detail::itemText(item, "id");
    const Kind& kind = findKind(detail::itemText(item, "kind"));
    ResultRow row{.id = id, .kind = std::string(kind.Name), .version = detail::itemText(item, "version")};
    // A held component stays at the copy already installed.
    if (detail::itemText(item, "retainedDigest").empty()) {
      auto bytes = download(item, kind);
      if (!bytes) {
        out.error = bytes.error();
        return out;
      }
      if (auto r = verifyFetched(item, *bytes, kind); !r) {
        out.error = r.error();
        return out;
      }
    }
    out.rows.push_back(std::move(row));
  }

  auto token = registryToken();
  if (!token) return {{}, "", token.error()};
  RegistryToken = *token;
  auto now = loadRecords();
  if (!now) return {{}, "", now.error()};
  out.token = preparedToken(Version, *plan, *now);
  return out;
}

}  // namespace nexil::hub
