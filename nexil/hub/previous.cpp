// The copies an update replaced, kept on disk with their digests in
// previous-update.json so that the update can be undone without the
// network; only the last update with such copies stays on record.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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

// A name mkdtemp gave a ".hub-<id>-XXXXXX" pattern.
bool privateName(std::string_view name) {
  constexpr std::string_view prefix = ".hub-";
  constexpr std::size_t random = 6;
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 2 + random) return false;
  const std::string_view tail = name.substr(name.size() - random);
  return name[name.size() - random - 1] == '-' &&
         std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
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
  if (!*record) {
    return std::unexpected(
        fail(1, "nothing to restore: no update has kept previous packages (%s does not exist)", previousPath()));
  }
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
  detail::crashPoint("hub_retained");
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

void Env::sweepPrivate() const {
  // Every maker of these directories holds the hub lock from before it
  // makes one until the journal names it or it is gone again, and the
  // journal has just been settled: under the lock, one that neither the
  // journal nor the retained update names was left by a run that died
  // (before its journal was written, or between settling and cleaning
  // up). What cannot be read is kept: a damaged record may name some.
  if (exists(batchPath())) return;
  auto earlier = readPrevious(*this);
  if (!earlier) return;
  std::set<std::string> retained;
  if (*earlier) {
    for (const auto& entry : (*earlier)->entries) retained.insert(base::clean_path(entry.change.temp));
  }
  std::set<std::string> parents;
  for (const Kind& kind : Kinds()) parents.insert(base::dir_name(target(kind.Name, "x")));
  for (const std::string& parent : parents) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(parent.c_str())) {
      while (struct dirent* ent = ::readdir(dir)) {
        if (privateName(ent->d_name)) names.emplace_back(ent->d_name);
      }
      ::closedir(dir);
    }
    for (const std::string& name : names) {
      const std::string path = base::clean_path(base::join_path(parent, name));
      struct stat st {};
      if (retained.contains(path) || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (auto r = detail::removeTree(path); !r) {
        detail::warn(fail(1, "staging retained at %s: %v", path, r.error()).Msg);
      }
    }
  }
}

}  // namespace nexil::hub
