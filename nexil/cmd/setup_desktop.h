// `nexil cli setup-desktop PAYLOAD`: the desktop's look and behaviour
// defaults from an installed payload.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "nexil/cmd/handler.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

struct SetupDesktopServices {
  std::function<session::Env()> sessionEnv;
  std::function<std::expected<void, std::string>(session::Env&, const std::string& payload, base::proc::Writer& notes)>
      setupDesktop;

  // The real ones.
  SetupDesktopServices();
};

std::optional<int> setupDesktopWord(Args words);

// Exactly one argument after the word, else the cli usage line (the probe is answered by
// the cli table). An error is printed as its text alone, status 1.
int runSetupDesktop(Args rest, base::proc::Writer& err, const SetupDesktopServices& services = {});

}  // namespace nexil::cmd
