// Replacing the installed `nexil` while the setup script or a snapshot
// restore runs it, in two phases: prepare builds a stage directory beside
// `<dest>/nexil` with the candidate, a byte copy of the executable it
// replaces and a receipt of what was seen; activate checks all of that
// again and moves the candidate over `<dest>/nexil` with one rename. A
// failure anywhere in between leaves the old executable where it was.
//
// Both phases, and the verified installs into `<dest>/nexil`, exclude each
// other through the lock `<dest>/.nexil.nexil.lock` (10 s), which prepare
// lets go while the candidate downloads.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// A new stage `<dest>/.nexil-preflight-native-<n>` whose candidate is the
// pinned release of `pins` (from `releases`, empty: the maker's forge).
// `previous` is the executable being replaced, or empty; it must be
// exactly `<dest>/nexil` whenever that exists. When the download fails
// and `warnings` is given, the copy of `previous` stays the candidate and
// one warning line says so. The stage path.
std::expected<std::string, Error> StageCLI(const Context& ctx, const std::string& pins, const std::string& dest,
                                           const std::string& previous, const std::string& releases,
                                           base::proc::Writer* warnings);

struct SnapshotStage {
  std::string stage;
  std::string previous;  // `target` when an executable was there, else empty
  // Held while the stage is in use: a later stage of the same directory
  // removes such a stage only once nobody holds it.
  payload::File lock;
};

// A stage beside `target` (an absolute path ending in `nexil`) whose
// candidate is a copy of the executable a snapshot kept at `snapshot`.
std::expected<SnapshotStage, Error> StageSnapshotCLI(const Context& ctx, const std::string& snapshot,
                                                     const std::string& target);

// Publishes the candidate of `stage` (a `.nexil-preflight-*` directory in
// `dest`) as `<dest>/nexil` once the stage, its receipt, `previous` and
// `snapshot` (which must hold the previous executable's bytes) still
// describe what is there. The stage stays, without its `nexil`.
std::expected<void, Error> ActivateCLIStage(const Context& ctx, const std::string& stage, const std::string& dest,
                                            const std::string& previous, const std::string& snapshot);

// `nexil cli cli-stage prepare PINS DEST PREVIOUS` (the release base from
// NEXIL_CLI_RELEASES, warnings on `err`) and `activate STAGE DEST PREVIOUS
// SNAPSHOT`, the arguments after the word; `--probe` alone answers
// "cli-stage-v1". 0 done, 1 failed, 2 usage.
int CLIStageCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                    base::proc::Writer& err);

}  // namespace nexil::prebuilt
