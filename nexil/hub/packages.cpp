/*
 * Obtains a package's bytes, proves them against the item's sha256 and unpacks them into a staging
 * directory beside the install target. download tries cachedPackage first, then the item's
 * addresses, and writes the cache only after the digest matches. stage takes such bytes, unpacks
 * them, has verifyNative compare the manifest with the catalogue entry, and returns a transaction
 * naming the staging directory. The methods share no state but the files under Cache and the
 * target's parent. Failures come back as a Result error with a numeric code.
 */
#include "nexil/hub/packages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/journal.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/journal_ops.h"

namespace nexil::hub {
namespace {

constexpr int kDamaged = 6;
constexpr int kInTheWay = 3;

// A text member; empty when it is missing or holds anything else.
std::string text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// 0 without the key, 1 for the number 1, -1 for anything else.
int epochOf(const nlohmann::json& object) {
  // A manifest that spells out 0 gives -1 and so differs from a catalogue entry without the key,
  // which gives 0. The number may be 1 or 1.0, since it is compared as a double.
  auto it = object.find("versionEpoch");
  if (it == object.end()) return 0;
  if (it->is_number() && it->get<double>() == 1.0) return 1;
  return -1;
}

// Removes a staging directory with everything in it unless released.
class StagingGuard {
 public:
  explicit StagingGuard(std::string path) : path_(std::move(path)) {}
  ~StagingGuard() {
    if (path_.empty()) return;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::string Env::packageCache(const Item& item) const {
  return base::join_path(base::join_path(Cache, "packages"), text(item, "id") + "-" + text(item, "version") + ".tar.gz");
}

// A symbolic link is followed, as long as it ends at a regular file within the kind's limit.
Result<std::string> Env::cachedPackage(const Item& item, const Kind& kind) const {
  std::string id = text(item, "id");
  std::string path = packageCache(item);
  auto limit = packageLimits(kind).packageBytes;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    return std::unexpected(fail(kDamaged, "%s: prepared package is missing or invalid", id));
  }
  // The limit applies again on reading, because the file can change after the stat.
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.regular_only = true;
  opts.max_bytes = static_cast<std::size_t>(limit);
  auto bytes = base::read_file(path, opts);
  // An item without sha256 gives an empty text, which equals no digest, so it is refused here.
  if (!bytes || packageDigest(*bytes) != text(item, "sha256")) {
    return std::unexpected(fail(kDamaged, "%s: prepared package checksum changed", id));
  }
  return std::move(*bytes);
}

Result<std::string> Env::download(const Item& item, const Kind& kind) const {
  // Whatever is wrong with the cached copy, its error is dropped and the package is fetched again.
  if (auto cached = cachedPackage(item, kind)) return cached;
  std::string id = text(item, "id");
  std::string want = text(item, "sha256");
  auto limit = packageLimits(kind).packageBytes;
  std::optional<std::string> bytes;
  if (std::string url = text(item, "downloadUrl"); !url.empty()) {
    // Neither a failed fetch nor wrong bytes end the download here; both leave bytes unset, so
    // packageUrl gets its turn.
    if (auto got = fetch(url, limit); got && packageDigest(*got) == want) bytes = std::move(*got);
  }
  if (!bytes) {
    auto got = fetch(text(item, "packageUrl"), limit);
    if (!got) return std::unexpected(got.error());
    bytes = std::move(*got);
  }
  // The comparison is exact text, so a listed digest in upper case does not match.
  if (packageDigest(*bytes) != want) {
    return std::unexpected(
        fail(kDamaged, "%s: package does not match the checksum the hub lists; nothing was installed", id));
  }
  if (auto w = writeAtomic(packageCache(item), *bytes); !w) return std::unexpected(w.error());
  return std::move(*bytes);
}

// The order of the checks decides which message a manifest with several differences gets: version,
// id, epoch, then plugin identity.
Result<> verifyNative(const std::string& dir, const Item& item, const Kind& kind) {
  std::string id = text(item, "id");
  std::string file(kind.Native);
  auto bytes = base::read_file(base::join_path(dir, file), {.regular_only = true, .max_bytes = detail::kManifestCap});
  nlohmann::json manifest;
  if (bytes) manifest = gofmt::Decode<nlohmann::json>(*bytes);
  if (!bytes || !manifest.is_object()) return std::unexpected(fail(kDamaged, "%s: package has no readable %s", id, file));
  if (kind.Name != "theme" && kind.Name != "nexil-theme" && text(manifest, "version") != text(item, "version")) {
    return std::unexpected(fail(kDamaged, "%s: package version differs from the catalogue", id));
  }
  if ((kind.Plugin || kind.Name == "webapp" || kind.Name == "nexil-theme") && text(manifest, "id") != id) {
    return std::unexpected(fail(kDamaged, "%s: package id differs from the catalogue", id));
  }
  if (epochOf(manifest) != epochOf(item)) {
    return std::unexpected(fail(kDamaged, "%s: package version epoch differs from the catalogue", id));
  }
  if (kind.Plugin) {
    std::string provides = text(manifest, "provides");
    // A manifest may leave out provides, but when present it must be modules/ and the id, such as
    // modules/dock for dock.
    if (text(manifest, "kind") != kind.Name || (!provides.empty() && provides != "modules/" + id)) {
      return std::unexpected(fail(kDamaged, "%s: package plugin identity differs from the catalogue", id));
    }
  }
  return {};
}

// Does not compare the digest itself; download and cachedPackage do that.
Result<transaction> Env::stage(const Item& item, std::string_view bytes, const std::map<std::string, Record>& records,
                               const Kind& kind, Record& record) const {
  std::string id = text(item, "id");
  std::string dest = target(kind.Name, id);
  std::string parent = base::dir_name(dest);
  if (auto r = detail::makeDirs(parent); !r) return std::unexpected(r.error());
  std::string pattern = base::join_path(parent, ".hub-" + id + "-XXXXXX");
  // mkdtemp replaces the X's in place, so afterwards pattern holds the real directory name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(detail::osError("mkdir", pattern, errno));
  const std::string& staging = pattern;
  StagingGuard guard(staging);
  std::string item_dir = base::join_path(staging, "item");
  if (::mkdir(item_dir.c_str(), 0755) != 0) return std::unexpected(detail::osError("mkdir", item_dir, errno));
  if (auto r = unpack(bytes, item_dir, kind); !r) return std::unexpected(r.error());
  if (auto r = verifyNative(item_dir, item, kind); !r) return std::unexpected(r.error());
  detail::crashPoint("hub_staged");
  if (kind.Plugin) {
    std::string provides = text(item, "provides");
    if (linkTaken(id, provides)) {
      return std::unexpected(fail(kInTheWay, "%s has a local link or directory; nexil leaves it alone", id));
    }
    if (auto r = canLink(id, provides); !r) return std::unexpected(r.error());
  }
  // Set before the transaction is described, so that the description carries the final path.
  record.Path = dest;
  auto tx = describeTransaction(id, staging, records, record, kind);
  if (!tx) return std::unexpected(tx.error());
  // From here the staging directory belongs to the returned transaction; each earlier return lets
  // the guard remove it.
  guard.release();
  return std::move(*tx);
}

}  // namespace nexil::hub
