// `nexil bind`: the session environment completed from the user's service
// manager, the shell family from config.json and the installed registry,
// handed to the session package's bind command.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"
#include "nexil/ipc/registry.h"
#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

struct BindServices {
  std::function<session::Env()> sessionEnv;
  std::function<doctor::Env()> doctorEnv;
  // Fills in what the user's service manager for that runtime directory
  // knows of the graphical session.
  std::function<void(session::Env&, const std::string& runtimeHome)> complete;
  std::function<std::expected<nlohmann::ordered_json, std::string>()> loadConfig;
  std::function<std::optional<ipc::Registry>()> installedRegistry;
  std::function<int(session::Env&, const ipc::Registry*, const std::string&, Args, base::proc::Writer&, base::proc::Writer&)>
      bindCommand;

  // The real ones.
  BindServices();
};

// The configuration's top-level panelFamily when it is a non-empty text,
// else "vl" (also when the configuration could not be read).
std::string panelFamily(const std::expected<nlohmann::ordered_json, std::string>& config);

std::optional<int> bindWord(Args words);

// The arguments after the word.
int runBind(Args rest, base::proc::Writer& out, base::proc::Writer& err, const BindServices& services = {});

}  // namespace nexil::cmd
