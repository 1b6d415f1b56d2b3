// The fetch is kept apart from the rest of the bundle code: it is the one
// piece that reaches into the link journal and the add-on installer.
#include <ostream>

#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/bundle.h"
#include "nexil/prebuilt/links.h"

namespace nexil::prebuilt {

// Runs the steps in a fixed order and returns at the first failure. The lock is a local held until
// return, so recovery, cleanup and staging all happen under it.
std::expected<void, Error> Fetch(const Context& ctx, const Options& options) {
  if (options.Disabled) return {};
  ReadResult pins = ReadManifest(options.Pins);
  if (!pins.status) return std::unexpected(pins.status.error());
  auto selection = Selected(pins.manifest, options);
  if (!selection) return std::unexpected(selection.error());
  auto home = openPrebuiltHome(options);
  if (!home) return std::unexpected(home.error());
  auto lock = lockPrebuiltHome(ctx, *home);
  if (!lock) return std::unexpected(lock.error());
  // An interrupted link switch is settled before anything is staged; if that is refused, no part
  // is touched.
  if (auto r = recoverLinks(*home); !r) return r;
  if (auto r = removeStaleStages(*home); !r) return r;
  Options staging = options;
  staging.Staging = true;
  for (const auto& sel : *selection) {
    // Checked before each part and once more at the end, so one run does not mix parts from two
    // versions of the pins.
    if (auto r = samePins(options.Pins, pins.raw); !r) return r;
    if (sel.With.empty()) {
      if (auto r = stageBundle(ctx, pins.raw, *home, options, pins.manifest, sel); !r) return r;
      continue;
    }
    auto installed = InstallAddon(ctx, sel.Name, staging);
    if (installed) continue;
    // Only an error marked packaged becomes a notice; any other add-on failure ends the fetch.
    if (!installed.error().packaged) return std::unexpected(installed.error());
    if (options.Log) {
      *options.Log << sel.Name << " is not supplied by this runtime package; enable its package option to use it\n"
                   << std::flush;
    }
  }
  return samePins(options.Pins, pins.raw);
}

}  // namespace nexil::prebuilt
