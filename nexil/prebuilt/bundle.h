// Bundle generations: which pinned parts apply to this machine and this
// configuration, and making each of them present in the prebuilt home
// <DataHome>/nexil as a verified generation <dest>/<version>, prepared in
// a private stage and swapped into place by one journalled rename, or
// linked to a verified generation of a package store. Add-ons are handed
// to InstallAddon. Fetching never switches what `current` names.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/pins.h"
#include "nexil/prebuilt/state.h"

namespace nexil::prebuilt {

inline constexpr std::string_view kPrebuiltLock = ".prebuilt.lock";
inline constexpr std::string_view kBundleDigest = ".sha256";
inline constexpr std::string_view kBundleReceipt = ".nexil-bundle.json";
inline constexpr std::size_t kReceiptLimit = 16 << 20;

// One selected part: its key in the pin manifest and its pin. An add-on
// carries its base part's Version, the generation it is installed into.
struct Selection : Part {
  std::string Name;
};

// The parts that apply, base parts first, each group by name. Add-ons are
// switched on by `Want` or by JSON true at their `When` path in Config.
std::expected<std::vector<Selection>, Error> Selected(const Manifest& manifest, const Options& options);

// The executable every generation of a base part must hold, relative to
// the generation: linkExecutable(dest) (bin/qs, nexil-accel or
// bin/nexil-files); empty for a name and destination that are not an
// accepted pair.
std::string_view bundleExecutable(std::string_view name, std::string_view dest);

// Makes every selected part present as a verified generation, under
// ".prebuilt.lock".
std::expected<void, Error> Fetch(const Context& ctx, const Options& options);

// <DataHome>/nexil, created 0755 with its parents; "prebuilt paths must be
// absolute" unless Pins and DataHome both are.
std::expected<payload::Root, Error> openPrebuiltHome(const Options& options);

// Takes ".prebuilt.lock" in the home for the fetch, the activation and
// the link restore: at most one hour within `ctx`, saying once on
// standard error after 5 s that another nexil holds it.
std::expected<payload::File, Error> lockPrebuiltHome(const Context& ctx, const payload::Root& home);

struct Generation {
  payload::Root root;
  bool linked = false;  // a package-store generation behind an absolute link
};

// <dest>/<version> beneath the home, or the absolute package generation
// its link names.
std::expected<Generation, Error> openGeneration(const payload::Root& home, std::string_view dest,
                                                std::string_view version);

// One non-directory entry of a generation.
struct bundleFile {
  std::string Hash;  // regular files
  std::string Link;  // symbolic links
  std::uint32_t Mode = 0;
  bool operator==(const bundleFile&) const = default;
};

using bundleFileMap = std::map<std::string, bundleFile>;

// The receipt ".nexil-bundle.json".
struct bundleReceipt {
  std::int64_t Schema = 1;
  std::string SHA256;
  bundleFileMap Files;
  bool operator==(const bundleReceipt&) const = default;
};

// Compact, keys sorted, Go's escapes, with the final line feed.
std::string encodeReceipt(const bundleReceipt& r);
std::expected<bundleReceipt, Error> decodeReceipt(std::string_view bytes);

// The stage journal "<dest>/.nexil-stage-<version>.json".
struct stagedBundle {
  std::string Version;
  std::string Temp;
  directoryID Before;
  directoryID Prepared;
  bool operator==(const stagedBundle&) const = default;
};

std::string encodeStaged(const stagedBundle& s);
std::expected<stagedBundle, Error> decodeStaged(std::string_view bytes);

// Whether the generation holds the pinned digest record, the executable
// and (unless skipped, as for package generations) a receipt it matches.
bool bundleReady(const payload::Root& generation, bool skipReceipt, const Selection& selection);

// Whether every entry of `files` is in the generation as recorded.
bool matchesBundle(const payload::Root& generation, std::int64_t schema, std::string_view digest,
                   const bundleFileMap& files);

// The receipt's Files for an unpacked tree.
std::expected<bundleFileMap, Error> bundleFiles(const payload::Root& generation);

// Makes the generation of one base part present and verified.
std::expected<void, Error> stageBundle(const Context& ctx, std::string_view rawPins, const payload::Root& home,
                                       const Options& options, const Manifest& manifest, const Selection& selection);

// Removes, from each destination, the stage directories
// ".nexil-stage-<24 hex>" that no stage journal names and that were last
// changed more than an hour ago: a killed fetch leaves them, and each can
// hold a whole archive and its unpacked tree. The caller holds
// ".prebuilt.lock".
std::expected<void, Error> removeStaleStages(const payload::Root& home);

// Finishes a swap the stage journal `journal` in `dest` shows happened, or
// rolls back one that did not; then removes the stage and the journal.
std::expected<void, Error> recoverBundle(const payload::Root& dest, std::string_view journal);

}  // namespace nexil::prebuilt
