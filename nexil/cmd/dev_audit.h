// `nexil dev audit`: opens the parts of the running shell that changed
// files touch (or the ones named), one at a time through the shell's `dev`
// target, and looks at what the shell logged meanwhile for QML errors;
// optionally once for every installed panel family, putting the user's
// family back afterwards.
#pragma once

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nexil/cmd/handler.h"
#include "nexil/prebuilt/context.h"

namespace nexil::cmd {

// One element of the shell's `dev list` reply.
struct AuditDestination {
  std::string ID;
  std::string Family;  // a panel family, or "shared" for every family
  bool Safe = false;   // only safe destinations are selected or opened
  long long SettleMs = 0;
};

// Files whose path matches `path` touch the destinations of `prefixes`: a
// prefix itself, or any id below it ("prefix/…").
struct AuditArea {
  std::unique_ptr<re2::RE2> path;
  std::vector<std::string> prefixes;
};

// The route table, in the order it is consulted; built once.
const std::vector<AuditArea>& auditRoutes();

// The changed and untracked files of the shell checkout at `root`, then of
// each linked module under modules/ (with "modules/<link>/" in front).
// Commands that fail, or that end after `ctx` was cancelled, add nothing.
std::vector<std::string> auditChanges(const prebuilt::Context& ctx, const std::string& root);

// The ids to visit, sorted and without repeats: the named ones (each must
// exist and be safe), else every safe one with `all`, else the ones the
// changed paths touch.
std::expected<std::vector<std::string>, std::string> auditScope(const std::vector<AuditDestination>& destinations,
                                                                const std::vector<std::string>& changed,
                                                                const std::vector<std::string>& named, bool all);

// The `dev list` reply decoded; nothing when it is not a JSON array.
std::optional<std::vector<AuditDestination>> decodeDestinations(const std::string& reply);

// The arguments after `dev audit`; the exit status.
int runDevAudit(Args args);

// Table A's `dev`: `dev audit …` is the audit; any other `dev …` is
// declined and reaches the shell's `dev` target.
std::optional<int> devWord(Args words);

}  // namespace nexil::cmd
