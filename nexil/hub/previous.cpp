// The copies an update replaced, kept on disk with their digests in
// previous-update.json so that the update can be undone without the
// network; only the last update with such copies stays on record.
#include <sys/stat.h>

#include <set>
#include <string>

#include "base/path.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

constexpr int kDamaged = 6;

Error invalidPrevious() { return fail(kDamaged, "invalid previous Hub update; files preserved"); }

std::optional<previousBatch> decodePrevious(const std::string& text) {
  try {
    auto value = gofmt::Parse<nlohmann::json>(text);
    if (!value.is_object()) return std::nullopt;
    previousBatch out;
    out.schema = 0;
    if (auto it = value.find("schema"); it != value.end() && !it->is_null()) {
      if (!it->is_number_integer()) return std::nullopt;
      auto n = it->get<std::int64_t>();
      if (n != 1) return std::nullopt;
      out.schema = 1;
    }
    if (auto it = value.find("base"); it != value.end() && !it->is_null()) {
      if (!it->is_string()) return std::nullopt;
      out.base = it->get<std::string>();
    }
    if (auto it = value.find("entries"); it != value.end() && !it->is_null()) {
      if (!it->is_array()) return std::nullopt;
      for (const auto& e : *it) {
        previousEntry entry;
        if (!e.is_null()) {
          if (!e.is_object()) return std::nullopt;
          if (auto t = e.find("transaction"); t != e.end()) {
            auto tx = transaction::fromJSON(*t);
            if (!tx) return std::nullopt;
            entry.change = std::move(*tx);
          }
          if (auto d = e.find("digest"); d != e.end() && !d->is_null()) {
            if (!d->is_string()) return std::nullopt;
            entry.digest = d->get<std::string>();
          }
        }
        out.entries.push_back(std::move(entry));
      }
    }
    if (out.schema != 1 || out.entries.empty()) return std::nullopt;
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The record, or nothing when there is no file.
Result<std::optional<previousBatch>> readPrevious(const Env& env) {
  auto text = detail::readIfPresent(env.previousPath(), detail::kStateCap, invalidPrevious());
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<previousBatch>();
  auto decoded = decodePrevious(**text);
  if (!decoded) return std::unexpected(invalidPrevious());
  return decoded;
}

}  // namespace

std::string previousBatch::encode() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = schema;
  out["base"] = base;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["transaction"] = e.change.toJSON();
    entry["digest"] = e.digest;
    list.push_back(std::move(entry));
  }
  out["entries"] = std::move(list);
  return gofmt::Marshal(out);
}

std::string Env::previousPath() const { return base::join_path(State, "previous-update.json"); }

Result<previousBatch> Env::previous() const {
  auto record = readPrevious(*this);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(detail::osError("open", previousPath(), ENOENT));
  return std::move(**record);
}

bool Env::validRetained(const transaction& tx) const {
  if (!knownKind(tx.kind)) return false;
  const Kind& kind = findKind(tx.kind);
  if (!validID(kind, tx.id)) return false;
  if (kind.Plugin && reservedPluginID(tx.id)) return false;
  if (tx.target != target(tx.kind, tx.id) || !detail::privateBeside(tx.temp, tx.target, tx.id)) return false;
  struct stat st {};
  return ::lstat(tx.temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<> Env::retainPrevious(const std::vector<transaction>& changes) const {
  previousBatch record;
  for (const auto& tx : changes) {
    // Only updates of installed items leave a copy worth going back to.
    if (!tx.retain || tx.relinkOnly || !tx.hadTarget || !tx.before || !tx.after) continue;
    if (record.base.empty()) record.base = tx.base;
    if (record.base.empty() || record.base != tx.base) {
      return std::unexpected(fail(kDamaged, "previous Hub batch has inconsistent base identity"));
    }
    auto digest = treeDigest(base::join_path(tx.temp, "old"));
    if (!digest) return std::unexpected(digest.error());
    record.entries.push_back({tx, *digest});
  }
  if (record.entries.empty()) return {};

  const std::string text = record.encode();
  auto present = detail::readIfPresent(previousPath());
  if (present && *present && **present == text) return {};
  auto earlier = readPrevious(*this);
  if (!earlier) return std::unexpected(earlier.error());
  if (auto w = writeAtomic(previousPath(), text); !w) return w;
  if (!*earlier) return {};
  for (const auto& entry : (*earlier)->entries) {
    if (!validRetained(entry.change)) continue;
    if (auto r = detail::removeTree(entry.change.temp); !r) {
      detail::warn(fail(1, "previous copy retained at %s: %v", entry.change.temp, r.error()).Msg);
    }
  }
  return {};
}

void Env::cleanupStaged(const std::vector<transaction>& changes) const {
  // An unsettled journal needs every one of its directories.
  if (exists(batchPath())) return;
  auto earlier = readPrevious(*this);
  if (!earlier) return;
  std::set<std::string> retained;
  if (*earlier) {
    for (const auto& entry : (*earlier)->entries) retained.insert(entry.change.temp);
  }
  for (const auto& tx : changes) {
    if (retained.contains(tx.temp) || !validRetained(tx)) continue;
    if (auto r = detail::removeTree(tx.temp); !r) {
      detail::warn(fail(1, "staging retained at %s: %v", tx.temp, r.error()).Msg);
    }
  }
}

}  // namespace nexil::hub
