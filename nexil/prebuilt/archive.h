// Unpacking of every archive nexil downloads: a tar stream (plain, gzip or
// xz) or a zip file, written beneath one fresh directory and nothing
// else. Whatever could leave that directory, write an entry twice, fill
// the disk or plant a device, pipe or socket is refused. Links are made
// only after every file is written, so no entry is ever written through a
// link of the same archive, and each is checked to stay inside once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/reader.h"

namespace nexil::prebuilt {

// Extracts the archive at `archive` into `dest` (a new, empty directory),
// dropping the first `strip` components of every entry path (0 or 1).
// The kind is told by the first bytes alone, never by the name. Returns
// the paths of the regular files and links written, in archive order. A
// failure leaves what was already written for the caller to remove.
std::expected<std::vector<std::string>, Error> extractArchive(const Context& ctx, const std::string& archive,
                                                              const payload::Root& dest, int strip);

// One header of a tar stream, as readTar hands it over.
struct TarEntry {
  std::string name;  // as stored, prefix and all
  bool regular = false;  // a plain file: no link, directory or special file
  std::int64_t size = 0;
};
using TarVisit = std::function<std::expected<void, Error>(const TarEntry&, Reader& content)>;

// Hands every entry of the uncompressed tar stream `in` to `visit`, with
// a reader of its content (what `visit` leaves unread is skipped), then
// checks what follows the end marker with archiveTail. The first failure,
// of the stream or of `visit`, ends the walk and is returned.
std::expected<void, Error> readTar(const Context& ctx, Reader& in, const TarVisit& visit);

// The rest of a tar stream after its end marker: at most 1 MiB, all zero
// bytes; else "unexpected data after tar end marker". Read errors (a bad
// gzip trailer among them) are returned as they are.
std::expected<void, Error> archiveTail(const Context& ctx, Reader& rest);

}  // namespace nexil::prebuilt
