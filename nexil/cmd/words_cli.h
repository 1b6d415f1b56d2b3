// The helper words after `cli`, which the shell's setup script (and the
// accelerator) run: a static table of word → handler. A word marked as
// probed answers `nexil cli <word> --probe` itself with "<word>-v1"; the
// others answer their probes in their own handlers.
#pragma once

#include <span>
#include <string_view>

#include "nexil/cmd/common.h"
#include "base/writer.h"

namespace nexil::cmd {

struct CliWord {
  std::string_view name;
  bool probe = false;
  // The arguments after the word; the exit status.
  int (*run)(Args rest) = nullptr;
};

// The table, sorted by word.
std::span<const CliWord> cliWords();

// `nexil cli …` with the arguments after `cli`; a missing or unknown word
// writes the usage line and gives 2.
int runCli(Args rest);
// The same over any table (sorted by word).
int runCliWith(std::span<const CliWord> table, Args rest);

// The usage line of `nexil cli`, status 2.
int cliUsage(base::proc::Writer& err = base::proc::Stderr());

}  // namespace nexil::cmd
