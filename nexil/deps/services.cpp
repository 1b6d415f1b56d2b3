/*
 * Carries out one system change per call: SetupServicesCommand sets the time limit, then
 * Setup::run picks a step by its first word and turns the outcome into an exit code. Steps look at
 * the system as the ordinary user and hand only the changes to the privileged runner. Files go
 * through writeSystemFile and runit links through serviceLink; both do nothing when the wanted
 * state is there, so a call that failed halfway can be repeated. Paths pass through
 * session::systemPath before use. Failures travel as error strings until fail or tell prints them.
 */
#include "nexil/deps/services.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/path.h"
#include "base/proc.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "nexil/deps/internal/files.h"
#include "nexil/deps/internal/work_dir.h"
#include "nexil/deps/service_link.h"
#include "nexil/deps/system.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using Result = std::expected<void, std::string>;

constexpr std::string_view kDisplayManager = "/etc/systemd/system/display-manager.service";
constexpr std::string_view kUinputModule = "/etc/modules-load.d/nexil-ydotool.conf";
constexpr std::string_view kUinputRule = "/etc/udev/rules.d/80-nexil-ydotool.rules";
constexpr std::string_view kUinputRuleText =
    "KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", OPTIONS+=\"static_node=uinput\"\n";
constexpr std::string_view kI2cModule = "/etc/modules-load.d/i2c-dev.conf";
constexpr std::string_view kYdotoolUserDir = "/usr/lib/systemd/user";
constexpr std::string_view kYdotoolUserUnit = "/usr/lib/systemd/user/ydotool.service";
// Tried in this order; the first that exists is the one linked.
constexpr std::array<std::string_view, 2> kYdotoolSystemUnits = {"/usr/lib/systemd/system/ydotool.service",
                                                                 "/lib/systemd/system/ydotool.service"};
constexpr std::string_view kTurnstileConfig = "/etc/turnstile/turnstiled.conf";
constexpr std::string_view kRunitSources = "/etc/sv";
constexpr std::string_view kRunitServices = "/var/service";
// A link of one of these names in the runit service directory keeps voidSddm from enabling sddm.
constexpr std::array<std::string_view, 6> kOtherLoginServices = {"gdm",   "lightdm", "lxdm",
                                                                 "greetd", "xdm",    "plasmalogin"};
// Enabled in this order, and the first failure ends the step.
constexpr std::array<std::string_view, 4> kVoidSession = {"dbus", "elogind", "polkitd", "turnstiled"};
constexpr std::string_view kCoreServices = "/etc/runit/core-services";
constexpr std::string_view kElogindScriptName = "90-nexil-elogind.sh";
// runit runs the core services before any service, so elogind, when D-Bus
// starts it first, finds the mounts its own run script would have made.
constexpr std::string_view kElogindScript =
    "# nexil: the mounts elogind's runit service makes, done before any service can start elogind through D-Bus\n"
    "mkdir -p /sys/fs/cgroup/elogind\n"
    "mountpoint -q /sys/fs/cgroup/elogind || mount -t cgroup -o none,name=elogind cgroup /sys/fs/cgroup/elogind\n"
    "for _nexil_d in /run/systemd /run/user; do\n"
    "  mountpoint -q \"$_nexil_d\" || { mkdir -p \"$_nexil_d\" && mount -t tmpfs -o nosuid,nodev,noexec,mode=0755 "
    "none \"$_nexil_d\"; }\n"
    "done\n"
    "unset _nexil_d\n";
// The order matters: switchNetwork matches the caller's pairs against the links it finds in this
// sequence.
constexpr std::array<std::string_view, 3> kOldNetworkServices = {"dhcpcd", "wpa_supplicant", "wicd"};

bool onPath(std::string_view name) { return base::proc::LookPath(name, base::proc::PathVar()).has_value(); }

// Follows links, so a dangling link counts as absent here though it still occupies its name.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string runitSource(std::string_view name) {
  return session::systemPath(fmt::format("{}/{}", kRunitSources, name));
}
std::string runitLink(std::string_view name) {
  return session::systemPath(fmt::format("{}/{}", kRunitServices, name));
}

// One run of the command: its root actions, the user's own commands and
// its queries, all ending with `ctx`.
class Setup {
 public:
  // Keeps a reference to `ctx`, which must therefore outlive the Setup.
  Setup(const prebuilt::Context& ctx, const Streams& streams)
      : ctx_(ctx),
        streams_(streams),
        err_(streams.err),
        // A root command talks to the user on the helper's error stream;
        // its standard output would be taken for the helper's answer.
        privileged_(privilegedAs(ctx_, Streams{streams.in, streams.err, streams.err})),
        system_(RealSystem()) {}

  int run(std::string_view word, std::span<const std::string> args);

 private:
  // A failure told; steps that only help go on after one.
  void tell(const std::string& text) { err_.write("service setup: " + text + "\n"); }
  int fail(const std::string& text) {
    tell(text);
    return 1;
  }
  // Ends a step whose last action decides the exit code: 0 on success, else the error is printed
  // and 1 returned.
  int done(const Result& r) { return r ? 0 : fail(r.error()); }
  // A command of the user's own, on the error stream like a root one.
  bool asUser(const std::vector<std::string>& argv) {
    return detail::runSucceeds(ctx_, argv, base::proc::Environment(), Streams{streams_.in, streams_.err, streams_.err})
        .has_value();
  }

  // `args` must hold exactly one word, which run checks before the call.
  int sddm(std::span<const std::string> args);
  int uinput();
  int systemd(bool enableYdotool);
  int turnstile();
  int voidSddm();
  int voidSession();

  const prebuilt::Context& ctx_;
  Streams streams_;
  base::proc::FdWriter err_;
  Privileged privileged_;
  System system_;
};

// `args[0]` is the unit the caller saw behind the display manager alias, empty for none. The step
// goes on only if the alias still says the same, so a choice made about one display manager is not
// applied to another.
int Setup::sddm(std::span<const std::string> args) {
  const std::string& current = args[0];
  const std::string alias = session::systemPath(kDisplayManager);
  char resolved[PATH_MAX];
  if (::realpath(alias.c_str(), resolved) == nullptr) {
    struct stat st {};
    // realpath fails both for no alias and for a dangling one. lstat tells them apart, and a
    // dangling alias is kept.
    if (::lstat(alias.c_str(), &st) == 0) {
      err_.write("preserving display-manager.service\n");
      return 1;
    }
    // Another display manager was enabled since the user was asked.
    if (!current.empty()) return 1;
  } else if (base::base_name(resolved) != current) {
    return 1;
  }
  // With no alias, or one already at sddm, nothing has to be displaced and a plain enable will do.
  // A current "gdm.service" goes on to the forced form below.
  if (current.empty() || current == "sddm.service") return done(privileged_({"systemctl", "enable", "sddm.service"}));
  // --force replaces the other display manager's alias, as the user chose.
  return done(privileged_({"systemctl", "enable", "--force", "sddm.service"}));
}

// Installs the module list and the udev rule, applies both to the running system, then checks the
// device itself, since commands that succeed do not prove that its group and mode changed.
int Setup::uinput() {
  Result r = writeSystemFile(session::systemPath(kUinputModule), "uinput\n", privileged_);
  if (r) r = writeSystemFile(session::systemPath(kUinputRule), kUinputRuleText, privileged_);
  const std::string device = session::systemPath("/dev/uinput");
  // The order counts: the rules are reloaded before the module brings up the device, the trigger
  // applies them to a device that was there before, and settle waits for udev to finish so that
  // the stat below reads the final mode.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"udevadm", "control", "--reload-rules"},
           {"modprobe", "uinput"},
           {"udevadm", "trigger", "--name-match=uinput"},
           {"udevadm", "settle"},
       }) {
    if (!r) break;
    r = privileged_(argv);
  }
  if (!r) return fail(r.error());
  QueryResult mode = system_.Query("stat", {"-c", "%G:%a", device});
  // The rule's GROUP "input" and MODE "0660" come out of "%G:%a" as "input:660"; the trim drops
  // stat's line feed.
  if (mode.code != 0 || text::trimSpace(mode.output) != "input:660")
    return fail("check /dev/uinput permissions with nexil doctor");
  return 0;
}

// Only the i2c-dev part can make this step fail. Trouble with ydotool or Bluetooth is printed and
// the result stays 0.
int Setup::systemd(bool enableYdotool) {
  const std::string i2c = session::systemPath(kI2cModule);
  std::string contents;
  // A missing file counts as empty. Another read error stops here, because writing then would lose
  // lines that could not be seen.
  if (auto read = internal::readWhole(i2c)) {
    contents = std::move(*read);
  } else if (read.error().code != ENOENT) {
    return fail(read.error().text);
  }
  // Line feeds on both sides make this a whole-line search that also works at either end of the
  // file: "i2c-dev" without a final newline is found, "# i2c-dev" is not.
  if (("\n" + contents + "\n").find("\ni2c-dev\n") == std::string::npos) {
    std::string wanted = contents;
    // Without this, "foo" would become "fooi2c-dev" instead of two lines.
    if (!wanted.empty() && !wanted.ends_with('\n')) wanted += '\n';
    wanted += "i2c-dev\n";
    if (auto r = writeSystemFile(i2c, wanted, privileged_); !r) return fail(r.error());
  }

  // The rest only helps.
  const std::string userUnit = session::systemPath(kYdotoolUserUnit);
  if (!exists(userUnit)) {
    for (std::string_view unit : kYdotoolSystemUnits) {
      const std::string source = session::systemPath(unit);
      if (!exists(source)) continue;
      // ln does not create the directory its link goes in.
      Result r = privileged_({"mkdir", "-p", session::systemPath(kYdotoolUserDir)});
      if (r) r = serviceLink(source, userUnit, privileged_);
      if (!r) tell(r.error());
      // Leaves the loop even after a failed link, so the second unit is no fallback for the first.
      break;
    }
  }
  // Looked up afresh, since the link may have been made just above. If that failed, the unit is
  // still absent and ydotool is not enabled.
  if (!exists(userUnit)) {
    if (onPath("ydotool")) err_.write("ydotool installed but no systemd service found\n");
  } else if (enableYdotool) {
    // The reload comes first so that the user's manager knows a unit linked a moment ago; if it
    // fails, the enable is not tried.
    if (!asUser({"systemctl", "--user", "daemon-reload"}) ||
        !asUser({"systemctl", "--user", "enable", "ydotool", "--now"})) {
      err_.write("Could not enable ydotool service\n");
    }
  }

  // A nonzero code covers a disabled unit and a query that failed alike, and both lead to an
  // attempt to enable it.
  if (onPath("bluetoothctl") && system_.Query("systemctl", {"is-enabled", "--quiet", "bluetooth"}).code != 0) {
    if (auto r = privileged_({"systemctl", "enable", "bluetooth", "--now"}); !r) tell(r.error());
  }
  return 0;
}

int Setup::turnstile() {
  const std::string path = session::systemPath(kTurnstileConfig);
  // A missing configuration is an error here, unlike the i2c-dev file: there is nothing to edit.
  auto read = internal::readWhole(path);
  if (!read) return fail(read.error().text);
  return done(writeSystemFile(path, turnstileConfig(*read), privileged_));
}

// Finding another login service is not a failure: it is named on the error stream and the result
// is 0.
int Setup::voidSddm() {
  for (std::string_view name : kOtherLoginServices) {
    struct stat st {};
    // Whatever is there, even what cannot be looked at, is someone's
    // login service.
    if (::lstat(runitLink(name).c_str(), &st) == 0 || errno != ENOENT) {
      err_.write(fmt::format("Keeping existing login service: {}\n", name));
      return 0;
    }
  }
  return done(serviceLink(runitSource("sddm"), runitLink("sddm"), privileged_));
}

// Links made before a failure stay, and a repeated call passes over them and resumes at the
// service that failed.
int Setup::voidSession() {
  for (std::string_view name : kVoidSession) {
    if (auto r = serviceLink(runitSource(name), runitLink(name), privileged_); !r) return fail(r.error());
  }
  const std::string core = session::systemPath(kCoreServices);
  struct stat st {};
  // `install -D` would create a missing core-services directory, so it is checked for first.
  if (::stat(core.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string script = fmt::format("{}/{}", core, kElogindScriptName);
    if (auto r = writeSystemFile(script, kElogindScript, privileged_); !r) tell(r.error());
  }
  return 0;
}

// Argument mistakes return 2 before a step begins. The words uinput, turnstile and void-sddm
// ignore extra arguments.
int Setup::run(std::string_view word, std::span<const std::string> args) {
  if (word == "sddm") {
    if (args.size() != 1 || !onPath("sddm")) return 2;
    return sddm(args);
  }
  if (word == "uinput") return uinput();
  if (word == "systemd") {
    if (args.size() != 1 || (args[0] != "true" && args[0] != "false")) return 2;
    return systemd(args[0] == "true");
  }
  if (word == "turnstile") return turnstile();
  if (word == "void-sddm") return voidSddm();
  // The word doubles as the service's name under both runit directories.
  if (word == "bluetoothd" || word == "power-profiles-daemon") {
    if (!args.empty()) return 2;
    return done(serviceLink(runitSource(word), runitLink(word), privileged_));
  }
  if (word == "void-session") {
    if (!args.empty()) return 2;
    return voidSession();
  }
  if (word == "void-network") {
    // The caller names each link it saw with its target: half a pair
    // is no list it could have meant.
    if (args.size() % 2 != 0) return 2;
    std::vector<NetworkLink> seen;
    for (std::size_t i = 0; i < args.size(); i += 2) seen.push_back({args[i], args[i + 1]});
    return done(switchNetwork(runitSource("NetworkManager"), session::systemPath(kRunitServices), seen, privileged_));
  }
  return 2;
}

}  // namespace

// The copy is written as the user and only the install runs as root. lstat does not follow links,
// so a link is refused even when it leads to a regular file with the right contents.
Result writeSystemFile(const std::string& path, std::string_view contents, const Privileged& privileged) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected("protected file: " + path);
    // An unreadable file is one root may still replace.
    if (auto current = internal::readWhole(path); current && *current == contents) return {};
  }
  std::string temp = internal::tempRoot() + "/nexil-service-XXXXXX";
  // mkstemp puts the final name into `temp` and creates the file 0600; the 0644 comes from
  // install, whose -D also makes missing parent directories.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(internal::pathError("open", temp, errno));
  int e = base::write_all(fd, contents);
  // A failed close can be the first news of lost data, so it counts as a write error, but does not
  // hide an earlier one.
  if (::close(fd) != 0 && e == 0) e = errno;
  Result r = e != 0 ? std::unexpected(internal::pathError("write", temp, e)) : privileged({"install", "-Dm644", temp, path});
  ::unlink(temp.c_str());
  return r;
}

std::string turnstileConfig(std::string_view contents) {
  // The name must come first on its line and be followed by an equals sign, so "# manage_rundir =
  // yes" and "manage_rundir_extra = yes" do not match. Blanks before it and a comment after the
  // value are replaced too.
  static const RE2 setting(R"((?m)^[ \t]*manage_rundir[ \t]*=.*$)");
  std::string out(contents);
  if (RE2::GlobalReplace(&out, setting, "manage_rundir = no") > 0) return out;
  while (out.ends_with('\n')) out.pop_back();
  // Trailing line feeds are gone by now, so "a = 1\n\n" gives "a = 1\nmanage_rundir = no\n"; empty
  // input gives a blank line before the setting.
  return out + "\nmanage_rundir = no\n";
}

// Everything that can be checked beforehand is, then the old links go one at a time, and
// NetworkManager's link comes last. An error after the first unlink leads to the restoring loop at
// the end.
Result switchNetwork(const std::string& networkManager, const std::string& serviceDir,
                     std::span<const NetworkLink> expected, const Privileged& privileged) {
  struct stat source {};
  if (::stat(networkManager.c_str(), &source) != 0) return std::unexpected(internal::pathError("stat", networkManager, errno));
  const std::string link = serviceDir + "/NetworkManager";
  struct stat at {};
  if (::lstat(link.c_str(), &at) == 0) {
    struct stat target {};
    // A link that already leads to the source is accepted; serviceLink then has nothing to do, and
    // only old links remain to be removed.
    const bool ours = S_ISLNK(at.st_mode) && ::stat(link.c_str(), &target) == 0 && target.st_dev == source.st_dev &&
                      target.st_ino == source.st_ino;
    if (!ours) return std::unexpected("preserving existing " + link);
  } else if (errno != ENOENT) {
    return std::unexpected(internal::pathError("lstat", link, errno));
  }

  std::vector<std::size_t> removed;  // indices into `expected`
  Result r;
  for (std::string_view service : kOldNetworkServices) {
    const std::string old = fmt::format("{}/{}", serviceDir, service);
    std::string target(PATH_MAX, '\0');
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // buffer is treated below as a mismatch.
    const ssize_t n = ::readlink(old.c_str(), target.data(), target.size());
    if (n < 0 && errno == ENOENT) continue;
    // The count removed so far is also the index of the next expected pair. With only
    // wpa_supplicant present, dhcpcd is skipped and wpa_supplicant is compared with pair 0.
    const std::size_t k = removed.size();
    if (n < 0 || static_cast<std::size_t>(n) >= target.size() || k >= expected.size() || expected[k].link != old ||
        expected[k].target != target.substr(0, static_cast<std::size_t>(n))) {
      r = std::unexpected("network services changed, preserving " + old);
      break;
    }
    r = privileged({"unlink", old});
    if (!r) break;
    // Noted only after the unlink succeeded, so a link that never went away is not put back.
    removed.push_back(k);
  }
  if (r) {
    // Fewer removed than expected means that a link the caller saw has vanished since.
    r = removed.size() == expected.size() ? serviceLink(networkManager, link, privileged)
                                          : std::unexpected(std::string("network services changed, retry setup"));
  }
  if (r) return r;
  // Without a network service the machine would be cut off: what was
  // taken away goes back.
  std::string text = r.error();
  // The expected target was compared with the real one before the unlink, so this rebuilds the
  // same link. One failure does not stop the others from being restored.
  for (std::size_t k : removed) {
    const NetworkLink& back = expected[k];
    if (auto restored = privileged({"ln", "-sT", "--", back.target, back.link}); !restored)
      text += fmt::format("\nrestore {}: {}", back.link, restored.error());
  }
  return std::unexpected(std::move(text));
}

int SetupServicesCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                         std::chrono::milliseconds limit) {
  if (args.size() == 1 && args[0] == "--probe") {
    // Answered before a context or Setup exists, so the probe runs no command.
    base::proc::FdWriter(streams.out).write("setup-services-v1\n");
    return 0;
  }
  if (args.empty()) return 2;
  // A named local, because Setup holds a reference to it for the whole run.
  const prebuilt::Context limited = ctx.withTimeout(limit);
  // Queries run through the process runner, which this scope bounds; the
  // commands attached to the terminal end with the context.
  base::proc::LimitScope scope(*limited.deadline());
  return Setup(limited, streams).run(args[0], args.subspan(1));
}

}  // namespace nexil::deps
