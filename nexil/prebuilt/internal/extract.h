// What the two archive readers share while they write entries out beneath
// a rooted destination: the libarchive handle, its failures, and the
// directories an entry needs.
#pragma once

#include <archive.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt::detail {

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// The source's own failure when there is one (libarchive only sees that a
// read failed), else libarchive's text and errno.
Error archiveError(struct archive* a, const std::optional<Error>& feedErr);

// What precedes the last slash of `path`; empty without one.
std::string parentOf(std::string_view path);

// `path` beneath `dest` and its missing parents, as directories of mode
// 0755; an existing one that is not a directory fails with ENOTDIR.
std::expected<void, Error> makeDirs(const payload::Root& dest, const std::string& path);

}  // namespace nexil::prebuilt::detail
