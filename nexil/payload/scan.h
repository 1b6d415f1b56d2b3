// The walk of a payload tree into the list of what it ships, and the
// checks that make that list trustworthy: only directories, regular files
// and links, every link confined to the shipped paths, the hub's plugin
// links left exactly as the hub placed them, and the tree and its policy
// unchanged when the walk ends. A caller that acts on the list later
// calls `verify`, which walks again and demands the same files.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"
#include "nexil/payload/root.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// Cancellation, and the time by which a whole action must be done: an
// operation asks `err` before each step it may stop at, and a child it
// runs gets what is `left`. A default context is never cancelled and has
// no deadline.
struct Context {
  const std::atomic<bool>* stop = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // "context canceled" (ECANCELED) once `stop` is set; "context deadline
  // exceeded" (ETIMEDOUT) once the deadline has passed.
  std::expected<void, Error> err() const;
  // The time left for a child: 0 (no limit) without a deadline, at least
  // 1 ms with one.
  std::chrono::milliseconds left() const;
};

// One scanned path.
struct entry {
  std::string name;     // payload-relative
  struct stat info {};  // taken without following a final link
  std::string link;     // the link text when the entry is a link, else empty
};

// Links the hub placed into an installed runtime (modules/<id>), with the
// exact text each must still have. They are neither entries nor errors.
using PluginLinks = std::map<std::string, std::string, std::less<>>;

// The same, unchanged file: device, inode and type-and-mode equal and,
// for anything but a directory, size, modification and change times to
// the nanosecond.
bool sameEntry(const struct stat& a, const struct stat& b);

// The entries of `tree`, sorted by name in byte order, each name once:
// the root files, the top-level QML files and the payload directories
// walked depth-first. Fails with the first problem met (see the messages
// in scan.cpp); nothing is written.
std::expected<std::vector<entry>, Error> scan(const Tree& tree, const Context& ctx, const PluginLinks& plugins);

// The link at `linkPath` (an entry of `entries`, which must be sorted by
// name) resolves, through at most 40 links, to a shipped path other than
// the payload root, never leaving the payload and never through a file.
std::expected<void, Error> checkLink(std::string_view linkPath, const std::vector<entry>& entries);

// A fresh scan gives the same names, link texts and identities as
// `entries`; else "runtime payload changed meanwhile; retry with an
// unchanged source".
std::expected<void, Error> verify(const Tree& tree, const Context& ctx, const std::vector<entry>& entries,
                                  const PluginLinks& plugins);

// A hash state that a caller may prime (a Git blob header) before
// `digestFile` feeds it the file.
class Hash {
 public:
  virtual ~Hash() = default;
  virtual void update(std::string_view bytes) = 0;
  // The digest as lower-case hexadecimal; the state is spent afterwards.
  virtual std::string hex() = 0;
};

// Fresh states: SHA-256 (the manifest's digests, SHA-256 Git objects)
// and SHA-1 (Git's other object format).
std::unique_ptr<Hash> newSha256();
std::unique_ptr<Hash> newSha1();

// Reads `path` (links inside the payload followed, without blocking) into
// `hash` and returns its hexadecimal digest; the open file must match
// `expected` (sameEntry) before and after reading ("runtime file changed
// before hashing: %s", "runtime file changed while hashing: %s").
std::expected<std::string, Error> digestFile(const Root& root, std::string_view path, const struct stat& expected,
                                             Hash& hash);

}  // namespace nexil::payload
