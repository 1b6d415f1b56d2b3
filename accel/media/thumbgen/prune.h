// The playback previews of a directory kept to the twelve used last: a
// preview goes only while its stamp proves it the unchanged product of a
// build and nobody holds its cache lock.
#pragma once

#include <sys/stat.h>

#include <string>

#include "accel/media/thumbgen/media.h"

namespace accel::thumbgen {

// "dev:inode:size:seconds:nanoseconds" of the path itself (a link is not
// followed): regular files and symbolic links; "nonregular media output"
// for anything else, the metadata error for a missing path.
Result<std::string> output_identity(const std::string& path);
// The same text for metadata already read.
std::string output_identity(const struct stat& st);

// Deletes the previews of `directory` beyond the twelve whose stamps were
// written or refreshed last, never `built`. Never fails.
void playback_prune(const std::string& directory, const std::string& built);

namespace detail {
// Test seam: runs between the listing and the deletions.
void set_prune_hook(void (*hook)());
}  // namespace detail

}  // namespace accel::thumbgen
