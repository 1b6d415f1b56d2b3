// Putting a snapshot back natively: a check phase that writes nothing,
// then, with the shell stopped, each piece replaced through a temporary
// sibling and one rename after a last re-check.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/installer/snapshot.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::installer {

// In the order of the helper command's operands.
struct RestoreRequest {
  std::string Dir;
  std::string ID;
  std::string Config;
  std::string Profile;
  std::string State;
  std::string Data;
  std::string Pins;
  std::string Bin;
  std::string Repo;
  std::string Expect;
  bool Auto = false;
  std::string CLIDest;  // empty: leave the program alone
};

// Progress and the shell control's output on `out`; its errors and the
// directory mirroring's output on `err`.
std::expected<void, prebuilt::Error> restoreSnapshot(const prebuilt::Context& ctx, base::proc::Writer& out,
                                                     base::proc::Writer& err, const RestoreRequest& request);

// `nexil cli snapshot-restore …` and `nexil cli snapshot-restore-verified
// …`, the arguments after the word.
int SnapshotRestoreCommand(const prebuilt::Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                           base::proc::Writer& err);
int SnapshotRestoreVerifiedCommand(const prebuilt::Context& ctx, std::span<const std::string> args,
                                   base::proc::Writer& out, base::proc::Writer& err);

// One file the restore writes back: the snapshot's bytes and permission
// bits (0: the destination's, or 0600 for a new file).
struct restoreFile {
  std::string path;
  std::string data;
  mode_t mode = 0;

  // Nothing written when the destination already holds exactly this;
  // otherwise a `.nexil-restore-*` sibling renamed over it once the
  // destination and its directory proved unchanged, and a name that did
  // not exist is never taken from whoever created it meanwhile.
  std::expected<void, prebuilt::Error> publish();
};

// A real directory (not a link to one); not present when absent and
// `allowMissing`.
std::expected<restoreIdentity, prebuilt::Error> restoreDirInfo(const std::string& path, bool allowMissing);
// Still the directory (device and inode) seen earlier, or still absent.
std::expected<void, prebuilt::Error> restoreDirSame(const std::string& path, const restoreIdentity& earlier);
// `destination` made an exact mirror of `source` by content.
std::expected<void, prebuilt::Error> restoreDirectory(const prebuilt::Context& ctx, const std::string& source,
                                                      const std::string& destination, base::proc::Writer& output);

namespace detail {
// Test builds only: runs in publish once the temporary is complete, just
// before the destination is read again. An empty function removes it.
void setRestorePublishHook(std::function<void(const std::string& path)> hook);
}  // namespace detail

}  // namespace nexil::installer
