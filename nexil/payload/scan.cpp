/*
 * Collects the lstat record and link text of what a payload tree ships, then proves that the links
 * among those records resolve within them. `scan` works in phases that rely on their order: the
 * walker gathers entries in a map, the map is flattened into a name-sorted vector, and `checkLink`
 * searches that vector by bisection. Root files, top-level QML files and directories pass through
 * the same `add`, so its cancellation, path and type checks hold for them alike. `verify` scans
 * again and compares by position, while `digestFile` ties the bytes it hashes to a stat taken
 * earlier.
 */
#include "nexil/payload/scan.h"

#include <fcntl.h>
#include <unistd.h>

// libcrypto's low-level digests, as base/sha256.cpp takes them: the EVP
// forms would bring the provider machinery into a static program.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <span>

#include "base/hex.h"
#include "base/interrupt.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/payload/policy.h"

namespace nexil::payload {

// Cancellation is tested before the deadline, so a context that is both stopped and late reports
// ECANCELED. A relaxed load is enough because no other data is read on the strength of the flag.
std::expected<void, Error> Context::err() const {
  // Inside an interrupt scope a stop signal cancels every context.
  if ((stop != nullptr && stop->load(std::memory_order_relaxed)) || base::proc::Interrupted() != 0) {
    return std::unexpected(Error{"context canceled", ECANCELED});
  }
  if (deadline && std::chrono::steady_clock::now() >= *deadline) {
    return std::unexpected(Error{"context deadline exceeded", ETIMEDOUT});
  }
  return {};
}

std::chrono::milliseconds Context::left() const {
  if (!deadline) return std::chrono::milliseconds{0};
  // Rounding up and clamping keep a deadline from turning into 0, which means no limit: 0.3 ms
  // left becomes 1 ms, and a deadline 5 ms in the past becomes 1 ms too.
  auto rest = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds{1});
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_mode != b.st_mode) return false;
  // A directory's size and times move when a name in it comes or goes, even an excluded one;
  // `verify` compares what ships from it entry by entry instead.
  if (S_ISDIR(a.st_mode)) return true;
  // The change time catches a rewrite of equal length whose modification time was set back, since
  // setting that time itself moves the change time.
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

namespace {

// Code 0 marks an error that is no system error; `named` passes such an error on untouched.
Error fail(std::string text) { return Error{std::move(text), 0}; }

std::string childPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += '/';
  path += name;
  return path;
}

// The entries being gathered, by name, so that a path met twice (a root
// file that is also under a payload directory, a directory listed twice)
// is recorded once, the later status standing.
class Walker {
 public:
  // References are kept, not copies, so the tree, context and plugin links must outlive the
  // walker.
  Walker(const Tree& tree, const Context& ctx, const PluginLinks& plugins)
      : tree_(tree), ctx_(ctx), plugins_(plugins) {}

  // The entry recorded for `path`, or nullptr for a plugin link left out.
  std::expected<const entry*, Error> add(const std::string& path) { return add(path, tree_.root, path); }

  // `dir` itself (already checked) and everything below it, depth-first
  // in byte order, links not followed.
  std::expected<void, Error> walk(const std::string& dir) { return walk(dir, tree_.root, dir); }

  // The map's key order is the byte order that `find` needs. The entries are moved out, so this is
  // the last call to make on a walker.
  std::vector<entry> sorted() {
    std::vector<entry> out;
    out.reserve(entries_.size());
    for (auto& [name, e] : entries_) out.push_back(std::move(e));
    return out;
  }

 private:
  // The walk keeps a handle on each directory it lists and reaches the
  // names in it from there: one status call a file instead of a
  // resolution of the whole path. `at` holds `local`, which is `path`
  // as seen from `at`; messages still name the payload path.
  std::expected<const entry*, Error> add(const std::string& path, const Root& at, std::string_view local) {
    if (auto e = ctx_.err(); !e) return std::unexpected(e.error());
    // The whole payload path is tested rather than `local`, because it is the path that the
    // manifest has to represent.
    if (!relative(path)) {
      return std::unexpected(fail("runtime path cannot be represented in the manifest: " + gofmt::Quote(path)));
    }
    auto st = at.lstat(local);
    if (!st) return std::unexpected(named(st.error(), "lstat", path));
    std::string link;
    if (S_ISLNK(st->st_mode)) {
      auto text = at.readLink(local);
      if (!text) return std::unexpected(named(text.error(), "readlink", path));
      // A plugin path is treated apart only while it holds a link; a regular file or directory
      // there is recorded as usual and left to the closing plugin check in `scan`.
      if (auto p = plugins_.find(path); p != plugins_.end()) {
        if (*text == p->second) return nullptr;
        return std::unexpected(fail("installed plugin link changed meanwhile: " + path));
      }
      link = std::move(*text);
    } else if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) {
      return std::unexpected(fail("unsupported runtime file type: " + path));
    }
    // A map node does not move when others are inserted, so the returned pointer outlasts later
    // calls of `add`, until the entry is moved out by `sorted`.
    return &entries_.insert_or_assign(path, entry{path, *st, std::move(link)}).first->second;
  }

  std::expected<void, Error> walk(const std::string& dir, const Root& at, std::string_view local) {
    auto added = add(dir, at, local);
    if (!added) return std::unexpected(added.error());
    // A plugin link left out, or a file, is nothing to descend into.
    if (*added == nullptr || !S_ISDIR((*added)->info.st_mode)) return {};
    // One handle stays open for each level the walk is down in. For modules/Z/deep, `at` is the
    // handle on modules/Z and `local` is just "deep".
    auto here = at.openDir(local);
    if (!here) return std::unexpected(named(here.error(), "open", dir));
    auto names = here->entries(".");
    if (!names) return std::unexpected(named(names.error(), "open", dir));
    // The map would order the result anyway; sorting here fixes which problem is met first, so the
    // error does not depend on the order the file system lists names in.
    std::sort(names->begin(), names->end());
    for (const std::string& n : *names) {
      std::string path = childPath(dir, n);
      // Asked before `add`, so an excluded name gets no status call and an unsupported file type
      // behind it raises no error.
      if (tree_.rules.excludes(path, false)) continue;
      if (auto walked = walk(path, *here, n); !walked) return walked;
    }
    return {};
  }

  // A system error of a call through a directory's own handle, told with
  // the payload path.
  static Error named(const Error& e, std::string_view op, std::string_view path) {
    // EXDEV is what the root gives for a path that leaves it, and that text is kept. Other codes
    // are told anew, since the call saw the last name alone: a failure on "deep" has to read
    // modules/Z/deep.
    if (e.code == 0 || e.code == EXDEV) return e;
    return systemError(op, path, e.code);
  }

  const Tree& tree_;
  const Context& ctx_;
  const PluginLinks& plugins_;
  std::map<std::string, entry, std::less<>> entries_;
};

// `entries` must be sorted by name; the result points into it and is valid no longer than the
// vector is left unmodified.
const entry* find(const std::vector<entry>& entries, std::string_view name) {
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const entry& e, std::string_view n) { return e.name < n; });
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

// Puts the elements of `text` in front of `pending`; empty elements and
// "." are dropped when they come up.
void prepend(std::deque<std::string>& pending, std::string_view text) {
  // Splitting "a//b/" gives "a", "", "b" and "". The trailing empty element matters: it tells
  // `checkLink` that something still follows "b".
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    size_t j = text.find('/', i);
    parts.emplace_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

// `resolved` is the link-free path reached so far and `pending` what is still to be walked. For
// modules/a with the text ../modules/b: "modules" is resolved, "a" is a link and puts "..",
// "modules", "b" in front, ".." empties `resolved`, and the rest ends at modules/b.
std::expected<void, Error> checkLink(std::string_view linkPath, const std::vector<entry>& entries) {
  constexpr int kMaxExpansions = 40;
  const std::string l(linkPath);
  std::deque<std::string> pending;
  prepend(pending, linkPath);
  std::vector<std::string> resolved;
  std::string candidate;
  int expansions = 0;
  while (!pending.empty()) {
    std::string c = std::move(pending.front());
    pending.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (resolved.empty()) return std::unexpected(fail("escaping runtime symlink: " + l));
      // Dropping the last name is a true step to the parent because no link is ever put into
      // `resolved`.
      resolved.pop_back();
      continue;
    }
    candidate.clear();
    for (const std::string& r : resolved) {
      candidate += r;
      candidate += '/';
    }
    candidate += c;
    const entry* e = find(entries, candidate);
    if (e == nullptr) {
      return std::unexpected(fail("runtime symlink " + l + " references an unshipped path: " + candidate));
    }
    if (!S_ISLNK(e->info.st_mode)) {
      // Anything left over counts, even an empty element, so a link text "b/" is refused when b is
      // a regular file.
      if (!pending.empty() && !S_ISDIR(e->info.st_mode)) {
        return std::unexpected(fail("runtime symlink crosses a file: " + l));
      }
      resolved.push_back(std::move(c));
      continue;
    }
    // The link being checked counts as the first expansion. It is not added to `resolved`, since
    // its text is read from the directory that holds it, which `resolved` still names.
    if (++expansions > kMaxExpansions || e->link.starts_with('/')) {
      return std::unexpected(fail("absolute or cyclic runtime symlink: " + l));
    }
    prepend(pending, e->link);
  }
  if (resolved.empty()) return std::unexpected(fail("runtime symlink targets the payload root: " + l));
  return {};
}

std::expected<std::vector<entry>, Error> scan(const Tree& tree, const Context& ctx, const PluginLinks& plugins) {
  Walker w(tree, ctx, plugins);
  for (const std::string& file : tree.files) {
    if (tree.rules.excludes(file, false)) return std::unexpected(fail("excluded root manifest entry: " + file));
    if (auto added = w.add(file); !added) return std::unexpected(added.error());
    // `add` recorded the name itself; this call follows links, so a root file may be a link as
    // long as it ends at a regular file.
    auto st = tree.root.stat(file);
    if (!st || !S_ISREG(st->st_mode)) return std::unexpected(fail("missing or unsafe runtime file: " + file));
  }

  auto names = tree.root.entries(".");
  if (!names) return std::unexpected(names.error());
  for (const std::string& n : *names) {
    if (n.size() < 4 || !n.ends_with(".qml") || tree.rules.excludes(n, false)) continue;
    // The type is asked through links and before `add`, so a directory named like a QML file is
    // passed over, while a link that dangles or leads out is an error.
    auto st = tree.root.stat(n);
    if (!st) return std::unexpected(wrap("unsafe root QML file " + n, st.error()));
    if (!S_ISREG(st->st_mode)) continue;
    if (auto added = w.add(n); !added) return std::unexpected(added.error());
  }

  for (const std::string& dir : tree.dirs) {
    // An excluded directory gets an empty error, so the one test below refuses it together with a
    // missing one. Without following links, a link to a directory is refused as well.
    auto st = tree.rules.excludes(dir, false) ? std::expected<struct stat, Error>(std::unexpected(Error{}))
                                              : tree.root.lstat(dir);
    if (!st || !S_ISDIR(st->st_mode)) return std::unexpected(fail("invalid runtime directory: " + dir));
    if (auto walked = w.walk(dir); !walked) return std::unexpected(walked.error());
  }

  std::vector<entry> entries = w.sorted();
  // Links are checked once the list is complete, because a link may point to a path recorded after
  // it.
  for (const entry& e : entries) {
    if (!S_ISLNK(e.info.st_mode)) continue;
    if (auto ok = checkLink(e.name, entries); !ok) return std::unexpected(ok.error());
  }
  // Reading the plugin links again catches one that the walk never met and one that was altered
  // after the walk had passed it.
  for (const auto& [path, text] : plugins) {
    auto now = tree.root.readLink(path);
    if (!now || *now != text) return std::unexpected(fail("installed plugin link changed meanwhile: " + path));
  }
  if (auto same = tree.unchanged(); !same) return std::unexpected(same.error());
  return entries;
}

std::expected<void, Error> verify(const Tree& tree, const Context& ctx, const std::vector<entry>& entries,
                                  const PluginLinks& plugins) {
  auto again = scan(tree, ctx, plugins);
  if (!again) return std::unexpected(again.error());
  bool same = again->size() == entries.size();
  // Both lists are sorted with unique names, so comparing by position compares the sets; `same`
  // starts with the sizes and so guards the index into the second list.
  for (size_t i = 0; same && i < entries.size(); ++i) {
    const entry& a = entries[i];
    const entry& b = (*again)[i];
    same = a.name == b.name && a.link == b.link && sameEntry(a.info, b.info);
  }
  if (!same) return std::unexpected(fail("runtime payload changed meanwhile; retry with an unchanged source"));
  return {};
}

namespace {

class Sha256State final : public Hash {
 public:
  Sha256State() { SHA256_Init(&ctx_); }
  void update(std::string_view bytes) override { SHA256_Update(&ctx_, bytes.data(), bytes.size()); }
  std::string hex() override {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256_Final(out, &ctx_);
    return base::hex(out, sizeof out);
  }

 private:
  SHA256_CTX ctx_;
};

class Sha1State final : public Hash {
 public:
  Sha1State() { SHA1_Init(&ctx_); }
  void update(std::string_view bytes) override { SHA1_Update(&ctx_, bytes.data(), bytes.size()); }
  std::string hex() override {
    unsigned char out[SHA_DIGEST_LENGTH];
    SHA1_Final(out, &ctx_);
    return base::hex(out, sizeof out);
  }

 private:
  SHA_CTX ctx_;
};

// One buffer per thread, reused: most payload files fit in one read.
constexpr size_t kReadBuffer = 256 * 1024;

int feed(int fd, Hash& hash) {
  // Thread-local storage lets several threads hash at once without sharing the buffer; it is
  // allocated on a thread's first call.
  thread_local std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kReadBuffer);
    if (n == 0) return 0;
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, and the read is
      // simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    hash.update(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
}

}  // namespace

std::unique_ptr<Hash> newSha256() { return std::make_unique<Sha256State>(); }
std::unique_ptr<Hash> newSha1() { return std::make_unique<Sha1State>(); }

// `expected` must describe the file the path ends at: the lstat record of a link carries the
// link's own inode and mode and would not match.
std::expected<std::string, Error> digestFile(const Root& root, std::string_view path, const struct stat& expected,
                                             Hash& hash) {
  // Without O_NONBLOCK, opening a pipe put in the file's place would wait for a writer; opened
  // this way, it is refused by its mode below.
  auto f = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, true);
  if (!f) return std::unexpected(f.error());
  const std::string name(path);
  struct stat before;
  // Compared before the first read, so on a mismatch nothing of the wrong file has reached `hash`.
  if (::fstat(f->fd(), &before) != 0 || !sameEntry(expected, before)) {
    (void)f->close(name);
    return std::unexpected(fail("runtime file changed before hashing: " + name));
  }
  Error failed;
  if (int e = feed(f->fd(), hash)) failed = systemError("read", name, e);
  struct stat after;
  // The second status and the close are carried out even after a failed read, so the descriptor is
  // given back and later errors are joined to the first.
  if (::fstat(f->fd(), &after) != 0) failed = join(failed, systemError("stat", name, errno));
  if (auto closed = f->close(name); !closed) failed = join(failed, closed.error());
  if (!failed.text.empty()) return std::unexpected(failed);
  // `after` is filled by this point, as a failed fstat has already returned. A write during the
  // read shows in its size or times.
  if (!sameEntry(expected, after)) return std::unexpected(fail("runtime file changed while hashing: " + name));
  return hash.hex();
}

}  // namespace nexil::payload
