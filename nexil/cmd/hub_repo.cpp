/*
 * Runs the hub verbs that work in a repository. A table maps the verb to a method of Run, which
 * takes its options out of its own copy of the words, calls the operations in RepoOps and turns
 * the outcome into text and an exit status. Options with values come out first, so that what
 * remains can be counted or passed on as plain arguments. Findings gather in the repo's Errors and
 * Warnings, so Report has to follow the operation that fills them.
 */
#include "nexil/cmd/hub_repo.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "base/path.h"
#include "nexil/cmd/hub.h"

namespace nexil::cmd {

namespace {

using Words = std::vector<std::string>;

// The base of check, bumps and submit when none is given; build falls back to an empty one
// instead.
constexpr std::string_view kDefaultBase = "origin/main";

// The value after the first `name` that has a word after it; both words
// go. As the last word `name` stays among the arguments and the default
// holds.
std::optional<std::string> takeValue(Words& args, std::string_view name) {
  // Adding 1 to i, rather than subtracting 1 from the size, keeps an empty list from wrapping
  // around to a huge bound.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != name) continue;
    std::string value = args[i + 1];
    // The value was copied beforehand because this erases it: {"a", "--base", "v1", "b"} with i =
    // 1 becomes {"a", "b"}.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return value;
  }
  return std::nullopt;
}

// The fallback stands in only for an absent option; an empty value that was given is kept as
// empty.
std::string takeValue(Words& args, std::string_view name, std::string_view fallback) {
  return takeValue(args, name).value_or(std::string(fallback));
}

// Only looks: the switch stays among the words, which suits verbs that do not count or pass on the
// rest.
bool has(const Words& args, std::string_view name) { return std::ranges::find(args, name) != args.end(); }

// A switch taken out of the arguments wherever it appears.
bool takeEvery(Words& args, std::string_view name) {
  return std::erase(args, std::string(name)) > 0;
}

// A switch taken out once: a second one is an argument like any other.
bool takeOnce(Words& args, std::string_view name) {
  auto at = std::ranges::find(args, name);
  if (at == args.end()) return false;
  args.erase(at);
  return true;
}

// One call of one verb. It holds references only, so it must not outlive the caller's repo,
// operations and writers. The methods are const and still change the repo, since const does not
// reach through a reference.
struct Run {
  hub::Repo& repo;
  const RepoOps& ops;
  base::proc::Writer& out;
  base::proc::Writer& err;
  bool json;

  int usage(std::string_view line) const {
    err.write(fmt::format("usage: {}\n", line));
    return 2;
  }

  // A failure of hub authoring, prefixed; its own code.
  int failed(const hub::Error& e) const {
    err.write("nexil hub: " + e.Msg + "\n");
    return e.Code;
  }

  // For verbs whose result is the findings themselves: warnings alone still give 0.
  int status() const { return repo.Errors.empty() ? 0 : 1; }

  int create(Words args) const {
    std::string author = takeValue(args, "--author", "");
    if (args.size() != 2) return usage("nexil hub new KIND ID [--author GH]");
    auto folder = ops.New(repo, args[0], args[1], author);
    if (!folder) return failed(folder.error());
    out.write(fmt::format("created {}\nnext: edit it, add preview.webp, then: nexil hub validate {}\n", *folder,
                          *folder));
    return 0;
  }

  // A revision handed to git as a bare argument: one that begins with "-"
  // would be read as an option (git diff --output=FILE writes a file).
  std::optional<int> refused(const std::string& revision) const {
    // Empty means go on; a value is the exit status for the caller to return.
    if (!revision.starts_with('-')) return std::nullopt;
    err.write("nexil hub: " + revision + " is not a git revision\n");
    return 2;
  }

  int check(Words args) const {
    std::string base = takeValue(args, "--base", kDefaultBase);
    if (auto bad = refused(base)) return *bad;
    bool maintainer = has(args, "--maintainer");
    std::vector<hub::entry> checked = has(args, "--development") ? ops.CheckDevelopment(repo, base, maintainer)
                                                                 : ops.Check(repo, base, maintainer);
    repo.Report(err);
    if (!repo.Errors.empty()) {
      err.write(fmt::format("{} to fix\n", repo.Errors.size()));
      return 1;
    }
    // The folder is named only when exactly one entry was checked; none or several give the
    // general line.
    std::string line =
        checked.size() == 1 ? repo.rel(checked[0].Folder()) + ": nothing to fix" : std::string("nothing to fix");
    if (!repo.Warnings.empty()) line += fmt::format(" ({} warning(s))", repo.Warnings.size());
    out.write(line + "\n");
    return 0;
  }

  int validate(Words args) const {
    // Fix must be set before Validate runs, and the switch must be gone by then, because the
    // remaining words are handed over as they are.
    repo.Fix = takeOnce(args, "--fix");
    std::vector<hub::entry> valid = ops.Validate(repo, args);
    repo.Report(err);
    if (!repo.Errors.empty()) {
      err.write(fmt::format("{} error(s)\n", repo.Errors.size()));
      return 1;
    }
    std::string line = fmt::format("{} item(s) ok", valid.size());
    if (!repo.Warnings.empty()) line += fmt::format(", {} warning(s)", repo.Warnings.size());
    out.write(line + "\n");
    return 0;
  }

  int audit(Words args) const {
    bool markdown = takeEvery(args, "--markdown");
    std::vector<hub::Card> cards = ops.Audit(repo, args);
    // With JSON on, --markdown is still taken out but has no effect.
    if (json) {
      printJSON(out, hub::toJSON(cards));
    } else {
      std::string text;
      // The + binds tighter than the ?:, so a line feed is added to the plain text only; Markdown
      // is appended as it comes.
      for (const hub::Card& card : cards) text += markdown ? ops.Markdown(card) : ops.Text(card) + "\n";
      out.write(text);
    }
    return status();
  }

  int bumps(Words args) const {
    std::string base = takeValue(args, "--base", kDefaultBase);
    std::vector<std::string> baselines;
    if (auto bad = refused(base)) return *bad;
    // Both revisions are checked before Bumps runs; baselines ends up empty or with this one.
    if (auto published = takeValue(args, "--published")) {
      if (auto bad = refused(*published)) return *bad;
      baselines.push_back(*published);
    }
    ops.Bumps(repo, base, baselines);
    repo.Report(err);
    return status();
  }

  int build(Words args) const {
    std::optional<std::string> packagesAt = takeValue(args, "--packages-at");
    if (packagesAt && !packagesAt->starts_with("https://")) {
      err.write("nexil hub: --packages-at takes an https:// address\n");
      return 2;
    }
    std::string base = takeValue(args, "--base", "");
    std::string dir = takeValue(args, "--out", base::join_path(repo.Root, "dist"));
    // Build receives these two through the repo, so they are set before the call; empty means the
    // option was absent.
    repo.PackagesAt = packagesAt.value_or("");
    repo.Base = base;
    auto built = ops.Build(repo, dir);
    // Reported before the result is tested, so that findings show even when the build fails.
    repo.Report(err);
    if (!built) {
      err.write(built.error().Msg + "\n");
      return 1;
    }
    out.write(fmt::format("built {} item(s) into {}\n", *built, dir));
    return 0;
  }

  int stats(Words args) const {
    std::string name = takeValue(args, "--repo", hub::hubUpstream());
    std::string file = takeValue(args, "--out", base::join_path(repo.Root, "stats.json"));
    const std::vector<std::string> none;
    const std::vector<std::string>& relays = has(args, "--no-relays") ? none : hub::relays();
    hub::GitHub client = ops.GitHubFromEnv();
    auto counted = ops.Gather(repo, client, name, relays);
    repo.Report(err);
    if (!counted) return failed(counted.error());
    // Reached only once Gather has succeeded, so a failed count is never written out.
    if (auto written = ops.WriteStats(file, *counted); !written) return failed(written.error());
    out.write(fmt::format("stats for {} item(s) into {}\n", counted->size(), file));
    return 0;
  }

  int submit(Words args) const {
    std::string base = takeValue(args, "--base", kDefaultBase);
    bool dryRun = takeEvery(args, "--dry-run");
    if (args.size() != 1) return usage("nexil hub submit ITEM_DIR [--base REF] [--dry-run]");
    if (auto bad = refused(base)) return *bad;
    auto sent = ops.Submit(repo, args[0], base, dryRun, [this](const std::string& line) { out.write(line + "\n"); });
    repo.Report(err);
    if (!sent) return failed(sent.error());
    return 0;
  }

  int preview(Words args) const {
    std::string wallpaper = takeValue(args, "--wallpaper", "");
    std::string shot = takeValue(args, "--shot", "");
    std::string side = takeValue(args, "--side", "left");
    // Needs exactly one folder, at least one of the two images and a known side: `preview DIR
    // --shot a.png --side top` ends in the usage line.
    if (args.size() != 1 || (wallpaper.empty() && shot.empty()) || (side != "left" && side != "right")) {
      return usage(
          "nexil hub preview ITEM_DIR --shot SCREENSHOT | --wallpaper IMG [--shot PNG] [--side left|right]");
    }
    auto written = ops.Preview(repo, args[0], wallpaper, shot, side);
    if (!written) return failed(written.error());
    struct stat st {};
    // A failed stat counts as 0 bytes and does not fail the verb. Division drops the remainder, so
    // 2047 bytes print as 1 KB.
    std::int64_t size = ::stat(written->c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    out.write(fmt::format("wrote {} ({} KB): look at it at card size before you commit it\n", *written, size / 1024));
    return 0;
  }
};

using Verb = int (Run::*)(Words) const;

// The names are what the user types; `new` is a C++ keyword, hence create. isRepoVerb reads the
// same table, so a new row is both recognised and runnable.
constexpr auto kVerbs = std::to_array<std::pair<std::string_view, Verb>>({
    {"audit", &Run::audit},
    {"build", &Run::build},
    {"bumps", &Run::bumps},
    {"check", &Run::check},
    {"new", &Run::create},
    {"preview", &Run::preview},
    {"stats", &Run::stats},
    {"submit", &Run::submit},
    {"validate", &Run::validate},
});

Verb findVerb(std::string_view verb) {
  for (const auto& [name, run] : kVerbs) {
    if (name == verb) return run;
  }
  return nullptr;
}

// getcwd fails when the path does not fit the buffer or the directory is gone; "." then stands in.
std::string workingDirectory() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
}

}  // namespace

bool isRepoVerb(std::string_view verb) { return findVerb(verb) != nullptr; }

int runHubRepo(const std::string& verb, Args args, bool json, const RepoOps& ops, const std::string& dir,
               base::proc::Writer& out, base::proc::Writer& err) {
  Verb run = findVerb(verb);
  // An unknown verb ends here without a message, before a repository is looked for.
  if (run == nullptr) return 2;
  auto repo = hub::FindRepo(dir);
  if (!repo) {
    err.write("nexil hub: " + repo.error().Msg + "\n");
    return repo.error().Code;
  }
  repo->out = &out;
  // The words are copied, so a verb can erase from its list without touching the caller's.
  return (Run{*repo, ops, out, err, json}.*run)(Words(args.begin(), args.end()));
}

int runHubRepo(const std::string& verb, Args args, bool json) {
  // Built once, on the first call, and shared by later ones.
  static const RepoOps ops;
  return runHubRepo(verb, args, json, ops, workingDirectory(), base::proc::Stdout(), base::proc::Stderr());
}

}  // namespace nexil::cmd
