// `nexil webengine`: installs the runtime's web-engine add-on and restarts
// the shell so it loads it.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"
#include "nexil/doctor/error.h"
#include "base/writer.h"

namespace nexil::cmd {

struct WebEngineServices {
  std::function<doctor::Env()> doctorEnv;
  std::function<std::expected<void, doctor::Error>(const doctor::Env&, base::proc::Writer& out)> installWebEngine;
  std::function<std::optional<int>(const std::string& word, Args)> runLifecycle;

  // The real ones.
  WebEngineServices();
};

// Only the word alone; with arguments it declines.
std::optional<int> webengineWord(Args words);

// 25 when the pinned add-on could not be downloaded or verified, 1 for any
// other failure; after the install, the restart's status.
int runWebEngine(base::proc::Writer& out, base::proc::Writer& err, const WebEngineServices& services = {});

}  // namespace nexil::cmd
