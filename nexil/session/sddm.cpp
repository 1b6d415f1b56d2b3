#include "nexil/session/sddm.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/action_limit.h"
#include "base/hooks.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/launch.h"
#include "nexil/session/sddm_setup.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUsage = "usage: nexil cli sddm-theme REPO ask|yes|no yes|no niri|x11|keep\n";
constexpr std::string_view kThemeDropIn = "/etc/sddm.conf.d/99-nexil-theme.conf";
constexpr std::string_view kEarlierDropIn = "/etc/sddm.conf.d/nexil-theme.conf";
constexpr std::string_view kGreeterDropIn = "/etc/sddm.conf.d/98-nexil-greeter.conf";
constexpr std::string_view kThemeBytes = "[Theme]\nCurrent=vl-pixel\n";

// Every child of one run, a password prompt included, ends by then.
std::chrono::milliseconds runLimit() { return base::actionLimit(300s); }

bool oneOf(const std::string& word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Every answer a fixed path of the system gives goes through the test root.
std::string sys(std::string_view path) { return systemPath(path); }

std::vector<std::string> sortedGlob(const std::string& pattern) {
  std::vector<std::string> found;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  std::sort(found.begin(), found.end());
  return found;
}

bool terminals() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

// One line of the answer, read a byte at a time so nothing after it is taken.
std::string readAnswer(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where SDDM says how to install it, by the distribution family.
std::string_view installHint(const std::string& family) {
  if (family == "arch") return "SDDM not installed. Install with: sudo pacman -S sddm qt6-declarative qt6-5compat";
  if (family == "void") {
    return "SDDM not installed. Install with: sudo xbps-install -S sddm xorg-minimal qt6-declarative qt6-qt5compat";
  }
  if (family == "aerynos") {
    return "SDDM not installed. Install with: sudo moss pkg add sddm qt6-declarative qt6-5compat";
  }
  return "SDDM not installed. Install SDDM and Qt 6 declarative/compatibility packages.";
}

// The streams a child of `run` writes to: this program's own descriptors
// where the writers are, else captured and handed on.
struct Attached {
  base::proc::Output out;
  base::proc::Output err;
  bool captured;
};
Attached attach(const base::proc::Writer* out) {
  if (out == &base::proc::Stdout()) return {base::proc::Output::Inherit, base::proc::Output::Inherit, false};
  if (out == &base::proc::Stderr()) return {base::proc::Output::ToStderr, base::proc::Output::Inherit, false};
  return {base::proc::Output::Capture, base::proc::Output::Capture, true};
}

// A child that did not start or did not exit 0, as an error of this run.
sddmResult outcome(const base::proc::Spec& spec, const base::proc::Result& r) {
  if (!r.started) return std::unexpected(fmt::format("fork/exec {}: {}", spec.path, r.error));
  if (r.exited && r.code == 0) return {};
  return std::unexpected(base::proc::ExitText(r));
}

}  // namespace

sddmIds sddmProcessIds() {
  sddmIds ids{::geteuid(), ::getuid(), ::getgid()};
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_USER_IDS"); v && *v) {
      std::string_view text(v);
      size_t colon = text.find(':');
      unsigned uid = 0, gid = 0;
      if (colon != std::string_view::npos &&
          std::from_chars(text.data(), text.data() + colon, uid).ec == std::errc() &&
          std::from_chars(text.data() + colon + 1, text.data() + text.size(), gid).ec == std::errc()) {
        ids = {static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
      }
    }
  }
  return ids;
}

std::string sddmCurrent(const std::string& path) {
  auto text = base::read_file(path, {.follow_link = true});
  if (!text) return "";
  for (const std::string& line : text::splitLines(*text)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (text::trimSpace(line.substr(0, eq)) == "Current") return std::string(text::trimSpace(line.substr(eq + 1)));
  }
  return "";
}

void sddmSetup::layout(const std::string& id) {
  if (id == "aerynos") {
    themeDir = "/var/lib/nexil/sddm/vl-pixel";
    greeterConfig = "/var/lib/nexil/sddm/niri-greeter.kdl";
    themeLink = "/usr/share/sddm/themes/vl-pixel";
  } else {
    themeDir = "/usr/share/sddm/themes/vl-pixel";
    greeterConfig = "/usr/share/nexil/sddm/niri-greeter.kdl";
    themeLink.clear();
  }
}

void sddmSetup::say(const std::string& line) const { out->write("[sddm] " + line + "\n"); }

std::expected<base::proc::Spec, std::string> sddmSetup::command(const std::string& name,
                                                                const std::vector<std::string>& args) const {
  auto path = base::proc::LookPath(name, env.Get("PATH"));
  if (!path) return std::unexpected(fmt::format("exec: \"{}\": executable file not found in $PATH", name));
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {name};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  return spec;
}

sddmResult sddmSetup::exec(const base::proc::Spec& spec) const { return outcome(spec, base::proc::Run(spec)); }

sddmResult sddmSetup::run(const std::string& name, const std::vector<std::string>& args) const {
  auto spec = command(name, args);
  if (!spec) return std::unexpected(spec.error());
  const bool own = in == STDIN_FILENO;
  spec->in = own ? base::proc::Input::Inherit : base::proc::Input::Null;
  spec->session = false;
  // A password prompt needs the terminal.
  spec->terminal = own && ::isatty(STDIN_FILENO) == 1;
  Attached a = attach(out);
  spec->out = a.out;
  spec->err = a.err;
  base::proc::Result r = base::proc::Run(*spec);
  if (a.captured) {
    out->write(r.out);
    err->write(r.err);
  }
  return outcome(*spec, r);
}

std::string sddmSetup::output(const std::string& name, const std::vector<std::string>& args) const {
  auto spec = command(name, args);
  if (!spec) return "";
  spec->out = base::proc::Output::Capture;
  base::proc::Result r = base::proc::Run(*spec);
  if (!r.started || !r.exited || r.code != 0) return "";
  return std::string(text::trimSpace(r.out));
}

sddmResult sddmSetup::elevate(const std::string& name, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), args.begin(), args.end());
  if (terminals()) return run("sudo", argv);
  if (auto probe = command("sudo", {"-n", "true"}); probe && exec(*probe)) {
    argv.insert(argv.begin(), "-n");
    return run("sudo", argv);
  }
  const bool display = !env.Get("DISPLAY").empty() || !env.Get("WAYLAND_DISPLAY").empty();
  if (display && base::proc::LookPath("pkexec", env.Get("PATH"))) {
    return run("pkexec", argv);
  }
  return run("sudo", argv);
}

std::string sddmSetup::currentTheme() const {
  std::string current;
  for (std::string_view dir : {"/usr/lib/sddm/sddm.conf.d", "/etc/sddm.conf.d"}) {
    for (const std::string& file : sortedGlob(sys(dir) + "/*.conf")) {
      if (std::string name = sddmCurrent(file); !name.empty()) current = name;
    }
  }
  if (std::string name = sddmCurrent(sys("/etc/sddm.conf")); !name.empty()) current = name;
  return current;
}

sddmResult sddmSetup::applyTheme(const std::string& mode) {
  const std::string theme = sys(kThemeDropIn), earlier = sys(kEarlierDropIn);
  const std::string current = currentTheme();
  bool apply = mode == "yes" || (mode == "ask" && (current.empty() || current == kSDDMTheme));
  if (mode == "ask" && !apply) {
    out->write(fmt::format("[sddm] Current theme: {}. Apply {}? [y/N] ", current, kSDDMTheme));
    std::string answer = text::lowerASCII(text::trimSpace(readAnswer(in)));
    apply = answer == "y" || answer == "yes";
  }
  const bool earlierSelects = sddmCurrent(earlier) == kSDDMTheme;
  if (!apply && sddmCurrent(theme) != kSDDMTheme && !(current == kSDDMTheme && earlierSelects)) {
    say(fmt::format("Installed {}; keeping the current SDDM theme", kSDDMTheme));
    return {};
  }
  if (auto written = writeSystemFile(theme, std::string(kThemeBytes)); !written) return written;
  if (earlierSelects) return elevate("rm", {"-f", "--", earlier});
  return {};
}

sddmResult sddmSetup::applyGreeter(const std::string& mode) {
  const std::string dropIn = sys(kGreeterDropIn);
  if (mode == "x11") {
    auto seen = detail::examine(dropIn);
    if (!seen) return std::unexpected(seen.error());
    if (seen->exists) return elevate("rm", {"-f", "--", dropIn});
    return {};
  }
  if (mode != "niri") return {};
  // The greeter runs this program at every user's login, as the login
  // screen's user: it must be a root's program the user cannot change, and
  // the line takes it unquoted.
  std::string niri = sddmGreeterNiri(env.Get("PATH"), base::home_dir(env.Get("HOME").c_str()));
  auto config = detail::readBytes(detail::joinPath(repo, "dots/sddm/niri-greeter.kdl"), true);
  if (niri.empty() || !config) {
    say("Niri or its greeter config is missing; keeping the login screen");
    return {};
  }
  if (auto written = writeSystemFile(sys(greeterConfig), *config); !written) return written;
  return writeSystemFile(
      dropIn, fmt::format("[General]\nDisplayServer=wayland\n\n[Wayland]\nCompositorCommand={} -c {}\n", niri,
                          greeterConfig));
}

sddmResult sddmSetup::enableService(bool enable) {
  if (enable && isDir(sys("/run/systemd/system"))) {
    auto enabled = [&](const std::string& unit) {
      auto spec = command("systemctl", {"is-enabled", unit});
      return spec && exec(*spec).has_value();
    };
    if (!base::proc::LookPath("systemctl", env.Get("PATH")) || enabled("sddm.service")) return {};
    if (auto done = elevate("systemctl", {"enable", "--force", "sddm.service"}); !done) return done;
    for (std::string_view other : {"gdm", "lightdm", "lxdm", "greetd", "plasmalogin"}) {
      std::string unit = std::string(other) + ".service";
      if (!enabled(unit)) continue;
      if (auto done = elevate("systemctl", {"disable", unit}); !done) return done;
    }
    return {};
  }
  auto query = command("xbps-query", {"-p", "pkgver", "sddm"});
  if (isDir(sys("/etc/sv/sddm")) && query && exec(*query)) {
    say(isLink(sys("/var/service/sddm"))
            ? "SDDM runit service is already enabled"
            : "Void uses runit; setup offers SDDM activation. Manual fallback: sudo ln -s /etc/sv/sddm /var/service/");
  }
  return {};
}

sddmResult sddmSetup::install(const std::string& theme, const std::string& service, const std::string& greeter) {
  if (auto done = installFiles(); !done) return done;
  if (auto done = applyTheme(theme); !done) return done;
  if (auto done = applyGreeter(greeter); !done) return done;
  env.setIfEmpty("NEXIL_SHELL", repo);
  if (!run(accelerator(env), {"sddm-sync"})) say("Color sync skipped (run after first wallpaper generation)");

  const std::string home = base::home_dir(env.Get("HOME").c_str());
  const std::string legacy = home.empty() ? std::string() : detail::joinPath(home, ".local/bin/sync-pixel-sddm.py");
  if (!legacy.empty() && ::remove(legacy.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(detail::pathError("remove", legacy, errno));
  }
  static const RE2 hook(R"(post_hook\s*=\s*'.*sudo.*sync-pixel-sddm\.py)");
  if (auto matugen = detail::readBytes(env.home("XDG_CONFIG_HOME", ".config") + "/matugen/config.toml", true);
      matugen && RE2::PartialMatch(*matugen, hook)) {
    say("Remove the legacy sudo SDDM theming hook from your matugen config");
  }
  if (auto done = enableService(service == "yes"); !done) return done;
  say(fmt::format("{} installed and configured. Test with: sddm-greeter-qt6 --test-mode --theme {}", kSDDMTheme,
                  themeDir));
  return {};
}

int SDDMThemeCommand(Env env, std::span<const std::string> args, int in, base::proc::Writer& out,
                     base::proc::Writer& err, const SDDMServices& services) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("sddm-theme-v1\n");
    return 0;
  }
  if (args.size() != 4 || args[0].empty() || args[0].front() != '/' || !oneOf(args[1], {"ask", "yes", "no"}) ||
      !oneOf(args[2], {"yes", "no"}) || !oneOf(args[3], {"niri", "x11", "keep"})) {
    err.write(kUsage);
    return 2;
  }
  const sddmIds ids = sddmProcessIds();
  if (ids.euid == 0) {
    err.write("Run SDDM theme setup as your own user; it elevates system writes when required.\n");
    return 1;
  }
  base::proc::LimitScope limit(std::chrono::steady_clock::now() + runLimit());
  auto distribution = services.distribution();
  if (!distribution) {
    err.write("sddm: " + distribution.error() + "\n");
    return 1;
  }
  if (!base::proc::LookPath("sddm", env.Get("PATH"))) {
    out.write("[sddm] " + std::string(installHint(distribution->family)) + "\n");
    return 0;
  }
  sddmSetup setup{.env = std::move(env), .in = in, .out = &out, .err = &err, .repo = args[0],
                  .uid = ids.uid, .gid = ids.gid, .accelerator = services.accelerator};
  setup.layout(distribution->id);
  if (auto done = setup.install(args[1], args[2], args[3]); !done) {
    err.write("sddm: " + done.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::session
