// `nexil cli sddm-theme`: installs the shell's login-screen theme for SDDM,
// selects it, optionally greets on a niri session and enables SDDM, then
// lets the accelerator colour it. It runs as the user and raises privilege
// only for the single commands that change system files and services.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

// The distribution's family key and its lower-cased ID.
struct SDDMDistribution {
  std::string family = "unknown";
  std::string id = "unknown";
};

// What the command takes from packages beside this one.
struct SDDMServices {
  // The distribution of the system root.
  std::function<std::expected<SDDMDistribution, std::string>()> distribution;
  // The accelerator program, as `env` names it when the colour sync runs.
  std::function<std::string(const Env& env)> accelerator;
};

// The words after `sddm-theme`; `in` is the descriptor answers are read
// from (children that may ask for a password inherit it when it is 0).
int SDDMThemeCommand(Env env, std::span<const std::string> args, int in, base::proc::Writer& out,
                     base::proc::Writer& err, const SDDMServices& services);

// The value of the first `Current=` line of an SDDM configuration file,
// sections ignored; empty when there is none or the file cannot be read.
std::string sddmCurrent(const std::string& path);

}  // namespace nexil::session
