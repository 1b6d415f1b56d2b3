// The shell's niri configuration: the payload's `defaults/niri` put in
// place when the user has none (or, when the shipped one is wanted, one
// whose binds never call the shell), and small text patches on the user's
// files afterwards. The patches are plain replacements, not a KDL parse,
// and each is idempotent: a second run finds nothing left to change.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// The switches of the set-up, each true only for the exact text "true"
// on the command line (`cachyos`: the distribution text is "cachyos").
struct NiriFlags {
  bool shippedDefaults = false;
  bool kdePlatform = false;
  bool migrateBinds = false;
  bool cachyos = false;
};

// The split files the patches belong to, in the order they are applied.
inline constexpr std::string_view kNiriEnvironment = "40-environment.kdl";
inline constexpr std::string_view kNiriStartup = "50-startup.kdl";
inline constexpr std::string_view kNiriBinds = "70-binds.kdl";

// Installs `defaults/niri` of `payload` into `niriDir` (with --delete,
// every copied file recorded in `ledger`) when there is no config.kdl,
// or when `flags.shippedDefaults` is set and the binds file lacks
// `spawn "nexil"`; then patches the three files. `err` takes what the
// copy reports.
std::expected<void, Error> setupNiri(const Tree& payload, const Context& ctx, const std::string& niriDir,
                                     const std::string& ledger, const NiriFlags& flags, base::proc::Writer& err);

// Applies the patch of each name in `names` to `<niriDir>/config.d/<name>`
// when that exists, else to `<niriDir>/config.kdl`, in order. A target
// that resolves into the Nix store is passed over; one changed between
// its read and its replacement fails with "Niri configuration changed
// during setup". Patched files are not recorded in any ledger. Under the
// live niri edit (base/niri_config.h), else under one of its own.
std::expected<void, Error> patchNiri(const std::string& niriDir, const NiriFlags& flags,
                                     const std::vector<std::string>& names);

}  // namespace nexil::payload
