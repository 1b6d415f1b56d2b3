// The copy of a payload into the installed runtime directory the shell
// runs from, with rsync, and what goes with it: the test that the two
// directories are apart, the retirement of a `.git` an installed copy may
// still hold, and the filter of a listing of the installed directory.
//
// Nothing is locked. The source is scanned before and verified again
// before and after rsync runs, so a payload edited meanwhile is reported
// although the copy ran.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// The link-free form of `path`: its longest existing ancestor with every
// link resolved, followed by the elements that do not exist yet.
std::expected<std::string, Error> resolveMissing(const std::string& path);

struct Separation {
  std::string target;  // resolved; empty when the target is a link
  bool separate = false;
};

// Whether `target` (made absolute) and the payload directory are disjoint
// and the target is not `/`. A target that is itself a link is never
// separate: nothing is written through one.
std::expected<Separation, Error> separate(const Tree& tree, const std::string& target);

// Copies the payload into `target`: its root files, top-level QML files
// and payload directories, the policy's exclusions left alone on both
// sides. `remove` deletes what the payload no longer ships there; a
// non-empty `outFormat` is rsync's per-file output format. rsync writes to
// `out` and `err`. An old `.git` in the target is retired first into
// `stateDir` (see RetireCheckout).
std::expected<void, Error> Copy(const Tree& tree, const Context& ctx, const std::string& target,
                                const std::string& stateDir, bool remove, const std::string& outFormat,
                                base::proc::Writer& out, base::proc::Writer& err);

// The lines of the listing on `fd` that name payload files of the
// installed side: "k\tpath" lines (kind `d`, a directory, is dropped) or
// bare paths, each at most 1 MiB. Kept lines come back whole, each with
// its line feed.
std::expected<std::string, Error> FilterInstalled(const Tree& tree, int fd);

// Moves `<target>/.git` to `<stateDir>/quickshell/backups/runtime-git-…`
// and says so on `out`; nothing when the target has none or is not
// separate from the payload.
std::expected<void, Error> RetireCheckout(const Tree& tree, const Context& ctx, const std::string& target,
                                          const std::string& stateDir, base::proc::Writer& out);

}  // namespace nexil::payload
