// The content manifest of an installed runtime directory, version 2:
//
//   # nexil-manifest v2
//   # generated: 2025-03-14T09:26:53+01:00
//   # commit: <short commit or "unknown">
//   <path>:<sha-256 of a code file, or nothing>
//
// one line per shipped file or link in byte order of paths. It is read
// with a size limit and identity checks, and only ever replaced whole:
// a temporary sibling, the caller's last re-check, then a hard link (no
// manifest yet, so nothing may appear meanwhile) or a rename.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/payload/error.h"
#include "nexil/payload/root.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

inline constexpr std::string_view kManifestName = ".nexil-manifest";
// No reader takes a larger manifest.
inline constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;

// The body of the manifest for scanned `entries` ("<path>:<digest>\n"
// for every entry but directories), followed by a `verify` of the tree.
std::expected<std::string, Error> manifest(const Tree& tree, const Context& ctx, const std::vector<entry>& entries,
                                           const PluginLinks& plugins);

// scan, then manifest: the body alone.
std::expected<std::string, Error> Manifest(const Tree& tree, const Context& ctx, const PluginLinks& plugins);

// Answers true while the directory is still the installation the caller
// means.
using Identity = std::function<bool()>;

// Writes .nexil-manifest into the tree's directory when it has none; an
// existing one fails with the file-exists error (EEXIST) and stays as it
// is. `identity` is asked first and again just before publication.
std::expected<void, Error> CreateManifest(const Tree& tree, const Context& ctx, const PluginLinks& plugins,
                                          std::string_view commit, const Identity& identity);

// A manifest as read, with the status it had when opened.
struct ManifestFile {
  std::string bytes;
  struct stat info {};
};

// The manifest `name` in the handle's directory: nullopt when there is
// none. Not a regular file or over 16 MiB: "invalid installed manifest:
// %s"; opened without following a link and without blocking, and its
// identity checked while opening and after reading.
std::expected<std::optional<ManifestFile>, Error> readManifest(const Root& root, std::string_view name);

// The caller's last re-check before the manifest is put in place.
using Check = std::function<std::expected<void, Error>()>;

// Writes the header (now, local offset; `commit`) and `body` to `name`.
// `replace` false refuses an existing manifest with EEXIST. A manifest
// that already holds this commit and body is left as it is (its
// generated line too) once `check` and the unchanged test pass. First
// the temporaries killed writers left in the directory go. Fault seam
// (base/fault.h): the process dies at "manifest_temporary" once the
// temporary is complete, at "manifest_placed" once it has the name.
std::expected<void, Error> publishManifest(const Root& root, std::string_view name, std::string_view commit,
                                           std::string_view body, bool replace, const Check& check);

}  // namespace nexil::payload
