// Cloudflare's WARP client on Void Linux, which it is not packaged for:
// the two programs taken out of the vendor's Debian package (its checksum
// verified) into /usr/local/bin, and a runit service for the daemon whose
// run scripts carry a marker line, so that a later run can tell its own
// service from one somebody else set up. `nexil cli void-warp` for the
// setup script, which knows the index address and the fallback release.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "nexil/deps/attached.h"
#include "nexil/deps/privileged.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

struct WarpRelease {
  std::string Version;
  std::string Filename;  // relative to the repository base
  std::string SHA256;
  bool operator==(const WarpRelease&) const = default;
};

// The whole command's limit: the running child is killed when it passes.
struct WarpLimits {
  std::chrono::milliseconds service;  // service check|enable
  std::chrono::milliseconds install;  // install|refresh
};
// 60 s and 300 s (a test build may shorten both).
WarpLimits defaultWarpLimits();

// The arguments after `cli void-warp`:
//   --probe                  "void-warp-v1", 0
//   service check|enable     warpService: 0 in place or not ours, 10 to
//                            set up (check), 1 when enable failed
//   install|refresh ASK RECORD INDEX_FILE INDEX_URL BASE_URL VERSION
//                   FILENAME SHA256
//                            10 after "Cloudflare WARP <version>" when the
//                            chosen release is installed and RECORD
//                            written; 0 when nothing was done (a refresh
//                            of a WARP that is not ours, or a newer one);
//                            1 on failure
// anything else is 2, silently. Root actions read `streams.in` and write
// both their outputs to `streams.err`.
int WarpCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                const WarpLimits& limits = defaultWarpLimits());

// The first stanza of a Packages index that is a usable cloudflare-warp
// release (amd64 or no architecture, a local relative .deb, a version of
// dot-separated numbers only, a hexadecimal SHA-256); `fallback`, as it
// is, when none is.
WarpRelease warpRelease(std::string_view index, const WarpRelease& fallback);

// Downloads the package at `url` (verified against `sha256`) into a private
// directory, takes warp-cli and warp-svc out of its data archive, checks
// that warp-cli answers `version`, and installs both as root under
// /usr/local/bin.
std::expected<void, std::string> installWarp(const prebuilt::Context& ctx, const std::string& url,
                                             const std::string& sha256, const std::string& version,
                                             const Privileged& privileged);

// A regular file (not a link) with a line that starts with the marker.
bool managedWarpRun(const std::string& path);

// The runit service at `dir`, enabled by `link`: 0 when it is in place or
// anything in the way is not ours (left alone); otherwise 10 for a check,
// and for enable the scripts, state directories and link made as root,
// 0 when that worked and 1 when not.
int warpService(const std::string& dir, const std::string& link, bool enable, const Privileged& privileged);

}  // namespace nexil::deps
