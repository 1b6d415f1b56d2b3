#include "nexil/hub/checkpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/journal_ops.h"
#include "nexil/hub/internal/json_names.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/sources.h"

namespace nexil::hub {

namespace {

constexpr std::string_view kRegistryFile = "installed.json";
constexpr std::string_view kRecordFile = "checkpoint.json";
constexpr std::string_view kPrivatePrefix = ".hub-checkpoint-";

constexpr int kPreserved = 3;
constexpr int kDamaged = 6;

std::string inside(const std::string& dir, std::string_view name) { return base::join_path(dir, std::string(name)); }

std::string registryPath(const Env& env) { return inside(env.State, kRegistryFile); }

// The record as it is written: compact, in its order, the digest of the
// registry only when there is one.
std::string encodeRecord(const checkpoint& record) {
  nlohmann::ordered_json doc;
  doc["schema"] = record.schema;
  doc["registry"] = record.registry;
  if (!record.registryDigest.empty()) doc["registryDigest"] = record.registryDigest;
  doc["items"] = nlohmann::ordered_json::object();
  for (const auto& [id, digest] : record.items) doc["items"][id] = digest;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// checkpoint.json decoded into the record as the hub's decoder fills it:
// member names matched without regard to case, the last one winning, a
// null leaving a field as it was but emptying the items, items given twice
// merged. Nothing when it does not decode, or has no items.
std::optional<checkpoint> decodeRecord(std::string_view bytes) {
  nlohmann::ordered_json doc;
  try {
    doc = gofmt::Parse<nlohmann::ordered_json>(bytes);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  checkpoint out;
  out.schema = 0;
  bool items = false;
  for (const auto& [key, value] : doc.items()) {
    const std::string name = detail::foldName(key);
    if (name == "items") {
      if (value.is_null()) {
        items = false;
        out.items.clear();
        continue;
      }
      if (!value.is_object()) return std::nullopt;
      for (const auto& [id, digest] : value.items()) {
        if (digest.is_null()) {
          out.items.try_emplace(id);
          continue;
        }
        if (!digest.is_string()) return std::nullopt;
        out.items[id] = digest.get<std::string>();
      }
      items = true;
      continue;
    }
    if (value.is_null()) continue;
    if (name == "schema") {
      if (!value.is_number_integer()) return std::nullopt;
      out.schema = value.get<std::int64_t>();
    } else if (name == "registry") {
      if (!value.is_boolean()) return std::nullopt;
      out.registry = value.get<bool>();
    } else if (name == "registrydigest") {
      if (!value.is_string()) return std::nullopt;
      out.registryDigest = value.get<std::string>();
    }
  }
  if (!items) return std::nullopt;
  return out;
}

// A file of a checkpoint directory, which anyone may hand to a restore:
// nothing when it does not exist; what is no regular file within `cap`
// (a FIFO, a device, a link to /dev/zero) makes the checkpoint unreadable.
Result<std::optional<std::string>> readFile(const std::string& path, std::size_t cap) {
  auto bytes = base::read_file(path, detail::bounded(cap));
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const auto& e = bytes.error();
  if (e.step == base::ReadError::Step::Open && e.code == ENOENT) return std::optional<std::string>();
  if (detail::refused(e)) return std::unexpected(fail(kDamaged, "unreadable Hub checkpoint"));
  return std::unexpected(detail::readFailure(path, e));
}

Result<> syncDir(const std::string& dir) { return detail::flushDirs({dir}); }

// A new private directory beside `path`, named `prefix` and a random
// suffix, mode 0700.
Result<std::string> privateDir(const std::string& parent, const std::string& prefix) {
  std::string pattern = base::join_path(parent, prefix + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(detail::osError("mkdirtemp", base::join_path(parent, prefix + "*"), errno));
  }
  return pattern;
}

// The source's digest and the copy's, each walk on its own thread: they
// read different files and the digests are what a checkpoint waits on.
Result<std::pair<std::string, std::string>> bothDigests(const std::string& source, const std::string& copy) {
  auto ofSource = std::async(std::launch::async, [&source] { return treeDigest(source); });
  auto ofCopy = treeDigest(copy);
  auto first = ofSource.get();
  if (!first) return std::unexpected(first.error());
  if (!ofCopy) return std::unexpected(ofCopy.error());
  return std::pair{std::move(*first), std::move(*ofCopy)};
}

}  // namespace

std::vector<std::string> checkpointIDs(const std::map<std::string, Record>& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& [id, record] : records) ids.push_back(id);
  // A std::map already holds its keys in byte order; sorted all the same
  // so that the order is this function's promise, not the container's.
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<storedCheckpoint> readCheckpoint(const std::string& path) {
  const std::string recordPath = inside(path, kRecordFile);
  auto bytes = readFile(recordPath, detail::kManifestCap);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(detail::osError("open", recordPath, ENOENT));
  auto record = decodeRecord(**bytes);
  if (!record || record->schema != 1) return std::unexpected(fail(kDamaged, "unreadable Hub checkpoint"));

  const std::string registry = inside(path, kRegistryFile);
  auto stored = readFile(registry, detail::kStateCap);
  if (!stored) return std::unexpected(stored.error());
  Result<std::map<std::string, Record>> records = std::map<std::string, Record>{};
  if (*stored) records = decodeRecords(**stored);
  if (!records) return std::unexpected(records.error());

  storedCheckpoint out;
  if (record->registry) {
    if (!*stored || packageDigest(**stored) != record->registryDigest) {
      return std::unexpected(fail(kDamaged, "checkpoint registry checksum mismatch"));
    }
    out.bytes = std::move(**stored);
  } else {
    struct stat st {};
    if (::lstat(registry.c_str(), &st) == 0) return std::unexpected(fail(kDamaged, "unexpected checkpoint registry"));
  }
  if (records->size() != record->items.size()) {
    return std::unexpected(fail(kDamaged, "checkpoint package list disagrees with registry"));
  }
  for (const auto& id : checkpointIDs(*records)) {
    auto listed = record->items.find(id);
    auto digest = treeDigest(inside(path, id));
    if (!digest || listed == record->items.end() || *digest != listed->second) {
      return std::unexpected(fail(kDamaged, "checkpoint package %s is missing or corrupt", id));
    }
  }
  out.record = std::move(*record);
  out.records = std::move(*records);
  return out;
}

Result<> Env::Checkpoint(const std::string& path) {
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = checkExpectedRegistry(); !r) return r;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(fail(kPreserved, "Hub checkpoint already exists: %s", path));
  auto records = loadRecords();
  if (!records) return std::unexpected(records.error());

  const std::string parent = base::dir_name(path);
  auto made = privateDir(parent, std::string(kPrivatePrefix));
  if (!made) return std::unexpected(made.error());
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (!dir.empty()) (void)detail::removeTree(dir);
    }
  } cleanup{*made};
  const std::string& temp = cleanup.dir;
  detail::crashPoint("hub_checkpoint");

  checkpoint record;
  auto registry = detail::readIfPresent(registryPath(*this));
  if (!registry) return std::unexpected(registry.error());
  if (*registry) {
    record.registry = true;
    record.registryDigest = packageDigest(**registry);
    if (auto w = writeAtomic(inside(temp, kRegistryFile), **registry); !w) return w;
  }

  // Each item is copied, then proved while the next one is copied: the
  // proof still reads the source after its copy is complete, and the
  // first failure in id order is the one returned.
  std::optional<std::future<Result<>>> proving;
  auto proved = [&]() -> Result<> {
    if (!proving) return {};
    auto r = proving->get();
    proving.reset();
    if (r) detail::crashPoint("hub_checkpoint");
    return r;
  };
  for (const auto& id : checkpointIDs(*records)) {
    const std::string source = target(records->at(id).Kind, id);
    const std::string copy = inside(temp, id);
    auto copied = copyPackage(source, copy, {.writeback = true});
    if (auto r = proved(); !r) return r;
    if (!copied) return std::unexpected(fail(copied.error().Code, "checkpoint %s: %w", id, copied.error()));
    proving = std::async(std::launch::async, [&record, id, source, copy]() -> Result<> {
      auto digests = bothDigests(source, copy);
      if (!digests) return std::unexpected(digests.error());
      if (digests->first != digests->second) return std::unexpected(fail(kDamaged, "%s changed during checkpoint", id));
      // Written by one proof at a time, each waited for before the next.
      record.items[id] = digests->second;
      return {};
    });
  }
  if (auto r = proved(); !r) return r;

  if (auto w = writeAtomic(inside(temp, kRecordFile), encodeRecord(record)); !w) return w;
  // Complete from the moment it has its name, a power loss included: all
  // of it reaches the disk before it moves.
  if (auto r = flushTree(temp); !r) return r;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return std::unexpected(fail(kPreserved, "Hub checkpoint already exists: %s", path));
    return std::unexpected(detail::osError("rename", temp + " " + path, errno));
  }
  cleanup.dir.clear();
  if (auto r = syncDir(parent); !r) return r;

  auto token = registryToken();
  if (!token) return std::unexpected(token.error());
  RegistryToken = std::move(*token);
  return {};
}

Result<> Env::ValidateCheckpoint(const std::string& path) const {
  if (auto r = checkExpectedRegistry(); !r) return r;
  auto stored = readCheckpoint(path);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

Result<> Env::RestoreCheckpoint(const std::string& path) {
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = checkExpectedRegistry(); !r) return r;
  auto stored = readCheckpoint(path);
  if (!stored) return std::unexpected(stored.error());

  auto current = loadRecords();
  if (!current) return std::unexpected(current.error());
  std::map<std::string, Record> merged = *current;
  for (const auto& id : checkpointIDs(stored->records)) {
    const Record& was = stored->records.at(id);
    if (auto it = current->find(id); it != current->end() && it->second.Kind != was.Kind) {
      return std::unexpected(fail(kDamaged, "%s changed kind since checkpoint", id));
    }
    merged[id] = was;
  }

  std::vector<transaction> batch;
  StagedCleanup cleanup{*this, batch};

  for (const auto& id : checkpointIDs(merged)) {
    std::optional<Record> cur, was;
    if (auto it = current->find(id); it != current->end()) cur = it->second;
    if (auto it = stored->records.find(id); it != stored->records.end()) was = it->second;
    const Kind& kind = findKind(merged.at(id).Kind);
    const std::string dest = target(kind.Name, id);
    auto found = stored->record.items.find(id);
    const std::string listed = found == stored->record.items.end() ? "" : found->second;

    if (sameRecord(cur, was)) {
      auto digest = treeDigest(dest);
      if (!digest || *digest != listed) {
        return std::unexpected(fail(kPreserved, "%s changed outside the checkpointed update; preserved", id));
      }
      continue;
    }

    const std::string parent = base::dir_name(dest);
    if (auto r = detail::makeDirs(parent); !r) return r;
    auto temp = privateDir(parent, ".hub-" + id + "-");
    if (!temp) return std::unexpected(temp.error());
    auto tx = describeTransaction(id, *temp, *current, was, kind);
    if (!tx) {
      (void)detail::removeTree(*temp);
      return std::unexpected(tx.error());
    }
    batch.push_back(std::move(*tx));
    if (was) {
      const std::string item = inside(*temp, "item");
      if (::mkdir(item.c_str(), 0755) != 0) return std::unexpected(detail::osError("mkdir", item, errno));
      const std::string staged = batch.back().staging();
      // The copy makes its own root.
      if (staged == item && ::rmdir(item.c_str()) != 0) {
        return std::unexpected(detail::osError("remove", item, errno));
      }
      if (auto c = copyPackage(inside(path, id), staged); !c) return c;
      if (auto digest = treeDigest(staged); !digest || *digest != listed) {
        return std::unexpected(fail(kDamaged, "checkpoint copy failed validation: %s", id));
      }
    }
    detail::crashPoint("hub_staged");
  }

  // The commit puts back the checkpoint's own registry file, not one
  // encoded again from the map.
  const std::optional<std::string>& bytes = stored->bytes;
  const std::string registry = registryPath(*this);
  SaveRecords writeStored = [&](const std::map<std::string, Record>&) -> Result<> {
    if (bytes) return writeAtomic(registry, *bytes);
    if (::unlink(registry.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(detail::osError("remove", registry, errno));
    }
    return {};
  };
  if (!batch.empty()) {
    std::map<std::string, Record> records = *current;
    if (auto r = applyBatch(batch, records, writeStored); !r) return r;
    refreshShellFiles();
  } else if (auto r = writeStored(*current); !r) {
    return r;
  }

  auto token = registryToken();
  if (!token) return std::unexpected(token.error());
  RegistryToken = std::move(*token);
  return {};
}

}  // namespace nexil::hub
