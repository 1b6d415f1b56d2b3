// Applying the shell's colours to other programs (theming targets): the
// accelerator's native dispatcher when it offers one, else an older
// payload's own dispatcher script.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/writer.h"

namespace nexil::theme {

// <root>/defaults/colors when its targets/ is a directory (links followed),
// else <root>/scripts/colors (the older layout), untested.
std::string ColorRoot(const std::string& root);

// Whether `program args…` exits 0 with exactly `want` on standard output,
// white space around it aside. No standard input, standard error dropped;
// a probe still running after 10 s is killed with its group and fails.
bool capability(const std::string& program, const std::vector<std::string>& args, const std::string& want);

struct ApplyError {
  std::string text;
  // The dispatcher's exit status when it ran and failed (-1 when a signal
  // ended it); 0 when it never ran.
  int status = 0;
};

// Runs the dispatcher for the target ids (`all` passed on as any id) with
// the colours of the shell payload at `root`: this process's standard
// input, `out` and `err` for its two streams (given the same writer, both
// land in it in the order written), the inherited environment and
// directory, no time limit. Errors: "usage: nexil theme apply
// <target-id ...|all>" for an empty root or no ids, "native theming
// dispatcher unavailable; repair or update nexil Accel" when neither
// dispatcher is there, the dispatcher's start error or exit status.
std::expected<void, ApplyError> Apply(const std::string& root, const std::vector<std::string>& ids,
                                      base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::theme
