// `nexil cli <word>`: the helper words that the shell's setup script (and
// the accelerator) run, a static table of word → handler. A word marked as
// probed answers `nexil cli <word> --probe` itself with "<word>-v1"; the
// others answer their probes in their own handlers.
#pragma once

#include <span>

#include "nexil/cmd/handler.h"
#include "base/writer.h"

namespace nexil::cmd {

// A missing or unknown word, or one whose handler declines, writes the
// usage line and gives 2.
std::optional<int> cliWord(Args words);

// The table, sorted by word.
std::span<const Word> cliWords();

// The same over any table (sorted by word), with the arguments after `cli`.
int runCliWith(std::span<const Word> table, Args rest);

// The usage line of `nexil cli`, status 2.
int cliUsage(base::proc::Writer& err = base::proc::Stderr());

// `cli version` alone: "nexil-cli" and the build identity.
std::optional<int> versionWord(Args words);
// `cli version-record`: writes the installed-version record.
std::optional<int> versionRecordWord(Args words);
// `cli uninstall-files` and `cli uninstall-cleanup`: the uninstall's file work.
std::optional<int> uninstallFilesWord(Args words);

}  // namespace nexil::cmd
