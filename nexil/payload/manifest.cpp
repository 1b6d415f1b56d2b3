/*
 * Turns the entries of an installed tree into text, one line each with a digest for code files,
 * and puts that text on disk under one name. CreateManifest scans the tree, has the body built and
 * hands it to publishManifest along with a check that verifies the tree again and asks for the
 * identity. publishManifest reads what is there, fills a temporary, runs the check, reads the
 * manifest a second time and then places the new one. Both readings go through readManifest, so
 * the same limits and identity tests apply to each. Failures come back as std::expected errors,
 * and Temporary clears the extra name on the way out.
 */
#include "nexil/payload/manifest.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "base/abandoned.h"
#include "base/clock.h"
#include "base/fault.h"
#include "base/hex.h"
#include "base/write_all.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/policy.h"

namespace nexil::payload {

namespace {

Error fail(std::string text) { return Error{std::move(text), 0}; }

constexpr std::string_view kVersionLine = "# nexil-manifest v2";
constexpr std::string_view kGeneratedPrefix = "# generated: ";
constexpr std::string_view kCommitPrefix = "# commit: ";

// Now in RFC 3339 with whole seconds and the local offset, "Z" for UTC.
std::string generatedNow() { return gofmt::RFC3339(std::chrono::system_clock::to_time_t(base::clock::now())); }

// Whether `text` is a header of this commit followed by exactly `body`.
bool current(std::string_view text, std::string_view commit, std::string_view body) {
  // Three lines are cut off the front, which leaves `text` as the bare body. With fewer than three
  // line feeds there is no full header, and the answer is false.
  std::string_view lines[3];
  for (auto& line : lines) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
  }
  // Of the generated line only the prefix counts, so an older time alone is no reason to write
  // again. The commit has to match in full: "abc" does not pass for "abc1234".
  return lines[0] == kVersionLine && lines[1].starts_with(kGeneratedPrefix) && lines[2].starts_with(kCommitPrefix) &&
         lines[2].substr(kCommitPrefix.size()) == commit && text == body;
}

// temporaryName and isTemporaryName both take their length from this. After a change, temporaries
// left under the old length are no longer recognised by the sweep.
constexpr std::size_t kTemporaryRandomBytes = 8;

std::expected<std::string, Error> temporaryName() {
  unsigned char raw[kTemporaryRandomBytes];
  size_t got = 0;
  // getrandom may be interrupted or hand over fewer bytes than asked, so the loop goes on from
  // `got` until `raw` is full.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("getrandom", "", errno));
    }
    got += static_cast<size_t>(n);
  }
  return std::string(kManifestName) + '.' + base::hex(raw, sizeof raw);
}

// Has to accept what temporaryName builds: 15 characters of kManifestName, a dot and 16 hex
// digits, 32 in all. The length is tested first, which keeps the index of the dot in range. The
// manifest's own name is too short to match.
bool isTemporaryName(std::string_view name) {
  const std::size_t prefix = kManifestName.size() + 1;
  if (name.size() != prefix + 2 * kTemporaryRandomBytes || !name.starts_with(kManifestName) || name[prefix - 1] != '.') {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The manifest `name` is still what was read before (or still absent).
std::expected<void, Error> unchangedManifest(const Root& root, std::string_view name,
                                             const std::optional<ManifestFile>& before) {
  auto now = readManifest(root, name);
  // Absent both times counts as the same. A reading that fails counts as changed, and its own
  // error gives way to the common one below.
  bool same = now && now->has_value() == before.has_value() &&
              (!before || (sameEntry(before->info, (*now)->info) && before->bytes == (*now)->bytes));
  if (!same) return std::unexpected(fail("installed manifest changed meanwhile"));
  return {};
}

// Removes the temporary name on every way out; after a rename there is
// nothing left under it.
struct Temporary {
  // `root` is a reference and must outlive this object. After a link the file has two names, and
  // the removal here brings it back to one.
  const Root& root;
  std::string name;
  ~Temporary() { (void)root.remove(name); }
};

}  // namespace

std::expected<std::string, Error> manifest(const Tree& tree, const Context& ctx, const std::vector<entry>& entries,
                                           const PluginLinks& plugins) {
  std::string body;
  for (const entry& e : entries) {
    if (auto stop = ctx.err(); !stop) return std::unexpected(stop.error());
    if (S_ISDIR(e.info.st_mode)) continue;
    std::string digest;
    if (codeFile(e.name)) {
      // Looks at what the name leads to, so a link to a code file carries the digest of its
      // target. If the target is not a regular file, the digest stays empty and the line is still
      // written.
      auto st = tree.root.stat(e.name);
      if (!st) return std::unexpected(st.error());
      if (S_ISREG(st->st_mode)) {
        auto hash = newSha256();
        auto d = digestFile(tree.root, e.name, *st, *hash);
        if (!d) return std::unexpected(d.error());
        digest = std::move(*d);
      }
    }
    body += e.name;
    body += ':';
    body += digest;
    body += '\n';
  }
  // Hashing takes time, so the body is handed out only if the tree still passes against the same
  // entries afterwards.
  if (auto same = verify(tree, ctx, entries, plugins); !same) return std::unexpected(same.error());
  return body;
}

std::expected<std::string, Error> Manifest(const Tree& tree, const Context& ctx, const PluginLinks& plugins) {
  auto entries = scan(tree, ctx, plugins);
  if (!entries) return std::unexpected(entries.error());
  return manifest(tree, ctx, *entries, plugins);
}

std::expected<void, Error> CreateManifest(const Tree& tree, const Context& ctx, const PluginLinks& plugins,
                                          std::string_view commit, const Identity& identity) {
  const Error moved = fail("runtime identity changed meanwhile");
  // Asked before the scan, so that a directory that is already the wrong one costs no hashing.
  if (!identity()) return std::unexpected(moved);
  auto shell = tree.root.stat("shell.qml");
  if (!shell || !S_ISREG(shell->st_mode)) return std::unexpected(fail("installed runtime shell.qml is missing"));
  auto entries = scan(tree, ctx, plugins);
  if (!entries) return std::unexpected(entries.error());
  auto body = manifest(tree, ctx, *entries, plugins);
  if (!body) return std::unexpected(body.error());
  // The lambda holds references to locals, which works because publishManifest calls it before it
  // returns. Hashing is not repeated here; the entries are verified again and the identity is
  // asked last.
  return publishManifest(tree.root, kManifestName, commit, *body, false, [&]() -> std::expected<void, Error> {
    if (auto same = verify(tree, ctx, *entries, plugins); !same) return same;
    if (!identity()) return std::unexpected(moved);
    return {};
  });
}

std::expected<std::optional<ManifestFile>, Error> readManifest(const Root& root, std::string_view name) {
  const std::string n(name);
  // lstat describes a link itself, so a link fails the regular-file test below instead of leading
  // to its target.
  auto st = root.lstat(name);
  if (!st) {
    if (st.error().missing()) return std::nullopt;
    return std::unexpected(st.error());
  }
  if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kManifestLimit) {
    return std::unexpected(fail("invalid installed manifest: " + n));
  }
  auto f = root.openRead(name);
  if (!f) return std::unexpected(f.error());
  struct stat opened;
  // The name may have come to mean another file between lstat and open; comparing the opened
  // descriptor with the first status catches that.
  if (::fstat(f->fd(), &opened) != 0 || !sameEntry(*st, opened)) {
    (void)f->close(n);
    return std::unexpected(fail("installed manifest changed while opening"));
  }
  // One byte past the limit tells a file that grew over it.
  ManifestFile out{std::string(static_cast<size_t>(st->st_size) + 1, '\0'), *st};
  size_t got = 0;
  bool failed = false;
  // A 10-byte file starts with an 11-byte buffer: the first read can bring 10, the next finds the
  // end in the spare byte. If the buffer fills up, it doubles to 22 and so on, capped at one byte
  // over the limit. The buffer is at least one byte long, so doubling makes room even for a file
  // that was empty.
  while (got < kManifestLimit + 1) {
    if (got == out.bytes.size()) out.bytes.resize(std::min(out.bytes.size() * 2, kManifestLimit + 1));
    ssize_t r = ::read(f->fd(), out.bytes.data() + got, out.bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.bytes.resize(got);
  auto again = root.lstat(name);
  if (failed || got > kManifestLimit || !again || !sameEntry(*st, *again)) {
    (void)f->close(n);
    return std::unexpected(fail("installed manifest changed while reading"));
  }
  if (auto closed = f->close(n); !closed) return std::unexpected(closed.error());
  return out;
}

std::expected<void, Error> publishManifest(const Root& root, std::string_view name, std::string_view commit,
                                           std::string_view body, bool replace, const Check& check) {
  // A line feed in the commit would end its header line early and push the rest into the body. The
  // length 3 is spelled out because the literal begins with NUL and would otherwise be taken as
  // empty.
  if (commit.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return std::unexpected(fail("invalid installed runtime commit"));
  }
  // The installer's maintenance and the doctor write here under no common
  // lock, so what killed writers left goes by its lock and age
  // (base/abandoned.h), also when nothing needs writing now.
  base::abandoned::sweep(root.fd(), isTemporaryName);
  auto before = readManifest(root, name);
  if (!before) return std::unexpected(before.error());
  if (before->has_value() && !replace) return std::unexpected(systemError("open", name, EEXIST));
  // The check runs before the comparison, so a change made during the check is noticed too.
  if (before->has_value() && current((*before)->bytes, commit, body)) {
    if (auto ok = check(); !ok) return ok;
    return unchangedManifest(root, name, *before);
  }

  auto tmp = temporaryName();
  if (!tmp) return std::unexpected(tmp.error());
  // A replacement keeps the permission bits of the old file; a first manifest gets 0644.
  const mode_t mode = before->has_value() ? ((*before)->info.st_mode & 0777) : 0644;
  auto f = root.open(*tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f) return std::unexpected(f.error());
  // Held until the temporary's name is gone: declared before the clean-up,
  // so released after it.
  base::Fd held = base::abandoned::hold(f->fd());
  // Set up only after the exclusive open succeeded, so a name that belongs to another writer is
  // not removed.
  Temporary cleanup{root, *tmp};

  std::string text;
  text.reserve(body.size() + 96);
  text += kVersionLine;
  text += '\n';
  text += kGeneratedPrefix;
  text += generatedNow();
  text += '\n';
  text += kCommitPrefix;
  text += commit;
  text += '\n';
  text += body;
  // Each step below runs even if an earlier one failed, and the errors are joined. An empty text
  // means that none failed.
  Error failed;
  if (int e = base::write_all(f->fd(), text)) failed = systemError("write", *tmp, e);
  // The creation mask may have taken bits away at open: 0644 under a mask of 077 becomes 0600.
  // This sets the intended mode regardless.
  if (::fchmod(f->fd(), mode) != 0) failed = join(failed, systemError("chmod", *tmp, errno));
  // The contents must reach the disk before the name does, or a power loss could leave the
  // manifest's name on an incomplete file.
  if (::fsync(f->fd()) != 0) failed = join(failed, systemError("sync", *tmp, errno));
  if (auto closed = f->close(*tmp); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  base::fault::stop("manifest_temporary");

  if (auto ok = check(); !ok) return ok;
  if (auto same = unchangedManifest(root, name, *before); !same) return same;
  auto placed = before->has_value() ? root.rename(*tmp, name) : root.link(*tmp, name);
  if (!placed) return placed;
  base::fault::stop("manifest_placed");

  // Syncing the directory makes the new name itself durable. The manifest is already in place, so
  // an error from here on does not mean that the old state still stands.
  auto dir = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  Error flushed;
  if (::fsync(dir->fd()) != 0) flushed = systemError("sync", ".", errno);
  if (auto closed = dir->close("."); !closed) flushed = join(flushed, closed.error());
  if (!flushed.text.empty()) return std::unexpected(flushed);
  return {};
}

}  // namespace nexil::payload
