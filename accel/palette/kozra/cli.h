// The kozra command: its flags (the forms of the former stand-alone
// `nexil-kozra`, one or two dashes), the warm-neutrals option, and the
// document on standard output and, with -out, in a file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace accel::kozra {

struct Options {
  bool warmNeutrals = false;

  // NEXIL_ACCEL_WARM_NEUTRALS when set, else `warmNeutrals` in
  // $XDG_CONFIG_HOME/nexil-accel/options.json; off when neither says on.
  static Options from_env();
};

// The usage text, exactly as the former program printed it.
extern const std::string_view kUsage;

struct Flags {
  bool use_default = false;
  std::string out;
  std::optional<std::string> request;
};

// A parse that ends the command: what goes to standard error, and the
// status (0 for -h).
struct FlagExit {
  std::string err;
  int status;
};

std::variant<Flags, FlagExit> parse_flags(std::span<const std::string> args);

int run_cli(std::span<const std::string> args, bool warm_neutrals);

// The front end's handler: the option from the environment, turned on by
// every `--warm-neutrals` (removed, wherever it stands).
int run_command(std::span<const std::string> args);

}  // namespace accel::kozra
