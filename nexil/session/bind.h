// `nexil bind`: shell calls on niri keys. The binds live in one marked
// block at the end of the user's niri configuration; each spawns this
// program with the call's words.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/niri_config.h"
#include "base/writer.h"
#include "nexil/ipc/registry.h"
#include "nexil/session/env.h"
#include "nexil/session/integration.h"

namespace nexil::session {

// The completed session environment, the installed registry (null when
// there is none) and the shell family; the exit status.
int BindCommand(Env& env, const ipc::Registry* registry, const std::string& family, std::span<const std::string> args,
                base::proc::Writer& out, base::proc::Writer& err);

// What BindCommand prints after "nexil bind: ".
std::expected<void, std::string> bindCommand(Env& env, const ipc::Registry* registry, const std::string& family,
                                             std::span<const std::string> args, base::proc::Writer& out,
                                             base::proc::Writer& err);

// One bind-like line of the user's niri files.
struct existingBind {
  std::string key;
  std::string text;  // the whole line, trimmed
  std::string file;
  int line = 0;  // 1-based
};

// The managed block taken out of a file: what stands around it, joined,
// and its bind lines (trimmed), in order.
struct bindBlockParts {
  std::string outside;
  std::vector<std::string> lines;
};

// config.d/90-user-extra.kdl when config.kdl includes it, else config.kdl.
std::string bindFile(const std::string& configHome);
// Lower case, modifiers (every part but the last) sorted, control as ctrl.
std::string bindNorm(std::string_view keys);
// The key of a trimmed line when it is a bind (a word of keys before `{`
// or before properties and `{`).
std::optional<std::string> bindKeyOf(std::string_view trimmed);
std::expected<std::string, std::string> bindLine(std::string_view keys, std::span<const std::string> call);
// Notes go to `err`; an error for a call the registry does not know.
std::expected<void, std::string> checkBindCall(const ipc::Registry* registry, std::span<const std::string> call,
                                               base::proc::Writer& err);
std::expected<bindBlockParts, std::string> bindBlock(std::string_view text);
// config.kdl, then config.d/*.kdl in byte order; unreadable files skipped.
std::vector<existingBind> readBinds(const std::string& configHome);
// Writes the new text over the snapshot under `edit`; when niri is on the
// search path and rejects it, puts back what was there.
std::expected<void, std::string> bindWrite(const base::niri::Edit& edit, const Env& env, const std::string& outside,
                                           const std::vector<std::string>& lines, const integrationEntry& snapshot);
void printBindExamples(base::proc::Writer& out, std::string_view family, const std::vector<existingBind>& binds);

}  // namespace nexil::session
