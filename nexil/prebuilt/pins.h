// The pin manifest (sdata/prebuilt.json of the shell's payload): for each
// prebuilt part its version, the file to fetch, where it goes and the
// SHA-256 the download must have; and the options of one run of the
// prebuilt subsystem, with where an add-on's file is fetched from.
#pragma once

#include <expected>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// One pinned part. Every field is a string in the JSON record.
struct Part {
  std::string Repo;     // substituted for {repo}
  std::string Dest;     // runtime, accel or files
  std::string Version;  // the generation directory name
  std::string File;     // substituted for {file}, joined to a mirror
  std::string Sha256;   // 64 lower-case hexadecimal digits
  std::string With;     // add-ons: the base part they extend
  std::string Arch;     // x86_64 or aarch64; empty means x86_64
  std::string When;     // add-ons: dot-separated keys into config.json
  std::string Title;    // for other readers only
};

// The command-line program's own pin.
struct CLIPin {
  std::string Version;
  std::map<std::string, std::string> Sha256;  // build architecture name -> digest
};

struct Manifest {
  // The URL of the remote location document, under the key "Manifest"
  // (a member may not share the type's name); empty: none.
  std::string Location;
  std::string Fallback;  // URL template when no other gives one
  std::map<std::string, Part> Parts;
  CLIPin CLI;

  // The add-on `name` and the base part it extends, when this program
  // can install that pair; else "no compatible pinned %s add-on".
  std::expected<std::pair<Part, Part>, Error> addon(std::string_view name) const;
};

// The settings of one run of the subsystem, passed by value.
struct Options {
  std::string Pins;      // path of the pin manifest
  std::string DataHome;  // the prebuilt home is <DataHome>/nexil
  std::string Mirror;    // an absolute directory or a base URL; empty: none
  std::string Store;     // absolute directory of a package store; empty: none
  std::string Config;    // the shell's config.json
  std::string Want;      // add-on names wanted regardless, blank-separated
  bool Staging = false;  // installing into the generation just prepared
  bool Disabled = false;
  std::ostream* Log = nullptr;  // progress lines; null: quiet

  // Where the file of `part` is fetched from: the mirror, else the
  // template of the location document or the manifest's Fallback, with
  // {repo} and {file} from `part` and {version} from `base`.
  std::expected<std::string, Error> addonURL(const Context& ctx, std::string_view name, const Manifest& manifest,
                                             const Part& part, const Part& base) const;
};

// What was read (the bytes also when decoding failed, for samePins), the
// decoded manifest and the failure, if any.
struct ReadResult {
  Manifest manifest;
  std::string raw;
  std::expected<void, Error> status;
};

// The pin manifest at `path` (a final link followed), at most 1 MiB,
// opened without blocking.
ReadResult ReadManifest(const std::string& path);

// None when the manifest at `path` still reads, decodes and has exactly
// the bytes `raw`; else "installed runtime pins changed during add-on
// installation".
std::expected<void, Error> samePins(const std::string& path, std::string_view raw);

// The validation patterns of the subsystem.
bool matchesVersion(std::string_view text);  // ^[0-9]+[.][0-9]+[.][0-9]+$
bool matchesDigest(std::string_view text);   // ^[0-9a-f]{64}$
// One path element that stays beneath its directory: the component
// pattern ^[A-Za-z0-9._+-]+$, and neither "." nor "..".
bool validComponent(std::string_view text);

// The machine architecture name of this build: x86_64 or aarch64.
std::string_view machineArch();

}  // namespace nexil::prebuilt
