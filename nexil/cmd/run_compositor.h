// `nexil compositor`: which compositors start the shell and carry its
// configuration, shown and changed. niri always does; Umbriel, Hyprland and
// Jay are added beside it, and the niri keys copied into the ones that run
// the shell's configuration.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/writer.h"
#include "nexil/cmd/handler.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

// What the command hands its work to, replaceable in tests.
struct CompositorServices {
  // The compositor package helper: its arguments and its exit code.
  std::function<int(Args, base::proc::Writer& out, base::proc::Writer& err)> packageCommand;
  std::function<std::expected<session::CompositorInstall, std::string>(
      const std::string& kind, const std::string& defaults, const std::string& config, bool take)>
      installConfig;
  std::function<std::expected<void, std::string>(session::Env&, const std::string& kind, const std::string& payload,
                                                 const std::string& config)>
      syncCompositor;
  // Theming targets applied with the payload's colours.
  std::function<std::expected<void, std::string>(const std::string& payload, const std::vector<std::string>& ids,
                                                 base::proc::Writer& out, base::proc::Writer& err)>
      applyTheme;

  // The real ones.
  CompositorServices();
};

std::optional<int> compositorWord(Args words);

// The words after `compositor`; the exit code.
int runCompositor(Args words, base::proc::Writer& out, base::proc::Writer& err,
                  const CompositorServices& services = {});

}  // namespace nexil::cmd
