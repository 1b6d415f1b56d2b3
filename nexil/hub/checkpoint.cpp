#include "nexil/hub/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/file_writer.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/json_names.h"
#include "nexil/shell/dirs.h"

namespace nexil::hub {

namespace {

constexpr std::string_view kRegistryFile = "installed.json";
constexpr std::string_view kRecordFile = "checkpoint.json";
constexpr std::string_view kAbsent = "absent";
// What a checkpoint of a hub without a registry holds, compact and without
// a line feed, as the hub writes it.
constexpr std::string_view kEmptyRecord = R"({"schema":1,"registry":false,"items":{}})";

constexpr int kPreserved = 3;
constexpr int kCorrupt = 6;

std::string unsupported(std::string_view what) {
  return std::string(what) + ": hub items are not supported by this nexil yet";
}

// The live registry's token. A hub that has a registry has installed items,
// which this build cannot copy into a checkpoint or put back.
std::expected<std::string, Error> liveToken(const Env& env) {
  const std::string registry = env.State + "/" + std::string(kRegistryFile);
  struct stat st {};
  if (::lstat(registry.c_str(), &st) == 0) return std::unexpected(Error{unsupported("Hub registry " + registry), 1});
  if (errno != ENOENT) return std::unexpected(detail::osError("lstat", registry, errno));
  return std::string(kAbsent);
}

Result<> expectedRegistry(const Env& env) {
  auto token = liveToken(env);
  if (!token) return std::unexpected(token.error());
  if (!env.ExpectedRegistry.empty() && env.ExpectedRegistry != *token) {
    return std::unexpected(
        Error{"Hub installed registry changed since the checkpoint; preserved without changes", kPreserved});
  }
  return {};
}

struct record {
  bool registry = false;
  std::size_t items = 0;
};

// checkpoint.json decoded as the hub's record: schema 1 and an items
// object of digests, the keys matched without regard to case.
std::optional<record> decodeRecord(std::string_view bytes) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  record out;
  std::int64_t schema = 0;
  const nlohmann::ordered_json* items = nullptr;
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    if (detail::foldName(key) == "schema") {
      if (!value.is_number_integer()) return std::nullopt;
      schema = value.get<std::int64_t>();
    } else if (detail::foldName(key) == "registry") {
      if (!value.is_boolean()) return std::nullopt;
      out.registry = value.get<bool>();
    } else if (detail::foldName(key) == "registrydigest") {
      if (!value.is_string()) return std::nullopt;
    } else if (detail::foldName(key) == "items") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [id, digest] : value.items()) {
        if (!digest.is_string() && !digest.is_null()) return std::nullopt;
      }
      items = &value;
    }
  }
  if (schema != 1 || items == nullptr) return std::nullopt;
  out.items = items->size();
  return out;
}

Result<> readEmptyCheckpoint(const std::string& path) {
  const std::string file = path + "/" + std::string(kRecordFile);
  auto bytes = base::read_file(file, {.follow_link = true});
  if (!bytes) {
    const auto& e = bytes.error();
    return std::unexpected(detail::osError(e.step == base::ReadError::Step::Open ? "open" : "read", file, e.code));
  }
  auto rec = decodeRecord(*bytes);
  if (!rec) return std::unexpected(Error{"unreadable Hub checkpoint", kCorrupt});
  if (rec->registry) return std::unexpected(Error{unsupported("Hub checkpoint " + path + " holds a registry"), 1});
  const std::string stored = path + "/" + std::string(kRegistryFile);
  struct stat st {};
  if (::lstat(stored.c_str(), &st) == 0) return std::unexpected(Error{"unexpected checkpoint registry", kCorrupt});
  // Without a stored registry there are no ids, so any item disagrees.
  if (rec->items != 0) return std::unexpected(Error{"checkpoint package list disagrees with registry", kCorrupt});
  return {};
}

Result<> syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(detail::osError("open", dir, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(detail::osError("sync", dir, e));
  return {};
}

void removeTree(const std::string& dir) {
  // The private directory holds at most the record.
  ::unlink((dir + "/" + std::string(kRecordFile)).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace

Result<> Env::Checkpoint(const std::string& path) {
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = expectedRegistry(*this); !r) return r;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(Error{"Hub checkpoint already exists: " + path, kPreserved});
  if (errno != ENOENT) return std::unexpected(detail::osError("lstat", path, errno));

  const std::string parent = base::dir_name(path);
  std::string temp = parent + "/.hub-checkpoint-XXXXXX";
  if (::mkdtemp(temp.data()) == nullptr) return std::unexpected(detail::osError("mkdtemp", temp, errno));
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      if (!dir.empty()) removeTree(dir);
    }
  } cleanup{temp};

  const std::string file = temp + "/" + std::string(kRecordFile);
  auto written = base::write_file(file, kEmptyRecord, {.file_mode = 0644});
  if (!written) return std::unexpected(Error{base::describe(written.error()), 1});
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return std::unexpected(Error{"Hub checkpoint already exists: " + path, kPreserved});
    return std::unexpected(detail::osError("rename", temp, errno));
  }
  cleanup.dir.clear();
  if (auto r = syncDir(parent); !r) return r;
  RegistryToken = std::string(kAbsent);
  return {};
}

Result<> Env::ValidateCheckpoint(const std::string& path) const {
  if (auto r = expectedRegistry(*this); !r) return r;
  return readEmptyCheckpoint(path);
}

Result<> Env::RestoreCheckpoint(const std::string& path) {
  auto lock = this->lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto r = expectedRegistry(*this); !r) return r;
  if (auto r = readEmptyCheckpoint(path); !r) return r;
  // The checkpoint holds no registry and no items, and the live hub has no
  // registry (checked above): putting it back changes nothing.
  RegistryToken = std::string(kAbsent);
  return {};
}

}  // namespace nexil::hub
