/*
 * Turns the words after `deps` into a printed plan or an installation. runDeps reads the words,
 * finds and loads the catalogue and plans it for one distribution; `plan` prints the result, while
 * `install` hands it to installPlan. There the manager resolves the plan, the package sources and
 * index are renewed, the plan is resolved again, and then repository packages, AUR packages and
 * source builds follow in that order. Provider steps run the setup script as a child process
 * through Installer. The exit code is 2 for a bad command line, 1 for a failure and 0 otherwise.
 */
#include "nexil/deps/deps_command.h"

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>

#include "base/output.h"
#include "base/proc.h"
#include "nexil/deps/attached.h"
#include "nexil/deps/distribution.h"
#include "nexil/deps/manager.h"
#include "nexil/deps/plan_view.h"
#include "nexil/session/launch.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/log.h"
#include "nexil/ui/style.h"

namespace nexil::deps {

namespace {

constexpr const char* kRetry = "nexil deps install";

void put(std::FILE* f, std::string_view text) { (void)base::write_to(f, text); }

// Errors are rare: the theme is read only when one is logged.
ui::Logger logger(const DepsServices& services, const std::string& prefix) {
  return ui::Logger(prefix, ui::Current(), services.err);
}

// The names of the provider steps the setup script offers; none when the
// listing fails. The script only prints its table here, so it gets a
// generous limit rather than none.
std::set<std::string> providerSet(const std::string& setupDir) {
  // With an empty directory the path below would become "/setup" at the root of the file system,
  // so no directory means no providers.
  if (setupDir.empty()) return {};
  base::proc::Spec spec;
  spec.path = setupDir + "/setup";
  spec.argv = {spec.path, "provider"};
  // A script that tries to read gets end of file at once instead of waiting for the user.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kQueryLimit;
  spec.session = true;
  base::proc::Result r = base::proc::Run(spec);
  // Output of a script that did not start, did not exit by itself or returned non-zero is dropped,
  // so a listing cut short offers no providers.
  if (!r.started || !r.exited || r.code != 0) return {};
  std::set<std::string> names;
  for (std::string_view word : text::fields(r.out)) names.emplace(word);
  return names;
}

// The install in progress: where it prints, how the setup script is
// reached, and which groups the user turned off.
class Installer {
 public:
  // The setup directory is asked for once and kept, so the listing and every later provider run
  // use the same one; an unset function counts as no directory. `services` and `wanted` are held
  // by reference and must outlive the object.
  Installer(const DepsServices& services, const std::map<std::string, bool>& wanted, bool yes)
      : services_(services),
        theme_(ui::Current()),
        log_("nexil deps", theme_, services.err),
        profile_(ui::ProfileFor(services.out)),
        setupDir_(services.setupDir ? services.setupDir() : std::string()),
        wanted_(wanted),
        yes_(yes) {}

  const ui::Logger& log() const { return log_; }
  const std::string& setupDir() const { return setupDir_; }

  // Each block goes out at once: the package managers and the setup
  // script write on the same terminal or pipe in between.
  void step(std::string_view text) const { show(ui::StepText(text, theme_, profile_)); }
  void header(std::string_view subtitle) const { show(ui::HeaderText("nexil deps", subtitle, theme_, profile_)); }
  void card(ui::Color c, std::string_view text) const { show(ui::CardText(c, text, profile_)); }
  // Four blanks and the text in one colour, on a line of its own.
  void note(ui::Color c, std::string_view text) const {
    show("    " + ui::Style{}.Foreground(c).Render(text, profile_) + "\n");
  }
  const ui::Theme& theme() const { return theme_; }

  // `setup provider NAME [-y]` in the setup directory on this program's
  // own streams: the script may ask the user, so it has no limit.
  std::expected<void, std::string> provider(const std::string& name) const {
    base::proc::Spec spec;
    spec.path = setupDir_ + "/setup";
    spec.argv = {spec.path, "provider", name};
    // The script is told to skip its questions only if the user said so to this command.
    if (yes_) spec.argv.push_back("-y");
    spec.dir = setupDir_;
    std::vector<std::string> env = base::proc::Environment();
    env = detail::withVar(std::move(env), "NEXIL_CLI_DELEGATED=1");
    // A group missing from the map is treated like one that is off. A group that is on adds no
    // variable, so whatever the environment already says about it reaches the script.
    for (std::string_view g : OptionalGroups) {
      auto it = wanted_.find(std::string(g));
      if (it == wanted_.end() || !it->second) env = detail::withVar(std::move(env), "INSTALL_" + groupCaps(g) + "=false");
    }
    spec.env = std::move(env);
    spec.in = base::proc::Input::Inherit;
    spec.out = base::proc::Output::Inherit;
    spec.err = base::proc::Output::Inherit;
    spec.terminal = true;
    base::proc::Result r = base::proc::Run(spec);
    // A child that could not start brings its own error text; one that started and then failed is
    // described by its end, such as "exit status 3".
    if (!r.started) return std::unexpected(r.error);
    if (!r.exited || r.code != 0) return std::unexpected(base::proc::ExitText(r));
    return {};
  }

 private:
  void show(std::string_view text) const {
    put(services_.out, text);
    // Text left in the stdio buffer would appear after what a child writes straight to the same
    // descriptor.
    std::fflush(services_.out);
  }

  const DepsServices& services_;
  // Members are initialised in the order they are declared: log_ is built from theme_, so theme_
  // has to stand before it.
  ui::Theme theme_;
  ui::Logger log_;
  ui::Profile profile_;
  std::string setupDir_;
  const std::map<std::string, bool>& wanted_;
  bool yes_;
};

}  // namespace

// A directory without an installed shell is passed over, and so is a shell that lacks the file,
// which lets a later copy supply it.
std::string installedFile(const std::vector<std::string>& parts) {
  for (const auto& dir : shell::ConfigDirsFrom(shell::Getenv)) {
    std::optional<std::string> resolved = shell::Installed(dir);
    if (!resolved) continue;
    std::string path = *resolved;
    for (const auto& p : parts) {
      if (path.empty() || path.back() != '/') path += '/';
      path += p;
    }
    struct stat st {};
    // stat follows links and the kind of file is not checked, so a directory of that name counts
    // while a dangling link does not.
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  return "";
}

// Until the packages step any failure returns 1 at once. From there on failures are only recorded,
// so the remaining steps still run and the exit code reports them at the end. A dry run still asks
// the script for its provider list, but neither refreshes the index nor runs a provider.
int installPlan(const Plan& plan, const std::map<std::string, bool>& wanted, bool yes, bool dryRun,
                const DepsServices& services) {
  Installer run(services, wanted, yes);
  const ui::Logger& log = run.log();
  const std::set<std::string> providers = providerSet(run.setupDir());
  // The offered providers in the form Resolve takes, each one true; the set itself stays in use
  // for the checks on single names below.
  std::map<std::string, bool> due;
  for (const auto& p : providers) due.emplace(p, true);

  auto manager = ManagerFor(plan.Distro, services.system);
  if (!manager) {
    log.Error(manager.error());
    return 1;
  }
  Resolution res = manager->Resolve(plan, &due);
  if (!res.Err.empty()) {
    log.Error(res.Err);
    return 1;
  }
  // Missing has to be empty too: a package that no repository has must still be reported below and
  // make a real run return 1.
  if (res.Install.empty() && res.Missing.empty() && res.AUR.empty() && res.Builds.empty()) {
    run.card(run.theme().Success, "Everything is installed.");
    return 0;
  }
  run.header("installing what " + plan.Distro + " is missing");

  // Sources go before the index, so that the refresh covers repositories added here. A script that
  // does not offer "repos" skips the step, and a dry run only names it.
  if (providers.contains("repos")) {
    run.step("Package sources");
    if (!dryRun) {
      if (auto r = run.provider("repos"); !r) {
        log.Error("package sources were not set up", {{"err", r.error()}});
        return 1;
      }
    }
  }
  if (!dryRun) {
    run.step("Package index");
    if (auto r = manager->Refresh(yes); !r) {
      log.Error("package index was not refreshed", {{"err", r.error()}});
      return 1;
    }
    // New sources and a fresh index can change what is where; a dry run
    // changed neither, so its first answer stands.
    res = manager->Resolve(plan, &due);
    if (!res.Err.empty()) {
      log.Error(res.Err);
      return 1;
    }
  }

  run.step(fmt::format("Packages: {} to install", res.Install.size()));
  if (!res.Missing.empty()) run.note(run.theme().Error, "not in the repositories: " + text::joinWords(res.Missing));
  if (!res.AUR.empty()) run.step("AUR: " + text::joinWords(res.AUR));
  if (!res.Builds.empty()) run.step("Built from source: " + text::joinWords(res.Builds));
  // A dry run ends with 0 even when packages are missing from the repositories; the note above is
  // the only sign of them.
  if (dryRun) {
    run.note(run.theme().Muted, text::joinWords(res.Install));
    return 0;
  }

  bool failed = !res.Missing.empty();
  if (auto r = manager->InstallPackages(yes, res); !r) {
    log.Error("packages did not install", {{"err", r.error()}, {"retry", kRetry}});
    failed = true;
  }
  // This has to come before InstallAUR, which needs the helper. A failed build is only a warning
  // because InstallAUR then reports the error that decides the exit code.
  if (!res.AUR.empty() && !manager->HasAURHelper() && providers.contains("aur-helper")) {
    run.step("AUR helper");
    if (auto r = run.provider("aur-helper"); !r) log.Warn("AUR helper was not built", {{"err", r.error()}});
  }
  if (auto r = manager->InstallAUR(yes, res); !r) {
    log.Error("AUR packages did not install", {{"err", r.error()}, {"retry", kRetry}});
    failed = true;
  }
  // Each build name is also the name of a provider step, and one that fails does not stop the
  // next.
  for (const auto& name : res.Builds) {
    run.step("Building " + name);
    if (auto r = run.provider(name); !r) {
      log.Error("build failed", {{"provider", name}, {"err", r.error()}, {"retry", kRetry}});
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

int runDeps(std::span<const std::string> args, const DepsServices& services) {
  // The subcommand must be the first word, so a bare `--help` gets the usage text on the error
  // stream and code 2.
  if (args.empty() || (args[0] != "plan" && args[0] != "install")) {
    put(services.err, std::string(kDepsUsage) + "\n");
    return 2;
  }
  const std::string& sub = args[0];
  const bool install = sub == "install";
  const std::string subPrefix = "nexil deps " + sub;

  // `detected` keeps this machine's family even when --distro replaces `distro`, because the plan
  // view compares the two at the end.
  const std::string detected = DetectDistribution(session::systemPath("/")).value_or(Distribution{}).Family;
  std::string distro = detected;
  std::string tablePath;
  bool json = false, yes = false, dryRun = false;
  std::map<std::string, bool> wanted;
  for (std::string_view g : OptionalGroups) wanted.emplace(g, true);

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "-h" || w == "--help") {
      put(services.out, std::string(kDepsUsage) + "\n");
      return 0;
    }
    if (w == "--json") {
      json = true;
      continue;
    }
    // Under `plan` these two options match nothing here and end as unknown arguments.
    if (install && (w == "-y" || w == "--yes")) {
      yes = true;
      continue;
    }
    if (install && w == "--dry-run") {
      dryRun = true;
      continue;
    }
    // The next word is taken as the value whatever it looks like, and a repeated option replaces
    // the earlier value. As the last word the option has no value and falls through to the error.
    if ((w == "--distro" || w == "--table") && i + 1 < args.size()) {
      (w == "--distro" ? distro : tablePath) = args[++i];
      continue;
    }
    // "--no-fonts" looks up "fonts". The entry must still be true, so a second "--no-fonts" is
    // refused just like "--no-core", which has no entry.
    if (w.starts_with("--no-")) {
      auto it = wanted.find(w.substr(5));
      if (it != wanted.end() && it->second) {
        it->second = false;
        continue;
      }
    }
    logger(services, subPrefix).Error("unknown argument", {{"arg", w}});
    return 2;
  }

  if (tablePath.empty()) tablePath = installedFile({"sdata", "deps.toml"});
  if (tablePath.empty()) {
    logger(services, subPrefix).Error("no installed shell with sdata/deps.toml; from your nexil clone run: ./setup install");
    return 1;
  }
  auto table = Load(tablePath);
  if (!table) {
    logger(services, subPrefix).Error(table.error());
    return 1;
  }
  auto plan = table->Plan(distro, wanted);
  if (!plan) {
    logger(services, subPrefix).Error(plan.error());
    return 1;
  }

  if (install) return installPlan(*plan, wanted, yes, dryRun, services);
  if (json) {
    put(services.out, planJSON(*plan));
    return 0;
  }
  std::optional<Resolution> resolution;
  // Only the manager of this machine can say what is installed, so a plan for another distribution
  // is printed without that, as is one for a family that has no manager.
  if (plan->Distro == detected) {
    if (auto manager = ManagerFor(plan->Distro, services.system)) {
      resolution = manager->Resolve(*plan, nullptr);
      if (!resolution->Err.empty()) {
        logger(services, "nexil deps").Error(resolution->Err);
        return 1;
      }
    }
  }
  printPlan(services.out, *plan, resolution ? &*resolution : nullptr);
  return 0;
}

}  // namespace nexil::deps
