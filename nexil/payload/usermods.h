// The user's own changes to an installed runtime: the files they edited
// and the files they added, copied aside into a preserved-changes backup
// before the runtime is replaced, and put back on request.
//
// A backup directory holds one directory per backup, named by the local
// time it was made (YYYYMMDD-HHMMSS-NNNNNNNNN), with metadata.json at its
// top, each edited file under its runtime path and each added file under
// _additions/. A backup is assembled in a private .user-mods-<digits>
// directory beside them and appears under its final name only complete,
// through a rename that replaces nothing. Every copy is checked against
// the identity its source had when it was opened.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/root.h"
#include "nexil/payload/scan.h"

namespace nexil::payload {

// The older name of the installed manifest, still accepted for runtimes
// installed before it was renamed.
inline constexpr std::string_view kLegacyManifestName = ".vl-manifest";

// How many backups `preserve` keeps.
inline constexpr int kPreservedBackups = 5;

// The base name of `manifest` when it is exactly `runtime` joined with
// .nexil-manifest or .vl-manifest; else "expected installed manifest".
std::expected<std::string, Error> userManifest(const std::string& runtime, const std::string& manifest);

// metadata.json of a backup.
struct UserChangesMetadata {
  std::string source_dir;  // legacy copies only
  std::string label;       // "legacy-runtime" for a legacy copy
  bool full_runtime_copy = false;
  std::string preserved_at;  // RFC 3339, seconds, local offset
  std::string from_commit;
  std::int64_t modified_count = 0;
  std::int64_t additions_count = 0;
};

// Indented by two spaces, the optional keys left out when empty or false,
// with a line feed at the end.
std::string encodeUserChangesMetadata(const UserChangesMetadata& m);
// Any JSON object whose members (names in any letter case, unknown ones
// ignored) fit the fields' types.
std::expected<UserChangesMetadata, Error> decodeUserChangesMetadata(std::string_view json);

// One saved file of a backup.
struct SavedUserChange {
  std::string Source;  // path inside the backup
  std::string Path;    // path it belongs to in the runtime
  bool Added = false;  // saved under _additions/
};

// The files a user added to `runtime` in the directories the manifest
// ships, and at its top, that `repository` (may be empty) does not hold.
// Without a repository that is a payload checkout, only code files count;
// with one, every regular file that its installed-side policy does not
// exclude, and such a file whose name no payload path can hold is passed
// over with a line on `warnings`.
std::expected<std::vector<std::string>, Error> InstalledAdditions(const Context& ctx, const std::string& runtime,
                                                                  const std::string& manifest,
                                                                  const std::string& repository,
                                                                  base::proc::Writer& warnings);

// Saves the `modified` and `additions` lists (one path a line) out of
// `runtime` into a new backup under `backupDir`, keeps the newest
// `retention` backups there, and returns the new backup's path. `legacy`
// copies the whole runtime (through rsync) instead of the lists alone.
std::expected<std::string, Error> preserveChanges(const Context& ctx, const std::string& runtime,
                                                  const std::string& backupDir, std::string_view fromCommit,
                                                  int retention, std::string_view modified,
                                                  std::string_view additions, bool legacy);

// Copies the regular file `srcPath` of `src` to the new file `dstPath` of
// `dst` (parents made 0700, permission bits kept, flushed), then demands
// that the source is still the same, unchanged file. A destination
// written before a failure is the caller's to remove.
std::expected<void, Error> preserveRegularFile(const Root& src, const Root& dst, std::string_view srcPath,
                                               std::string_view dstPath);

// The saved files of the backup `backup`, in walk order.
std::expected<std::vector<SavedUserChange>, Error> SavedUserChanges(const Root& backup);

// Puts the chosen changes back into `runtime`, each through a temporary
// sibling and a rename, printing "Restored: <path>" for each. Every
// destination is checked before the first is written.
std::expected<void, Error> RestoreUserChanges(const Root& backup, const std::string& runtime,
                                              std::span<const SavedUserChange> changes, base::proc::Writer& out);

// Prints each code file of the payload at `payloadDir` that a legacy
// runtime holds with other content.
std::expected<void, Error> compareLegacy(const Context& ctx, const std::string& legacyRuntime,
                                         const std::string& payloadDir, base::proc::Writer& out);

// `nexil cli user-modifications` with the words after it.
int UserChangesCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err);

namespace detail {
// Test builds: runs in preserveRegularFile once the content is copied and
// before the source is checked again, with the source's path.
extern std::function<void(std::string_view)> afterPreserveCopy;
}  // namespace detail

}  // namespace nexil::payload
