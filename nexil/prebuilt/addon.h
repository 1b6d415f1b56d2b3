// The shell runtime's web-engine add-on: what its archive may hold, how it
// is unpacked privately, and how its files are published into a live
// runtime generation so that the generation holds all of the add-on or
// none of it, across crashes and concurrent writers.
//
// Every name is relative to the generation directory
// <DataHome>/nexil/runtime/<version>, opened as a rooted handle; the
// journal functions run while the caller holds ".velmo-webengine.lock".
#pragma once

#include <expected>
#include <optional>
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

inline constexpr std::string_view kWebEngine = "velmo-webengine";

inline constexpr std::string_view kAddonLock = ".velmo-webengine.lock";
inline constexpr std::string_view kAddonJournal = ".velmo-webengine.pending.json";
inline constexpr std::string_view kAddonMarker = ".velmo-webengine.sha256";
inline constexpr std::string_view kAddonStagingPrefix = ".velmo-webengine-";

// ---- The archive and its files ----

// Whether `path` (inside the generation) may belong to an add-on, as a
// directory or as a file: the four trees, their roots and ancestors, lib,
// libexec and resources, and the 14 named files.
bool addonPath(std::string_view path, bool directory);

// Unpacks the gzip-compressed tar `archive` (beneath `root`) into the
// existing, empty directory `destination` (beneath `root`), without its
// one top-level directory. Returns the paths of the regular files written,
// in ascending byte order. A failure leaves what was written for the
// caller's clean-up.
std::expected<std::vector<std::string>, Error> unpack(const Context& ctx, const payload::Root& root,
                                                      std::string_view archive, std::string_view destination);

// Whether the required files of add-on `name` are present beneath `root`
// (links followed beneath it): regular, non-empty, the web-engine process
// executable. No for every name but kWebEngine. Never fails.
bool filesPresent(const payload::Root& root, std::string_view name);

// ---- The publication journal ----

// One file being published.
struct publication {
  std::string Name;
  entryState Before;   // the live entry before; absent: none
  entryState Backup;   // backup/<Name> in the staging directory
  entryState Staged;   // unpacked/<Name>, what the live name holds once published
  entryState Pending;  // the marker only: marker-pending
  bool operator==(const publication&) const = default;
};

// The journal ".velmo-webengine.pending.json".
struct pending {
  std::string Temp;       // the staging directory's name
  std::string Version;    // the runtime generation's version
  std::string ParentSHA;  // the base part's pinned SHA-256
  std::string AddonSHA;   // the add-on's pinned SHA-256
  directoryID Parent;     // the generation directory
  std::vector<publication> Entries;
  publication Marker;
  std::vector<createdDirectory> Directories;  // shallowest first
  bool Started = false;
  bool Committed = false;
  bool operator==(const pending&) const = default;
};

// Compact JSON, keys the field names in field order, an empty list null.
nlohmann::ordered_json toJson(const publication& p);
nlohmann::ordered_json toJson(const pending& j);
// Keys matched without regard to case, unknown keys ignored, null and []
// alike.
std::expected<pending, Error> decodePending(std::string_view bytes);

bool validPending(const pending& j);

// Creates the journal (no `previous`: by a hard link, which fails when one
// exists) or replaces it (only while it still holds exactly `previous`).
// Returns the bytes written, the caller's `previous` for the next write.
// The caller flushes the generation directory afterwards.
std::expected<std::string, Error> writeJournal(const payload::Root& gen, const std::optional<std::string>& previous,
                                               const pending& j);

// Backs up the live `name` into <staging>/backup and records the states the
// publication will compare against.
std::expected<publication, Error> preparePublication(const Context& ctx, const payload::Root& gen,
                                                     std::string_view staging, std::string_view name);

// Puts <Temp>/marker-pending in place of the live marker.
std::expected<void, Error> publishPending(const payload::Root& gen, const pending& j);

// Puts the entry's earlier file back, or removes it when it was new.
std::expected<void, Error> restorePublication(const payload::Root& gen, std::string_view staging,
                                              const publication& p);

// Whether the generation holds the complete add-on for the journal's pins.
bool readyAt(const payload::Root& gen, const pending& j);

// Finishes or undoes whatever a journal on disk describes, then removes the
// staging directory and the journal. `genDir` is the generation directory
// itself, opened read-only, whose identity must be the journal's Parent.
std::expected<void, Error> recoverPending(const payload::Root& gen, const payload::File& genDir);

// ---- Installing the add-on ----

// The text a package-mode failure wraps (Error::packaged set).
inline constexpr std::string_view kErrAddonPackaged = "add-on must be supplied by the runtime package";

// Puts add-on `name` into the generation of its base part under
// ".velmo-webengine.lock". True only when this call published the add-on
// and committed its journal; false when it was there already or the
// runtime package supplies it. A failure wraps ErrArtifact for a download
// and ErrAddonPackaged in package mode.
std::expected<bool, Error> InstallAddon(const Context& ctx, std::string_view name, const Options& options);

// Whether `directory` (a link such as `current` followed) holds the files
// of add-on `name` with no publication pending.
bool FilesPresent(std::string_view name, const std::string& directory);

// The runtime-side half of the validity check: `current` names the base
// version (unless `staging`), the generation entry is still the directory
// `generation`, its ".sha256" is the base pin and its bin/qs executable.
std::expected<void, Error> parentMatches(const payload::Root& runtimeRoot, const directoryID& generation,
                                         bool staging, const Part& base);

// Flushes the generation directory and every parent directory of the
// journal's entries.
std::expected<void, Error> syncPublished(const payload::Root& gen, const pending& j);

}  // namespace nexil::prebuilt
