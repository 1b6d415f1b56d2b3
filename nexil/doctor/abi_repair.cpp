#include "nexil/doctor/abi_repair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/file_writer.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/buildinfo/hosts.h"
#include "nexil/doctor/checker.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/qt_abi.h"
#include "nexil/doctor/repair.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kInTerminal = "Run in a terminal: nexil doctor --fix-abi\n";

enum class Input { Terminal, None };

// Runs the command (its program searched on PATH) in `dir` with both output
// streams to `out`, and with the terminal's standard input or none; without
// a limit unless one is given, since installing and building take as long
// as they take.
std::expected<void, Error> attached(const std::vector<std::string>& command, const std::string& dir,
                                    std::chrono::milliseconds limit, Input in, base::proc::Writer& out) {
  std::string lookError;
  std::string program = lookPath(command[0], &lookError);
  if (program.empty()) return std::unexpected(Error{lookError});
  SetupCommand cmd;
  cmd.spec.path = program;
  cmd.spec.argv = command;
  cmd.spec.dir = dir;
  cmd.spec.in = in == Input::Terminal ? base::proc::Input::Inherit : base::proc::Input::Null;
  cmd.spec.terminal = in == Input::Terminal;
  cmd.spec.timeout = limit;
  cmd.out = &out;
  base::proc::Result r = cmd.run();
  if (!r.started) return std::unexpected(Error{r.error});
  if (!r.exited || r.code != 0) return std::unexpected(Error{base::proc::ExitText(r)});
  return {};
}

// One line typed on standard input; none when reading fails or the input
// ends before a line feed.
std::optional<std::string> readAnswer() {
  std::string line;
  char c = 0;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// What `pacman -Qq quickshell` names: the package that gives Quickshell
// here, or empty.
std::string pacmanOwner() {
  RunResult r = stdout(5s, "pacman", {"-Qq", "quickshell"});
  std::vector<std::string> found = lines(text::trimSpace(r.out));
  return found.empty() ? std::string() : std::string(text::trimSpace(found.front()));
}

bool mossHasQuickshell() {
  RunResult r = stdout(10s, "moss", {"pkg", "list", "--installed"});
  if (r.code != 0) return false;
  for (const std::string& line : lines(r.out)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with("quickshell ") || rest.starts_with("quickshell\t")) return true;
  }
  return false;
}

// The Quickshell package an `rpm -qa` line names ("quickshell" or
// "quickshell-git" followed by its version), or empty.
std::string rpmPackage(std::string_view line) {
  for (std::string_view name : {"quickshell-git", "quickshell"}) {
    if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == '-' &&
        line[name.size() + 1] >= '0' && line[name.size() + 1] <= '9')
      return std::string(name);
  }
  return {};
}

RepairPlan recipePlan(std::string description, std::string url) {
  return {std::move(description), {"makepkg", std::move(url)}};
}

std::string archRecipe() { return buildinfo::Host("arch-gitlab") + "/archlinux/packaging/packages/quickshell.git"; }

// Whether sudo has cached credentials (or needs none).
bool sudoCached() { return run(5s, "sudo", {"-n", "true"}).code == 0; }

// The package's name as the recipe URL's last component gives it.
std::string packageName(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  std::string_view name = url.substr(url.rfind('/') + 1);
  if (name.ends_with(".git")) name.remove_suffix(4);
  return std::string(name);
}

// The installed version `pacman -Q` reports for the package, or empty.
std::string installedVersion(const std::string& name) {
  RunResult r = stdout(5s, "pacman", {"-Q", name});
  if (r.code != 0) return {};
  std::vector<std::string_view> words = text::fields(r.out);
  if (words.size() != 2 || words[0] != name) return {};
  return std::string(words[1]);
}

// Removes the build directory and everything in it, also what a build
// left read-only for its owner.
void removeTree(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(dir.c_str(), 0700);
  std::filesystem::remove_all(dir, ec);
}

// A private directory in the system's temporary directory, removed with
// everything in it when this goes.
class BuildDir {
 public:
  std::expected<void, Error> make() {
    std::string pattern = tempRoot() + "/nexil-quickshell-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(Error{"mkdir " + pattern + ": " + base::proc::ErrnoText(errno)});
    path_ = std::move(pattern);
    return {};
  }
  ~BuildDir() {
    if (!path_.empty()) removeTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whether the refresh is due: false once `stop` is asked for instead.
bool waitOrStop(std::stop_token stop) {
  std::mutex mu;
  std::unique_lock lock(mu);
  // The wait answers whether it ended because the stop came.
  return !std::condition_variable_any().wait_for(lock, stop, detail::kKeepCredentialsEvery,
                                                 [&] { return stop.stop_requested(); });
}

}  // namespace

namespace detail {

void keepCredentials(std::stop_token stop, const Tick& tick) {
  while (tick(stop)) {
    if (run(5s, "sudo", {"-n", "-v"}).code != 0) return;
  }
}

}  // namespace detail

RepairPlan abiRepairPlan() {
  if (!lookPath("pacman").empty()) {
    std::string owner = pacmanOwner();
    if (owner.empty()) return {};
    if (owner == "quickshell-git")
      return recipePlan("rebuild quickshell-git from its AUR recipe", buildinfo::Host("aur") + "/quickshell-git.git");
    if (owner == "quickshell") return recipePlan("rebuild quickshell from Arch's recipe", archRecipe());
    return recipePlan("replace " + owner + " with quickshell built from Arch's recipe (pacman asks first)",
                      archRecipe());
  }
  if (run(5s, "xbps-query", {"-p", "pkgver", "quickshell"}).code == 0)
    return {"reinstall quickshell with xbps-install", {"sudo", "xbps-install", "-Sf", "quickshell"}};
  if (mossHasQuickshell()) return {"update the system with moss sync", {"sudo", "moss", "sync", "-u"}};
  RunResult rpm = stdout(10s, "rpm", {"-qa"});
  if (rpm.code == 0) {
    for (const std::string& line : lines(rpm.out)) {
      if (std::string name = rpmPackage(line); !name.empty())
        return {"upgrade " + name + " with dnf", {"sudo", "dnf", "upgrade", "--refresh", name}};
    }
    return {};
  }
  if (isDir(session::systemPath("/etc/nixos")) || isSymlink(session::systemPath("/run/current-system")))
    return {"rebuild NixOS with updated packages", {"sudo", "nixos-rebuild", "switch", "--upgrade"}};
  return {};
}

std::string bumpRecipe(std::string_view recipe, std::string_view installed) {
  size_t dash = installed.find('-');
  if (dash == std::string_view::npos) return std::string(recipe);
  std::string_view upstream = installed.substr(0, dash);
  std::string release(installed.substr(dash + 1));

  std::vector<std::string> lines = text::splitLines(recipe);
  bool sameVersion = false;
  for (const std::string& line : lines) sameVersion = sameVersion || line == "pkgver=" + std::string(upstream);
  if (!sameVersion) return std::string(recipe);

  if (release.find('.') == std::string::npos) release += ".0";
  size_t dot = release.rfind('.');
  std::string head = release.substr(0, dot + 1);
  std::string_view tail = std::string_view(release).substr(dot + 1);
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  if (tail.empty() || ec != std::errc() || end != tail.data() + tail.size() || n == ~0ULL) return std::string(recipe);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i].starts_with("pkgrel=") ? "pkgrel=" + head + std::to_string(n + 1) : lines[i];
  }
  return out;
}

std::expected<void, Error> rebuildArch(const std::string& recipeURL, bool noConfirm, base::proc::Writer& out) {
  if (lookPath("git").empty() || lookPath("makepkg").empty())
    return std::unexpected(Error{"install git and makepkg with sudo pacman -S --needed git base-devel"});
  BuildDir build;
  if (auto made = build.make(); !made) return made;
  // git speaks only of trouble with --quiet, and that belongs with the
  // rebuild's own messages.
  if (auto cloned =
          attached({"git", "clone", "--quiet", "--depth", "1", recipeURL, build.path()}, "", 180s, Input::None, out);
      !cloned)
    return cloned;

  // A link in the clone is not followed: the recipe is read and written
  // back only where it lies.
  std::string pkgbuild = build.path() + "/PKGBUILD";
  auto recipe = base::read_file(pkgbuild, {.regular_only = true});
  if (!recipe) {
    if (recipe.error().step == base::ReadError::Step::Open && recipe.error().code != ELOOP &&
        recipe.error().code != ENOENT)
      return std::unexpected(Error{"open " + pkgbuild + ": " + base::proc::ErrnoText(recipe.error().code)});
    if (recipe.error().step == base::ReadError::Step::Read)
      return std::unexpected(Error{"read " + pkgbuild + ": " + base::proc::ErrnoText(recipe.error().code)});
    return std::unexpected(Error{"missing package recipe"});
  }
  if (std::string version = installedVersion(packageName(recipeURL)); !version.empty()) {
    std::string bumped = bumpRecipe(*recipe, version);
    if (bumped != *recipe) {
      if (auto written = base::write_file(pkgbuild, bumped, {.replace_link = true, .file_mode = 0644}); !written)
        return std::unexpected(Error{base::describe(written.error())});
    }
  }

  std::vector<std::string> makepkg = {"makepkg", "--syncdeps", "--install", "--rmdeps"};
  if (noConfirm) makepkg.push_back("--noconfirm");
  // The build may outlast sudo's credentials; they are refreshed beside it
  // so that installing at its end does not ask again. The keeper stops
  // when this returns, whichever way.
  std::jthread keeper([](std::stop_token stop) { detail::keepCredentials(stop, waitOrStop); });
  return attached(makepkg, build.path(), 0ms, Input::Terminal, out);
}

int FixABI(const Env& env, bool yes, base::proc::Writer& out) {
  std::string mismatch = ABIMismatch();
  if (mismatch.empty()) {
    out.write("nexil: Quickshell matches the installed Qt, nothing to do.\n");
    return 0;
  }
  out.write("nexil: " + mismatch + "\n");

  RepairPlan plan = abiRepairPlan();
  if (plan.command.empty()) {
    out.write("nexil: no automatic rebuild for this Quickshell install. See " + buildinfo::Host("quickshell-docs") +
              "/docs/master/guide/install-setup\n");
    return 1;
  }
  out.write("nexil: the fix is to " + plan.description + ".\n");

  bool terminal = isTerminal(STDIN_FILENO) && isTerminal(STDOUT_FILENO);
  bool recipe = plan.command[0] == "makepkg";
  // A recipe fetched at its newest commit is built and installed as root
  // only when someone agreed to it: with yes, or at the question below.
  if (recipe && !yes && !terminal) {
    out.write(kInTerminal);
    return 1;
  }
  if (!yes && terminal) {
    out.write("Rebuild it now? [Y/n] ");
    std::optional<std::string> answer = readAnswer();
    std::string_view given = answer ? text::trimSpace(*answer) : std::string_view();
    if (!answer || (!given.empty() && given.front() != 'y' && given.front() != 'Y')) {
      out.write("nexil: nothing was rebuilt.\n");
      return 1;
    }
  }

  if (!sudoCached()) {
    if (!terminal) {
      out.write(kInTerminal);
      return 1;
    }
    // sudo tells the user itself why it did not take the password.
    if (auto asked = attached({"sudo", "-v"}, "", 120s, Input::Terminal, out); !asked) {
      if (lookPath("sudo").empty()) out.write("nexil: the rebuild stopped: " + asked.error().text + "\n");
      return 1;
    }
  }

  std::expected<void, Error> rebuilt;
  if (recipe) {
    rebuilt = rebuildArch(plan.command[1], yes, out);
  } else {
    std::vector<std::string> command = plan.command;
    if ((yes || !terminal) && !(command.size() > 1 && command[1] == "nixos-rebuild")) command.push_back("-y");
    rebuilt = attached(command, "", 0ms, Input::Terminal, out);
  }
  if (!rebuilt) {
    out.write("nexil: the rebuild stopped: " + rebuilt.error().text + "\n");
    return 1;
  }

  // The next start checks afresh instead of trusting what it remembered.
  ::unlink(joinPath(env.CacheHome, "nexil/abi-check").c_str());

  mismatch = ABIMismatch();
  if (mismatch.empty()) {
    out.write("nexil: Quickshell is rebuilt for the installed Qt. Run 'nexil restart' to use it.\n");
    return 0;
  }
  out.write("nexil: the rebuild finished but the mismatch persists: " + mismatch + "\n");
  return 1;
}

}  // namespace nexil::doctor
