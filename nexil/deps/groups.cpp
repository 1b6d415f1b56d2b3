/*
 * Compares the groups the devices need with those of the session and the account, then creates and
 * joins what is lacking. setupGroups does this purely through the two functions of System, and
 * finishes its queries before the first change, so a failed query leaves the system untouched.
 * SetupGroupsCommand checks the arguments, binds System to the real queries and the privileged
 * runner, and prints the result.
 */
#include "nexil/deps/groups.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "nexil/deps/privileged.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using text::fields;

// Compares whole words, so membership of "videos" does not count as "video".
bool among(const std::vector<std::string_view>& set, std::string_view group) {
  return std::find(set.begin(), set.end(), group) != set.end();
}

}  // namespace

std::expected<GroupSetup, std::string> setupGroups(const System& system, bool onVoid, bool bluetooth) {
  const QueryResult who = system.Query("id", {"-un"});
  const std::string user(text::trimSpace(who.output));
  // The name is passed on to id and usermod, which would read a leading dash as an option.
  if (who.code != 0 || user.empty() || user.starts_with('-')) {
    return std::unexpected("cannot determine current user");
  }
  // Without a name, id reports the groups of the running process, fixed at login; with a name it
  // looks the account up. A user added since login therefore differs between the two.
  const QueryResult sessionGroups = system.Query("id", {"-nG"});
  if (sessionGroups.code != 0) return std::unexpected("cannot determine session groups");
  const QueryResult accountGroups = system.Query("id", {"-nG", user});
  if (accountGroups.code != 0) return std::unexpected(fmt::format("cannot determine groups for {}", user));
  const auto session = fields(sessionGroups.output);
  const auto account = fields(accountGroups.output);

  std::vector<std::string> wanted = {"video", "i2c", "input"};
  if (onVoid) wanted.emplace_back("network");
  if (onVoid && bluetooth) wanted.emplace_back("bluetooth");

  std::vector<std::string> handled, create, add;
  GroupSetup result;
  for (const auto& group : wanted) {
    const QueryResult entry = system.Query("getent", {"group", group});
    // getent exits with 2 when the key is not found; other non-zero codes are failures.
    if (entry.code == 2) {
      // Without a bluetooth stack there is nothing for the group to open.
      if (group == "bluetooth") continue;
      // Goes on to the checks below, so a group still to be created is also counted as handled and
      // added.
      create.push_back(group);
    } else if (entry.code != 0) {
      return std::unexpected(fmt::format("cannot query group {} (exit {})", group, entry.code));
    }
    handled.push_back(group);
    if (!among(account, group)) add.push_back(group);
    // Independent of `add`: an account already in the group still needs a new login if the session
    // predates it.
    if (!among(session, group)) result.relogin = true;
  }

  // Creation comes first because usermod refuses groups that do not exist.
  for (const auto& group : create) {
    if (auto made = system.Run("groupadd", {"--system", group}); !made) return std::unexpected(made.error());
  }
  if (!add.empty()) {
    // Without -a, -G would replace the user's supplementary groups instead of extending them.
    if (auto added = system.Run("usermod", {"-aG", fmt::format("{}", fmt::join(add, ",")), user}); !added) {
      return std::unexpected(added.error());
    }
  }
  result.groups = fmt::format("{}", fmt::join(handled, ","));
  return result;
}

int SetupGroupsCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                       base::proc::Writer& out, base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("setup-groups-v1\n");
    return 0;
  }
  if (args.size() != 2 || (args[1] != "true" && args[1] != "false")) return 2;
  // The root commands talk on the error stream: standard output carries
  // only the answer the setup script reads.
  const Privileged privileged = privilegedAs(ctx, Streams{streams.in, streams.err, streams.err});
  const System system{
      .Query = RealSystem().Query,
      .Run = [&privileged](std::string_view name,
                           const std::vector<std::string>& rest) -> std::expected<void, std::string> {
        // The privileged runner takes one argument list with the program's name in front.
        std::vector<std::string> argv = {std::string(name)};
        argv.insert(argv.end(), rest.begin(), rest.end());
        return privileged(argv);
      },
  };
  // A distribution word other than "void" is accepted and means the three common groups.
  auto result = setupGroups(system, args[0] == "void", args[1] == "true");
  if (!result) {
    err.write("setup groups: " + result.error() + "\n");
    return 1;
  }
  out.write(result->groups + "\t" + (result->relogin ? "true" : "false") + "\n");
  return 0;
}

}  // namespace nexil::deps
