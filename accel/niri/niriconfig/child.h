// The outside programs the editor runs (niri validate, niri msg, niri
// --version, the desktop tools): their output as text, their return code,
// and the error texts Python's subprocess.run shows when one cannot start,
// runs past its limit, or cannot be waited for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace accel::niriconfig {

// A child that ended. Both streams are decoded as UTF-8, invalid bytes
// replaced by U+FFFD; `returncode` is the exit status, or minus the
// signal that ended it.
struct Ran {
  std::string stdout;
  std::string stderr;
  std::int32_t returncode = 0;
};

// Runs `args` (the program, looked up on PATH, then its arguments) with
// our standard input, environment and working directory, in a session of
// its own. With a limit of `timeout` whole seconds the child's group is
// killed when it passes; once the child has ended, whatever of its group
// still holds the output pipes is not waited for past the limit either.
// A non-zero return code is not an error.
std::expected<Ran, std::string> run(const std::vector<std::string>& args, std::optional<int> timeout);

// `niri msg` followed by `args`, with a limit of 5 seconds: standard
// output stripped of Python's white space and the return code, or the
// error text of run() and 1.
std::pair<std::string, int> run_niri(const std::vector<std::string>& args);

}  // namespace accel::niriconfig
