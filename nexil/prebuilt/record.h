// Small records that the prebuilt writers keep beside what they publish
// (digests, pins, receipts, journals): written whole and durably, read
// with a bound, and named uniquely while they are prepared.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// The limits the callers read records with: digest and pin files, and
// JSON records.
inline constexpr std::size_t kSmallRecordLimit = 8192;
inline constexpr std::size_t kRecordLimit = 1 << 20;

// "." + stem + "-" + 24 lower-case hexadecimal digits from 12 random
// bytes of the system's source.
std::expected<std::string, Error> nonceName(std::string_view stem);

// Replaces the file at the absolute `path` with `bytes` (a temporary
// sibling `.nexil-record-<24 hex>` made with `permission`, flushed,
// renamed over it, the directory flushed), creating missing parents 0755.
// Nothing is written when the file already holds exactly `bytes`. A path
// that is not a regular file, or one that changes while the new content
// is prepared, is left as it is.
std::expected<void, Error> writeRecord(const std::string& path, std::string_view bytes, mode_t permission);

// The whole regular file `name` beneath `root` (final link not followed,
// opened without blocking), at most `limit` bytes. An open failure comes
// back as the system gave it, so "does not exist" stays visible.
std::expected<std::string, Error> readRecord(const payload::Root& root, std::string_view name, std::size_t limit);

// Whether the digest file `name` beneath `root` (read as readRecord does,
// within kSmallRecordLimit) holds `digest`, white space around it aside;
// one that cannot be read holds nothing.
bool digestRecordIs(const payload::Root& root, std::string_view name, std::string_view digest);

}  // namespace nexil::prebuilt
