#include "nexil/installer/main.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <variant>
#include <thread>

#include <fmt/format.h>

#include "nexil/deps/manager.h"
#include "nexil/installer/progress.h"
#include "nexil/installer/run.h"
#include "nexil/installer/summary.h"
#include "nexil/tui/program.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/log.h"

namespace nexil::installer {

namespace {

std::string processValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool contains(std::span<const std::string> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

const std::vector<Group>& OptionalGroups() {
  static const std::vector<Group> groups = {
      {"audio", "Audio tools", {}, 0},
      {"toolkit", "Input and brightness tools", {}, 0},
      {"screencapture", "Screenshots and recording", {}, 0},
      {"fonts", "Fonts and themes", {}, 0},
  };
  return groups;
}

std::string Group::Describe() const {
  if (Packages.empty()) return "";
  std::string state = Missing == 0 ? "all here" : fmt::format("{} to install", Missing);
  std::string names;
  for (size_t i = 0; i < Packages.size() && i < 3; ++i) {
    if (i > 0) names += ", ";
    names += Packages[i];
  }
  return fmt::format("{} ({}{})", state, names, Packages.size() > 3 ? ", …" : "");
}

Choices::Script Choices::Flags(std::span<const Group> offered) const {
  Script s;
  for (const auto& g : offered) {
    if (!contains(Groups, g.Key)) s.args.push_back("--no-" + g.Key);
  }
  if (!Compositor.empty()) s.args.push_back("--compositor=" + Compositor);
  s.env = {
      "NEXIL_BACKUP_CONFIGS=" + yesNo(Backup),
      "NEXIL_INSTALL_WALLS=" + yesNo(contains(Extras, "walls")),
      "NEXIL_INSTALL_YAMIS=" + yesNo(contains(Extras, "yamis")),
      "NEXIL_INSTALL_SDDM_THEME=" + yesNo(contains(Extras, "sddm")),
      "NEXIL_REMOVE_OTHER_SHELLS=" + yesNo(RemoveOthers),
  };
  if (contains(Extras, "fish")) s.env.push_back("NEXIL_SET_DEFAULT_SHELL=true");
  return s;
}

Error Cancelled() { return {"cancelled", true}; }

bool isSetup(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (stat((dir + "/setup").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return lstat((dir + "/sdata/subcmd-install").c_str(), &st) == 0;
}

bool isTTY(std::FILE* f) { return f && isatty(fileno(f)) == 1; }

std::string SetupDir(const doctor::Env& env) {
  std::string candidates[3] = {processValue("NEXIL_SETUP_DIR"), {}, env.SetupDir};
  if (char* cwd = getcwd(nullptr, 0)) {
    candidates[1] = cwd;
    std::free(cwd);
  }
  for (const auto& dir : candidates) {
    if (isSetup(dir)) return dir;
  }
  return "";
}

std::vector<Group> groupsFromPlan(const std::vector<std::string>& packages, const std::vector<std::string>& aur,
                                  const std::function<std::string(const std::string&)>& groupOf,
                                  const std::set<std::string>& missing) {
  std::vector<Group> groups = {{"core", "", {}, 0}};
  groups.insert(groups.end(), OptionalGroups().begin(), OptionalGroups().end());
  auto place = [&](const std::string& name) {
    std::string key = groupOf(name);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.Key == key; });
    if (g == groups.end()) return;
    g->Packages.push_back(name);
    if (missing.contains(name)) ++g->Missing;
  };
  for (const auto& p : packages) place(p);
  for (const auto& p : aur) place(p);
  return groups;
}

Packages LoadPackages(const std::string& checkout, const std::string& distro) {
  std::map<std::string, bool> wanted;
  for (std::string_view g : deps::OptionalGroups) wanted.emplace(g, true);
  auto table = deps::Load(checkout + "/sdata/deps.toml");
  if (!table) return {};
  auto plan = table->Plan(distro, wanted);
  if (!plan) return {};
  // Without a package manager for the distribution nothing can be said
  // to be missing; a classification that failed says nothing either.
  std::set<std::string> missing;
  if (auto manager = deps::ManagerFor(distro, deps::RealSystem())) {
    deps::Resolution r = manager->Resolve(*plan, nullptr);
    if (!r.Err.empty()) return {};
    for (const auto* list : {&r.Install, &r.Missing, &r.AUR}) missing.insert(list->begin(), list->end());
  }
  auto groupOf = [&](const std::string& name) {
    auto it = plan->Group.find(name);
    return it == plan->Group.end() ? std::string() : it->second;
  };
  return {groupsFromPlan(plan->Packages, plan->AUR, groupOf, missing), true};
}

std::vector<std::string> withUserWords(std::vector<std::string> args, std::span<const std::string> words) {
  for (const auto& w : words) {
    if (w.starts_with("--no-") || w == "--set-default-shell" || contains(args, w)) continue;
    args.push_back(w);
  }
  return args;
}

Services DefaultServices(Wizard wizard) {
  Services s;
  s.wizard = std::move(wizard);
  s.theme = ui::Current;
  s.env = doctor::NewEnv;
  s.loadPackages = LoadPackages;
  return s;
}

namespace {

// The runner hands over one line at a time and the loop takes one message
// a pass, so a script that floods its output would pay a loop pass a line.
// Its messages wait here instead and go to the loop in batches, in order;
// a full queue holds the runner back, so memory stays bounded.
class Batches {
 public:
  explicit Batches(std::function<void(std::any)> sender) : sender_(std::move(sender)) {}

  // Starts the thread that hands the batches over; it ends once closed and
  // empty, holding what it needs meanwhile.
  static std::shared_ptr<Batches> Start(std::function<void(std::any)> sender) {
    auto b = std::make_shared<Batches>(std::move(sender));
    std::thread([b] { b->forward(); }).detach();
    return b;
  }

  void Send(Msg m) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return closed_ || queue_.size() < kMost; });
    if (closed_) return;
    queue_.push_back(std::move(m));
    more_.notify_one();
  }

  // The loop has ended: what comes later has nowhere to go.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    more_.notify_all();
    room_.notify_all();
  }

 private:
  static constexpr std::size_t kMost = 4096;

  void forward() {
    for (;;) {
      std::vector<Msg> batch;
      {
        std::unique_lock lock(mu_);
        more_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
      }
      room_.notify_all();
      sender_(std::any(std::move(batch)));
    }
  }

  std::function<void(std::any)> sender_;
  std::mutex mu_;
  std::condition_variable more_, room_;
  std::deque<Msg> queue_;
  bool closed_ = false;
};

// Steps from the stages to the card: the script runs under the live view,
// and SIGTERM or SIGHUP to nexil ends the view as a failed terminal
// program would, so the run is stopped and the terminal given back.
int runScript(const std::string& checkout, const Choices::Script& script, const ui::Theme& theme,
              const ui::Logger& log, const Services& s) {
  std::vector<Stage> stages;
  for (const auto& row : kStages) stages.push_back(Stage{std::string(row.key), std::string(row.title), row.expected});
  std::vector<Stage*> refs;
  for (auto& st : stages) refs.push_back(&st);

  // Stored once Start returns, before the loop runs; the view's stop
  // functions are joined before it goes.
  std::shared_ptr<Run> run;
  Progress view = NewProgress("install", refs, [&run] { run->Stop(); }, theme);
  tui::Program program(view, tui::RunOptions{s.termIn, s.termOut, true, {SIGTERM, SIGHUP}});
  auto batches = Batches::Start(program.Sender());
  struct Closer {
    Batches& b;
    ~Closer() { b.Close(); }
  } closer{*batches};
  auto started = Start(checkout, "install", script.args, false, [batches](Msg m) { batches->Send(std::move(m)); },
                       script.env);
  if (!started) {
    log.Error(started.error());
    return 1;
  }
  run = *started;
  if (auto ran = program.Run(); !ran) {
    run->Stop();
    log.Error(ran.error());
    return 1;
  }
  return Summary(view, run->Log(), theme);
}

}  // namespace

int Main(std::span<const std::string> words, const Services& s) {
  const ui::Theme theme = s.theme();
  const doctor::Env env = s.env();
  const ui::Logger log("nexil install", theme, s.err);
  auto refuse = [&](const Error& e) {
    if (e.cancelled) {
      ui::Card(s.out, theme.Muted, "Nothing changed. Run nexil install whenever you are ready.");
    } else {
      log.Error(e.text);
    }
    return 1;
  };

  const std::string checkout = SetupDir(env);
  if (checkout.empty()) {
    log.Error("run it from an nexil checkout (./setup install)");
    return 1;
  }

  const SystemFacts system = s.wizard.Detect(env.ConfDir);
  const Packages packages = s.loadPackages(checkout, system.Family);
  // Without the catalogue the wizard still offers the optional groups, by
  // title only.
  std::span<const Group> groups = OptionalGroups();
  std::span<const Group> offered = groups;
  if (packages.loaded && !packages.groups.empty()) {
    groups = packages.groups;
    offered = groups.subspan(1);
  }
  s.wizard.Welcome(s.out, theme, system);

  std::string backupDir = processValue("BACKUP_DIR");
  if (backupDir.empty()) backupDir = "~/nexil-backup";
  const bool accessible = !processValue("ACCESSIBLE").empty();
  AskRequest ask{groups, packages.loaded && !packages.groups.empty(), backupDir, accessible, &theme, &system, words};
  auto choices = s.wizard.Ask(ask);
  if (!choices) return refuse(choices.error());
  if (auto auth = s.wizard.Authenticate(accessible, theme); !auth) return refuse(auth.error());

  // Stopped and joined on every way out from here.
  std::jthread keepSudo([&s](std::stop_token stop) { s.wizard.KeepSudo(stop); });

  Choices::Script script = choices->Flags(offered);
  script.args = withUserWords(std::move(script.args), words);

  return runScript(checkout, script, theme, log, s);
}

}  // namespace nexil::installer
