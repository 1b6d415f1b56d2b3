/*
 * Opens screens of the running shell one after another and reports those that do not open or that
 * log a problem. runDevAudit finds or starts the shell, asks it for its destinations, narrows them
 * with auditScope and passes them to visitFamilies. Without names or --all the choice rests on
 * auditChanges, whose paths are matched to destinations by settings page name or by the route
 * table. visit compares the shell's log before and after each opening. Interruption has to be set
 * up before the waits it cuts short, and Restore closes the open screen and puts the family back
 * on the way out.
 */
#include "nexil/cmd/dev_audit.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/proc.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/logs.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/shell_config.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "Usage: nexil dev audit [--all] [--all-families] [DESTINATION...]\n\n"
    "Audit destinations related to changed worktree files, or the destinations named explicitly. --all visits "
    "every safe destination. --all-families visits installed families.\n";

// 128 plus 2, the number of SIGINT, as shells report it; a visit cut short by SIGTERM ends with
// the same status.
constexpr int kInterrupted = 130;
// 20 polls 250 ms apart give a switch about 5 seconds to show up in the configuration.
constexpr int kFamilyPolls = 20;
constexpr auto kFamilyPoll = 250ms;
constexpr auto kFamilySettle = 1500ms;
constexpr long long kDefaultSettleMs = 350;

// Compiled once on first use. It is searched for anywhere in a log line and minds letter case.
const re2::RE2& logIssue() {
  static const re2::RE2 re(
      "WARN scene:|ReferenceError|TypeError|Unable to assign|Binding loop|Cannot assign|Cannot open|Failed to "
      "load|Error loading");
  return re;
}

struct Route {
  const char* path;
  std::vector<std::string> prefixes;
};

std::vector<AuditArea> buildRoutes() {
  // Built with the table on first use: nothing of it runs at every start.
  const std::vector<std::string> kAI = {"sidebar-left/ai", "settings/ai"};
  const std::vector<std::string> kCalendar = {"sidebar-right/calendar", "sidebar-right/events", "dashboard"};
  // The order of rows matters, because touches stops at the first pattern that matches.
  // "modules/vl/sidebarLeft/AnimeScheduleView.qml" fits both Anime rows and selects only
  // sidebar-left/anime-schedule because that row comes first. A narrow pattern must stand above a
  // wider one that covers it.
  const Route rows[] = {
      {"^modules/nexil/.*$", {"nexil"}},
      {"^modules/vl/sidebarLeft/aiChat/.*$", kAI},
      {"^modules/vl/sidebarLeft/AiChat\\.qml$", kAI},
      {"^modules/vl/sidebarLeft/ApiInputBoxIndicator\\.qml$", kAI},
      {"^services/Ai\\.qml$", kAI},
      {"^services/ai/.*$", kAI},
      {"^modules/vl/sidebarLeft/widgets/.*$", {"sidebar-left/widgets"}},
      {"^modules/vl/sidebarLeft/WidgetsView\\.qml$", {"sidebar-left/widgets"}},
      {"^modules/vl/sidebarLeft/.*AnimeSchedule.*$", {"sidebar-left/anime-schedule"}},
      {"^modules/vl/sidebarLeft/.*Anime.*$", {"sidebar-left/anime"}},
      {"^modules/vl/sidebarLeft/.*News.*$", {"sidebar-left/news"}},
      {"^modules/vl/sidebarLeft/.*Software.*$", {"sidebar-left/software"}},
      {"^modules/vl/sidebarLeft/.*YtMusic.*$", {"sidebar-left/ytmusic"}},
      {"^modules/vl/sidebarLeft/innertune(/.*)?$", {"sidebar-left/ytmusic"}},
      {"^modules/vl/sidebarLeft/.*Translator.*$", {"sidebar-left/translator"}},
      {"^modules/vl/sidebarLeft/.*Wallhaven.*$", {"sidebar-left/wallhaven"}},
      {"^modules/vl/sidebarLeft/.*Tools.*$", {"sidebar-left/tools"}},
      {"^modules/vl/sidebarLeft/plugins(/.*)?$", {"sidebar-left/tools"}},
      {"^modules/vl/sidebarRight/notifications/.*$", {"sidebar-right/notifications"}},
      {"^modules/vl/sidebarRight/events/.*$", {"sidebar-right/events"}},
      {"^modules/vl/sidebarRight/todo/.*$", {"sidebar-right/todo"}},
      {"^modules/vl/sidebarRight/notepad/.*$", {"sidebar-right/notepad"}},
      {"^modules/vl/sidebarRight/calculator/.*$", {"sidebar-right/calculator"}},
      {"^modules/vl/sidebarRight/weather/.*$", {"sidebar-right/weather"}},
      {"^modules/vl/controlPanel/.*$", {"control-panel"}},
      {"^modules/vl/dashboard/.*$", {"dashboard"}},
      {"^modules/shared/mediaControls/.*$", {"media-controls"}},
      {"^modules/shared/clipboard/.*$", {"clipboard", "overview/clipboard"}},
      {"^modules/shared/cheatsheet/.*$", {"cheatsheet"}},
      {"^modules/shared/overview/.*$", {"overview"}},
      {"^modules/shared/wallpaperSelector/.*$", {"wallpaper"}},
      {"^modules/tilingAssistance/.*$", {"tiling"}},
      {"^modules/ferrow/startMenu/.*$", {"ferrow/start", "ferrow/all-apps", "ferrow/search"}},
      {"^modules/ferrow/actionCenter/.*$", {"ferrow/action-center"}},
      {"^modules/ferrow/notificationCenter/.*$", {"ferrow/notification-center"}},
      {"^modules/ferrow/widgets/.*$", {"ferrow/widgets"}},
      {"^modules/ferrow/taskView/.*$", {"ferrow/taskview"}},
      {"^services/Notifications\\.qml$", {"sidebar-right/notifications", "ferrow/notification-center"}},
      {"^services/Weather\\.qml$", {"sidebar-right/weather", "dashboard"}},
      {"^services/Events\\.qml$", kCalendar},
      {"^services/Calendar.*\\.qml$", kCalendar},
      {"^services/Todo\\.qml$", {"sidebar-right/todo", "dashboard"}},
  };
  std::vector<AuditArea> routes;
  for (const Route& row : rows) {
    AuditArea area;
    // An RE2 can be neither copied nor moved; held by pointer, it lets the area move into the
    // vector.
    area.path = std::make_unique<re2::RE2>(row.path);
    area.prefixes = row.prefixes;
    routes.push_back(std::move(area));
  }
  return routes;
}

bool belongs(const AuditArea& area, std::string_view id) {
  for (const std::string& prefix : area.prefixes) {
    // The prefix must end at a slash or at the end of the id: "overview" covers "overview" and
    // "overview/clipboard" but would not cover "overviewer".
    if (id == prefix || (id.starts_with(prefix) && id.size() > prefix.size() && id[prefix.size()] == '/')) return true;
  }
  return false;
}

// Lower case, letters a to z and digits only: "Quick-Settings" and
// "quicksettings" name the same page.
std::string settingsKey(std::string_view s) {
  std::string key;
  for (char c : text::lowerASCII(s)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

// The settings page a changed file belongs to, from either settings tree's
// naming; empty for any other file.
std::string settingsName(std::string_view path) {
  // "modules/vl/settings/QuickSettingsConfig.qml" gives "QuickSettings", which settingsKey then
  // makes equal to "quick-settings".
  if (path.starts_with("modules/vl/settings/") && path.ends_with("Config.qml")) {
    std::string name = base::base_name(path);
    if (name.ends_with("Config.qml")) name.resize(name.size() - std::string_view("Config.qml").size());
    return name;
  }
  if (path.starts_with("modules/ferrow/settings/pages/W") && path.ends_with("Page.qml")) {
    std::string name = base::base_name(path);
    // The test above looked at the whole path, where the W may begin a folder's name, so the
    // file's own name is tested again. "WAboutPage.qml" gives "About".
    if (name.starts_with("W")) name.erase(0, 1);
    if (name.ends_with("Page.qml")) name.resize(name.size() - std::string_view("Page.qml").size());
    return name;
  }
  return "";
}

bool touches(const AuditDestination& d, std::string_view path) {
  if (d.ID.starts_with("settings/")) {
    // A matching page name settles it; without one the routes below still decide, which is how
    // services/Ai.qml reaches settings/ai. The 9 skips "settings/".
    std::string name = settingsName(path);
    if (!name.empty() && settingsKey(name) == settingsKey(std::string_view(d.ID).substr(9))) return true;
  }
  for (const AuditArea& area : auditRoutes()) {
    // The first matching row's answer is final, even when it is no.
    if (re2::RE2::FullMatch(path, *area.path)) return belongs(area, d.ID);
  }
  return false;
}

// The names one git command prints, NUL-separated.
std::vector<std::string> gitNames(const prebuilt::Context& ctx, const std::string& dir, std::vector<std::string> args) {
  // A cancelled run, no git in PATH and a failing git command all give an empty list, so a folder
  // outside any worktree just adds no names.
  if (ctx.done()) return {};
  std::optional<std::string> git = base::proc::LookPath("git", base::proc::PathVar());
  if (!git) return {};
  base::proc::Spec spec;
  spec.path = *git;
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.exited || run.code != 0 || ctx.done()) return {};
  std::vector<std::string> names;
  size_t start = 0;
  // Cuts at each NUL: "a", NUL, "b", NUL gives a and b. A last name without its NUL is still
  // taken, and empty ones are dropped.
  while (start < run.out.size()) {
    size_t end = run.out.find('\0', start);
    if (end == std::string::npos) end = run.out.size();
    if (end > start) names.push_back(run.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The entries of `dir` in byte order, as a file name pattern "*" lists them.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the order of families and modules the same on each
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON object member by name, letter case ignored; the last such member
// wins, as a struct decoder assigns each in turn.
const json* member(const json& object, std::string_view name) {
  // ordered_json keeps members as written, so {"id": "a", "ID": "b"} gives "b". The pointer leads
  // into `object` and must not outlive it.
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::lowerASCII(it.key()) == text::lowerASCII(name)) found = &it.value();
  }
  return found;
}

// SIGINT and SIGTERM cancel the run. The handler only writes a byte; a
// thread of its own turns that into the context's cancel, which takes a
// lock a handler may not.
class Interruption {
 public:
  explicit Interruption(const prebuilt::Context& ctx) : ctx_(ctx) {
    // Without a pipe no handler is installed: signals act as before, and the destructor sees no
    // running thread and has nothing to undo.
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    // Set before the handlers go in, so the first signal already finds a descriptor to write to.
    wakeFd() = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    base::proc::SetHandler(SIGINT, sa, &oldInt_);
    base::proc::SetHandler(SIGTERM, sa, &oldTerm_);
    watcher_ = std::thread([this] {
      char c = 0;
      for (;;) {
        ssize_t n = read(fds_[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A signal's byte does not end the loop, so a second signal merely cancels again. The
        // destructor's 'q', a closed pipe or a read error ends it.
        if (n <= 0 || c == 'q') return;
        ctx_.cancel();
      }
    });
  }
  ~Interruption() {
    if (!watcher_.joinable()) return;
    // The order matters. The old handlers return and the descriptor is withdrawn before the pipe
    // closes, or a late signal could write to a closed or reused descriptor. The 'q' wakes the
    // thread from its read, and the join comes before the closes because the thread still uses the
    // pipe.
    base::proc::SetHandler(SIGINT, oldInt_, nullptr);
    base::proc::SetHandler(SIGTERM, oldTerm_, nullptr);
    wakeFd() = -1;
    ssize_t ignored = write(fds_[1], "q", 1);
    (void)ignored;
    watcher_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

 private:
  // Static because a signal handler is given no object, so only one Interruption may be active at
  // a time.
  static volatile int& wakeFd() {
    static volatile int fd = -1;
    return fd;
  }
  static void onSignal(int) {
    // write may change errno, and the code that was interrupted may be about to read its own.
    int saved = errno;
    int fd = wakeFd();
    if (fd >= 0) {
      ssize_t ignored = write(fd, "i", 1);
      (void)ignored;
    }
    errno = saved;
  }

  prebuilt::Context ctx_;
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {}, oldTerm_ {};
  std::thread watcher_;
};

struct Options {
  bool all = false;
  bool allFamilies = false;
  std::vector<std::string> named;
};

// The running shell and what the audit says to it.
class Audit {
 public:
  Audit(LiveShell shell, std::string exe, session::Env session, const prebuilt::Context& ctx)
      : shell_(std::move(shell)), exe_(std::move(exe)), session_(std::move(session)), ctx_(ctx) {}

  // The call's output when it ran and exited 0, else its error output;
  // trimmed either way.
  std::string call(const std::vector<std::string>& words) {
    base::proc::StringWriter out, err;
    CallResult r = callLiveTargetTo(shell_.pid, words, out, err, session_);
    // The empty reply differs from the "ok:" text visit expects, so a shell that has gone away
    // shows up as a failed visit.
    if (!r.found) return "";
    return std::string(text::trimSpace(r.status == 0 ? out.text() : err.text()));
  }

  QSLog log() {
    return readQSLog(exe_, {"-p", shell_.dir, "log", "--rules", "*=true"}, base::proc::Stderr(), session_);
  }

  // Waits, or returns false as soon as the run is interrupted.
  bool wait(std::chrono::milliseconds d) { return static_cast<bool>(ctx_.wait(d)); }

  const LiveShell& shell() const { return shell_; }

 private:
  LiveShell shell_;
  std::string exe_;
  session::Env session_;
  prebuilt::Context ctx_;
};

// The family the shell's configuration names; "vl" when it names none.
std::string currentFamily() {
  // Asks loadConfig anew on each call, which is what lets visitFamilies poll for a switch made by
  // the shell.
  auto config = loadConfig();
  if (!config) return "vl";
  auto it = config->find("panelFamily");
  if (it == config->end() || !it->is_string() || it->get<std::string>().empty()) return "vl";
  return it->get<std::string>();
}

std::vector<std::string> installedFamilies(const std::string& root) {
  std::vector<std::string> families;
  std::string modules = root + "/modules";
  // A family goes by its folder's name, not by anything in the manifest. Folders with no readable
  // manifest, or one that is not a JSON object, are passed over.
  for (const std::string& name : sortedEntries(modules)) {
    auto data = base::read_file(modules + "/" + name + "/plugin.json");
    if (!data) continue;
    json manifest = gofmt::Decode<json>(*data);
    if (manifest.is_discarded() || !manifest.is_object()) continue;
    const json* kind = member(manifest, "Kind");
    if (kind && kind->is_string() && kind->get<std::string>() == "family") families.push_back(name);
  }
  return families;
}

enum class Visit { Pass, Fail, Interrupted };

Visit visit(Audit& audit, const AuditDestination& d, int& visited) {
  base::proc::Writer& out = base::proc::Stdout();
  QSLog before = audit.log();
  ++visited;
  std::string reply = audit.call({"dev", "open", d.ID});
  // Only the exact echo counts: opening "dashboard" must answer "ok:dashboard". Any other reply is
  // printed as the reason, and the close covers a screen that opened in part.
  if (reply != "ok:" + d.ID) {
    out.write(fmt::format("FAIL {:<42} {}\n", d.ID, reply));
    audit.call({"dev", "close"});
    return Visit::Fail;
  }
  // Gives the screen time to load and log; a destination with no positive time of its own gets 350
  // ms.
  if (!audit.wait(std::chrono::milliseconds(d.SettleMs > 0 ? d.SettleMs : kDefaultSettleMs))) {
    // Nothing is closed here, since Restore does that when visitFamilies returns.
    return Visit::Interrupted;
  }
  QSLog after = audit.log();
  audit.call({"dev", "close"});
  bool unreadable = before.code != 0 || after.code != 0;
  if (unreadable) base::proc::Stderr().write("Could not read the shell log\n");

  // Lines already there before the visit are not the visit's; a log that
  // did not grow past them was restarted or cut, and is new from its start.
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = after.out.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(after.out.substr(start));
      break;
    }
    lines.push_back(after.out.substr(start, nl - start));
    start = nl + 1;
  }
  // The number of line breaks is the index of the first new line. With "a", "b" before and "a",
  // "b", "c" after, k is 2 and the search starts at "c". If afterwards there is only "x", the
  // split gives two pieces, 2 is past the end and k goes back to 0.
  size_t k = static_cast<size_t>(std::count(before.out.begin(), before.out.end(), '\n'));
  if (k >= lines.size()) k = 0;
  bool issue = false;
  for (size_t i = k; i < lines.size(); ++i) {
    if (re2::RE2::PartialMatch(lines[i], logIssue())) {
      // Numbered from the first line of this visit, not from the start of the log.
      out.write(fmt::format("{}:{}\n", i - k + 1, lines[i]));
      issue = true;
    }
  }
  // A log that could not be read fails the visit, since nothing shows that it was quiet.
  if (issue || unreadable) {
    out.write("FAIL " + d.ID + "\n");
    return Visit::Fail;
  }
  out.write("PASS " + d.ID + "\n");
  return Visit::Pass;
}

// Every way out of the visits closes what is open and puts the user's
// family back.
class Restore {
 public:
  Restore(Audit& audit, std::string original) : audit_(audit), original_(std::move(original)) {}
  // Works after an interruption too, because call does not ask the context. The family is set only
  // if it differs, so a run that never switched leaves it alone.
  ~Restore() {
    audit_.call({"dev", "close"});
    if (currentFamily() != original_) audit_.call({"panelFamily", "set", original_});
  }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  Audit& audit_;
  std::string original_;
};

int visitFamilies(Audit& audit, const std::vector<AuditDestination>& destinations,
                  const std::vector<std::string>& selection, const std::vector<std::string>& families,
                  const std::string& original, const prebuilt::Context& ctx) {
  base::proc::Writer& out = base::proc::Stdout();
  // Stands before the loop so that each return below runs its destructor, which comes after the
  // closing count is printed.
  Restore restore(audit, original);
  int visited = 0, failures = 0;
  std::set<std::string> selected(selection.begin(), selection.end());
  for (const std::string& family : families) {
    if (ctx.done()) return kInterrupted;
    if (currentFamily() != family) {
      std::string reply = audit.call({"panelFamily", "set", family});
      bool switched = false;
      for (int poll = 0; poll < kFamilyPolls; ++poll) {
        if (currentFamily() == family) {
          switched = true;
          break;
        }
        if (!audit.wait(kFamilyPoll)) return kInterrupted;
      }
      // The loop looks only before each wait, so this catches a switch that landed during the last
      // one.
      if (!switched && currentFamily() != family) {
        // "family/" is 7 characters and 35 more make 42, the column width visit uses for a failed
        // opening.
        out.write(fmt::format("FAIL family/{:<35} {}\n", family, reply));
        ++failures;
        continue;
      }
    }
    out.write("\nFamily: " + family + "\n\n");
    if (!audit.wait(kFamilySettle)) return kInterrupted;
    for (const AuditDestination& d : destinations) {
      // A shared destination is visited once in each family, any other only in its own; `visited`
      // counts every opening.
      if (!d.Safe || (d.Family != "shared" && d.Family != family) || !selected.contains(d.ID)) continue;
      Visit v = visit(audit, d, visited);
      if (v == Visit::Interrupted) return kInterrupted;
      if (v == Visit::Fail) ++failures;
    }
  }
  out.write(fmt::format("\nVisited: {}  Failures: {}  Original family: {}\n", visited, failures, original));
  return failures > 0 ? 1 : 0;
}

}  // namespace

const std::vector<AuditArea>& auditRoutes() {
  static const std::vector<AuditArea> routes = buildRoutes();
  return routes;
}

std::vector<std::string> auditChanges(const prebuilt::Context& ctx, const std::string& root) {
  // Comparing with HEAD takes in staged and unstaged changes, and --relative gives paths from
  // `root`, the form the routes expect. Untracked files never appear in a diff, so ls-files lists
  // them, without the ignored ones.
  const std::vector<std::string> diff = {"diff", "--name-only", "-z", "--relative", "HEAD", "--", "."};
  const std::vector<std::string> untracked = {"ls-files", "--others", "--exclude-standard", "-z", "--", "."};
  std::vector<std::string> changed;
  for (const auto& args : {diff, untracked}) {
    for (std::string& name : gitNames(ctx, root, args)) changed.push_back(std::move(name));
  }
  std::string modules = root + "/modules";
  for (const std::string& link : sortedEntries(modules)) {
    struct stat st {};
    std::string dir = modules + "/" + link;
    // Git does not look behind a symbolic link, so a linked module is asked about in its own
    // worktree and its names get "modules/<link>/" put back in front. lstat is needed to see the
    // link itself; real folders are already covered by the calls on `root`.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    for (const auto& args : {diff, untracked}) {
      for (const std::string& name : gitNames(ctx, dir, args)) changed.push_back("modules/" + link + "/" + name);
    }
  }
  return changed;
}

std::expected<std::vector<std::string>, std::string> auditScope(const std::vector<AuditDestination>& destinations,
                                                                const std::vector<std::string>& changed,
                                                                const std::vector<std::string>& named, bool all) {
  // A set drops duplicates and sorts the ids, so the order in which names were given is not kept.
  std::set<std::string> selected;
  for (const AuditDestination& d : destinations) {
    if (!d.Safe || d.ID.empty()) continue;
    // Names take precedence: once one is given, `all` and `changed` have no say.
    if (!named.empty()) {
      if (std::find(named.begin(), named.end(), d.ID) != named.end()) selected.insert(d.ID);
    } else if (all) {
      selected.insert(d.ID);
    } else {
      for (const std::string& path : changed) {
        // A module's manifest changes what the hub knows, not a screen.
        if (path.ends_with("/plugin.json")) continue;
        if (touches(d, path)) {
          selected.insert(d.ID);
          break;
        }
      }
    }
  }
  // One bad name refuses the whole scope, so a mistyped destination is not silently left out.
  // Names the shell lists as unsafe end here too.
  for (const std::string& name : named) {
    if (!selected.contains(name)) return std::unexpected("Unknown or unsafe development destination: " + name);
  }
  return std::vector<std::string>(selected.begin(), selected.end());
}

std::optional<std::vector<AuditDestination>> decodeDestinations(const std::string& reply) {
  json list = gofmt::Decode<json>(reply);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<AuditDestination> destinations;
  for (const json& item : list) {
    AuditDestination d;
    // A null item is kept as a destination with no fields filled in; auditScope passes over it for
    // its empty ID.
    if (item.is_null()) {
      destinations.push_back(d);
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    // A member of the wrong type fails the whole reply; null leaves the
    // field as it was.
    if (const json* v = member(item, "ID"); v && !v->is_null()) {
      if (!v->is_string()) return std::nullopt;
      d.ID = v->get<std::string>();
    }
    if (const json* v = member(item, "Family"); v && !v->is_null()) {
      if (!v->is_string()) return std::nullopt;
      d.Family = v->get<std::string>();
    }
    if (const json* v = member(item, "Safe"); v && !v->is_null()) {
      if (!v->is_boolean()) return std::nullopt;
      d.Safe = v->get<bool>();
    }
    if (const json* v = member(item, "SettleMs"); v && !v->is_null()) {
      if (!v->is_number_integer()) return std::nullopt;
      // Checked before the conversion to a signed number: 9223372036854775807 still fits, one more
      // refuses the reply. A fraction such as 350.5 already failed the integer test.
      if (v->is_number_unsigned() && v->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
        return std::nullopt;
      }
      d.SettleMs = v->get<long long>();
    }
    destinations.push_back(std::move(d));
  }
  return destinations;
}

int runDevAudit(Args args) {
  base::proc::Writer& out = base::proc::Stdout();
  base::proc::Writer& err = base::proc::Stderr();
  Options o;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      out.write(kUsage);
      return 0;
    }
    if (arg == "--all") {
      o.all = true;
    } else if (arg == "--all-families") {
      o.allFamilies = true;
    } else if (arg.starts_with("--")) {
      err.write("Unknown option: " + arg + "\n");
      return 1;
    } else {
      // A word with a single dash, other than -h, lands here as well and is refused by auditScope
      // unless the shell lists it.
      o.named.push_back(arg);
    }
  }

  prebuilt::Context ctx;
  // Declared before the shell is started and visited, so it outlives Restore: a second Ctrl+C
  // while the family is being put back does not kill the run.
  Interruption interruption(ctx);

  session::Env session = shellIPCSession();
  std::optional<LiveShell> shell = windowShell("", session);
  if (!shell) {
    auto root = launcherDir("");
    if (!root) {
      err.write(root.error() + "\n");
      return 1;
    }
    std::optional<int> started = runLifecycleOptions("start", *root, false, true, false);
    // A failed start passes its own status on; otherwise the shell is looked up once more, and
    // what that finds decides.
    if (started && *started != 0) return *started;
    shell = windowShell("", session);
  }
  std::optional<std::string> exe = shell ? nexil::shell::Exe(std::to_string(shell->pid)) : std::nullopt;
  if (!shell || !exe) {
    err.write("Timed out waiting for nexil to start\n");
    return 1;
  }
  Audit audit(*shell, *exe, session, ctx);

  auto destinations = decodeDestinations(audit.call({"dev", "list"}));
  if (!destinations) {
    err.write("dev list did not return a JSON array\n");
    return 1;
  }
  std::vector<std::string> changed;
  // Git is run only when its answer is going to be used.
  if (o.named.empty() && !o.all) changed = auditChanges(ctx, shell->dir);
  auto selection = auditScope(*destinations, changed, o.named, o.all);
  if (!selection) {
    err.write(selection.error() + "\n");
    return 1;
  }
  if (selection->empty()) {
    out.write("No changed UI areas were detected. Pass a destination or use --all.\n");
    return 0;
  }
  std::string scope;
  for (const std::string& id : *selection) scope += (scope.empty() ? "" : ", ") + id;
  out.write("Scope: " + scope + "\n");

  std::string original = currentFamily();
  // With the current family alone visitFamilies has no switch to make; --all-families replaces
  // this list.
  std::vector<std::string> families = {original};
  if (o.allFamilies) {
    families = installedFamilies(shell->dir);
    if (families.empty()) {
      err.write("No installed families found\n");
      return 1;
    }
  }
  return visitFamilies(audit, *destinations, *selection, families, original, ctx);
}

std::optional<int> devWord(Args words) {
  // No value means the words are not handled here, which leaves them to the caller.
  if (words.size() < 2 || words[1] != "audit") return std::nullopt;
  return runDevAudit(words.subspan(2));
}

}  // namespace nexil::cmd
