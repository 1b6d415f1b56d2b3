#include "accel/theming/app_theming/pear_target.h"
#include "accel/theming/app_theming/test_world.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/runtime/cdp/internal/test_list.h"
#include "accel/runtime/cdp/internal/test_peer.h"
#include "accel/vision/region/script.h"
#include "tests/testkit/http_server.h"
#include "tests/testkit/testkit.h"

namespace accel::pear_target {
namespace {

namespace fs = std::filesystem;

Json config_with(const std::string& key, const std::string& value) {
  return *jsonvalue::parse(R"({"appearance":{"wallpaperTheming":{")" + key + R"(":)" + value + "}}}");
}

ino_t inode(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Fixture : app_theming::ThemingWorld {
  std::vector<std::vector<std::string>> injected;

  Fixture() {
    env.set("XDG_DATA_DIRS", (box.root / "system").string().c_str());
    testkit::write_file(generated / "palette.json", R"({"surface":"#101010","primary":"#A0B0C0","error":null})");
    detail::set_css_inject([this](std::span<const std::string> args) {
      injected.emplace_back(args.begin(), args.end());
      return 1;
    });
  }
  ~Fixture() { detail::set_css_inject(nullptr); }
};

// Pear Desktop: its settings folder there, the four templates.
struct Pear : Fixture {
  fs::path settings;
  Pear() {
    settings = box.config / "YouTube Music/config.json";
    fs::create_directories(settings.parent_path());
    testkit::write_file(colors / "templates/pear-desktop.css", "/* ${mode} */ body{background:${bg};accent:${accent};error:${error}}\n");
    testkit::write_file(colors / "templates/pear-desktop-literals.css", ".lit{}\n");
    testkit::write_file(colors / "templates/pear-desktop-chips.css", ".chip{}");
    testkit::write_file(colors / "templates/pear-desktop-finish.css", ".end{}\n");
  }
  std::string output() const { return (generated / "pear-desktop-theme.css").string(); }
  std::string stylesheet(const std::string& font) const {
    return "/* dark */ body{background:#101010;accent:#A0B0C0;error:#ffb4ab}\n.lit{}\n.chip{}\n:root { --nexil-font: \"" +
           font + "\"; }\n.end{}\n";
  }
};

TEST(PearDesktop, GatesBeforeTheLock) {
  Pear p;
  fs::remove_all(p.settings.parent_path());
  ASSERT_TRUE(pear_desktop(p.paths, Json()));  // no app, no settings folder
  EXPECT_FALSE(fs::exists(p.generated / ".pear-theme.lock"));

  fs::create_directories(p.settings.parent_path());
  ASSERT_TRUE(pear_desktop(p.paths, config_with("enablePearDesktop", "false")));
  EXPECT_EQ(pear_desktop(p.paths, config_with("enablePearDesktop", "\"false\"")).error().text,
            "invalid boolean enablePearDesktop");
  fs::remove(p.generated / "palette.json");
  ASSERT_TRUE(pear_desktop(p.paths, Json()));  // no palette
  EXPECT_FALSE(fs::exists(p.generated / ".pear-theme.lock"));
  EXPECT_FALSE(fs::exists(p.output()));
}

TEST(PearDesktop, RegistersTheStylesheetOnce) {
  Pear p;
  testkit::write_file(p.settings, "{\n  // mine\n  \"options\": {\"themes\": [\"/x.css\"], \"z\": 1},\n  \"w\": true\n}\n");
  testkit::write_file(p.box.config / "gtk-3.0/settings.ini", "[Settings]\ngtk-font-name=Inter Display 11\n");
  ASSERT_TRUE(targets::run(targets::Target::PearDesktop, p.paths, Json()));
  EXPECT_EQ(testkit::read_file(p.output()), p.stylesheet("Inter Display"));
  EXPECT_EQ(testkit::read_file(p.settings),
            "{\n  // mine\n  \"options\": {\"themes\":[\"/x.css\",\"" + p.output() + "\"],\"z\":1},\n  \"w\": true\n}\n");
  EXPECT_TRUE(fs::exists(p.generated / ".pear-theme.lock"));

  std::string settings = testkit::read_file(p.settings);
  ino_t settings_inode = inode(p.settings), css_inode = inode(p.output());
  ASSERT_TRUE(pear_desktop(p.paths, Json()));
  EXPECT_EQ(testkit::read_file(p.settings), settings);
  EXPECT_EQ(inode(p.settings), settings_inode);
  EXPECT_EQ(inode(p.output()), css_inode);
  EXPECT_TRUE(p.injected.empty());  // the app does not run
}

TEST(PearDesktop, SettingsMadeOrRefusedBeforeAnyWrite) {
  struct Case {
    std::optional<std::string> before;
    std::string after, error;
  } cases[] = {
      {std::nullopt, R"({"options":{"themes":["@"]}})", ""},
      {R"({"options":null,"a":1})", R"({"a":1,"options":{"themes":["@"]}})", ""},
      {R"({"options":{"themes":null}})", R"({"options":{"themes":["@"]}})", ""},
      {R"({"options":[]})", "", "invalid Pear options"},
      {R"({"options":"x"})", "", "invalid Pear options"},
      {R"({"options":{"themes":{}}})", "", "invalid Pear themes"},
      {R"([])", "", "expected a JSON object"},
  };
  for (const auto& c : cases) {
    Pear p;
    if (c.before) testkit::write_file(p.settings, *c.before);
    auto r = pear_desktop(p.paths, Json());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      std::string want = c.after;
      want.replace(want.find('@'), 1, p.output());
      EXPECT_EQ(jsonvalue::compact(*app_theming::files::json_object(testkit::read_file(p.settings))), want);
      EXPECT_EQ(testkit::read_file(p.output()), p.stylesheet("Roboto"));
    } else {
      ASSERT_FALSE(r) << *c.before;
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(testkit::read_file(p.settings), *c.before);
      EXPECT_FALSE(fs::exists(p.output()));
      EXPECT_FALSE(fs::exists(p.box.data / "applications"));
    }
  }
}

TEST(PearDesktop, StartsWithADebuggingPortAndIsUpdatedLive) {
  Pear p;
  p.box.fake("pear-desktop");
  testkit::write_file(p.box.root / "system/applications/pear-desktop.desktop", "Name=Pear\nExec=pear-desktop %U\n");
  ASSERT_TRUE(pear_desktop(p.paths, Json()));
  EXPECT_EQ(testkit::read_file(p.box.data / "applications/pear-desktop.desktop"),
            "Name=Pear\nExec=pear-desktop --remote-debugging-port=9223 %U\n");
  EXPECT_TRUE(p.injected.empty());

  // A running app of this user and home (its Electron shell holding the
  // app's archive) gets the stylesheet at once; a failed push is no failure.
  std::string asar = "/usr/lib/pear-desktop/app.asar";
  std::vector<std::string> argv = {"electron", "-c", "sleep 30; :", asar};
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::string home = "HOME=" + p.box.home.string();
  char* ev[] = {home.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execve("/bin/sh", av.data(), ev);
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline").find(asar) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto r = pear_desktop(p.paths, Json());
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(p.injected.size(), 1u);
  EXPECT_EQ(p.injected[0], (std::vector<std::string>{p.output(), "--port", "9223"}));
}

// Without a recorder the running app gets the stylesheet through the
// injection command itself, on the app's fixed port.
TEST(PearDesktop, TheLiveUpdateGoesToTheAppsDevToolsPort) {
  Pear p;
  detail::set_css_inject(nullptr);
  std::string asar = "/usr/lib/pear-desktop/app.asar";
  std::vector<std::string> argv = {"electron", "-c", "sleep 30; :", asar};
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::string home = "HOME=" + p.box.home.string();
  char* ev[] = {home.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execve("/bin/sh", av.data(), ev);
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline").find(asar) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  namespace t = cdp::testing;
  std::string expression;
  std::string out;
  {
    t::Peer page([&expression](int fd, const std::string& request) {
      t::send_raw(fd, t::switching_reply(t::request_key(request)));
      auto call = t::read_client_frame(fd);
      if (!call.ok) return;
      expression = call.frame.payload;
      t::send_raw(fd, t::raw_frame(1, R"({"id": 1, "result": {"result": {"type": "boolean", "value": true}}})"));
    });
    t::TargetList list(R"([{"type": "page", "url": "https://music.youtube.com/", "webSocketDebuggerUrl": ")" +
                           page.url() + "\"}]",
                       200, 9223);
    ASSERT_TRUE(list.bound()) << "127.0.0.1:9223 is taken";
    ::testing::internal::CaptureStdout();
    auto r = pear_desktop(p.paths, Json());
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error().text;
    page.finish();
  }
  EXPECT_EQ(out, "injected\n");
  EXPECT_NE(expression.find("nexil-pear-theme"), std::string::npos) << expression;
  EXPECT_NE(expression.find(".chip{}"), std::string::npos) << expression;

  // Nobody listening: the push fails and the target does not.
  ::testing::internal::CaptureStdout();
  auto r = pear_desktop(p.paths, Json());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(r) << r.error().text;

  // A port that trickles its list a byte a second: the push gives up at
  // its 2 s, and the target still does not fail.
  const fs::path script = p.box.root / "routes.json";
  testkit::write_file(script, R"({"routes": [{"path": "/json", "text": "[", "trickle": true}]})");
  {
    testkit::HttpServer trickling({.port = 9223, .script = script});
    ASSERT_EQ(trickling.port(), 9223) << "127.0.0.1:9223 is taken";
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStdout();
    r = pear_desktop(p.paths, Json());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2800));
    EXPECT_TRUE(r) << r.error().text;
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A GTK module: what the payload's source gives the compiler.
constexpr const char* kModuleSource = R"(/* nexil: the WebKit views follow the theme stylesheet */
#define _GNU_SOURCE
#include <dlfcn.h>

static void *provider_new;

void gtk_module_init(int *argc, char ***argv) {
  (void)argc;
  (void)argv;
  provider_new = dlsym(RTLD_DEFAULT, "gtk_css_provider_new");
}
)";

// LiMusic: installed (its configuration folder), a template, the module
// source and a user launcher.
struct Limusic : Fixture {
  fs::path css, source, module, stamp, launcher;
  Json on = config_with("enableLimusic", "true");
  std::string prefix;
  Limusic() {
    css = box.config / "limusic/matugen.css";
    fs::create_directories(css.parent_path());
    testkit::write_file(colors / "templates/limusic.css", "/* nexil ${mode} */\nwindow{background:${bg};color:${chart5}}\n");
    source = colors / "webkit-theme/nexil-webkit-theme.c";
    testkit::write_file(source, kModuleSource);
    module = generated / "bin/libnexil-webkit-theme.so";
    stamp = generated / "bin/libnexil-webkit-theme.so.inputs";
    launcher = box.data / "applications/limusic.desktop";
    testkit::write_file(launcher, "[Desktop Entry]\nExec=limusic-app %U\n");
    prefix = "env \"GTK_MODULES=" + module.string() + "\" ";
  }
  std::string stamp_for(const std::string& src) const {
    return "webkit-theme-v1\n" + region::script::sha1_hex(src) + "\n" +
           region::script::sha1_hex(testkit::read_file(module)) + "\n";
  }
  std::vector<std::string> bin_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(module.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(Limusic, BuildsTheModuleOnceAndRebuildsForANewSource) {
  Limusic l;
  ASSERT_TRUE(targets::run(targets::Target::Limusic, l.paths, l.on));
  EXPECT_EQ(testkit::read_file(l.css), "/* nexil dark */\nwindow{background:#101010;color:#8e9099}\n");
  EXPECT_EQ(testkit::read_file(l.stamp), l.stamp_for(kModuleSource));
  EXPECT_EQ(testkit::read_file(l.launcher), "[Desktop Entry]\nExec=" + l.prefix + "limusic-app %U\n");
  EXPECT_EQ(l.bin_entries(), (std::vector<std::string>{"libnexil-webkit-theme.so", "libnexil-webkit-theme.so.inputs"}));
  void* lib = ::dlopen(l.module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << ::dlerror();
  EXPECT_TRUE(::dlsym(lib, "gtk_module_init"));
  ::dlclose(lib);

  // Current: no compiler runs, whatever is first on PATH.
  auto cc = l.box.fake("cc");
  std::string built = testkit::read_file(l.module);
  ASSERT_TRUE(limusic(l.paths, l.on));
  EXPECT_TRUE(cc.calls().empty());
  EXPECT_EQ(testkit::read_file(l.module), built);

  // A new source is compiled; a failing compiler leaves no staging file.
  std::string changed = std::string(kModuleSource) + "int nexil_webkit_theme_version = 2;\n";
  testkit::write_file(l.source, changed);
  cc.answer({.exit_code = 1, .err = "nexil-webkit-theme.c:1: error: \xff\n"});
  auto failed = limusic(l.paths, l.on);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "LiMusic theme module: nexil-webkit-theme.c:1: error: \xEF\xBF\xBD\n");
  auto calls = cc.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0].argv;
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"-shared", "-fPIC", "-O2", "-o",
                                      (l.generated / ("bin/libnexil-webkit-theme.tmp-" + std::to_string(::getpid()))).string(),
                                      l.source.string(), "-ldl"}));
  EXPECT_EQ(l.bin_entries(), (std::vector<std::string>{"libnexil-webkit-theme.so", "libnexil-webkit-theme.so.inputs"}));
  EXPECT_EQ(testkit::read_file(l.module), built);

  fs::remove(l.box.bin / "cc");
  ASSERT_TRUE(limusic(l.paths, l.on));
  EXPECT_EQ(testkit::read_file(l.stamp), l.stamp_for(changed));
  EXPECT_NE(testkit::split_lines(testkit::read_file(l.stamp))[1], region::script::sha1_hex(kModuleSource));
}

// A stamp that says the same in other line ends, or without its last
// newline, is not this system's stamp: the module is built again.
TEST(Limusic, AStampNotWrittenByteForByteIsNotCurrent) {
  Limusic l;
  ASSERT_TRUE(targets::run(targets::Target::Limusic, l.paths, l.on));
  const std::string stamp = testkit::read_file(l.stamp);
  std::string crlf;
  for (char c : stamp) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::size_t asked = 0;
  for (const std::string& other : {crlf, stamp.substr(0, stamp.size() - 1)}) {
    testkit::write_file(l.stamp, other);
    auto cc = l.box.fake("cc");
    cc.answer({.exit_code = 1});
    EXPECT_FALSE(limusic(l.paths, l.on));
    EXPECT_EQ(cc.calls().size(), ++asked) << "a compiler was asked for";
    fs::remove(l.box.bin / "cc");
  }
}

TEST(Limusic, SourceChangedWhileCompiling) {
  Limusic l;
  // A compiler that builds, then finds its input edited under it.
  testkit::write_file(l.box.bin / "cc", "#!/bin/sh\n/usr/bin/gcc \"$@\" || exit 1\necho '/* edited */' >> \"$6\"\n",
                      fs::perms(0755));
  auto r = limusic(l.paths, l.on);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "LiMusic theme module source changed");
  EXPECT_FALSE(fs::exists(l.module));
  EXPECT_FALSE(fs::exists(l.stamp));
  EXPECT_TRUE(fs::is_empty(l.module.parent_path()));
  EXPECT_TRUE(fs::exists(l.css));  // written before the module is touched
}

TEST(Limusic, NoCompilerLeavesTheStylesheetOnly) {
  Limusic l;
  l.env.set("PATH", l.box.bin.c_str());
  ASSERT_TRUE(limusic(l.paths, l.on));
  EXPECT_TRUE(fs::exists(l.css));
  EXPECT_FALSE(fs::exists(l.module));
  EXPECT_EQ(testkit::read_file(l.launcher), "[Desktop Entry]\nExec=limusic-app %U\n");
  EXPECT_EQ(testkit::read_file(l.generated / "theming_modules.log"),
            "[applycolor-native] LiMusic CSS ready; install a C compiler for older releases\n");
}

TEST(Limusic, OffRemovesOnlyItsOwnStylesheet) {
  struct Case {
    std::string css;
    bool removed;
  } cases[] = {
      {"/* nexil generated */\r\nwindow{}\n", true},
      {"/* nexil */", true},
      {"/* my theme */\n/* nexil */\n", false},
  };
  for (const auto& c : cases) {
    Limusic l;
    testkit::write_file(l.css, c.css);
    testkit::write_file(l.launcher, "Exec=" + l.prefix + "limusic-app %U\n");
    ASSERT_TRUE(limusic(l.paths, Json()));
    EXPECT_EQ(fs::exists(l.css), !c.removed) << c.css;
    if (!c.removed) {
      EXPECT_EQ(testkit::read_file(l.css), c.css);
    }
    EXPECT_EQ(testkit::read_file(l.launcher), "Exec=limusic-app %U\n");
    EXPECT_TRUE(fs::exists(l.generated / ".limusic-theme.lock"));
  }
  Limusic l;
  EXPECT_EQ(limusic(l.paths, config_with("enableLimusic", "1")).error().text, "invalid boolean enableLimusic");
}

TEST(Limusic, OnWithoutTheAppOrAPalette) {
  Limusic l;
  fs::remove_all(l.box.config / "limusic");
  ASSERT_TRUE(limusic(l.paths, l.on));
  EXPECT_FALSE(fs::exists(l.css));
  fs::create_directories(l.box.data / "com.limusic.desktop");
  fs::remove(l.generated / "palette.json");
  ASSERT_TRUE(limusic(l.paths, l.on));
  EXPECT_FALSE(fs::exists(l.css));
  EXPECT_EQ(testkit::read_file(l.launcher), "[Desktop Entry]\nExec=limusic-app %U\n");
}

}  // namespace
}  // namespace accel::pear_target
