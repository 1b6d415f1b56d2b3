/*
 * Turns a planned set of items and the installed records into a token, checks fetched packages in
 * a scratch directory, and builds the item that keeps an installed component at its version. For
 * the token, each item is reduced to an identity, written with the records as one JSON text in a
 * fixed member order, and hashed. A retained item carries a digest of its installed tree, and that
 * digest is part of its identity, so a changed copy gives another token.
 */
#include "nexil/hub/prepared.h"

#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/digest.h"
#include "nexil/hub/packages.h"
#include "nexil/hub/tables.h"
#include "nexil/hub/unpack.h"
#include "nexil/hub/version.h"
#include "nexil/hub/internal/files.h"

namespace nexil::hub {
namespace {

using ojson = nlohmann::ordered_json;

// The codes retainHeldComponent refuses with; callers and tests see the plain numbers.
constexpr int kInTheWay = 3;
constexpr int kNeedsNewer = 4;
constexpr int kDamaged = 6;
constexpr int kPulled = 8;
constexpr int kReview = 9;

// A missing member, one of another type and a parent that is no object all read as empty, so
// callers can take any JSON without checking it first.
std::string text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The text entries of a list member, in their order.
std::vector<std::string> texts(const nlohmann::json& object, std::string_view key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    // Other entries are dropped silently: [1, "b", "a", "b"] gives b, a, b.
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

// Removes the scratch tree on every way out; what cannot be removed stays
// unreported, as the check's answer does not depend on it.
class ScratchGuard {
 public:
  explicit ScratchGuard(std::string path) : path_(std::move(path)) {}
  ~ScratchGuard() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;

 private:
  std::string path_;
};

// The installed manifest as a JSON object; nothing when it is missing or
// no object. Ill-formed UTF-8 in its texts reads as U+FFFD.
std::optional<nlohmann::json> readManifest(const std::string& path) {
  base::ReadOptions opts;
  opts.follow_link = true;
  opts.regular_only = true;
  opts.max_bytes = detail::kManifestCap;
  auto bytes = base::read_file(path, opts);
  if (!bytes) return std::nullopt;
  auto doc = gofmt::Decode<nlohmann::json>(base::utf8::lossy(*bytes, base::utf8::Replace::PerByte));
  // A manifest such as [1] is valid JSON but has no members to compare.
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace

// ordered_json writes members in the order they are assigned. Since the token hashes that text,
// moving, renaming or adding a line here changes every token.
ojson identity::toJSON() const {
  ojson out;
  out["ID"] = ID;
  out["Kind"] = Kind;
  out["Version"] = Version;
  out["Hash"] = Hash;
  out["Source"] = Source;
  out["Provides"] = Provides;
  out["Minimum"] = Minimum;
  out["Retained"] = Retained;
  out["VersionEpoch"] = VersionEpoch;
  if (Requires.empty()) {
    // An empty list would be written as []; the Go encoding this has to match writes null.
    out["Requires"] = nullptr;
  } else {
    out["Requires"] = Requires;
  }
  out["Reach"] = Reach ? Reach->toJSON() : ojson(nullptr);
  return out;
}

identity identityOf(const Item& item) {
  identity out;
  out.ID = text(item, "id");
  out.Kind = text(item, "kind");
  out.Version = text(item, "version");
  out.Hash = text(item, "sha256");
  out.Source = text(item, "source");
  out.Provides = text(item, "provides");
  out.Minimum = text(item, "minNexil");
  out.Retained = text(item, "retainedDigest");
  out.VersionEpoch = itemEpoch(item);
  out.Requires = texts(item, "requires");
  // The order in a listing carries no meaning, so it must not alter the token. Duplicates stay and
  // do alter it.
  std::sort(out.Requires.begin(), out.Requires.end());
  out.Reach = declaredReach(item);
  return out;
}

std::string preparedDocument(std::string_view version, const std::vector<Item>& items,
                             const std::map<std::string, Record>& records) {
  ojson doc;
  doc["Version"] = std::string(version);
  // Set explicitly so that an empty plan writes [] and not null.
  doc["Entries"] = ojson::array();
  for (const auto& item : items) doc["Entries"].push_back(identityOf(item).toJSON());
  // std::map keeps the ids in byte order already.
  doc["Records"] = ojson::object();
  for (const auto& [id, record] : records) doc["Records"][id] = recordJSON(record);
  return gofmt::Marshal(doc, gofmt::HTML::Escape);
}

std::string preparedToken(std::string_view version, const std::vector<Item>& items,
                          const std::map<std::string, Record>& records) {
  const auto digest = base::sha256(preparedDocument(version, items, records));
  return base::hex(digest.data(), digest.size());
}

// Unpacks into a fresh directory and checks the result there, so a refused package leaves nothing
// behind. A failure of any step is returned as it stands.
Result<> Env::verifyFetched(const Item& item, std::string_view bytes, const Kind& kind) const {
  const std::string packages = base::join_path(Cache, "packages");
  if (auto r = detail::makeDirs(packages); !r) return r;
  std::string scratch = base::join_path(packages, ".verify-XXXXXX");
  // mkdtemp replaces the six X in place, so scratch holds the real name from here on. The guard
  // follows it, as there is nothing to remove before, and precedes unpack, which may fail halfway.
  if (::mkdtemp(scratch.data()) == nullptr) return std::unexpected(detail::osError("mkdir", scratch, errno));
  ScratchGuard guard(scratch);
  if (auto r = unpack(bytes, scratch, kind); !r) return r;
  return verifyNative(scratch, item, kind);
}

// Builds the item from the record and the installed manifest; the offered item supplies just its
// id and source. The checks run from the cheapest to the tree digest, and the first that fails
// decides the code.
Result<Item> Env::retainHeldComponent(const Item& item, const Record& record) const {
  const std::string id = text(item, "id");
  const std::string modulePath = "modules/" + id;
  const std::string itemSource = text(item, "source");

  // Moving between two built-in sources still counts as the same source; a built-in one against
  // any other does not.
  const bool sameSource = record.Source.empty() || record.Source == itemSource ||
                          (builtInSource(record.Source) && builtInSource(itemSource));
  if (record.Kind != "component" || !sameSource || !RE2::FullMatch(id, tables().pluginID) ||
      (!record.Provides.empty() && record.Provides != modulePath)) {
    return std::unexpected(fail(kReview, "%s cannot be retained safely during base update", id));
  }

  // Looks under the record's source and version, since the installed copy is what would be kept,
  // not the offer.
  if (auto list = pulled.find(record.Source); list != pulled.end()) {
    for (const auto& entry : list->second) {
      if (entry.id == id && entry.covers(record.Version)) {
        return std::unexpected(fail(kPulled, "%s installed version was withdrawn: %s", id, entry.reason));
      }
    }
  }

  if (linkTaken(id, modulePath)) return std::unexpected(fail(kInTheWay, "%s has a local override", id));

  const std::string dir = target(record.Kind, id);
  auto manifest = readManifest(base::join_path(dir, "plugin.json"));
  if (!manifest || text(*manifest, "id") != id || text(*manifest, "kind") != record.Kind ||
      text(*manifest, "version") != record.Version) {
    return std::unexpected(fail(kDamaged, "%s installed manifest does not match its record", id));
  }
  if (std::string provides = text(*manifest, "provides"); !provides.empty() && provides != modulePath) {
    return std::unexpected(fail(kDamaged, "%s has invalid installed module path", id));
  }

  const std::string minimum = text(*manifest, "minNexil");
  if (!minimum.empty()) {
    static const RE2 release(R"re(^(\d+)\.(\d+)\.(\d+)$)re");
    // The pattern is tested first, so a minimum like 3.x is refused without reaching the version
    // comparison.
    if (!RE2::FullMatch(minimum, release) || buildinfo::Newer(minimum, Version)) {
      return std::unexpected(fail(kNeedsNewer, "%s retained version needs nexil %s", id, minimum));
    }
  }

  auto digest = treeDigest(dir);
  // The digest's own code stays: a link inside the copy is damage (6).
  if (!digest) return std::unexpected(fail(digest.error().Code, "retain %s: %w", id, digest.error()));

  std::vector<std::string> requires_ = record.Requires;
  for (auto& entry : texts(*manifest, "requires")) requires_.push_back(std::move(entry));
  std::sort(requires_.begin(), requires_.end());
  // unique drops neighbours only, hence the sort. A record with beta, alpha and a manifest with
  // zeta, alpha, alpha give alpha, beta, zeta.
  requires_.erase(std::unique(requires_.begin(), requires_.end()), requires_.end());

  // Starts from an empty object, so members of the offer such as reachReview do not carry over.
  Item out = Item::object();
  out["id"] = id;
  out["kind"] = record.Kind;
  out["version"] = record.Version;
  out["installed"] = record.Version;
  out["source"] = record.Source;
  out["sha256"] = record.SHA256;
  out["provides"] = modulePath;
  out["requires"] = requires_;
  out["minNexil"] = minimum;
  out["retainedDigest"] = *digest;
  out["compatible"] = true;
  out["update"] = false;
  return out;
}

}  // namespace nexil::hub
