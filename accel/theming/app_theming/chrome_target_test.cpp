#include "accel/theming/app_theming/chrome_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/runtime/quote/quote.h"
#include "base/write_all.h"
#include "tests/testkit/testkit.h"

namespace accel::chrome_target {
namespace {

namespace fs = std::filesystem;
using app_theming::Paths;

constexpr unsigned kNobody = 65534;

const std::string kChromium = "chromium/policies/managed";
const std::string kChrome = "opt/chrome/policies/managed";

std::string policy(const std::string& colour) {
  return "{\"BrowserThemeColor\": \"" + colour + "\", \"BackgroundModeEnabled\": false}\n";
}

Json parse(const std::string& text) { return *jsonvalue::parse(text); }

Json switched(bool on) {
  return parse(std::string(R"({"appearance":{"wallpaperTheming":{"enableChrome":)") + (on ? "true" : "false") +
               "}}}");
}

// Standard input and output on a terminal of their own, or standard input
// on nothing, while a run decides whether someone could type a password.
class Terminal {
 public:
  explicit Terminal(bool interactive) : in_(::dup(0)), out_(::dup(1)) {
    if (interactive) {
      EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
    } else {
      int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(null, 0);
      ::close(null);
    }
  }
  ~Terminal() {
    ::dup2(in_, 0);
    ::dup2(out_, 1);
    for (int fd : {in_, out_, master_, slave_})
      if (fd >= 0) ::close(fd);
  }

 private:
  int in_, out_, master_ = -1, slave_ = -1;
};

enum class Sudo { Passwordless, NeedsPassword, Refuses };

struct Chrome : app_theming::ThemingWorld {
  fs::path etc;

  Chrome() {
    // Only the programs a test puts there: never the machine's sudo.
    env.set("PATH", box.bin.c_str());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "FLATPAK_USER_DIR"}) env.set(name, nullptr);
    etc = box.root / "etc";
    env.set("NEXIL_TEST_CHROME_POLICY_ROOT", etc.c_str());
  }

  void program(const std::string& name, const std::string& body = "exit 0\n") {
    testkit::write_file(box.bin / name, "#!/bin/sh\n" + body, fs::perms(0755));
  }

  // A sudo or pkexec that records its arguments and then runs the command
  // as whoever runs the test, with the search path sudo would give it.
  void privileged(const std::string& name, Sudo mode = Sudo::Passwordless) {
    std::string record = (box.fakes / (name + ".calls")).string();
    std::string body = "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\nd='" + record +
                       "'\nmkdir -p \"$d\"\ni=1\nwhile [ -e \"$d/$i\" ]; do i=$((i+1)); done\n"
                       "printf '%s\\0' \"$@\" >\"$d/$i\"\n";
    if (mode == Sudo::Refuses) body += "exit 1\n";
    if (mode == Sudo::NeedsPassword) body += "[ \"$1\" = -n ] && exit 1\n";
    body += "[ \"$1\" = -n ] && shift\nexec \"$@\"\n";
    program(name, body);
  }

  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    std::vector<std::vector<std::string>> out;
    for (int n = 1;; ++n) {
      fs::path rec = box.fakes / (name + ".calls") / std::to_string(n);
      if (!fs::exists(rec)) return out;
      out.push_back(testkit::split_nul(testkit::read_file(rec)));
    }
  }

  void palette(const std::string& text) { testkit::write_file(generated / "palette.json", text); }

  fs::path user_data(const std::string& profile) const { return box.config / profile; }
  fs::path prefs(const std::string& profile) const { return user_data(profile) / "Default/Preferences"; }

  Result<void> run(const Json& config = Json()) { return targets::run(targets::Target::Chrome, paths, config); }

  std::string log() const {
    fs::path p = generated / "theming_modules.log";
    return fs::exists(p) ? testkit::read_file(p) : "";
  }
};

std::string error_of(const Result<void>& r) { return r ? "" : r.error().text; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Runs `body` in a child process as `uid` (its group the same, no others)
// and gives back what it reported: empty when all went as it should.
std::string as_user(unsigned uid, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    std::string report = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
                                 ::setresuid(uid, uid, uid) == 0
                             ? body()
                             : "could not become uid " + std::to_string(uid);
    (void)base::write_all(p[1], report);
    ::_exit(0);
  }
  ::close(p[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) report += "child process died";
  return report;
}

void chown_tree(const fs::path& root, unsigned uid) {
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
}

TEST(ChromeBrowsers, NativeThenFlatpakInTableOrder) {
  Chrome c;
  EXPECT_TRUE(browsers(c.paths).empty());
  EXPECT_FALSE(targets::installed(targets::Target::Chrome, c.paths));

  // The second command of a row counts as well as the first; each row once.
  for (const char* name : {"google-chrome", "google-chrome-beta", "chromium", "chromium-browser", "thorium"})
    c.program(name);
  fs::create_directories(c.box.data / "flatpak/app/org.chromium.Chromium");
  fs::create_directories(c.box.data / "flatpak/app/com.brave.Browser");
  testkit::write_file(c.box.data / "flatpak/app/com.google.Chrome", "not a directory");

  const std::string etc = c.etc.string(), config = c.box.config.string(), home = c.box.home.string();
  auto expected = [&](const std::string& extensions) {
    return std::vector<Browser>{
        {etc + "/" + kChrome, config + "/google-chrome"},
        {etc + "/" + kChrome, config + "/google-chrome-beta"},
        {etc + "/" + kChromium, config + "/chromium"},
        {etc + "/" + kChromium, config + "/thorium"},
        {etc + "/brave/policies/managed", home + "/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
        {extensions + "/org.chromium.Chromium.Extension.nexil/x86_64/1/policies/managed",
         home + "/.var/app/org.chromium.Chromium/config/chromium"},
    };
  };
  EXPECT_EQ(browsers(c.paths), expected(c.box.data.string() + "/flatpak/extension"));
  c.env.set("FLATPAK_USER_DIR", "");
  EXPECT_EQ(browsers(c.paths), expected(c.box.data.string() + "/flatpak/extension"));
  c.env.set("FLATPAK_USER_DIR", (c.box.root / "fp").c_str());
  EXPECT_EQ(browsers(c.paths), expected((c.box.root / "fp/extension").string()));
  EXPECT_TRUE(targets::installed(targets::Target::Chrome, c.paths));
  EXPECT_TRUE(fs::is_empty(c.box.config));  // looking creates nothing
}

TEST(ChromeTarget, GatesBeforeAnyWork) {
  Chrome c;
  c.palette(R"({"surface":"#101010"})");
  // No browser: nothing locked, nothing written.
  EXPECT_EQ(error_of(c.run()), "");
  EXPECT_FALSE(fs::exists(c.generated / ".chrome-theme.lock"));

  c.program("chromium");
  EXPECT_EQ(error_of(c.run(parse(R"({"appearance":{"wallpaperTheming":{"enableChrome":"no"}}})"))),
            "invalid boolean enableChrome");
  EXPECT_TRUE(fs::exists(c.generated / ".chrome-theme.lock"));
  EXPECT_FALSE(fs::exists(c.etc));
}

TEST(ChromeTarget, ColourModeAndPolicyBytes) {
  struct Case {
    const char* app_palette;  // nullptr: no file
    const char* palette;
    const char* meta;
    std::string policy;  // "" when nothing may be written
    int scheme;
    std::string error;
  } cases[] = {
      {R"({"app_surface":null,"primary":"#ffffff"})", R"({"surface":"#1a1b20"})", nullptr, policy("#1a1b20"), 2, ""},
      {R"({"app_headerbar_bg":"#ABCdef","surface":"#000001"})", nullptr, R"({"mode":"light"})", policy("#ABCdef"), 1,
       ""},
      // Only the exact word "light" makes it light.
      {nullptr, R"({"background":"#0a0b0c"})", R"({"mode":"Light"})", policy("#0a0b0c"), 2, ""},
      {R"({"primary":"#111111"})", R"({"on_surface":"#222222"})", nullptr, "", 0, ""},
      {R"({"surface":"red"})", nullptr, nullptr, "", 0,
       "invalid colour for app_headerbar_bg/app_surface/surface_container_low/surface/background"},
      {R"({"surface":7})", nullptr, nullptr, "", 0, "invalid colour value"},
      {"{", nullptr, nullptr, "", 0, "?"},
      {R"({"surface":"#123456"})", nullptr, "[", "", 0, "?"},
  };
  for (const auto& k : cases) {
    Chrome c;
    c.program("chromium");
    fs::create_directories(c.etc / kChromium);
    const std::string prefs = "{\"browser\": {}}";
    testkit::write_file(c.prefs("chromium"), prefs);
    if (k.app_palette) testkit::write_file(c.generated / "app-palette.json", k.app_palette);
    if (k.palette) c.palette(k.palette);
    if (k.meta) testkit::write_file(c.generated / "theme-meta.json", k.meta);
    auto r = c.run();
    SCOPED_TRACE(k.app_palette ? k.app_palette : k.palette);
    if (k.error == "?") {
      EXPECT_FALSE(r);
    } else {
      EXPECT_EQ(error_of(r), k.error);
    }
    fs::path file = c.etc / kChromium / "vl-theme.json";
    if (k.policy.empty()) {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(testkit::read_file(c.prefs("chromium")), prefs);
      continue;
    }
    EXPECT_EQ(testkit::read_file(file), k.policy);
    EXPECT_EQ(stat_of(file).st_mode & 07777, 0644u);
    std::string n = std::to_string(k.scheme);
    EXPECT_EQ(testkit::read_file(c.prefs("chromium")),
              "{\"browser\": {\"theme\":{\"color_scheme\":" + n + ",\"color_scheme2\":" + n + "}}}");
  }
}

TEST(ChromeTarget, PreferencesKeepEveryByteOutsideTheBrowserMember) {
  struct Case {
    std::string before, after, error;
  } cases[] = {
      {"{\n  \"account_info\": [],\n  \"browser\": {\n    \"theme\": {\"color_scheme\": 0, \"user_color\": -1},\n"
       "    \"window_placement\": {\"maximized\": true}\n  },\n  \"zoom\": 1.50\n}\n",
       "{\n  \"account_info\": [],\n  \"browser\": {\"theme\":{\"color_scheme\":2,\"color_scheme2\":2,"
       "\"user_color\":-1},\"window_placement\":{\"maximized\":true}},\n  \"zoom\": 1.50\n}\n",
       ""},
      {"{\"a\": 1}\n", "{\"a\": 1,\n  \"browser\": {\"theme\":{\"color_scheme\":2,\"color_scheme2\":2}}\n}\n", ""},
      {"{\"browser\": null, \"b\": 2}", "{\"browser\": {\"theme\":{\"color_scheme\":2,\"color_scheme2\":2}}, \"b\": 2}",
       ""},
      {"{\"browser\": 3}", "", "expected object for theme"},
      {"{\"browser\": {\"theme\": \"x\"}}", "", "expected object for color_scheme"},
      {"[1]", "", "expected a JSON object"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.before);
    Chrome c;
    c.program("chromium");
    c.program("brave");
    fs::create_directories(c.etc / kChromium);
    fs::create_directories(c.etc / "brave/policies/managed");
    c.palette(R"({"surface":"#202020"})");
    // A good profile first: it must stay as it was when a later one fails.
    const std::string good = "{\"browser\":{}}";
    testkit::write_file(c.prefs("chromium"), good);
    testkit::write_file(c.prefs("BraveSoftware/Brave-Browser"), k.before);
    EXPECT_EQ(error_of(c.run()), k.error);
    EXPECT_EQ(testkit::read_file(c.prefs("BraveSoftware/Brave-Browser")), k.error.empty() ? k.after : k.before);
    if (!k.error.empty()) {
      EXPECT_EQ(testkit::read_file(c.prefs("chromium")), good);
      EXPECT_FALSE(fs::exists(c.etc / kChromium / "vl-theme.json"));
      EXPECT_FALSE(fs::exists(c.etc / "brave/policies/managed/vl-theme.json"));
    }
  }
}

TEST(ChromeTarget, ASecondRunWritesNothing) {
  Chrome c;
  c.program("chromium");
  c.program("helium");  // shares the chromium policy folder
  fs::create_directories(c.etc / kChromium);
  c.palette(R"({"surface":"#303030"})");
  testkit::write_file(c.prefs("chromium"), "{}");
  testkit::write_file(c.prefs("net.imput.helium"), "{}");
  ASSERT_EQ(error_of(c.run()), "");
  std::vector<fs::path> files = {c.etc / kChromium / "vl-theme.json", c.prefs("chromium"),
                                 c.prefs("net.imput.helium")};
  std::vector<ino_t> inodes;
  for (const auto& f : files) inodes.push_back(stat_of(f).st_ino);
  EXPECT_EQ(names_in(c.etc / kChromium), std::vector<std::string>{"vl-theme.json"});
  ASSERT_EQ(error_of(c.run()), "");
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(stat_of(files[i]).st_ino, inodes[i]) << files[i];
}

std::string& started_profile() {
  static std::string p;
  return p;
}

TEST(ChromeTarget, RunningBrowsersKeepTheirPreferences) {
  Chrome c;
  c.program("chromium");
  c.program("brave");
  c.program("thorium");
  fs::create_directories(c.etc / kChromium);
  fs::create_directories(c.etc / "brave/policies/managed");
  c.palette(R"({"surface":"#404040"})");
  for (const char* p : {"chromium", "BraveSoftware/Brave-Browser", "thorium"}) testkit::write_file(c.prefs(p), "{}");
  // Running: its singleton lock is a link (dangling, as the browser leaves it).
  fs::create_symlink("host-1234", c.user_data("chromium") / "SingletonLock");
  // A lock that is a plain file marks nothing.
  testkit::write_file(c.user_data("thorium") / "SingletonLock", "");
  // Brave starts while the policies are written.
  started_profile() = c.user_data("BraveSoftware/Brave-Browser").string();
  app_theming::files::detail::set_before_check_for_test([] {
    fs::path lock = fs::path(started_profile()) / "SingletonLock";
    if (!fs::is_symlink(lock)) fs::create_symlink("host-99", lock);
  });
  auto r = c.run();
  app_theming::files::detail::set_before_check_for_test(nullptr);
  ASSERT_EQ(error_of(r), "");

  EXPECT_EQ(testkit::read_file(c.prefs("chromium")), "{}");
  EXPECT_EQ(testkit::read_file(c.prefs("BraveSoftware/Brave-Browser")), "{}");
  EXPECT_NE(testkit::read_file(c.prefs("thorium")), "{}");
  EXPECT_EQ(testkit::read_file(c.etc / kChromium / "vl-theme.json"), policy("#404040"));
  EXPECT_EQ(testkit::read_file(c.etc / "brave/policies/managed/vl-theme.json"), policy("#404040"));
}

TEST(ChromeTarget, ForeignPoliciesAreRefusedAndKept) {
  struct Case {
    std::string text;
    bool on;
    std::string error;
    bool kept;
  } cases[] = {
      {R"({"BrowserThemeColor": "#111111", "BackgroundModeEnabled": false, "HomepageLocation": "x"})", true,
       "foreign vl-theme Chromium policy", true},
      {R"({"BrowserThemeColor": "#111111", "BackgroundModeEnabled": false, "HomepageLocation": "x"})", false, "",
       true},
      // The program never writes true: not its own.
      {R"({"BrowserThemeColor": "#111111", "BackgroundModeEnabled": true})", false, "", true},
      {R"({"BrowserThemeColor": 1, "BackgroundModeEnabled": false})", false, "", true},
      {R"({"BrowserThemeColor": "#111111"})", false, "", true},
      // Its own: taken back when the switch is off.
      {policy("#111111"), false, "", false},
      {R"({"BackgroundModeEnabled": false, "BrowserThemeColor": "#abcdef"})", false, "", false},
      // Its members only, in any form: rewritten when on.
      {R"({"BackgroundModeEnabled": true})", true, "", false},
      {"{}", true, "", false},
      {"{", true, "?", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    Chrome c;
    c.program("chromium");
    c.program("helium");
    c.palette(R"({"surface":"#505050"})");
    testkit::write_file(c.prefs("chromium"), "{}");
    fs::path file = c.etc / kChromium / "vl-theme.json";
    testkit::write_file(file, k.text);
    auto r = c.run(switched(k.on));
    if (k.error == "?") {
      EXPECT_FALSE(r);
    } else {
      EXPECT_EQ(error_of(r), k.error);
    }
    if (k.kept) {
      EXPECT_EQ(testkit::read_file(file), k.text);
    } else if (k.on) {
      EXPECT_EQ(testkit::read_file(file), policy("#505050"));
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    if (!k.on || !r) {
      EXPECT_EQ(testkit::read_file(c.prefs("chromium")), "{}");
    }
  }
}

TEST(ChromeTarget, FlatpakPolicyFoldersAreMadeWithoutPrivileges) {
  Chrome c;
  c.privileged("sudo");
  fs::create_directories(c.box.data / "flatpak/app/io.github.ungoogled_software.ungoogled_chromium");
  c.palette(R"({"surface":"#606060"})");
  ASSERT_EQ(error_of(c.run()), "");
  fs::path dir = c.box.data /
                 "flatpak/extension/io.github.ungoogled_software.ungoogled_chromium.Extension.nexil/x86_64/1/"
                 "policies/managed";
  EXPECT_EQ(testkit::read_file(dir / "vl-theme.json"), policy("#606060"));
  EXPECT_TRUE(c.calls("sudo").empty());
  EXPECT_FALSE(fs::exists(c.etc));
  ASSERT_EQ(error_of(c.run(switched(false))), "");
  EXPECT_FALSE(fs::exists(dir / "vl-theme.json"));
}

TEST(ChromePolicyDirs, ProvisionsOnceThroughSudoOrPkexec) {
  struct Case {
    const char* program;
    Sudo mode;
    bool interactive;
    const char* display;
    std::vector<std::string> prefix;  // the arguments before "sh"
  } cases[] = {
      {"sudo", Sudo::Passwordless, false, nullptr, {"-n"}},
      {"sudo", Sudo::Passwordless, true, nullptr, {}},
      {"sudo", Sudo::NeedsPassword, true, nullptr, {}},
      {"pkexec", Sudo::Passwordless, false, "WAYLAND_DISPLAY", {}},
      {"pkexec", Sudo::Passwordless, false, "DISPLAY", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.program) + (k.interactive ? " on a terminal" : ""));
    Chrome c;
    c.program("google-chrome-stable");
    c.program("google-chrome-beta");
    c.program("chromium");
    c.privileged(k.program, k.mode);
    if (std::string(k.program) == "pkexec") c.privileged("sudo", Sudo::NeedsPassword);
    if (k.display) c.env.set(k.display, ":1");
    c.palette(R"({"surface":"#707070"})");
    Result<void> r;
    {
      Terminal t(k.interactive);
      r = c.run();
    }
    ASSERT_EQ(error_of(r), "");

    auto calls = c.calls(k.program);
    ASSERT_FALSE(calls.empty());
    const auto& call = calls.back();
    std::vector<std::string> tail(call.begin() + static_cast<long>(k.prefix.size()), call.end());
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + static_cast<long>(k.prefix.size())), k.prefix);
    ASSERT_EQ(tail.size(), 7u);
    EXPECT_EQ(tail[0], "sh");
    EXPECT_EQ(tail[1], "-c");
    EXPECT_EQ(tail[3], "nexil-chrome-policy");
    EXPECT_EQ(tail[4], std::to_string(::geteuid()));
    // The folder the channels of one browser share is asked for once.
    EXPECT_EQ(tail[5], (c.etc / kChrome).string());
    EXPECT_EQ(tail[6], (c.etc / kChromium).string());

    for (const auto& dir : {kChrome, kChromium}) {
      auto st = stat_of(c.etc / dir);
      EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
      EXPECT_EQ(names_in(c.etc / dir), std::vector<std::string>{"vl-theme.json"});
      EXPECT_EQ(testkit::read_file(c.etc / dir / "vl-theme.json"), policy("#707070"));
      EXPECT_EQ(stat_of(c.etc / dir / "vl-theme.json").st_mode & 07777, 0644u);
    }
    EXPECT_FALSE(fs::exists(c.generated / "chrome-policy.declined"));
    EXPECT_EQ(c.log(), "");

    // Prepared now: nothing is asked again.
    std::size_t before = c.calls(k.program).size();
    ASSERT_EQ(error_of(c.run()), "");
    EXPECT_EQ(c.calls(k.program).size(), before);
  }
}

// What root's step leaves for another user: the folder root's, the policy
// file that user's and nothing else in it.
TEST(ChromePolicyDirs, RootsStepHandsOverOnlyThePolicyFile) {
  Chrome c;
  c.program("chromium");
  c.privileged("sudo");
  c.palette(R"({"surface":"#808080"})");
  {
    Terminal t(false);
    ASSERT_EQ(error_of(c.run()), "");
  }
  auto calls = c.calls("sudo");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-n", "true"}));
  const std::string script = calls[1].at(3);
  if (auto why = testkit::needs_root("root's own step, with folders that stay root's and a file given to another user"))
    GTEST_SKIP() << *why;

  auto step = [&](const std::vector<std::string>& dirs) {
    std::vector<std::string> args = {"-c", script, "nexil-chrome-policy", std::to_string(kNobody)};
    args.insert(args.end(), dirs.begin(), dirs.end());
    return c.box.run("/bin/sh", args).status;
  };
  fs::path fresh = c.box.root / "sys/a/policies/managed";
  fs::path existing = c.box.root / "sys/b";
  fs::create_directories(existing);
  fs::permissions(existing, fs::perms(0755));
  ASSERT_EQ(step({fresh.string(), existing.string()}), 0);
  for (const auto& dir : {fresh, existing}) {
    auto d = stat_of(dir);
    EXPECT_EQ(d.st_uid, 0u);
    EXPECT_EQ(d.st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"vl-theme.json"});
    auto f = stat_of(dir / "vl-theme.json");
    EXPECT_TRUE(S_ISREG(f.st_mode));
    EXPECT_EQ(f.st_uid, kNobody);
    EXPECT_EQ(f.st_mode & 07777, 0644u);
    EXPECT_EQ(testkit::read_file(dir / "vl-theme.json"), "{}\n");
  }
  // Already the user's: left as it is.
  testkit::write_file(existing / "vl-theme.json", policy("#010101"));
  ASSERT_EQ(::chown((existing / "vl-theme.json").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(step({existing.string()}), 0);
  EXPECT_EQ(testkit::read_file(existing / "vl-theme.json"), policy("#010101"));

  // Someone else's file, or a link, is never handed over.
  fs::path other = c.box.root / "sys/c", linked = c.box.root / "sys/d";
  testkit::write_file(other / "vl-theme.json", "{}");
  fs::create_directories(linked);
  fs::create_symlink(c.box.root / "sys/target", linked / "vl-theme.json");
  EXPECT_NE(step({other.string()}), 0);
  EXPECT_EQ(stat_of(other / "vl-theme.json").st_uid, 0u);
  EXPECT_NE(step({linked.string()}), 0);
  EXPECT_TRUE(fs::is_symlink(linked / "vl-theme.json"));
  EXPECT_FALSE(fs::exists(c.box.root / "sys/target"));
}

TEST(ChromePolicyDirs, ARefusalIsRememberedAndNotAskedAgain) {
  Chrome c;
  c.program("chromium");
  c.program("brave");
  c.box.fake("notify-send");
  c.palette(R"({"surface":"#909090"})");
  testkit::write_file(c.prefs("chromium"), "{}");
  const std::string list = (c.etc / kChromium).string() + " " + (c.etc / "brave/policies/managed").string();
  const std::string unavailable = "[applycolor-native] Chromium policy provisioning remains unavailable: " + list + "\n";
  const std::string not_writable =
      "[applycolor-native] Chromium policy directory not writable: " + quote::path((c.etc / kChromium).string()) +
      "\n[applycolor-native] Chromium policy directory not writable: " +
      quote::path((c.etc / "brave/policies/managed").string()) + "\n";

  // No sudo and no display: refused without asking anyone.
  Terminal t(false);
  ASSERT_EQ(error_of(c.run()), "");
  EXPECT_EQ(testkit::read_file(c.generated / "chrome-policy.declined"), list + "\n");
  EXPECT_EQ(c.log(), unavailable + not_writable);
  auto notes = c.box.fake("notify-send").calls();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].argv,
            (std::vector<std::string>{"notify-send", "Chrome Theme",
                                      "Browser colours need writable policy folders. Use nexil theme apply chrome to "
                                      "retry after preparing them.",
                                      "-a", "Chrome Theme"}));
  // The preferences are still written.
  EXPECT_NE(testkit::read_file(c.prefs("chromium")), "{}");

  // A sudo that refuses, and the same folders: not asked again, even with
  // blanks after the remembered list.
  c.privileged("sudo", Sudo::Refuses);
  testkit::write_file(c.generated / "chrome-policy.declined", list + " \t\n");
  ASSERT_EQ(error_of(c.run()), "");
  EXPECT_TRUE(c.calls("sudo").empty());
  EXPECT_EQ(c.box.fake("notify-send").calls().size(), 1u);
  EXPECT_EQ(c.log(), unavailable + not_writable + not_writable);

  // Another set of folders is asked for; sudo refuses it.
  fs::create_directories(c.etc / "brave/policies/managed");
  ASSERT_EQ(error_of(c.run()), "");
  EXPECT_EQ(c.calls("sudo").size(), 1u);  // only the probe: no password and no terminal
  EXPECT_EQ(testkit::read_file(c.generated / "chrome-policy.declined"), (c.etc / kChromium).string() + "\n");

  // The same request is not made to a sudo that would grant it now...
  c.privileged("sudo", Sudo::Passwordless);
  ASSERT_EQ(error_of(c.run()), "");
  EXPECT_EQ(c.calls("sudo").size(), 1u);
  // ...but one with a browser more is, and once granted the memory goes.
  c.program("google-chrome");
  ASSERT_EQ(error_of(c.run()), "");
  EXPECT_EQ(c.calls("sudo").size(), 3u);
  EXPECT_FALSE(fs::exists(c.generated / "chrome-policy.declined"));
  EXPECT_EQ(testkit::read_file(c.etc / kChromium / "vl-theme.json"), policy("#909090"));
  EXPECT_EQ(testkit::read_file(c.etc / kChrome / "vl-theme.json"), policy("#909090"));
}

TEST(ChromePolicyDirs, OnlyKnownSystemFoldersAreEverPrepared) {
  Chrome c;
  c.privileged("sudo");
  Terminal t(false);
  const std::string generated = c.generated.string();
  // Ready folders need nothing, wherever they are.
  fs::create_directories(c.box.root / "ready");
  EXPECT_EQ(error_of(prepare_policy_dirs(generated, {(c.box.root / "ready").string()})), "");
  EXPECT_EQ(error_of(prepare_policy_dirs(generated, {})), "");
  for (const std::string& dir : {(c.etc / "other/policies/managed").string(), (c.etc / kChromium).string() + "/",
                                (c.box.root / "etcx" / kChromium).string()}) {
    EXPECT_EQ(error_of(prepare_policy_dirs(generated, {(c.etc / kChrome).string(), dir})),
              "unexpected Chromium policy directory")
        << dir;
  }
  EXPECT_TRUE(c.calls("sudo").empty());
  EXPECT_FALSE(fs::exists(c.generated / "chrome-policy.declined"));

  // A Flatpak directory under the system root is no exception.
  c.env.set("FLATPAK_USER_DIR", (c.etc / "flatpak").c_str());
  fs::create_directories(c.box.data / "flatpak/app/org.chromium.Chromium");
  c.palette(R"({"surface":"#a0a0a0"})");
  EXPECT_EQ(error_of(c.run()), "unexpected Chromium policy directory");
}

// The policy file root handed to the user, in a folder that stays root's:
// rewritten in place, and emptied rather than deleted.
TEST(ChromePolicyDirs, HandedPolicyFileIsRewrittenInPlace) {
  if (auto why = testkit::cannot_become(kNobody)) GTEST_SKIP() << why->c_str();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out a folder of another user";
  Chrome c;
  c.program("chromium");
  c.privileged("sudo", Sudo::Refuses);
  c.palette(R"({"surface":"#b0b0b0"})");
  testkit::write_file(c.prefs("chromium"), "{}");
  fs::path dir = c.etc / kChromium, file = dir / "vl-theme.json";
  testkit::write_file(file, "{}\n");
  chown_tree(c.box.root, kNobody);
  chown_tree(c.etc, 0);
  for (fs::path d = dir; d != c.box.root; d = d.parent_path()) fs::permissions(d, fs::perms(0755));
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  const ino_t inode = stat_of(file).st_ino;

  auto run = [&](const Json& config) {
    return as_user(kNobody, [&] { return error_of(c.run(config)); });
  };
  EXPECT_EQ(run(Json()), "");
  EXPECT_EQ(testkit::read_file(file), policy("#b0b0b0"));
  EXPECT_EQ(stat_of(file).st_ino, inode);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"vl-theme.json"});
  EXPECT_EQ(stat_of(dir).st_uid, 0u);
  EXPECT_NE(testkit::read_file(c.prefs("chromium")), "{}");
  EXPECT_TRUE(c.calls("sudo").empty());

  EXPECT_EQ(run(switched(false)), "");
  EXPECT_EQ(testkit::read_file(file), "{}\n");
  EXPECT_EQ(stat_of(file).st_ino, inode);
  EXPECT_EQ(run(switched(false)), "");
  EXPECT_EQ(run(Json()), "");
  EXPECT_EQ(testkit::read_file(file), policy("#b0b0b0"));

  // Foreign content in it is refused as anywhere.
  const std::string foreign = R"({"BrowserThemeColor": "#000000", "BackgroundModeEnabled": false, "X": 1})";
  testkit::write_file(file, foreign);
  EXPECT_EQ(run(Json()), "foreign vl-theme Chromium policy");
  EXPECT_EQ(testkit::read_file(file), foreign);

  // A file that is not the user's is not written; the folder is logged.
  testkit::write_file(file, "{}\n");
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  EXPECT_EQ(run(Json()), "");
  EXPECT_EQ(testkit::read_file(file), "{}\n");
  EXPECT_NE(c.log().find("Chromium policy directory not writable: " + quote::path(dir.string())), std::string::npos);
  testkit::write_file(file, policy("#b0b0b0"));
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  EXPECT_EQ(run(switched(false)), "");
  EXPECT_EQ(testkit::read_file(file), policy("#b0b0b0"));
  EXPECT_NE(c.log().find("cannot remove Chromium policy " + quote::path(file.string())), std::string::npos);

  // A link in its place is never written through.
  fs::remove(file);
  fs::path elsewhere = c.box.root / "elsewhere.json";
  testkit::write_file(elsewhere, "{}\n");
  ASSERT_EQ(::chown(elsewhere.c_str(), kNobody, kNobody), 0);
  fs::create_symlink(elsewhere, file);
  EXPECT_NE(run(Json()), "");
  EXPECT_EQ(testkit::read_file(elsewhere), "{}\n");
}

}  // namespace
}  // namespace accel::chrome_target
