// `nexil cli update-context PAYLOAD`: how the installation at a payload
// directory is kept up to date, as one JSON object for the setup script.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "nexil/cmd/handler.h"
#include "nexil/doctor/env.h"
#include "base/writer.h"

namespace nexil::cmd {

struct UpdateContextServices {
  std::function<doctor::Env()> doctorEnv;
  std::function<std::expected<doctor::UpdateContext, doctor::Error>(const doctor::Env&, const std::string& payload)>
      resolve;
  // Writes all of the text to standard output, or says why it could not.
  std::function<std::expected<void, std::string>(std::string_view)> writeOut;

  // The real ones.
  UpdateContextServices();
};

// The members in the setup script's order, compact, strings escaped as
// Go's encoder does (HTML characters, U+2028/9, invalid UTF-8 as U+FFFD);
// no line break.
std::string updateContextJSON(const doctor::UpdateContext& context);

std::optional<int> updateContextWord(Args words);

// The arguments after the word (the probe is answered by the cli table).
int runUpdateContext(Args rest, base::proc::Writer& err, const UpdateContextServices& services = {});

}  // namespace nexil::cmd
