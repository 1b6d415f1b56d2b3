// The maintainer verbs of `nexil hub` (check, validate, audit, bumps, new,
// build, stats, submit, preview): find the hub repository around the
// working directory, take the verb's options, run one authoring operation,
// print what the repository collected and the verb's closing line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/cmd/common.h"
#include "nexil/hub/env.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/social.h"

namespace nexil::cmd {

// The counts of each item, by id.
using StatsByID = std::map<std::string, hub::Stats>;

// The authoring operations the verbs call, each as its work is built;
// tests put their own in.
struct RepoOps {
  // The pull-request check against `base`; the checked entries.
  std::function<std::vector<hub::entry>(hub::Repo&, const std::string& base, bool maintainer)> Check =
      [](hub::Repo& repo, const std::string& base, bool maintainer) { return repo.Check(base, maintainer); };
  std::function<std::vector<hub::entry>(hub::Repo&, const std::string& base, bool maintainer)> CheckDevelopment =
      [](hub::Repo& repo, const std::string& base, bool maintainer) { return repo.CheckDevelopment(base, maintainer); };
  // The given item folders, every item when none; the valid entries.
  std::function<std::vector<hub::entry>(hub::Repo&, const std::vector<std::string>& folders)> Validate =
      [](hub::Repo& repo, const std::vector<std::string>& folders) { return repo.Validate(folders); };
  std::function<std::vector<hub::Card>(hub::Repo&, const std::vector<std::string>& folders)> Audit =
      [](hub::Repo& repo, const std::vector<std::string>& folders) { return repo.Audit(folders); };
  // A card as plain text, and as a Markdown section.
  std::function<std::string(const hub::Card&)> Text = [](const hub::Card& card) { return card.Text(); };
  std::function<std::string(const hub::Card&)> Markdown = [](const hub::Card& card) { return card.Markdown(); };
  // Every item changed since the base, then since each extra baseline,
  // must raise its version.
  std::function<void(hub::Repo&, const std::string& base, const std::vector<std::string>& baselines)> Bumps =
      [](hub::Repo& repo, const std::string& base, const std::vector<std::string>& baselines) {
        repo.Bumps(base, baselines);
      };
  // The new item's folder.
  std::function<hub::Result<std::string>(hub::Repo&, const std::string& kind, const std::string& id,
                                          const std::string& author)>
      New = [](hub::Repo& repo, const std::string& kind, const std::string& id, const std::string& author) {
        return repo.New(kind, id, author);
      };
  // The number of items built into `out`.
  std::function<hub::Result<std::int64_t>(hub::Repo&, const std::string& out)> Build =
      [](hub::Repo& repo, const std::string& out) { return repo.Build(out); };
  std::function<hub::GitHub()> GitHubFromEnv = hub::GitHubFromEnv;
  // Per item id; `repo` is OWNER/NAME; no relays: downloads only.
  std::function<hub::Result<StatsByID>(hub::Repo&, const hub::GitHub&, const std::string& repo,
                                   const std::vector<std::string>& relays)>
      Gather = [](hub::Repo& r, const hub::GitHub& client, const std::string& repo,
                  const std::vector<std::string>& relays) { return r.Gather(client, repo, relays); };
  std::function<hub::Result<>(const std::string& path, const StatsByID&)> WriteStats = hub::WriteStats;
  // `say` gets each progress line.
  std::function<hub::Result<>(hub::Repo&, const std::string& folder, const std::string& base, bool dryRun,
                              const std::function<void(const std::string&)>& say)>
      Submit = [](hub::Repo& repo, const std::string& folder, const std::string& base, bool dryRun,
                  const std::function<void(const std::string&)>& say) { return repo.Submit(folder, base, dryRun, say); };
  // The written file; `side` is "left" or "right".
  std::function<hub::Result<std::string>(hub::Repo&, const std::string& folder, const std::string& wallpaper,
                                          const std::string& shot, const std::string& side)>
      Preview = [](hub::Repo& repo, const std::string& folder, const std::string& wallpaper, const std::string& shot,
                   const std::string& side) { return repo.Preview(folder, wallpaper, shot, side); };
};

// Whether `verb` is one of the maintainer verbs.
bool isRepoVerb(std::string_view verb);

// The arguments after the verb (`--json` already taken out); the exit
// status. The repository is looked for from the working directory.
int runHubRepo(const std::string& verb, Args args, bool json);
// The same from `dir`, through `ops`, writing to `out` and `err`.
int runHubRepo(const std::string& verb, Args args, bool json, const RepoOps& ops, const std::string& dir,
               base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::cmd
