/*
 * Installs the mascot pack in stages, so that the target is touched only after the download has
 * been proved. The metadata, or failing that the checksum file, gives the digest the archive must
 * have. The archive is unpacked into a private temporary directory, where names, counts and the
 * tree digest are checked. Then rsync carries the assets over, the target is hashed again, and the
 * record is written last. A later refresh trusts that record only after hashing the target afresh
 * with the same mascotTree that produced its digest.
 */
#include "nexil/prebuilt/mascot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/hex.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/root.h"
#include "nexil/prebuilt/archive.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/internal/stream.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/state.h"

namespace nexil::prebuilt {

namespace {

using json = nlohmann::ordered_json;
using detail::sameKey;

// In bytes: 1 MiB for one fetched document, and below it 1 GiB for the sizes of the archive's
// entries added together.
constexpr std::size_t kDocumentLimit = 1 << 20;
constexpr std::int64_t kEntriesLimit = std::int64_t{1} << 30;
// No pack comes near this many pictures; an archive of countless empty
// entries would otherwise fill the target with files.
constexpr std::int64_t kMaxEntries = 10000;
// A pack needs more pictures than this: fewer means a cut-down or broken
// archive, whatever its digest says.
constexpr std::int64_t kMinAssets = 10;

// Compiled at first use, not at every start of nexil.
const RE2& assetPattern() {
  // Each dash must be followed by at least one letter or digit, so "a--b" and "a-" fail. No slash
  // or further dot can match, which means an accepted name cannot lead out of the directory it is
  // opened in.
  static const RE2 re("^nexil-mascot-[a-z0-9]+(-[a-z0-9]+)*\\.(png|gif)$");
  return re;
}

Error badMember(std::string_view name) { return Error("json: cannot decode mascot record member " + std::string(name)); }

using Member = std::function<std::expected<void, Error>(const json&)>;

// The decoder keeps a view of `name` and a reference to `out`, so both must outlive it.
// decodeMascotRecord passes string literals and fields of its own local record.
Member integer(std::string_view name, std::int64_t& out) {
  return [name, &out](const json& v) -> std::expected<void, Error> {
    if (v.is_null()) return {};
    // The parser holds large positive numbers as unsigned. 9223372036854775808 is one more than
    // INT64_MAX and would turn negative in the conversion below, so it is refused, as is a
    // fraction such as 1.5.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) {
      out = v.get<std::int64_t>();
      return {};
    }
    return std::unexpected(badMember(name));
  };
}

Member text(std::string_view name, std::string& out) {
  return [name, &out](const json& v) -> std::expected<void, Error> {
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(badMember(name));
    out = v.get<std::string>();
    return {};
  };
}

// Null empties the list here, where integer() and text() leave their value alone. Inside an array,
// a null item becomes an empty string.
Member texts(std::string_view name, std::vector<std::string>& out) {
  return [name, &out](const json& v) -> std::expected<void, Error> {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return std::unexpected(badMember(name));
    // Collected aside first, so that an item of the wrong kind leaves `out` unchanged.
    std::vector<std::string> got;
    for (const auto& item : v) {
      if (item.is_null()) {
        got.emplace_back();
      } else if (item.is_string()) {
        got.push_back(item.get<std::string>());
      } else {
        return std::unexpected(badMember(name));
      }
    }
    out = std::move(got);
    return {};
  };
}

// Up to `limit` bytes of the document at `url`, in one attempt; a longer
// one fails with "oversized mascot metadata".
std::expected<std::string, Error> fetchDocument(const Context& ctx, const std::string& url) {
  Opened o = openURL(ctx, url);
  if (!o.body) return std::unexpected(o.body.error());
  contextReader r(ctx, **o.body);
  std::string doc;
  char buf[64 * 1024];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    doc.append(buf, *n);
    // Checked after each append, so the text may pass the limit by at most one 64 KiB buffer
    // before the read stops. A document of exactly 1048576 bytes is accepted.
    if (doc.size() > kDocumentLimit) return std::unexpected(Error("oversized mascot metadata"));
  }
  return doc;
}

// Now in UTC as RFC 3339 with the nanoseconds that are not zero.
std::string nowRFC3339() {
  auto since = base::clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates towards zero, so times before 1970 need a borrow. For -0.25 s, secs is 0
  // and frac is -250000000; this makes them -1 and 750000000, the same instant with a fraction in
  // range.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return gofmt::RFC3339Nano(secs, frac, gofmt::Zone::UTC);
}

// Creates each missing parent in turn. For "/a//b" it tries "/a", skips "/a/" because it ends in a
// slash, then tries "/a//b". An empty path creates nothing and succeeds.
std::expected<void, Error> mkdirAll(const std::string& path) {
  std::string cur;
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    cur = path.substr(0, end);
    if (cur.empty() || cur.back() == '/') continue;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st {};
    // An existing directory, or a link to one, is fine, and so is one that another process made a
    // moment earlier. Other things in the way are reported as ENOTDIR, since "file exists" would
    // hide the real trouble.
    if (e == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(systemError("mkdir", cur, e == EEXIST ? ENOTDIR : e));
  }
  return {};
}

// The system's temporary directory, as the TMPDIR convention has it.
std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// A fresh private directory that goes, with all it holds, when this does.
class TempDir {
 public:
  // path_ is set only once mkdtemp has succeeded, so after a failure the destructor has nothing to
  // remove.
  std::expected<void, Error> make() {
    std::string pattern = tempRoot() + "/nexil-mascot-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::unexpected(systemError("mkdtemp", pattern, errno));
    path_ = pattern;
    return {};
  }
  ~TempDir() {
    if (path_.empty()) return;
    // The error_code form keeps a failed removal from throwing out of a destructor; the failure is
    // dropped.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The archive's assets, written into `stage`, each exactly once.
std::expected<void, Error> unpackAssets(const Context& ctx, const std::string& archive, const payload::Root& stage) {
  int raw = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(systemError("open", archive, errno));
  payload::File file(raw);
  detail::FdReader src(ctx, file.fd(), archive, false);
  detail::GzipReader gz(src);
  std::int64_t total = 0;
  std::int64_t entries = 0;
  return readTar(ctx, gz, [&](const TarEntry& e, Reader& content) -> std::expected<void, Error> {
    if (++entries > kMaxEntries) {
      return std::unexpected(Error("too many mascot archive entries: " + std::to_string(entries) + ", more than " +
                                   std::to_string(kMaxEntries)));
    }
    // The declared size is added before any content is written, so an archive past the limit is
    // stopped at the entry that crosses it. A negative size counts as zero and cannot lower the
    // total.
    total += std::max<std::int64_t>(e.size, 0);
    if (!e.regular || !mascotAsset(e.name) || total > kEntriesLimit) {
      return std::unexpected(Error("invalid mascot archive entry " + gofmt::Quote(e.name)));
    }
    // O_EXCL makes a repeated name fail with "file exists" instead of replacing the earlier
    // picture.
    auto out = stage.open(e.name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!out) return std::unexpected(Error(out.error()));
    contextReader in(ctx, content);
    char buf[64 * 1024];
    for (;;) {
      auto n = in.read(buf, sizeof buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      // write may take fewer bytes than offered, so the loop goes on from `off` until the whole
      // buffer is out.
      for (std::size_t off = 0; off < *n;) {
        ssize_t w = ::write(out->fd(), buf + off, *n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(systemError("write", e.name, errno));
        off += static_cast<std::size_t>(w);
      }
    }
    // Closed explicitly because a write error may surface only at close, where a destructor could
    // not report it.
    if (auto c = out->close(e.name); !c) return std::unexpected(Error(c.error()));
    return {};
  });
}

// rsync touches only the pack's own files there: new and changed assets
// (by content) are written, assets the pack no longer has are deleted
// once the transfer is done, and everything else stays.
std::expected<void, Error> rsyncAssets(const Context& ctx, const std::string& stage, const std::string& target) {
  if (auto c = ctx.err(); !c) return std::unexpected(c.error());
  auto path = base::proc::LookPath("rsync", base::proc::PathVar());
  if (!path) return std::unexpected(Error("exec: \"rsync\": executable file not found in $PATH"));
  base::proc::Spec spec;
  spec.path = *path;
  // rsync uses the first filter that matches, so the includes must precede "*". Without
  // --delete-excluded, excluded files in the target are protected from deletion. The slash after
  // `stage` copies its contents, not the directory itself, and "--" keeps a path that begins with
  // a dash from being read as an option.
  spec.argv = {"rsync",
               "-r",
               "--checksum",
               "--delay-updates",
               "--delete-delay",
               "--include=nexil-mascot-*.png",
               "--include=nexil-mascot-*.gif",
               "--exclude=*",
               "--",
               stage + "/",
               target + "/"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  if (auto deadline = ctx.deadline()) {
    // Rounded up so that the limit does not fall before the deadline: 0.4 ms left becomes 1 ms. A
    // deadline already past also gives 1 ms, never zero or a negative limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - base::clock::monotonic());
    spec.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started) return std::unexpected(Error("fork/exec " + spec.path + ": " + base::proc::ErrnoText(r.error_code)));
  if (r.timed_out) {
    // Prefers the context's own error, so callers see the deadline and not a killed rsync. If the
    // context has not ended yet, the exit status below is reported instead.
    if (auto late = ctx.err(); !late) return std::unexpected(late.error());
  }
  if (!r.exited || r.code != 0) return std::unexpected(Error(base::proc::ExitText(r)));
  return {};
}

// The directory part as a path that can be opened: "state/x.json" gives "state", "/x.json" gives
// "/", and a bare "x.json" gives ".".
std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The record at `recordFile` still describes the assets in `targetDir`
// for the release `tag`.
bool upToDate(const std::string& targetDir, const std::string& recordFile, const std::string& tag) {
  // Every failure in here means "not up to date" and not an error: a missing, damaged or foreign
  // record simply leads to a new installation.
  auto dir = payload::Root::Open(parentOf(recordFile));
  if (!dir) return false;
  auto bytes = readRecord(*dir, base::base_name(recordFile), kRecordLimit);
  (void)dir->Close();
  if (!bytes) return false;
  auto rec = decodeMascotRecord(*bytes);
  if (!rec || rec->Schema != 1 || rec->Tag != tag || rec->ArchiveSHA256.empty()) return false;
  // Hashed last because it reads every asset, which the cheap checks above often make needless. It
  // catches pictures edited, added or removed since the record was written.
  auto tree = mascotTree(targetDir);
  return tree && tree->count == rec->AssetCount && tree->digest == rec->AssetTreeSHA256;
}

}  // namespace

bool mascotAsset(std::string_view name) { return RE2::FullMatch(name, assetPattern()); }

std::string encodeMascotRecord(const mascotRecord& r) {
  // ordered_json keeps the order of insertion, so the order of these statements is the order in
  // the file.
  json j;
  j["schema"] = r.Schema;
  j["tag"] = r.Tag;
  if (!r.Archive.empty()) j["archive"] = r.Archive;
  j["asset_count"] = r.AssetCount;
  j["asset_tree_sha256"] = r.AssetTreeSHA256;
  j["archive_sha256"] = r.ArchiveSHA256;
  if (!r.RequiredAssets.empty()) j["required_assets"] = r.RequiredAssets;
  j["installed_at"] = r.InstalledAt;
  return gofmt::Marshal(j) + "\n";
}

std::expected<mascotRecord, Error> decodeMascotRecord(std::string_view textIn) {
  json doc = gofmt::Decode<json>(textIn);
  if (doc.is_discarded()) return std::unexpected(Error("invalid mascot record JSON"));
  mascotRecord r;
  // A document that is just null gives the defaults. Their Schema of 0 then fails the callers'
  // check for 1.
  if (doc.is_null()) return r;
  if (!doc.is_object()) return std::unexpected(Error("json: cannot decode a mascot record from a non-object"));
  const std::pair<std::string_view, Member> members[] = {
      {"schema", integer("schema", r.Schema)},
      {"tag", text("tag", r.Tag)},
      {"archive", text("archive", r.Archive)},
      {"asset_count", integer("asset_count", r.AssetCount)},
      {"asset_tree_sha256", text("asset_tree_sha256", r.AssetTreeSHA256)},
      {"archive_sha256", text("archive_sha256", r.ArchiveSHA256)},
      {"required_assets", texts("required_assets", r.RequiredAssets)},
      {"installed_at", text("installed_at", r.InstalledAt)},
  };
  // Members apply in document order, so two spellings of one key both count and the later value
  // wins. After "Tag":"x", a "tag":null changes nothing.
  for (const auto& [key, value] : doc.items()) {
    for (const auto& [name, decode] : members) {
      if (!sameKey(key, name)) continue;
      if (auto d = decode(value); !d) return std::unexpected(d.error());
      break;
    }
  }
  return r;
}

std::expected<MascotTree, Error> mascotTree(const std::string& directory) {
  std::vector<std::string> names;
  {
    auto listing = payload::Root::Open(directory);
    if (!listing) return std::unexpected(Error(listing.error()));
    auto got = listing->entries(".");
    (void)listing->Close();
    if (!got) return std::unexpected(Error(got.error()));
    names = std::move(*got);
  }
  // Sorted by bytes to match sha256sum's order in the C locale. There "-" comes before ".", so
  // "nexil-mascot-a-b.png" precedes "nexil-mascot-a.png"; another order would give another digest
  // for the same pictures.
  std::sort(names.begin(), names.end());
  auto root = payload::Root::Open(directory);
  if (!root) return std::unexpected(Error(root.error()));
  std::string lines;
  MascotTree tree;
  for (const std::string& name : names) {
    if (!mascotAsset(name)) continue;
    auto st = inspect(*root, name);
    if (!st || st->Hash.empty()) return std::unexpected(Error("invalid mascot asset: " + name));
    // The sha256sum line format: digest, two spaces, name, line feed. Recorded and published
    // digests depend on these exact bytes.
    lines += st->Hash + "  " + name + "\n";
    ++tree.count;
  }
  auto sum = base::sha256(lines);
  tree.digest = base::hex(sum.data(), sum.size());
  return tree;
}

// A failure before mkdirAll leaves the target and the record untouched. A failure after it may
// leave the target changed under the old record; the next refresh then hashes the target and
// installs again if it no longer matches. An empty tag is stored and compared as "unknown".
std::expected<void, Error> syncMascot(const Context& ctx, bool refresh, const std::string& targetDir,
                                      const std::string& recordFile, const std::string& source,
                                      const std::string& tagIn, base::proc::Writer& out) {
  const std::string tag = tagIn.empty() ? "unknown" : tagIn;
  if (refresh && upToDate(targetDir, recordFile, tag)) return {};

  std::optional<mascotRecord> meta;
  std::string expected;
  auto doc = fetchDocument(ctx, source + "/" + std::string(kMascotMetadata));
  if (doc) {
    auto rec = decodeMascotRecord(*doc);
    // Metadata that arrived but is unfit ends the installation; only metadata that could not be
    // fetched leads to the checksum file. The count must exceed kMinAssets, so 10 is refused and
    // 11 accepted.
    if (!rec || rec->Schema != 1 || rec->Archive != kMascotArchive || rec->AssetCount <= kMinAssets ||
        rec->AssetTreeSHA256.empty()) {
      return std::unexpected(Error("invalid mascot metadata"));
    }
    expected = rec->ArchiveSHA256;
    meta = std::move(*rec);
  } else {
    // Whatever kept the metadata away, the archive's checksum alone (all
    // that an older release publishes) still vouches for its bytes.
    auto sums = fetchDocument(ctx, source + "/" + std::string(kMascotChecksum));
    if (!sums) return std::unexpected(sums.error());
    const char* space = " \t\n\v\f\r";
    std::size_t start = sums->find_first_not_of(space);
    if (start == std::string::npos) return std::unexpected(Error("missing mascot checksum"));
    // Takes the first word, so both a bare digest and sha256sum's "digest  name" line will do. If
    // no space follows, the length is huge and substr stops at the end of the text.
    expected = sums->substr(start, sums->find_first_of(space, start) - start);
  }

  // Declared before the roots opened inside it, so it is destroyed after them, on every return
  // below.
  TempDir tmp;
  if (auto m = tmp.make(); !m) return m;
  auto work = payload::Root::Open(tmp.path());
  if (!work) return std::unexpected(Error(work.error()));

  if (auto d = download(ctx, *work, source + "/" + std::string(kMascotArchive), kMascotArchive, expected); !d) {
    return d;
  }
  if (auto m = work->mkdir("stage", 0700); !m) return std::unexpected(Error(m.error()));
  auto stage = work->openDir("stage");
  if (!stage) return std::unexpected(Error(stage.error()));
  const std::string stagePath = tmp.path() + "/stage";
  auto unpacked = unpackAssets(ctx, tmp.path() + "/" + std::string(kMascotArchive), *stage);
  if (!unpacked) return unpacked;

  std::vector<std::string> required = meta ? meta->RequiredAssets : std::vector<std::string>();
  // Added even without metadata, so that a pack lacking the idle loop is refused in both cases.
  required.emplace_back(kMascotIdleLoop);
  for (const std::string& name : required) {
    // The pattern is checked before the name is used as a path, so a required name such as "../x"
    // never reaches stat.
    if (!mascotAsset(name)) return std::unexpected(Error("invalid required asset"));
    if (auto st = stage->stat(name); !st) return std::unexpected(Error(st.error()));
  }

  auto staged = mascotTree(stagePath);
  // The count is tested again because without metadata nothing has tested it yet. With metadata,
  // count and digest must both agree with what was published.
  if (!staged || staged->count <= kMinAssets ||
      (meta && (staged->count != meta->AssetCount || staged->digest != meta->AssetTreeSHA256))) {
    return std::unexpected(Error("mascot archive does not match metadata"));
  }

  if (auto m = mkdirAll(targetDir); !m) return m;
  if (auto r = rsyncAssets(ctx, stagePath, targetDir); !r) return r;
  auto installed = mascotTree(targetDir);
  // A successful exit of rsync is not taken as proof: the target must now hash to the staged tree,
  // or no record is written.
  if (!installed || installed->count != staged->count || installed->digest != staged->digest) {
    return std::unexpected(Error("installed mascot verification failed"));
  }

  mascotRecord rec;
  rec.Schema = 1;
  rec.Tag = tag;
  rec.AssetCount = staged->count;
  rec.AssetTreeSHA256 = staged->digest;
  rec.ArchiveSHA256 = expected;
  rec.InstalledAt = nowRFC3339();
  // Comes after the verification, so a record never claims a tree that was not seen on disk. The
  // old version file goes only once its successor exists.
  if (auto w = writeRecord(recordFile, encodeMascotRecord(rec), 0600); !w) return w;
  // The record's earlier form, a bare version file beside it.
  (void)::unlink((parentOf(recordFile) + "/mascot-pack-version").c_str());

  out.write("Mascot pack installed and verified (" + std::to_string(staged->count) + " assets in " + targetDir +
            ")\n");
  return {};
}

}  // namespace nexil::prebuilt
