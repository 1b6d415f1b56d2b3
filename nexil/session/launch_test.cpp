/*
 * Checks how the shell's environment is completed, against a fake session built in a sandbox:
 * Wayland and niri sockets, a sysfs tree, drirc and Qt plug-in directories, and a scripted
 * systemctl. Tests of variables fill an `Env` from an explicit list, run either the whole of
 * `Prepare` or one function on it, and compare what comes out. Tests of the drirc directory call
 * `writeDrirc` and read the result back from disk, once with two writers and a watcher running
 * together. The fixture sets the test root before a test body runs, and table-driven tests clear
 * or rewrite the files they share, because the sandbox lasts for the whole test while each case
 * needs its own state.
 */
#include "nexil/session/launch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "base/hooks.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// Leaves a socket file at `p` with nobody listening: bind creates the file, and closing the
// descriptor does not remove it. That is enough for code that looks for a socket by name and type,
// but a connect to it would be refused. A failed ASSERT ends only this helper, and the calling
// test runs on with the failure recorded.
void makeSocket(const fs::path& p) {
  // bind creates no parent directories, so they have to be there first.
  fs::create_directories(p.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to keep room for the terminating NUL. A sandbox root that is too long fails
  // here instead of binding a shortened path that no test would find.
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  // `addr` was zeroed, so copying at most one byte less than the array leaves the path terminated.
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  ::close(fd);
}

// The mode matters as much as the name, since a PATH search accepts only executable files. The
// default text is a script that does nothing and succeeds.
void makeExecutable(const fs::path& p, const std::string& text = "#!/bin/sh\n") {
  testkit::write_file(p, text, fs::perms(0755));
}

// Splits each entry at its first '=', so values may hold more of them:
// "QT_LOGGING_RULES=kf.kio=false" gives the key QT_LOGGING_RULES and the value "kf.kio=false". A
// name listed twice collapses to its last value, so a comparison of maps does not show duplicates.
std::map<std::string, std::string> asMap(const Env& env) {
  std::map<std::string, std::string> out;
  for (const auto& e : env.List()) out[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
  return out;
}

// A sandbox whose fixed system paths live under `sys`: a fake /sys tree, the
// drirc and Qt plug-in directories, Flatpak's exports.
class LaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without the hooks the fixed paths would be those of the real machine, and the results would
    // depend on its GPUs and packages.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys_ = box_.root / "sys-root";
    fs::create_directories(sys_);
    // These two go into the environment of the test process itself. The `Env` under test is
    // separate and gets only what a test lists for it.
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    scoped_.set("PATH", box_.env["PATH"].c_str());
  }

  // The least a session has: no WAYLAND_DISPLAY, no desktop name, and a PATH of the sandbox's bin
  // alone, which is where `manager` puts its systemctl. Cases append what they need to this.
  std::vector<std::string> base() const {
    return {"HOME=" + box_.home.string(), "XDG_CONFIG_HOME=" + box_.config.string(),
            "XDG_RUNTIME_DIR=" + box_.runtime.string(), "PATH=" + box_.bin.string()};
  }

  // card0 the boot GPU at 0000:00:02.0, card1 another at 0000:01:00.0,
  // card1-DP-1 a connector without boot_vga.
  void hybridGpu(bool second = true) {
    // Mirrors the layout of sysfs: the entry under class/drm holds a `device` link to the real
    // device directory, and the PCI address is found only in the path the link leads to. `pci` may
    // have several components.
    auto card = [&](const std::string& name, const std::string& pci, const std::string& boot) {
      fs::path dev = sys_ / "sys/devices/pci0000:00" / pci;
      fs::create_directories(dev);
      testkit::write_file(dev / "boot_vga", boot + "\n");
      fs::create_directories(sys_ / "sys/class/drm" / name);
      fs::create_directory_symlink(dev, sys_ / "sys/class/drm" / name / "device");
    };
    card("card0", "0000:00:02.0", "1");
    // card1 sits behind a bridge, so its path holds two PCI addresses, and the last one,
    // 0000:01:00.0, is its own.
    if (second) card("card1", "0000:00:01.0/0000:01:00.0", "0");
    // Made even when `second` is false, so the single-GPU case also shows that a connector is not
    // counted as another card.
    fs::create_directories(sys_ / "sys/class/drm/card1-DP-1");
  }

  // Takes the raw text and not a value, so that a case can also write a file that does not parse.
  void monitorGpu(const std::string& json) { testkit::write_file(box_.config / "nexil/config.json", json); }

  // The README gives the *.conf filter something to leave out.
  void systemDrirc() {
    testkit::write_file(sys_ / "usr/share/drirc.d/00-mesa-defaults.conf", "<driconf/>\n");
    testkit::write_file(sys_ / "usr/share/drirc.d/README", "not a conf\n");
  }

  // A stand-in manager answering show-environment with `environment` and
  // the question about niri with `niri`; each run of it appends its
  // arguments as one line to the log it returns.
  fs::path manager(const std::string& environment, const std::string& niri = "") {
    testkit::write_file(box_.runtime / "systemd/private", "");
    fs::path dir = box_.root / "manager";
    testkit::write_file(dir / "environment", environment);
    testkit::write_file(dir / "niri", niri);
    fs::path log = dir / "log";
    // A test may call this several times; each call starts with an empty log and new answers.
    fs::remove(log);
    fs::remove(box_.bin / "systemctl");
    // The calls have the form "--user show-environment" and "--user show niri.service ...", so the
    // verb is the second argument. Another verb is logged and answered with nothing, still with
    // success.
    makeExecutable(box_.bin / "systemctl", "#!/bin/sh\necho \"$*\" >> '" + log.string() +
                                               "'\ncase \"$2\" in\n  show-environment) cat '" +
                                               (dir / "environment").string() + "' ;;\n  show) cat '" +
                                               (dir / "niri").string() + "' ;;\nesac\n");
    return log;
  }

  // Members are destroyed in reverse order, so `scoped_` goes before the sandbox its values point
  // into.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path sys_;
};

// Runs all the steps together and compares the complete environment, so a variable that is added,
// lost or left behind fails the test just as a wrong value does. A deliberate change to what
// `Prepare` sets has to be entered here too.
TEST_F(LaunchTest, PrepareGoldenForANiriSessionStartedByTheManager) {
  hybridGpu();
  monitorGpu(R"({"resources": {"monitorGpu": false}})");
  systemDrirc();
  fs::create_directories(sys_ / "var/lib/flatpak/exports/share");
  fs::create_directories(box_.home / ".local/share/flatpak/exports/share");
  testkit::write_file(box_.config / "niri/config.kdl",
                      "environment {\n    QT_QPA_PLATFORM \"wayland\"\n    XDG_MENU_PREFIX \"plasma-\"\n}\n");
  makeSocket(box_.runtime / "wayland-1");
  // The name carries the display, wayland-1, and a process id, 4242. The manager's answers below
  // give the same two, which is how this socket ends up as NIRI_SOCKET.
  std::string niriSocket = (box_.runtime / "niri.wayland-1.4242.sock").string();
  makeSocket(niriSocket);
  box_.fake("kwriteconfig6");
  fs::path shell = box_.root / "shell";
  // With a launcher in the payload, NEXIL_BASH_LAUNCHER names this one and "/fallback/nexil" goes
  // unused.
  makeExecutable(shell / "scripts/nexil");
  fs::path runtime = box_.root / "opt/qs";
  makeExecutable(runtime);

  // The manager's PATH and the process's own share the sandbox's bin directory. The merged value
  // puts the manager's entries first, then the new ones of its own, then the system directories,
  // each once: /a, bin, /c, /usr/local/bin, /usr/bin.
  auto sd = manager("WAYLAND_DISPLAY=wayland-1\nXDG_CURRENT_DESKTOP=niri\nLANG=de_DE.UTF-8\nPATH=/a:" +
                        box_.bin.string() + "\n",
                    "ActiveState=active\nMainPID=4242\n");
  // A mix of variables with different fates: NEXIL_CLI_DELEGATED, QT_FONT_DPI, GDK_SCALE and the
  // stale UMBRIEL_SOCKET must vanish, the logging rule is kept in front of the shell's own,
  // QT_PLUGIN_PATH stays because no qt.conf lies beside this runtime, and VDPAU_DRIVER stays as
  // the user's choice.
  Env env = NewEnv({"HOME=" + box_.home.string(), "XDG_CONFIG_HOME=" + box_.config.string(),
                    "XDG_RUNTIME_DIR=" + box_.runtime.string(), "PATH=" + box_.bin.string() + ":/c",
                    "NEXIL_CLI_DELEGATED=1", "QT_FONT_DPI=96", "GDK_SCALE=2", "QT_LOGGING_RULES=kf.kio=false",
                    "UMBRIEL_SOCKET=/stale", "QT_PLUGIN_PATH=/opt/qt", "VDPAU_DRIVER=va_gl"});
  Systemd handle(box_.runtime.string());
  Prepare(env, runtime.string(), shell.string(), "/usr/bin/nexil", "/fallback/nexil", handle);

  std::string rules =
      "quickshell.dbus.properties=false;quickshell.dbus.objectmanager.warning=false;qt.qml.settings.warning=false;"
      "qt.core.qsettings.warning=false;kf.xmlgui=false;kf.coreaddons=false;kf.config.core=false;"
      "kf.iconthemes=false;qt.qpa.wayland.textinput.warning=false";
  // NEXIL_SHELL_GPU_POLICY_VARS names only what the policy itself set. VDPAU_DRIVER was there
  // before, so it keeps its value and is missing from that list. The Flatpak directories stand
  // ahead of the usual two in XDG_DATA_DIRS, the system's before the user's.
  std::map<std::string, std::string> want = {
      {"DRIRC_CONFIGDIR", (box_.runtime / "nexil/drirc.d").string()},
      {"ELECTRON_OZONE_PLATFORM_HINT", "auto"},
      {"HOME", box_.home.string()},
      {"LANG", "de_DE.UTF-8"},
      {"MALLOC_CONF", "background_thread:true,narenas:2,dirty_decay_ms:1000,muzzy_decay_ms:0,tcache_max:4096"},
      {"MESA_VK_DEVICE_SELECT", "pci-0000:00:02.0"},
      {"MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE", "1"},
      {"NEXIL_BASH_LAUNCHER", (shell / "scripts/nexil").string()},
      {"NEXIL_CLI", "/usr/bin/nexil"},
      {"NEXIL_SHELL_GPU_POLICY_VARS",
       "VK_LOADER_DRIVERS_DISABLE MESA_VK_DEVICE_SELECT MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE "
       "__GLX_VENDOR_LIBRARY_NAME __NV_PRIME_RENDER_OFFLOAD QT_FFMPEG_DECODING_HW_DEVICE_TYPES "
       "__VK_LAYER_NV_optimus"},
      {"NIRI_SOCKET", niriSocket},
      {"PATH", "/a:" + box_.bin.string() + ":/c:/usr/local/bin:/usr/bin"},
      {"QSG_ATLAS_HEIGHT", "1024"},
      {"QSG_ATLAS_WIDTH", "1024"},
      {"QT_FFMPEG_DECODING_HW_DEVICE_TYPES", "vaapi"},
      {"QT_LOGGING_RULES", "kf.kio=false;" + rules},
      {"QT_PLUGIN_PATH", "/opt/qt"},
      {"QT_QPA_PLATFORM", "wayland"},
      {"QT_QPA_PLATFORMTHEME", "kde"},
      {"QT_SCALE_FACTOR", "1"},
      {"QT_SCALE_FACTOR_ROUNDING_POLICY", "RoundPreferFloor"},
      {"VDPAU_DRIVER", "va_gl"},
      {"VK_LOADER_DRIVERS_DISABLE", "*nvidia*"},
      {"WAYLAND_DISPLAY", "wayland-1"},
      {"XDG_CONFIG_HOME", box_.config.string()},
      {"XDG_CURRENT_DESKTOP", "niri"},
      {"XDG_DATA_DIRS", (sys_ / "var/lib/flatpak/exports/share").string() + ":" +
                            (box_.home / ".local/share/flatpak/exports/share").string() +
                            ":/usr/local/share:/usr/share"},
      {"XDG_MENU_PREFIX", "plasma-"},
      {"XDG_RUNTIME_DIR", box_.runtime.string()},
      {"__GLX_VENDOR_LIBRARY_NAME", "mesa"},
      {"__NV_PRIME_RENDER_OFFLOAD", "0"},
      {"__VK_LAYER_NV_optimus", "non_NVIDIA_only"},
  };
  EXPECT_EQ(asMap(env), want);

  // The log fixes the number and order of systemctl runs as well as their arguments: one for the
  // environment, then one that asks for both niri properties at once. An additional query at
  // start-up would show up here.
  EXPECT_EQ(testkit::read_file(sd), "--user show-environment\n--user show niri.service -p ActiveState -p MainPID\n");
}

// A process may belong to another session than the one the user's manager knows. Taking over its
// variables then would mix two sessions, so the display decides.
TEST_F(LaunchTest, PrepareTakesTheManagerOnlyForTheSameDisplay) {
  // Only the socket with the .jay suffix exists. In a jay session both "wayland-1" and
  // "wayland-1.jay" therefore count as the manager's wayland-1 and end as "wayland-1.jay"; without
  // jay as the desktop the suffixed name is simply another display.
  makeSocket(box_.runtime / "wayland-1.jay");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string managerDisplay;
    bool taken;
    std::string display;  // WAYLAND_DISPLAY afterwards
  } cases[] = {
      {"other display", {"WAYLAND_DISPLAY=wayland-2"}, "wayland-1", false, "wayland-2"},
      {"same display", {"WAYLAND_DISPLAY=wayland-1"}, "wayland-1", true, "wayland-1"},
      {"jay's own name", {"WAYLAND_DISPLAY=wayland-1.jay", "XDG_CURRENT_DESKTOP=jay"}, "wayland-1", true,
       "wayland-1.jay"},
      {"jay on its base name", {"WAYLAND_DISPLAY=wayland-1", "XDG_CURRENT_DESKTOP=jay"}, "wayland-1", true,
       "wayland-1.jay"},
      {".jay outside jay", {"WAYLAND_DISPLAY=wayland-1.jay"}, "wayland-1", false, "wayland-1.jay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager("WAYLAND_DISPLAY=" + c.managerDisplay + "\nLANG=de_DE.UTF-8\nPATH=/m\nNIRI_SOCKET=/n\n");
    auto vars = base();
    vars.insert(vars.end(), c.extra.begin(), c.extra.end());
    Env env = NewEnv(vars);
    // A new handle for each case, because the answers of the fake systemctl have just changed.
    Systemd handle(box_.runtime.string());
    // The runtime does not exist and both the shell directory and the fallback are empty, so there
    // is no launcher to publish and nothing that could count as a Qt of its own.
    Prepare(env, "/nonexistent/qs", "", "/usr/bin/nexil", "", handle);
    // LANG comes only from the manager, which makes it the sign of whether its environment was
    // taken. `Get` gives an empty string for an absent variable.
    EXPECT_EQ(env.Get("LANG"), c.taken ? "de_DE.UTF-8" : "");
    // When the manager is refused, PATH stays exactly as it was, and the two system directories
    // are not appended either.
    EXPECT_EQ(env.Get("PATH"), c.taken ? "/m:" + box_.bin.string() + ":/usr/local/bin:/usr/bin" : box_.bin.string());
    EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), c.display);
    // Later steps run either way.
    EXPECT_EQ(env.Get("QT_SCALE_FACTOR"), "1");
    EXPECT_EQ(env.Get("NEXIL_BASH_LAUNCHER"), "");
  }
}

// Each known desktop keeps its own socket variable and loses those of the others, which can only
// be left over from another session. With no desktop name there is nothing to judge by, so all
// four stay.
TEST_F(LaunchTest, CompositorVariablesByDesktop) {
  makeSocket(box_.runtime / "wayland-1");
  // Both display sockets exist, so it is the desktop name alone that moves the jay case to
  // "wayland-1.jay".
  makeSocket(box_.runtime / "wayland-1.jay");
  std::string niri = (box_.runtime / "niri.wayland-1.77.sock").string();
  makeSocket(niri);
  const std::vector<std::string> sockets = {"NIRI_SOCKET=/niri", "UMBRIEL_SOCKET=/umbriel", "KELBO_SOCKET=/kelbo",
                                            "HYPRLAND_INSTANCE_SIGNATURE=sig"};
  struct Case {
    std::string desktop;
    std::vector<std::string> kept;  // of the four socket variables
    std::string display;
  } cases[] = {
      {"jay", {}, "wayland-1.jay"},
      {"Hyprland", {"HYPRLAND_INSTANCE_SIGNATURE"}, "wayland-1"},
      {"umbriel", {"UMBRIEL_SOCKET"}, "wayland-1"},
      {"kelbo", {"KELBO_SOCKET"}, "wayland-1"},
      // niri's socket differs from the one found: nothing is taken over.
      {"niri", {"NIRI_SOCKET"}, "wayland-1"},
      // A foreign session without a desktop name is left alone.
      {"", {"NIRI_SOCKET", "UMBRIEL_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"}, "wayland-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    manager("WAYLAND_DISPLAY=wayland-1\n", "ActiveState=active\nMainPID=77\n");
    auto vars = base();
    vars.insert(vars.end(), sockets.begin(), sockets.end());
    vars.push_back("WAYLAND_DISPLAY=wayland-1");
    if (!c.desktop.empty()) vars.push_back("XDG_CURRENT_DESKTOP=" + c.desktop);
    Env env = NewEnv(vars);
    Systemd handle(box_.runtime.string());
    Prepare(env, "/nonexistent/qs", "", "/usr/bin/nexil", "", handle);
    for (auto name : {"NIRI_SOCKET", "UMBRIEL_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"}) {
      bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(env.Has(name), kept) << name;
    }
    // In the niri case the value already present wins: it stays "/niri" although a matching socket
    // for process 77 lies in the runtime directory.
    EXPECT_EQ(env.Get("NIRI_SOCKET"), env.Has("NIRI_SOCKET") ? "/niri" : "");
    EXPECT_EQ(env.Get("WAYLAND_DISPLAY"), c.display);
  }

  // A plain session finds niri's one instance; one whose display socket
  // is gone does not count.
  manager("WAYLAND_DISPLAY=wayland-1\n", "ActiveState=active\nMainPID=77\n");
  // No display and no desktop name here, unlike the cases above: the display comes from the
  // manager, and niri's socket from the runtime directory.
  Env plain = NewEnv(base());
  Systemd a(box_.runtime.string());
  Prepare(plain, "/nonexistent/qs", "", "/usr/bin/nexil", "", a);
  EXPECT_EQ(plain.Get("NIRI_SOCKET"), niri);
  EXPECT_EQ(plain.Get("WAYLAND_DISPLAY"), "wayland-1");

  // A second instance with the same process id, on a display whose socket exists as well. Two
  // candidates now fit and nothing tells them apart, so NIRI_SOCKET must stay unset instead of
  // being a guess.
  makeSocket(box_.runtime / "niri.wayland-2.77.sock");
  makeSocket(box_.runtime / "wayland-2");
  manager("WAYLAND_DISPLAY=wayland-1\n", "ActiveState=active\nMainPID=77\n");
  Env two = NewEnv(base());
  Systemd b(box_.runtime.string());
  Prepare(two, "/nonexistent/qs", "", "/usr/bin/nexil", "", b);
  EXPECT_FALSE(two.Has("NIRI_SOCKET"));
}

// Needs no manager: nothing here sets one up, and the steps under test work on what the process
// brought along.
TEST_F(LaunchTest, LoggingRulesAppendedOnceAndDpiVariablesRemoved) {
  const std::string rules =
      "quickshell.dbus.properties=false;quickshell.dbus.objectmanager.warning=false;qt.qml.settings.warning=false;"
      "qt.core.qsettings.warning=false;kf.xmlgui=false;kf.coreaddons=false;kf.config.core=false;"
      "kf.iconthemes=false;qt.qpa.wayland.textinput.warning=false";
  // One rule, the objectmanager one, marks the whole list as already there. If it is found as a
  // complete entry between semicolons nothing is appended, even when the other rules are missing;
  // that keeps a nested launch from doubling the list. In the last case the leading "x" makes it a
  // different rule, so the list is added.
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, rules},
      {"", rules},
      {"a.b=true", "a.b=true;" + rules},
      {"quickshell.dbus.objectmanager.warning=false", "quickshell.dbus.objectmanager.warning=false"},
      {"x=1;quickshell.dbus.objectmanager.warning=false;y=0", "x=1;quickshell.dbus.objectmanager.warning=false;y=0"},
      // Only the whole rule counts.
      {"xquickshell.dbus.objectmanager.warning=false", "xquickshell.dbus.objectmanager.warning=false;" + rules},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("(absent)"));
    auto vars = base();
    if (c.before) vars.push_back("QT_LOGGING_RULES=" + *c.before);
    // The first six are removed. QT_SCALE_FACTOR=2 is overwritten with 1. The last three show what
    // counts as set: ELECTRON_OZONE_PLATFORM_HINT and MALLOC_CONF keep the user's values, while
    // the empty QSG_ATLAS_WIDTH is filled in with 1024.
    for (auto v : {"QT_WAYLAND_FORCE_DPI=1", "QT_FONT_DPI=96", "QT_AUTO_SCREEN_SCALE_FACTOR=1",
                   "QT_SCREEN_SCALE_FACTORS=2", "GDK_SCALE=2", "GDK_DPI_SCALE=0.5", "QT_SCALE_FACTOR=2",
                   "ELECTRON_OZONE_PLATFORM_HINT=wayland", "QSG_ATLAS_WIDTH=", "MALLOC_CONF=narenas:1"}) {
      vars.push_back(v);
    }
    Env env = NewEnv(vars);
    Systemd handle(box_.runtime.string());
    Prepare(env, "/nonexistent/qs", "", "/usr/bin/nexil", "/fb", handle);
    EXPECT_EQ(env.Get("QT_LOGGING_RULES"), c.after);
    for (auto name : {"QT_WAYLAND_FORCE_DPI", "QT_FONT_DPI", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                      "GDK_SCALE", "GDK_DPI_SCALE"}) {
      EXPECT_FALSE(env.Has(name)) << name;
    }
    EXPECT_EQ(env.Get("QT_SCALE_FACTOR"), "1");
    EXPECT_EQ(env.Get("ELECTRON_OZONE_PLATFORM_HINT"), "wayland");
    EXPECT_EQ(env.Get("QSG_ATLAS_WIDTH"), "1024");
    EXPECT_EQ(env.Get("MALLOC_CONF"), "narenas:1");
    // The shell directory is empty, so the fallback is published.
    EXPECT_EQ(env.Get("NEXIL_BASH_LAUNCHER"), "/fb");
  }
}

TEST_F(LaunchTest, DataDirsFromFlatpakExportsWhenUnset) {
  // "@sys" and "@user" mark the two export directories, whose real paths are known only once the
  // sandbox exists. An empty value is treated like an absent one (second case), while a value of
  // the user's own is not extended, even with both directories present (last case).
  struct Case {
    bool system, user;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {false, false, std::nullopt, "/usr/local/share:/usr/share"},
      {false, true, "", "@user:/usr/local/share:/usr/share"},
      {true, false, std::nullopt, "@sys:/usr/local/share:/usr/share"},
      {true, true, std::nullopt, "@sys:@user:/usr/local/share:/usr/share"},
      {true, true, "/mine", "/mine"},
  };
  std::string sys = (sys_ / "var/lib/flatpak/exports/share").string();
  std::string user = (box_.home / ".local/share/flatpak/exports/share").string();
  for (const auto& c : cases) {
    // Takes away what the previous case made, so that only the directories of this case exist.
    fs::remove_all(sys);
    fs::remove_all(user);
    if (c.system) fs::create_directories(sys);
    if (c.user) fs::create_directories(user);
    auto vars = base();
    if (c.before) vars.push_back("XDG_DATA_DIRS=" + *c.before);
    Env env = NewEnv(vars);
    Systemd handle(box_.runtime.string());
    Prepare(env, "/nonexistent/qs", "", "/usr/bin/nexil", "", handle);
    std::string want = c.after;
    // The markers are 4 and 5 characters long, and each occurs at most once.
    if (auto at = want.find("@sys"); at != std::string::npos) want.replace(at, 4, sys);
    if (auto at = want.find("@user"); at != std::string::npos) want.replace(at, 5, user);
    EXPECT_EQ(env.Get("XDG_DATA_DIRS"), want) << c.system << c.user;
  }
}

TEST_F(LaunchTest, GpuPolicyOverAFakeSysfs) {
  // In the order in which the policy lists them, since the expected value is compared as one
  // string.
  const std::vector<std::string> all = {
      "VK_LOADER_DRIVERS_DISABLE",  "MESA_VK_DEVICE_SELECT",
      "MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE",
      "__GLX_VENDOR_LIBRARY_NAME",  "__NV_PRIME_RENDER_OFFLOAD",
      "QT_FFMPEG_DECODING_HW_DEVICE_TYPES",
      "__VK_LAYER_NV_optimus",      "VDPAU_DRIVER"};
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& n : v) s += (s.empty() ? "" : " ") + n;
    return s;
  };
  // The expected list for a user who had set the names in `drop`: what was there before is neither
  // changed nor listed.
  auto without = [&](std::initializer_list<std::string> drop) {
    std::vector<std::string> v;
    for (const auto& n : all) {
      if (std::find(drop.begin(), drop.end(), n) == drop.end()) v.push_back(n);
    }
    return v;
  };
  // Only a plain false in a file that parses switches the policy on; null, a missing key or the
  // missing closing brace of "unparsable" leave it off. NEXIL_GPU_FORCE_DEFAULT stops it with "1"
  // but not with "yes". An empty VDPAU_DRIVER counts as unset and is filled in, whereas empty
  // decoder types are a choice that is kept. With everything set beforehand the policy has nothing
  // to add, and the list keeps its value "old".
  struct Case {
    std::string name;
    std::string config;
    bool second;
    std::vector<std::string> extra;
    std::optional<std::string> listed;  // NEXIL_SHELL_GPU_POLICY_VARS; nullopt: absent
  } cases[] = {
      {"off", R"({"resources":{"monitorGpu":false}})", true, {}, join(all)},
      {"on", R"({"resources":{"monitorGpu":true}})", true, {}, std::nullopt},
      {"absent", R"({"resources":{}})", true, {}, std::nullopt},
      {"null", R"({"resources":{"monitorGpu":null}})", true, {}, std::nullopt},
      {"unparsable", R"({"resources":{"monitorGpu":false})", true, {}, std::nullopt},
      {"forced default", R"({"resources":{"monitorGpu":false}})", true, {"NEXIL_GPU_FORCE_DEFAULT=1"}, std::nullopt},
      {"forced other", R"({"resources":{"monitorGpu":false}})", true, {"NEXIL_GPU_FORCE_DEFAULT=yes"}, join(all)},
      {"single gpu", R"({"resources":{"monitorGpu":false}})", false, {}, std::nullopt},
      {"user's vdpau", R"({"resources":{"monitorGpu":false}})", true, {"VDPAU_DRIVER=va_gl"},
       join(without({"VDPAU_DRIVER"}))},
      {"empty vdpau", R"({"resources":{"monitorGpu":false}})", true, {"VDPAU_DRIVER="}, join(all)},
      {"empty decoders", R"({"resources":{"monitorGpu":false}})", true, {"QT_FFMPEG_DECODING_HW_DEVICE_TYPES="},
       join(without({"QT_FFMPEG_DECODING_HW_DEVICE_TYPES"}))},
      {"all set", R"({"resources":{"monitorGpu":false}})", true,
       {"VK_LOADER_DRIVERS_DISABLE=a", "MESA_VK_DEVICE_SELECT=b", "MESA_VK_DEVICE_SELECT_FORCE_DEFAULT_DEVICE=c",
        "__GLX_VENDOR_LIBRARY_NAME=d", "__NV_PRIME_RENDER_OFFLOAD=e", "QT_FFMPEG_DECODING_HW_DEVICE_TYPES=f",
        "__VK_LAYER_NV_optimus=g", "VDPAU_DRIVER=h", "NEXIL_SHELL_GPU_POLICY_VARS=old"},
       "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is made anew, or card1 of an earlier case would still be there for "single gpu".
    fs::remove_all(sys_ / "sys");
    hybridGpu(c.second);
    monitorGpu(c.config);
    auto vars = base();
    vars.insert(vars.end(), c.extra.begin(), c.extra.end());
    Env env = NewEnv(vars);
    gpuPolicy(env);
    if (c.listed) {
      EXPECT_EQ(env.Get("NEXIL_SHELL_GPU_POLICY_VARS"), *c.listed);
    } else {
      EXPECT_FALSE(env.Has("NEXIL_SHELL_GPU_POLICY_VARS"));
      EXPECT_FALSE(env.Has("MESA_VK_DEVICE_SELECT"));
    }
    // Checked only where the policy set all eight. In "all set" the device is the user's "b", so
    // the check could not hold there.
    if (c.listed == join(all)) {
      EXPECT_EQ(env.Get("MESA_VK_DEVICE_SELECT"), "pci-0000:00:02.0");
    }
  }
  // A boot GPU whose path carries no PCI address is not known.
  fs::remove_all(sys_ / "sys");
  monitorGpu(R"({"resources":{"monitorGpu":false}})");
  hybridGpu();
  // Removes only the link. card1 stays in place, so there are still two GPUs, and the policy is
  // given up only because "platform/gpu" yields no address to select by.
  fs::remove(sys_ / "sys/class/drm/card0/device");
  fs::create_directories(sys_ / "sys/devices/platform/gpu");
  testkit::write_file(sys_ / "sys/devices/platform/gpu/boot_vga", " 1 \n");
  fs::create_directory_symlink(sys_ / "sys/devices/platform/gpu", sys_ / "sys/class/drm/card0/device");
  Env env = NewEnv(base());
  gpuPolicy(env);
  EXPECT_FALSE(env.Has("NEXIL_SHELL_GPU_POLICY_VARS"));
}

TEST_F(LaunchTest, MesaGlthreadThroughThePrivateDrircDirectory) {
  fs::path priv = box_.runtime / "nexil/drirc.d";
  {
    Env env = NewEnv(base());
    mesaGlthread(env);  // no system directory at all
    EXPECT_EQ(env.Get("mesa_glthread"), "false");
    EXPECT_FALSE(env.Has("DRIRC_CONFIGDIR"));
  }
  systemDrirc();
  // Either variable means the user has decided already: nothing is added to the environment, and
  // no private directory is made.
  for (auto preset : {"mesa_glthread=true", "DRIRC_CONFIGDIR=/etc/mine"}) {
    auto vars = base();
    vars.push_back(preset);
    Env env = NewEnv(vars);
    mesaGlthread(env);
    EXPECT_EQ(env.List().size(), vars.size()) << preset;
    EXPECT_FALSE(fs::exists(priv)) << preset;
  }
  // The second candidate serves when the first is missing.
  fs::rename(sys_ / "usr/share/drirc.d", sys_ / "usr/local-share-drirc");
  // rename does not create the parent of its target.
  fs::create_directories(sys_ / "usr/local/share");
  fs::rename(sys_ / "usr/local-share-drirc", sys_ / "usr/local/share/drirc.d");
  Env env = NewEnv(base());
  mesaGlthread(env);
  EXPECT_EQ(env.Get("DRIRC_CONFIGDIR"), priv.string());
  EXPECT_FALSE(env.Has("mesa_glthread"));
  // The links lead straight to the system's file, under the test root in this case, so its content
  // is never copied.
  EXPECT_EQ(fs::read_symlink(priv / "00-mesa-defaults.conf"),
            sys_ / "usr/local/share/drirc.d/00-mesa-defaults.conf");
  EXPECT_FALSE(fs::exists(priv / "README"));

  // A directory that cannot be made turns glthread off instead.
  fs::remove_all(box_.runtime / "nexil");
  // A regular file where a directory is needed makes the creation fail for root as well, which
  // taking away permissions would not do.
  testkit::write_file(box_.runtime / "nexil", "in the way");
  Env blocked = NewEnv(base());
  mesaGlthread(blocked);
  EXPECT_EQ(blocked.Get("mesa_glthread"), "false");
  EXPECT_FALSE(blocked.Has("DRIRC_CONFIGDIR"));
}

// The exact text `writeDrirc` has to produce, kept apart from the code so that a change on either
// side shows. The concurrency test also uses its length to recognise a complete file.
constexpr std::string_view kProfile =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
    "<driconf><device>\n"
    "<application name=\"Quickshell\" executable=\"qs\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "<application name=\"Quickshell\" executable=\"quickshell\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "<application name=\"nexil\" executable=\"nexil-shell\"><option name=\"mesa_glthread_app_profile\" "
    "value=\"0\"/></application>\n"
    "</device></driconf>\n";

// Describes a directory in a form that can be compared: a link by its target, another file by its
// content. Links are tested for first and not followed, because reading through one would hide
// where it points and would fail on a dangling one.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                              : testkit::read_file(e.path());
  }
  return out;
}

// The byte comparison catches each change, and the parser then shows that the fixed text is sound
// XML with the expected structure. The modes are compared exactly, 0644 and 0755.
TEST_F(LaunchTest, DrircProfileByteForByteAndWellFormed) {
  systemDrirc();
  fs::path priv = box_.runtime / "nexil/drirc.d";
  ASSERT_TRUE(writeDrirc((sys_ / "usr/share/drirc.d").string(), priv.string()));
  EXPECT_EQ(testkit::read_file(priv / "99-nexil.conf"), kProfile);
  EXPECT_EQ(fs::status(priv / "99-nexil.conf").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(priv).permissions(), fs::perms(0755));
  // Parses the constant and not the file; the comparison above ties the two together. For each
  // application it prints how many options it has and how many child nodes the first one holds, so
  // "1 ... 0 0" reads as one option with the value 0 and no children.
  std::string parsed = testkit::python(
      "import sys, xml.dom.minidom as m\n"
      "d = m.parseString(sys.stdin.buffer.read())\n"
      "print(d.standalone, d.version)\n"
      "dev = d.documentElement.getElementsByTagName('device')[0]\n"
      "print(d.documentElement.tagName, dev.parentNode.tagName)\n"
      "for a in dev.getElementsByTagName('application'):\n"
      "  o = a.getElementsByTagName('option')\n"
      "  print(a.getAttribute('name'), a.getAttribute('executable'), len(o), o[0].getAttribute('name'),\n"
      "        o[0].getAttribute('value'), len(o[0].childNodes))\n",
      std::string(kProfile));
  EXPECT_EQ(parsed,
            "True 1.0\n"
            "driconf driconf\n"
            "Quickshell qs 1 mesa_glthread_app_profile 0 0\n"
            "Quickshell quickshell 1 mesa_glthread_app_profile 0 0\n"
            "nexil nexil-shell 1 mesa_glthread_app_profile 0 0\n");
}

TEST_F(LaunchTest, DrircLinksTheSystemsOwnFiles) {
  // Mesa's own directory where this machine has one.
  fs::path mesa = "/usr/share/drirc.d";
  if (!fs::is_directory(mesa)) GTEST_SKIP() << "no " << mesa;
  fs::path priv = box_.runtime / "nexil/drirc.d";
  ASSERT_TRUE(writeDrirc(mesa.string(), priv.string()));
  std::map<std::string, std::string> want = {{"99-nexil.conf", std::string(kProfile)}};
  // The expectation comes from the directory as it is on this machine, with the same filter on
  // .conf, so the test holds whatever Mesa installed there.
  for (const auto& e : fs::directory_iterator(mesa)) {
    if (e.path().extension() == ".conf") want[e.path().filename()] = "-> " + e.path().string();
  }
  EXPECT_EQ(listing(priv), want);
}

TEST_F(LaunchTest, DrircRebuiltOnlyWhenItDiffers) {
  systemDrirc();
  fs::path system = sys_ / "usr/share/drirc.d";
  fs::path priv = box_.runtime / "nexil/drirc.d";
  ASSERT_TRUE(writeDrirc(system.string(), priv.string()));
  auto before = listing(priv);
  struct stat first {};
  // The inode tells whether the directory was swapped. A replacement is built while the old one
  // still exists, so the two cannot have the same number; equal numbers mean the second call left
  // it alone.
  ASSERT_EQ(::stat(priv.c_str(), &first), 0);
  ASSERT_TRUE(writeDrirc(system.string(), priv.string()));
  struct stat second {};
  ASSERT_EQ(::stat(priv.c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino) << "an identical directory is left as it is";

  // An extra entry, a changed profile, a link elsewhere: each is rebuilt
  // into what the system directory gives.
  for (int i = 0; i < 3; ++i) {
    // The cases change one thing each: the set of names, the content of the profile, and the
    // target of a link. Comparing names alone would miss the last two.
    if (i == 0) testkit::write_file(priv / "stray.conf", "x");
    if (i == 1) testkit::write_file(priv / "99-nexil.conf", "<driconf/>\n");
    if (i == 2) {
      fs::remove(priv / "00-mesa-defaults.conf");
      fs::create_symlink("/elsewhere", priv / "00-mesa-defaults.conf");
    }
    ASSERT_TRUE(writeDrirc(system.string(), priv.string()));
    EXPECT_EQ(listing(priv), before) << i;
  }
  // The directory rebuilt in place holds the same.
  testkit::write_file(system / "10-more.conf", "y");
  // Called directly, since `writeDrirc` turns to it only where the file system lacks the exchange
  // rename. The file just added to the system directory means that there is really something to
  // rebuild.
  ASSERT_TRUE(detail::rebuildDrirc(system.string(), priv.string()));
  auto inPlace = listing(priv);
  // With the directory gone `writeDrirc` has to build it from nothing; otherwise it would find it
  // identical and the comparison would prove little.
  fs::remove_all(priv);
  ASSERT_TRUE(writeDrirc(system.string(), priv.string()));
  EXPECT_EQ(listing(priv), inPlace);
  // 00-mesa-defaults.conf, 10-more.conf and the shell's profile.
  EXPECT_EQ(inPlace.size(), 3u);
  // Nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(priv.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"drirc.d"});
}

// Two writers replace the same directory over and over while a watcher keeps looking at it. Each
// look must find a complete profile and the link that both versions have in common.
TEST_F(LaunchTest, ConcurrentLaunchesNeverSeeAnEmptyDrircDirectory) {
  fs::path a = box_.root / "a", b = box_.root / "b";
  // The two sources share one file and differ in another. Were they the same, the directory would
  // be left as it is after the first build and no swap would be put to the test.
  for (auto* d : {&a, &b}) testkit::write_file(*d / "00-common.conf", "c");
  testkit::write_file(a / "10-a.conf", "a");
  testkit::write_file(b / "10-b.conf", "b");
  fs::path priv = box_.runtime / "nexil/drirc.d";
  // Built before the watcher starts, because a look at a path that was never made would count as a
  // failure.
  ASSERT_TRUE(writeDrirc(a.string(), priv.string()));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, looks{0};
  std::thread watcher([&] {
    std::string profile = (priv / "99-nexil.conf").string(), common = (priv / "00-common.conf").string();
    while (!done) {
      struct stat st {};
      // The size reveals a profile that is only partly written. lstat is used for the common entry
      // because only the presence of the link matters.
      if (::stat(profile.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(kProfile.size()) ||
          ::lstat(common.c_str(), &st) != 0) {
        ++failures;
      }
      ++looks;
    }
  });
  auto launches = [&](const fs::path& system) {
    for (int i = 0; i < 200; ++i) {
      // Losing a race to the other writer is no excuse: each call has to report success.
      if (!writeDrirc(system.string(), priv.string())) ++failures;
    }
  };
  std::thread one(launches, a), two(launches, b);
  one.join();
  two.join();
  // Set only after both writers have ended, so the watcher covers their whole run; it has to be
  // set before the join, or the watcher would never stop.
  done = true;
  watcher.join();
  EXPECT_EQ(failures, 0) << "of " << looks << " looks";
  auto last = listing(priv);
  // Which writer came last is open, so only the count is fixed: the common link, either 10-a.conf
  // or 10-b.conf, and the profile.
  EXPECT_EQ(last.size(), 3u);
  EXPECT_EQ(last.count("99-nexil.conf"), 1u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(priv.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "temporaries left behind";
}

TEST_F(LaunchTest, PlatformTheme) {
  // Separate directories, so that a case chooses through PATH which of the two tools can be found.
  fs::path kdeBin = box_.root / "kde-bin", gtkBin = box_.root / "gtk-bin";
  makeExecutable(kdeBin / "kwriteconfig6");
  makeExecutable(gtkBin / "gsettings");
  fs::path kdePlugin = sys_ / "usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so";
  fs::path gtkPlugin = sys_ / "usr/lib64/qt6/plugins/platformthemes/libqgtk3.so";
  // KDE is looked for first, and either its tool or its plug-in is enough; GTK needs both
  // gsettings and the plug-in. A theme already set is kept, and the NEXIL_ variables beat both,
  // even when empty: "empty override" must end with an empty theme although KDE's tool and plug-in
  // are there. The leading ':' in one PATH is an empty element that must not end the search.
  struct Case {
    std::string name;
    std::vector<std::string> vars;
    bool kdePlugin, gtkPlugin;
    std::optional<std::string> theme;  // nullopt: absent
    std::optional<std::string> style;
  } cases[] = {
      {"nothing", {"PATH=" + gtkBin.string()}, false, false, std::nullopt, std::nullopt},
      {"kwriteconfig6", {"PATH=:" + kdeBin.string() + ":" + gtkBin.string()}, false, true, "kde", std::nullopt},
      {"kde plugin", {"PATH="}, true, false, "kde", std::nullopt},
      {"gtk", {"PATH=" + gtkBin.string()}, false, true, "gtk3", std::nullopt},
      {"gtk plugin without gsettings", {"PATH=" + kdeBin.string() + "x"}, false, true, std::nullopt, std::nullopt},
      {"kept", {"PATH=" + kdeBin.string(), "QT_QPA_PLATFORMTHEME=qt6ct"}, false, false, "qt6ct", std::nullopt},
      {"override", {"PATH=" + kdeBin.string(), "QT_QPA_PLATFORMTHEME=qt6ct", "NEXIL_QT_QPA_PLATFORMTHEME=xdgdp"},
       false, false, "xdgdp", std::nullopt},
      {"empty override", {"PATH=" + kdeBin.string(), "NEXIL_QT_QPA_PLATFORMTHEME="}, true, true, "", std::nullopt},
      {"style", {"PATH=", "NEXIL_QT_STYLE_OVERRIDE=Fusion", "QT_STYLE_OVERRIDE=kvantum"}, false, false,
       std::nullopt, "Fusion"},
      {"empty style", {"PATH=", "NEXIL_QT_STYLE_OVERRIDE=", "QT_STYLE_OVERRIDE=kvantum"}, false, false,
       std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sys_ / "usr");
    if (c.kdePlugin) testkit::write_file(kdePlugin, "");
    if (c.gtkPlugin) testkit::write_file(gtkPlugin, "");
    Env env = NewEnv(c.vars);
    platformTheme(env);
    // Absent and empty are different results here, and `Get` alone gives the same string for both.
    EXPECT_EQ(env.Has("QT_QPA_PLATFORMTHEME") ? std::optional(env.Get("QT_QPA_PLATFORMTHEME")) : std::nullopt,
              c.theme);
    EXPECT_EQ(env.Has("QT_STYLE_OVERRIDE") ? std::optional(env.Get("QT_STYLE_OVERRIDE")) : std::nullopt, c.style);
  }
}

TEST_F(LaunchTest, NiriApplicationEnvironment) {
  fs::path niri = box_.config / "niri";
  const std::string include = "include \"config.d/40-environment.kdl\"\n";
  const std::string included = "environment {\n  QT_QPA_PLATFORM \"wayland;xcb\"\n}\n";
  // Once the included file counts, it replaces the main file's block: XDG_MENU_PREFIX of the first
  // case is not taken. It counts when the main file includes it or does not exist, but not when
  // the include is commented out. Within a block the last value wins, an empty one leaves the
  // variable as it was (gtk3 stays), and names must match whole, so NOT_XDG_MENU_PREFIX gives
  // nothing.
  struct Case {
    std::string name;
    std::optional<std::string> main, envFile;
    std::vector<std::string> extra;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"included file only", "environment {\n  XDG_MENU_PREFIX \"plasma-\"\n}\n" + include, included, {},
       {{"QT_QPA_PLATFORM", "wayland;xcb"}}},
      {"include with comment", "  include   \"config.d/40-environment.kdl\"  // env\n", included, {},
       {{"QT_QPA_PLATFORM", "wayland;xcb"}}},
      {"commented include", "// " + include + "environment {\n QT_STYLE_OVERRIDE \"kvantum\"\n}\n", included, {},
       {{"QT_STYLE_OVERRIDE", "kvantum"}}},
      {"no main file", std::nullopt, included, {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}},
      {"file not included", "environment {\n  XDG_MENU_PREFIX \"gnome-\"\n}\n", included, {},
       {{"XDG_MENU_PREFIX", "gnome-"}}},
      {"last wins, empty ignored",
       "environment {\n  XDG_MENU_PREFIX \"a-\"\n  XDG_MENU_PREFIX \"b-\"\n  QT_QPA_PLATFORMTHEME \"\"\n"
       "  _JAVA_AWT_WM_NONREPARENTING \"1\"\n  ELECTRON_OZONE_PLATFORM_HINT \"wayland\"\n"
       "  NOT_XDG_MENU_PREFIX \"c-\"\n}\n",
       std::nullopt,
       {"QT_QPA_PLATFORMTHEME=gtk3"},
       {{"XDG_MENU_PREFIX", "b-"},
        {"QT_QPA_PLATFORMTHEME", "gtk3"},
        {"_JAVA_AWT_WM_NONREPARENTING", "1"},
        {"ELECTRON_OZONE_PLATFORM_HINT", "wayland"}}},
      {"foreign session", "environment {\n  XDG_MENU_PREFIX \"a-\"\n}\n", std::nullopt,
       {"XDG_CURRENT_DESKTOP=Hyprland"}, {{"XDG_CURRENT_DESKTOP", "Hyprland"}}},
      {"neither", std::nullopt, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(niri);
    if (c.main) testkit::write_file(niri / "config.kdl", *c.main);
    if (c.envFile) testkit::write_file(niri / "config.d/40-environment.kdl", *c.envFile);
    // No desktop name is given, and that does not stop the values from being taken; only a foreign
    // name, as in the Hyprland case, does.
    std::vector<std::string> vars = {"HOME=" + box_.home.string(), "XDG_CONFIG_HOME=" + box_.config.string()};
    vars.insert(vars.end(), c.extra.begin(), c.extra.end());
    Env env = NewEnv(vars);
    niriAppEnvironment(env);
    auto got = asMap(env);
    // What remains after dropping the two input variables is compared as a whole, so an unexpected
    // variable fails the case.
    got.erase("HOME");
    got.erase("XDG_CONFIG_HOME");
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LaunchTest, HotReloadAndOwnQt) {
  fs::path shell = box_.root / "shell";
  fs::create_directories(shell);
  Env plain = NewEnv({});
  HotReload(plain, shell.string());
  EXPECT_EQ(plain.Get("NEXIL_DISABLE_HOT_RELOAD"), "1");
  // With no shell directory there is nothing to judge, and the variable stays unset.
  Env empty = NewEnv({});
  HotReload(empty, "");
  EXPECT_FALSE(empty.Has("NEXIL_DISABLE_HOT_RELOAD"));
  // A value that is present is respected even when it is empty.
  Env preset = NewEnv({"NEXIL_DISABLE_HOT_RELOAD="});
  HotReload(preset, shell.string());
  EXPECT_EQ(preset.Get("NEXIL_DISABLE_HOT_RELOAD"), "");
  // A dangling .git link is still there.
  fs::create_symlink(box_.root / "gone", shell / ".git");
  Env checkout = NewEnv({});
  HotReload(checkout, shell.string());
  EXPECT_FALSE(checkout.Has("NEXIL_DISABLE_HOT_RELOAD"));

  // The qt.conf lies beside the real executable and not beside the link to it, so `OwnQt` finds it
  // only by resolving the link first. plain-qs is in the same directory as that link and has no
  // qt.conf next to it.
  fs::path bundle = box_.root / "bundle/bin";
  makeExecutable(bundle / "qs");
  testkit::write_file(bundle / "qt.conf", "[Paths]\n");
  fs::create_directories(box_.root / "links");
  fs::create_symlink(bundle / "qs", box_.root / "links/qs");
  makeExecutable(box_.root / "links/plain-qs");
  EXPECT_TRUE(OwnQt((box_.root / "links/qs").string()));
  EXPECT_FALSE(OwnQt((box_.root / "links/plain-qs").string()));

  Env env = NewEnv({"HOME=" + box_.home.string(), "QT_PLUGIN_PATH=/p", "QML2_IMPORT_PATH=/q", "QML_IMPORT_PATH=/r",
                    "QT_QPA_PLATFORMTHEME=x"});
  Systemd handle(box_.runtime.string());
  // With a Qt of its own the runtime loses the three search paths, which would lead it to plug-ins
  // and modules of another Qt. The theme is only a name and stays.
  Prepare(env, (box_.root / "links/qs").string(), "", "/usr/bin/nexil", "", handle);
  EXPECT_FALSE(env.Has("QT_PLUGIN_PATH"));
  EXPECT_FALSE(env.Has("QML2_IMPORT_PATH"));
  EXPECT_FALSE(env.Has("QML_IMPORT_PATH"));
  EXPECT_EQ(env.Get("QT_QPA_PLATFORMTHEME"), "x");
}

}  // namespace
}  // namespace nexil::session
