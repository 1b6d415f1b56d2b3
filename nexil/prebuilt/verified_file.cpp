/*
 * Puts digest-checked downloads in place beneath an absolute directory, as one file or as an
 * unpacked tree. Both public installers create the parent directories, open the parent as a
 * payload::Root, note its identity and stage in a private subdirectory of it, so that the last
 * step is a rename within one parent. InstallFile also holds a lock for the target's name and
 * hands over to installLocked, which ends by writing the ownership record and the marker.
 * PrepareArchive hands over to prepareInto and then removes the private directory itself, so that
 * a failed removal is reported.
 */
#include "nexil/prebuilt/verified_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/archive.h"
#include "nexil/prebuilt/http.h"
#include "nexil/prebuilt/internal/fields.h"
#include "nexil/prebuilt/lock.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/prebuilt/record.h"
#include "nexil/prebuilt/state.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::prebuilt {
namespace {
using detail::sameKey;

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

// Both "" and "." stand for the root itself, so a search begun at "." yields "a/y" and not
// "./a/y". A directory of "/" gets no second slash.
std::string childPath(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  if (dir.ends_with('/')) return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

// An absolute path split at its last slash; the directory of "/x" is "/".
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // "/opt/bin/tool" gives "/opt/bin" and "tool", and "/opt/" gives an empty name, which usableName
  // refuses. Without any slash, npos + 1 wraps to 0 and both halves are the whole text, so callers
  // must still insist on a leading slash.
  auto slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  return {dir, path.substr(slash + 1)};
}

bool usableName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The member rule: relative, inside the archive, one clean form, and no
// byte that a path or a line could be split at.
bool validMember(std::string_view m) {
  if (m.empty() || m.front() == '/' || m.back() == '/') return false;
  // The length is spelled out because the literal holds a NUL: a view made from the bare literal
  // would end after the backslash and let NUL, CR and LF through.
  if (m.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos) return false;
  std::size_t start = 0;
  // The last part ends at m.size(), which moves start one past the end and stops the loop. For
  // "a/b" start goes 0, 2, 4 with size 3; "bin/../tool" stops at its second part.
  while (start <= m.size()) {
    std::size_t slash = m.find('/', start);
    if (slash == std::string_view::npos) slash = m.size();
    std::string_view part = m.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Creates `dir` and its missing parents 0755, following links as a path
// lookup would: the callers then take the directory's identity by path.
std::expected<void, Error> makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(systemError("mkdir", dir, ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(systemError("stat", dir, errno));
  // "/" is its own parent under splitPath, which ends the recursion even if the root could not be
  // found.
  if (auto [parent, name] = splitPath(dir); parent != dir) {
    if (auto r = makeDirs(parent); !r) return r;
  }
  // EEXIST is no failure, since another process may create the same directory between the stat
  // above and this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(systemError("mkdir", dir, errno));
  return {};
}

// Looks the path up afresh at each call. An open Root keeps pointing at the directory it opened,
// so a differing result here is how the callers notice that another directory now stands at the
// path.
std::expected<directoryID, Error> directoryAt(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(systemError("stat", dir, errno));
  return directoryIdentity(st);
}

std::expected<void, Error> syncDirectory(const payload::Root& root, std::string_view name) {
  auto d = root.open(name, O_RDONLY | O_DIRECTORY);
  if (!d) return std::unexpected(d.error());
  // errno is kept before close can overwrite it, and a failed flush is reported ahead of a failed
  // close.
  int e = ::fsync(d->fd()) == 0 ? 0 : errno;
  auto c = d->close(name);
  if (e != 0) return std::unexpected(systemError("fsync", name, e));
  if (!c) return std::unexpected(c.error());
  return {};
}

// Extracts the verified download `name` beneath `root` into `into`: opened
// through the handle and read by its descriptor, so that a directory
// swapped along the path meanwhile cannot hand over other bytes.
std::expected<void, Error> extractDownload(const Context& ctx, const payload::Root& root, const std::string& name,
                                           const payload::Root& into, int strip) {
  auto file = root.openRead(name);
  if (!file) return std::unexpected(file.error());
  // The path leads to the file this process already holds open, so `file` has to stay alive until
  // the extraction returns.
  auto x = extractArchive(ctx, "/proc/self/fd/" + std::to_string(file->fd()), into, strip);
  if (!x) return std::unexpected(x.error());
  return {};
}

// A private directory beneath `root` that goes on every way out.
class PrivateDir {
 public:
  // Keeps a pointer to `root`, which must therefore outlive the guard. Copying is ruled out so
  // that two guards cannot remove the same directory.
  PrivateDir(const payload::Root& root, std::string name) : root_(&root), name_(std::move(name)) {}
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir() { (void)remove(); }

  const std::string& name() const { return name_; }
  std::expected<void, Error> remove() {
    if (!root_) return {};
    auto r = removeTree(*root_, name_);
    // Cleared even when the removal failed: a second call, the destructor's included, does
    // nothing, so the error is reported once and no second attempt is made.
    root_ = nullptr;
    return r;
  }

 private:
  const payload::Root* root_;
  std::string name_;
};

// The caller wraps the returned name in a PrivateDir straight away; until then nothing would
// remove the directory. Mode 0700 keeps other users out of half-finished content.
std::expected<std::string, Error> makePrivateDir(const payload::Root& root, std::string_view stem) {
  auto name = nonceName(stem);
  if (!name) return std::unexpected(name.error());
  if (auto r = root.mkdir(*name, 0700); !r) return std::unexpected(r.error());
  return *name;
}

// The whole file at the absolute `path`; nothing when it does not exist.
// A final link or anything but a regular file fails with `nonregular`.
std::expected<std::optional<std::string>, Error> readOptional(const std::string& path, std::string_view nonregular) {
  auto [dir, name] = splitPath(path);
  auto root = payload::Root::Open(dir);
  if (!root) {
    if (root.error().missing()) return std::nullopt;
    return std::unexpected(root.error());
  }
  auto st = root->lstat(name);
  if (!st) {
    if (st.error().missing()) return std::nullopt;
    return std::unexpected(st.error());
  }
  if (!S_ISREG(st->st_mode)) return fail(std::string(nonregular));
  auto bytes = readRecord(*root, name, kRecordLimit);
  if (!bytes) {
    // The file can vanish between the lstat and the read; that counts as absent, just like a
    // missing file or a missing directory above.
    if (bytes.error().missing()) return std::nullopt;
    return std::unexpected(bytes.error());
  }
  return std::move(*bytes);
}

// A marker owns its file when its line, trimmed and cut at the first
// colon, has a download digest after the colon.
bool owns(std::string_view marker) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = marker.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return false;
  // "  1.0:<digest> \n" becomes "1.0:<digest>". Only the first colon cuts, so "1.0:x:<digest>"
  // leaves "x:<digest>", which is no digest and owns nothing.
  marker = marker.substr(first, marker.find_last_not_of(kSpace) - first + 1);
  auto colon = marker.find(':');
  return colon != std::string_view::npos && matchesDigest(marker.substr(colon + 1));
}

// The content of the marker's ".json" companion. It ties the digest of the installed content to
// the download, member and target it came from, so that a later request for the same member can be
// found current without a download.
struct fileReceipt {
  std::string SHA256;
  std::string Member;
  std::string ContentSHA256;
  std::string Target;
};

// The ordered object keeps the fields in the order they are set here, so equal receipts give equal
// bytes.
std::string encodeReceipt(const fileReceipt& r) {
  nlohmann::ordered_json j;
  j["SHA256"] = r.SHA256;
  j["Member"] = r.Member;
  j["ContentSHA256"] = r.ContentSHA256;
  j["Target"] = r.Target;
  return gofmt::Marshal(j) + "\n";
}

// Keys matched without regard to case, unknown ones ignored, the last of
// a repeated key winning, null leaving a field as it is.
std::optional<fileReceipt> decodeReceipt(std::string_view bytes) {
  nlohmann::ordered_json j = gofmt::Decode<nlohmann::ordered_json>(bytes);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  fileReceipt r;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"SHA256", &r.SHA256}, {"Member", &r.Member}, {"ContentSHA256", &r.ContentSHA256}, {"Target", &r.Target}};
  for (const auto& [key, value] : j.items()) {
    for (const auto& [name, field] : fields) {
      if (!sameKey(key, name) || value.is_null()) continue;
      // One known field of the wrong type discards the whole receipt, so a partly read one is
      // never used.
      if (!value.is_string()) return std::nullopt;
      *field = value.get<std::string>();
    }
  }
  return r;
}

// The digest the installed file must have when the request leaves it to
// the ownership record of an earlier install of the same member.
std::string recordedHash(const VerifiedFile& f) {
  // Whatever goes wrong here ends in "", which means unknown: installLocked then cannot take its
  // shortcut and downloads. The empty message is never shown, because the error is dropped.
  auto bytes = readOptional(f.Marker + ".json", "");
  if (!bytes || !*bytes) return "";
  auto r = decodeReceipt(**bytes);
  // The content digest counts only if download, member and target are all those of this request.
  // After a version change the old record says nothing about the new member.
  if (!r || r->SHA256 != f.SHA256 || r->Member != f.Member || r->Target != f.Target) return "";
  return matchesDigest(r->ContentSHA256) ? r->ContentSHA256 : "";
}

std::expected<void, Error> writeOwnership(const VerifiedFile& f, const std::string& installedHash) {
  fileReceipt r{f.SHA256, f.Member, installedHash, f.Target};
  // The marker goes last because it is what owns() reads. If writing the receipt fails, the marker
  // still has its earlier content.
  if (auto w = writeRecord(f.Marker + ".json", encodeReceipt(r), 0644); !w) return w;
  return writeRecord(f.Marker, f.Owner + "\n", 0644);
}

std::expected<void, Error> validate(const VerifiedFile& f) {
  // The leading slash is tested first, which guarantees splitPath a slash to cut at.
  if (!f.Target.starts_with('/') || !usableName(splitPath(f.Target).second) || !matchesDigest(f.SHA256) ||
      (!f.ContentSHA256.empty() && !matchesDigest(f.ContentSHA256)) || f.Mode > 0777) {
    return fail("invalid verified file request");
  }
  if (!f.Member.empty() && f.Member != "@sha256" && !validMember(f.Member)) return fail("invalid archive member");
  if (f.Member == "@sha256" && f.ContentSHA256.empty()) return fail("archive content selection requires a checksum");
  // The owner becomes the marker's single line, so it may hold no line break. The explicit length
  // 3 matters here too: the literal begins with NUL and would otherwise be an empty set.
  if (!f.Marker.empty() && (!f.Marker.starts_with('/') || f.Owner.empty() ||
                            f.Owner.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)) {
    return fail("invalid provider marker");
  }
  return {};
}

// Everything of InstallFile that runs with the target's lock held.
InstallFileResult installLocked(const Context& ctx, const VerifiedFile& f, const payload::Root& root,
                                const std::string& dir, const std::string& name, directoryID dirID) {
  // An absent target passes this check. ReplaceLink waives the test of the mode but not a failure
  // of inspect, which is how a directory is still refused.
  auto before = inspect(root, name);
  if (!before || (!mode::regular(before->Mode) && !f.ReplaceLink)) {
    return {false, fail("preserving nonregular provider target: " + f.Target)};
  }

  std::string markerBefore;
  if (!f.Marker.empty()) {
    auto m = readOptional(f.Marker, "preserving nonregular provider marker");
    if (!m) return {false, std::unexpected(m.error())};
    // Kept for the comparison after the download. An absent marker and an empty one both read as
    // "".
    markerBefore = m->value_or("");
  }

  // Without a member the installed bytes are the download itself, so its digest serves. For a
  // member with neither ContentSHA256 nor a matching record this stays empty, and the file is
  // downloaded again.
  std::string expected = f.Member.empty() ? f.SHA256 : f.ContentSHA256;
  if (expected.empty() && !f.Marker.empty()) expected = recordedHash(f);

  // The permission bits must match as well because this branch never changes them: equal content
  // at 0755 is not current for a request of 0700.
  if (before->present() && !expected.empty() && before->Hash == expected && (before->Mode & mode::kType) == 0 &&
      (before->Mode & mode::kPerm) == f.Mode) {
    if (f.Verify) {
      if (auto v = f.Verify(f.Target); !v) return {false, v};
    }
    if (f.Marker.empty()) return {false, {}};
    return {false, writeOwnership(f, before->Hash)};
  }

  // Comes after the check for a current file on purpose: a target that already has the wanted
  // content and mode is taken over without a marker, and only a differing one needs proof of
  // ownership.
  if (before->present() && !f.Marker.empty() && !f.AdoptUnowned && !owns(markerBefore)) {
    return {false, fail("preserving unowned provider executable: " + f.Target)};
  }

  auto priv = makePrivateDir(root, "nexil-file");
  if (!priv) return {false, std::unexpected(priv.error())};
  // Runs its removal when this function returns, while the caller still holds the lock. A
  // published file has been renamed out of the directory by then and is not affected.
  PrivateDir guard(root, *priv);
  const std::string download = childPath(*priv, "download");
  if (auto d = prebuilt::download(ctx, root, f.URL, download, f.SHA256,
                                    f.HTTPSRedirectsOnly ? Redirects::HTTPSOnly : Redirects::HTTPOrHTTPS); !d) return {false, d};

  std::string staged = download;
  if (!f.Member.empty()) {
    const std::string unpacked = childPath(*priv, "unpacked");
    if (auto m = root.mkdir(unpacked, 0700); !m) return {false, std::unexpected(m.error())};
    auto into = root.openDir(unpacked);
    if (!into) return {false, std::unexpected(into.error())};
    if (auto x = extractDownload(ctx, root, download, *into, 0); !x) return {false, x};
    std::string member = f.Member;
    if (member == "@sha256") {
      auto found = memberByHash(*into, f.ContentSHA256);
      if (!found) return {false, std::unexpected(found.error())};
      member = *found;
    }
    // The member is relative to the unpacked directory while the rename works from `root`, so
    // "a/copy" becomes "<private>/unpacked/a/copy".
    staged = childPath(unpacked, member);
  }

  auto got = inspect(root, staged);
  // An empty file is refused even when its digest matches. Directories and links in the archive
  // fail here too, when a member path names one.
  if (!got || !got->present() || !mode::regular(got->Mode) || got->Size == 0 ||
      (!f.ContentSHA256.empty() && got->Hash != f.ContentSHA256)) {
    return {false, fail("invalid or missing verified member: " + f.Member)};
  }

  {
    // A read descriptor is enough for fchmod and fsync, and Verify can execute the file: Linux
    // refuses to run one that is open for writing. The mode is set before Verify and flushed along
    // with the content before the rename; fchmod also ignores the umask.
    auto file = root.open(staged, O_RDONLY | O_NONBLOCK);
    if (!file) return {false, std::unexpected(file.error())};
    if (::fchmod(file->fd(), f.Mode) != 0) return {false, std::unexpected(systemError("chmod", staged, errno))};
    if (f.Verify) {
      if (auto v = f.Verify(childPath(dir, staged)); !v) return {false, v};
    }
    if (::fsync(file->fd()) != 0) return {false, std::unexpected(systemError("fsync", staged, errno))};
    if (auto c = file->close(staged); !c) return {false, std::unexpected(c.error())};
  }

  // Both checks are needed. The rename below acts within the opened directory, so if that was
  // moved away the file would land there, although the target in it looks unchanged.
  auto after = inspect(root, name);
  auto dirAfter = directoryAt(dir);
  if (!after || *after != *before || !dirAfter || *dirAfter != dirID) {
    return {false, fail("provider target changed during download")};
  }
  if (!f.Marker.empty()) {
    auto m = readOptional(f.Marker, "provider ownership changed during download");
    if (!m || m->value_or("") != markerBefore) return {false, fail("provider ownership changed during download")};
  }

  // The last point at which cancelling leaves the old target. After the rename every return says
  // `replaced`, even with an error.
  if (auto e = ctx.err(); !e) return {false, e};
  if (auto r = root.rename(staged, name); !r) return {false, std::unexpected(r.error())};
  if (auto s = syncDirectory(root, "."); !s) return {true, s};
  if (f.Marker.empty()) return {true, {}};
  // Records the digest of the installed bytes, not that of the archive; recordedHash hands it to
  // the next request.
  return {true, writeOwnership(f, got->Hash)};
}

}  // namespace

InstallFileResult InstallFile(const Context& ctx, VerifiedFile file) {
  if (auto v = validate(file); !v) return {false, v};
  // Set after validation, so a request cannot ask for a file without any permission bits.
  if (file.Mode == 0) file.Mode = 0644;

  auto [dir, name] = splitPath(file.Target);
  if (auto r = makeDirs(dir); !r) return {false, r};
  // Taken before the directory is opened and before the wait for the lock, so a swap during either
  // is also caught by the check ahead of the rename.
  auto dirID = directoryAt(dir);
  if (!dirID) return {false, std::unexpected(dirID.error())};
  auto root = payload::Root::Open(dir);
  if (!root) return {false, std::unexpected(root.error())};
  auto lock = namedLock(ctx, *root, "." + name + ".nexil.lock");
  if (!lock) return {false, std::unexpected(lock.error())};
  return installLocked(ctx, file, *root, dir, name, *dirID);
}

namespace {

std::expected<std::optional<std::string>, Error> findByHash(const payload::Root& root, const std::string& dir,
                                                            std::string_view sha256) {
  auto names = root.entries(dir);
  if (!names) return std::unexpected(names.error());
  // Sorting fixes which of several equal files is found. "a" comes before "a.txt", so everything
  // beneath the directory "a" is searched first.
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    std::string path = childPath(dir, n);
    // lstat keeps links out: they are neither followed nor matched, so a link cannot lead out of
    // the tree or round in a circle.
    auto st = root.lstat(path);
    if (!st) return std::unexpected(st.error());
    if (S_ISDIR(st->st_mode)) {
      // An error or a match ends the search at once; an empty result goes on with the next
      // sibling.
      auto found = findByHash(root, path, sha256);
      if (!found || *found) return found;
    } else if (S_ISREG(st->st_mode)) {
      auto s = inspect(root, path);
      if (!s) return std::unexpected(s.error());
      if (s->Hash == sha256) return path;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, Error> memberByHash(const payload::Root& dir, std::string_view sha256) {
  auto found = findByHash(dir, ".", sha256);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("verified file is absent from archive");
  return std::move(**found);
}

namespace {

// Needs `priv` to exist beneath `root` already and leaves its removal to the caller, on success as
// well as on failure.
std::expected<void, Error> prepareInto(const Context& ctx, const payload::Root& root, const std::string& parent,
                                       const std::string& name, const std::string& priv, const std::string& url,
                                       std::string_view sha256, int strip, directoryID parentID) {
  const std::string download = childPath(priv, "download");
  if (auto d = prebuilt::download(ctx, root, url, download, sha256); !d) return d;

  const std::string unpacked = childPath(priv, "unpacked");
  // This directory itself becomes the target, hence 0755; until the rename it is hidden by the
  // 0700 of its parent.
  if (auto m = root.mkdir(unpacked, 0755); !m) return std::unexpected(m.error());
  {
    auto into = root.openDir(unpacked);
    if (!into) return std::unexpected(into.error());
    if (auto x = extractDownload(ctx, root, download, *into, strip); !x) return x;
    if (auto c = into->Close(); !c) return std::unexpected(c.error());
  }
  if (auto s = syncPrepared(root, unpacked); !s) return s;

  auto now = directoryAt(parent);
  if (!now || *now != parentID) return fail("archive destination changed during preparation");

  if (auto e = ctx.err(); !e) return e;
  // Never a plain rename when the file system refuses this one: something
  // that appeared at the target meanwhile must not be replaced.
  if (auto r = root.rename(unpacked, name, RENAME_NOREPLACE); !r) return std::unexpected(r.error());
  // An error from here arrives with the target already in place.
  return syncDirectory(root, ".");
}

}  // namespace

std::expected<void, Error> PrepareArchive(const Context& ctx, const std::string& url, std::string_view sha256,
                                          const std::string& target, int strip) {
  auto [parent, name] = splitPath(target);
  if (!target.starts_with('/') || !usableName(name) || !matchesDigest(sha256) || (strip != 0 && strip != 1)) {
    return fail("invalid source archive request");
  }
  if (auto r = makeDirs(parent); !r) return r;
  auto root = payload::Root::Open(parent);
  if (!root) return std::unexpected(root.error());
  struct stat st {};
  // Read from the opened handle, so the identity is that of the directory the work really happens
  // in; prepareInto compares it with what the path leads to later.
  if (::fstat(root->fd(), &st) != 0) return std::unexpected(systemError("stat", parent, errno));
  const directoryID parentID = directoryIdentity(st);

  // A failed lookup for any reason but absence is refused as well. A dangling link counts as
  // existing, since lstat does not follow it.
  if (auto existing = root->lstat(name); existing || !existing.error().missing()) {
    return fail("preserving existing archive destination: " + target);
  }

  auto priv = makePrivateDir(*root, "nexil-source");
  if (!priv) return std::unexpected(priv.error());
  PrivateDir guard(*root, *priv);
  auto result = prepareInto(ctx, *root, parent, name, *priv, url, sha256, strip, parentID);
  // Removed here rather than by the destructor, which would drop the error. A failed removal turns
  // even a finished preparation into an error, and joins an earlier one instead of hiding it.
  if (auto removed = guard.remove(); !removed) {
    return std::unexpected(result ? removed.error() : join(result.error(), removed.error()));
  }
  return result;
}

}  // namespace nexil::prebuilt
