// Configuration files and directories put into the user's directories from
// a payload checkout, each file installed named in a ledger: a text file
// of absolute paths, one a line, that uninstalling reads. The ledger is
// only appended to here, and a line is written only once its file is in
// place.
//
// What the user set up stays: a target that is a link is written through
// (the link kept), a target that resolves into the Nix store is left
// alone with success, and a target that is not a regular file is refused.
// Nothing is locked; a copy re-checks the target's identity just before
// its rename.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// The last word before a published file takes its name; an error leaves
// the destination as it was and is returned as the publication's.
using InstallCheck = std::function<std::expected<void, Error>()>;

// Puts `content` at `destination` with permission bits `perm`: a
// temporary sibling ".nexil-install-<digits>" (0600 while written) in the
// destination's directory, which must exist, flushed, then `check` (when
// given), then the rename and a flush of the directory. The temporary is
// gone on every way out.
std::expected<void, Error> publishInstallFile(const std::string& destination, std::string_view content, mode_t perm,
                                              const InstallCheck& check = {});
// The same with the content read from the open descriptor `source` to its
// end.
std::expected<void, Error> publishInstallFile(const std::string& destination, int source, mode_t perm,
                                              const InstallCheck& check = {});

// Installs the regular file `source` at `target` and appends the absolute
// target (links not resolved) to `ledger`. The install mode is the
// existing target's permission bits, or the source's, plus owner write.
// A target that already is the source file gets only the ledger line.
std::expected<void, Error> installFile(const std::string& source, const std::string& target,
                                       const std::string& ledger);

// Copies aside, with rsync, the entries of `target` that have the name of
// a top-level entry of `defaults` into `backup` (created only when there
// is a clash). rsync's output goes to `out` and `err`.
std::expected<void, Error> backupClashes(const Context& ctx, const std::string& defaults, const std::string& target,
                                         const std::string& backup, base::proc::Writer& out, base::proc::Writer& err);

// Writes the lines of the ledger `source` to `target` sorted in byte order,
// each once, with mode 0600. The two may be the same file.
std::expected<void, Error> sortInstalledList(const std::string& source, const std::string& target);

// Copies the shipped directory `source` of the checkout `tree` into
// `destination` with rsync (`options` added after the policy's filters),
// appending each file rsync received to `ledger` as the destination as
// given joined with its relative path. rsync's errors go to `err`.
std::expected<void, Error> installDir(const Tree& tree, const Context& ctx, const std::string& source,
                                      const std::string& destination, const std::string& ledger,
                                      std::span<const std::string> options, base::proc::Writer& err);

// PAYLOAD SOURCE DESTINATION LEDGER [--delete] [--exclude=/templates.json]
// [--exclude=/config.toml]: installDir on the checkout PAYLOAD. 0 done;
// 1 failed ("install-dir: …" on `err`); 2, silently, for other arguments.
int InstallDirCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                      base::proc::Writer& err);

// `nexil cli install-files` with the words after it: copy, backup-clashes
// or sort-list (or a lone --probe). 0 done, 1 failed, 2 usage.
int InstallFilesCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                        base::proc::Writer& err);

namespace detail {
// Test builds: runs in installFile once the copy is written and before the
// target is examined again, so a test can change it there. Empty: nothing
// runs.
extern std::function<void()> beforeInstallCheck;
}  // namespace detail

}  // namespace nexil::payload
