// The mascot pack: the shell's animated mascot pictures, published as one
// archive beside a small metadata document, installed into a directory of
// the user's and tied to its release by an installation record, so that a
// refresh of the same release on untouched pictures does nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

inline constexpr std::string_view kMascotArchive = "nexil-mascot-pack.tar.gz";
inline constexpr std::string_view kMascotMetadata = "nexil-mascot-pack.json";
inline constexpr std::string_view kMascotChecksum = "nexil-mascot-pack.sha256";
// Every pack has it: the picture the mascot shows when nothing happens.
inline constexpr std::string_view kMascotIdleLoop = "nexil-mascot-presence-idle-loop.gif";

// The published metadata and the installation record alike. Archive and
// RequiredAssets are the metadata's alone, InstalledAt the record's.
struct mascotRecord {
  std::int64_t Schema = 0;
  std::string Tag;
  std::string Archive;
  std::int64_t AssetCount = 0;
  std::string AssetTreeSHA256;
  std::string ArchiveSHA256;
  std::vector<std::string> RequiredAssets;
  std::string InstalledAt;
};

// Compact JSON in member order (archive and required_assets left out when
// empty), then a line feed.
std::string encodeMascotRecord(const mascotRecord& r);
// Unknown members ignored, names matched without regard to case, null
// leaving a member as it was; a member of the wrong kind fails.
std::expected<mascotRecord, Error> decodeMascotRecord(std::string_view text);

// "nexil-mascot-" and dash-separated words of lower-case letters and
// digits, then ".png" or ".gif".
bool mascotAsset(std::string_view name);

// The assets of a directory: their count, and the SHA-256 of the lines
// that `sha256sum` prints for them in byte order of their names. Other
// entries take no part; an asset that is not a regular, readable file
// fails with "invalid mascot asset: <name>".
struct MascotTree {
  std::int64_t count = 0;
  std::string digest;
};
std::expected<MascotTree, Error> mascotTree(const std::string& directory);

// Downloads the pack from `source` (a base URL or file:// mirror),
// verifies it, synchronises its assets into `targetDir` with rsync (other
// files there stay) and writes the record at `recordFile`; with `refresh`,
// nothing is done when the record names `tag` and the assets on disk are
// the ones it describes. Says on `out` what it installed.
std::expected<void, Error> syncMascot(const Context& ctx, bool refresh, const std::string& targetDir,
                                      const std::string& recordFile, const std::string& source,
                                      const std::string& tag, base::proc::Writer& out);

}  // namespace nexil::prebuilt
