// Operations on the trees the prebuilt writers prepare and publish into:
// backup copies, flushing a prepared tree, and the parent directories of
// published names.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/state.h"

namespace nexil::prebuilt {

// A new file `to` beneath `dst` (created exclusively) with the content of
// `from` beneath `src`, whose metadata the caller took as `snapshot`: a
// reflink where the file system has one, else a copy that stops once
// `ctx` ends. It gets the snapshot's permission bits and modification
// time (as both times). A source that differs from the snapshot, before
// or after, fails with "runtime changed while backing up <from>". A failed
// copy leaves the partial destination for the caller to remove.
std::expected<void, Error> cloneFileTo(const Context& ctx, const payload::Root& src, const payload::Root& dst,
                                       std::string_view from, std::string_view to, const struct stat& snapshot);

// Flushes every regular file and directory of the tree at `directory`
// beneath `root` to disk, each directory after what it holds and
// `directory` last. Links and other special entries are passed over.
std::expected<void, Error> syncPrepared(const payload::Root& root, std::string_view directory);

// Creates the missing parent directories (0755) of every name in `names`,
// shallowest first and in byte order within a depth, and appends one
// createdDirectory to `created` for each directory it made (also those
// made before a failure). An existing parent that is not a real directory
// fails with "preserving linked runtime directory: <dir>".
std::expected<void, Error> createParents(const payload::Root& root, std::span<const std::string> names,
                                         std::vector<createdDirectory>& created);

// Every existing parent of `name`, up to the root, is a real directory
// (absent ones are passed over); else "preserving linked or non-directory
// runtime path: <ancestor>".
std::expected<void, Error> realParents(const payload::Root& root, std::string_view name);

// Removes `name` beneath `root` with everything in it; links are removed,
// never followed. One that is absent already, or vanishes meanwhile, is
// done; the first other failure stops the removal.
std::expected<void, Error> removeTree(const payload::Root& root, const std::string& name);

}  // namespace nexil::prebuilt
