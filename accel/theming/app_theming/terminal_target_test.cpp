#include "accel/theming/app_theming/terminal_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "accel/theming/app_theming/files.h"
#include "tests/testkit/testkit.h"

namespace accel::terminal_target {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Children that look like running terminals and shells: a copy of sleep
// under the wanted name, so that their `comm` is that name.
class Children {
 public:
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  pid_t start(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
              int in_fd = -1, uid_t uid = 0) {
    std::vector<std::string> argv{exe.filename().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    std::vector<std::string> envs = env;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGUSR1, SIG_DFL);
      ::signal(SIGUSR2, SIG_DFL);
      if (in_fd >= 0) ::dup2(in_fd, 0);
      if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
      ::execve(exe.c_str(), av.data(), ev.data());
      ::_exit(126);
    }
    pids_.push_back(pid);
    // Until its exec the child is still this program under another pid;
    // the new name shows a moment before the new environment does.
    std::string proc = "/proc/" + std::to_string(pid), want = exe.filename().string() + "\n", environ;
    for (const auto& e : env) environ += e + '\0';
    for (int i = 0; i < 500; ++i) {
      if (testkit::read_file(proc + "/comm") == want && testkit::read_file(proc + "/environ") == environ) break;
      std::this_thread::sleep_for(10ms);
    }
    return pid;
  }

  // The signal that ended the child, 0 while it still runs.
  int ended_by(pid_t pid, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(pids_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= until) return 0;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

struct Fixture {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path colors, generated, procs;
  Paths paths;
  std::vector<std::vector<std::string>> writes;  // the names of each writers' call
  std::vector<std::string> palettes;             // the palette path of each call

  Fixture() {
    env.set("HOME", box.home.c_str());
    // Only the fakes count as installed, whatever this machine has.
    env.set("PATH", box.bin.c_str());
    colors = box.root / "shell/colors";
    generated = box.state / "quickshell/user/generated";
    procs = box.root / "procs";
    fs::create_directories(colors);
    fs::create_directories(procs);
    paths = Paths{colors.string(),      (box.root / "shell/modules").string(), box.home.string(),
                  box.config.string(),  box.data.string(),                     generated.string(),
                  (box.config / "nexil/config.json").string()};
    testkit::write_file(generated / "material_colors.scss", "$primary: #abcdef;\n");
    testkit::write_file(colors / "terminal/sequences.txt", "\x1b]4;1;#$primary #\x1b\\");
    detail::set_apply_native([this](const std::string&, const std::string& palette, const std::string&,
                                    const std::vector<std::string>& names) -> Result<void> {
      writes.push_back(names);
      palettes.push_back(palette);
      for (const auto& name : names)
        for (const auto& t : kTerminals)
          if (t.name == name) {
            auto put = app_theming::files::put(app_theming::join(paths.home, t.output),
                                               "colours " + testkit::read_file(palette));
            if (!put) return std::unexpected(put.error());
          }
      return {};
    });
  }
  ~Fixture() { detail::set_apply_native(nullptr); }

  Result<void> run(const std::string& config = "{}") {
    auto doc = jsonvalue::parse(config);
    EXPECT_TRUE(doc) << config;
    return terminal_target::run(paths, doc ? *doc : Json());
  }

  // A running program named `name` with HOME set to `home`.
  pid_t start(Children& kids, const std::string& name, const std::string& home, int in_fd = -1) {
    fs::path exe = procs / name;
    if (!fs::exists(exe)) fs::copy_file("/bin/sleep", exe);
    return kids.start(exe, {"100"}, {"HOME=" + home}, in_fd);
  }

  std::string error_of(const Result<void>& r) { return r ? "" : r.error().text; }
};

TEST(TerminalTarget, SelectsGatesAndFailsAsTheTableSays) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> installed;
    std::vector<std::string> palettes;  // files made in the generated directory
    bool scss = true;
    bool stand_in = true;
    bool link_at_kitty = false;
    std::string error;
    std::vector<std::string> written;  // names passed to the writers, when called
    std::string palette;               // and the palette file they got
    bool locked = true;
  };
  const Case cases[] = {
      {.name = "opt-ins",
       .config = R"({"appearance":{"wallpaperTheming":{"terminals":
           {"kitty":"no","foot":false,"btop":null,"ghostty":true,"yazi":0}}}})",
       .installed = {"yazi", "kitty", "foot", "oh-my-posh", "btop", "ghostty"},
       .palettes = {"app-palette.json", "palette.json"},
       .written = {"kitty", "ghostty", "omp", "btop", "yazi"},
       .palette = "app-palette.json"},
      {.name = "palette fallback", .installed = {"kitty"}, .palettes = {"palette.json"},
       .written = {"kitty"}, .palette = "palette.json"},
      {.name = "no palette", .installed = {"kitty"}, .error = "no terminal palette"},
      {.name = "no writers installed", .installed = {"kitty"}, .palettes = {"palette.json"}, .stand_in = false,
       .error = "no terminal writers are installed"},
      {.name = "link at an output", .installed = {"kitty"}, .palettes = {"palette.json"}, .link_at_kitty = true,
       .error = "Too many levels of symbolic links (os error 40)"},
      {.name = "nothing installed needs no palette"},
      {.name = "omp is looked for as oh-my-posh", .installed = {"omp"}},
      {.name = "all opted out",
       .config = R"({"appearance":{"wallpaperTheming":{"terminals":{"kitty":false}}}})",
       .installed = {"kitty"}},
      {.name = "switch off", .config = R"({"appearance":{"wallpaperTheming":{"enableTerminal":false}}})",
       .installed = {"kitty"}, .palettes = {"palette.json"}, .locked = false},
      {.name = "switch not a boolean",
       .config = R"({"appearance":{"wallpaperTheming":{"enableTerminal":"false"}}})", .installed = {"kitty"},
       .error = "invalid boolean enableTerminal", .locked = false},
      {.name = "no scss", .installed = {"kitty"}, .palettes = {"palette.json"}, .scss = false, .locked = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (!c.stand_in) detail::set_apply_native(nullptr);
    for (const auto& program : c.installed) f.box.fake(program);
    for (const auto& p : c.palettes) testkit::write_file(f.generated / p, "{\"primary\":\"#112233\"}");
    if (!c.scss) fs::remove(f.generated / "material_colors.scss");
    if (c.link_at_kitty) {
      testkit::write_file(f.box.root / "elsewhere", "kept");
      fs::create_directories(f.box.home / ".config/kitty");
      fs::create_symlink(f.box.root / "elsewhere", f.box.home / ".config/kitty/theme.conf");
    }

    EXPECT_EQ(f.error_of(f.run(c.config.empty() ? "{}" : c.config)), c.error);
    EXPECT_EQ(fs::exists(f.generated / ".terminal-theme.lock"), c.locked);
    if (c.written.empty()) {
      EXPECT_TRUE(f.writes.empty());
    } else {
      ASSERT_EQ(f.writes.size(), 1u);
      EXPECT_EQ(f.writes[0], c.written);
      EXPECT_EQ(f.palettes[0], (f.generated / c.palette).string());
    }
    if (c.link_at_kitty) {
      EXPECT_EQ(testkit::read_file(f.box.root / "elsewhere"), "kept");
    }
    // The live colours follow whenever the target got past its gates and
    // the writers.
    EXPECT_EQ(fs::exists(f.generated / "terminal/sequences.txt"), c.locked && c.error.empty());
  }
}

TEST(TerminalTarget, SignalsOwnInstancesOnlyWhenTheirFileChanged) {
  Fixture f;
  Children kids;
  f.box.fake("kitty");
  f.box.fake("btop");
  testkit::write_file(f.generated / "palette.json", "{\"primary\":\"#112233\"}");
  pid_t kitty = f.start(kids, "kitty", f.box.home.string());
  pid_t stranger = f.start(kids, "kitty", (f.box.root / "other-home").string());
  pid_t prefixed = f.start(kids, "kitty", f.box.home.string() + "/sub");
  pid_t btop = f.start(kids, "btop", f.box.home.string());
  pid_t foot = f.start(kids, "foot", f.box.home.string());  // not installed

  ASSERT_TRUE(f.run());
  EXPECT_EQ(kids.ended_by(kitty, 5s), SIGUSR1);
  EXPECT_EQ(kids.ended_by(btop, 5s), SIGUSR2);
  for (pid_t alive : {stranger, prefixed, foot}) EXPECT_EQ(kids.ended_by(alive, 0ms), 0);

  // The same palette rewrites the same bytes: nobody is told.
  pid_t again = f.start(kids, "kitty", f.box.home.string());
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.writes.size(), 2u);
  EXPECT_EQ(kids.ended_by(again, 200ms), 0);

  testkit::write_file(f.generated / "palette.json", "{\"primary\":\"#445566\"}");
  ASSERT_TRUE(f.run());
  EXPECT_EQ(kids.ended_by(again, 5s), SIGUSR1);
  EXPECT_EQ(kids.ended_by(stranger, 0ms), 0);
}

TEST(TerminalTarget, ReloadTouchesAsksDbusOrRunsACommand) {
  struct Case {
    const char* name;
    std::vector<std::string> running;
    const char* touched = nullptr;  // under ~/.config
    int qdbus_calls = 0;
    bool omp = false;
    bool link = false;  // the configuration file is a link to another file
  };
  const Case cases[] = {
      {"alacritty", {"kitty", "alacritty"}, "alacritty/alacritty.toml"},
      {"alacritty", {"kitty"}},
      {"alacritty", {"alacritty"}, nullptr, 0, false, true},
      {"wezterm", {"wezterm"}, "wezterm/wezterm.lua"},
      {"wezterm", {"wezterm-gui"}},
      {"konsole", {"konsole"}, nullptr, 3},
      {"konsole", {"bash"}},
      {"omp", {}, nullptr, 0, true},
      {"ghostty", {"ghostty"}},
      {"starship", {"starship"}},
  };
  const char* configs[] = {"alacritty/alacritty.toml", "wezterm/wezterm.lua"};
  const auto old = fs::file_time_type::clock::now() - 24h;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.running.empty() ? "" : " with " + c.running.back()));
    Fixture f;
    auto qdbus =
        f.box.fake("qdbus6").answer_call(1, {.out = "/Windows/1\n /Sessions/1\r\n/Sessions/2 \nx/Sessions/3\n"});
    auto omp = f.box.fake("oh-my-posh");
    for (const char* rel : configs) {
      fs::path p = f.box.config / rel;
      if (c.link) {
        testkit::write_file(f.box.root / "real", "x");
        fs::last_write_time(f.box.root / "real", old);
        fs::create_directories(p.parent_path());
        fs::create_symlink(f.box.root / "real", p);
      } else {
        testkit::write_file(p, "x");
        fs::last_write_time(p, old);
      }
    }
    ProcessList listed;
    for (const auto& name : c.running) listed.push_back({"/proc/999999999", name});

    reload(f.paths.home, c.name, listed);

    for (const char* rel : configs) {
      fs::path p = c.link ? f.box.root / "real" : f.box.config / rel;
      bool touched = c.touched && std::string(rel) == c.touched;
      EXPECT_EQ(fs::last_write_time(p) != old, touched) << rel;
    }
    auto calls = qdbus.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.qdbus_calls));
    if (c.qdbus_calls) {
      EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"qdbus6", "org.kde.konsole"}));
      for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(calls[i].argv, (std::vector<std::string>{"qdbus6", "org.kde.konsole",
                                                            "/Sessions/" + std::to_string(i),
                                                            "org.kde.konsole.Session.setProfile", "vl-auto"}));
    }
    auto posh = omp.calls();
    ASSERT_EQ(posh.size(), c.omp ? 1u : 0u);
    if (c.omp) {
      EXPECT_EQ(posh[0].argv, (std::vector<std::string>{"oh-my-posh", "enable", "reload"}));
    }
  }
}

TEST(TerminalTarget, OwnedProcessIsThisUserWithThisHome) {
  Fixture f;
  Children kids;
  fs::path sleep = f.procs / "sleeper";
  fs::copy_file("/bin/sleep", sleep);
  std::string home = "HOME=" + f.paths.home;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    uid_t uid;
    bool owned;
  };
  const Case cases[] = {
      {"home alone", {home}, 0, true},
      {"among others", {"A=1", home, "B=2"}, 0, true},
      {"another home", {"HOME=" + f.paths.home + "/sub"}, 0, false},
      {"a longer name", {"X" + home}, 0, false},
      {"no home", {"PATH=/bin"}, 0, false},
      {"another user", {home}, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uid != 0 && ::geteuid() != 0) continue;  // only root starts another user's process
    pid_t pid = kids.start(c.uid ? fs::path("/bin/sleep") : sleep, {"100"}, c.env, -1, c.uid);
    if (c.uid != 0 && kids.ended_by(pid, 100ms) != 0) {
      GTEST_LOG_(INFO) << "cannot run as another user here";
      continue;
    }
    EXPECT_EQ(owned_process(f.paths.home, "/proc/" + std::to_string(pid)), c.owned);
  }
  EXPECT_FALSE(owned_process(f.paths.home, "/proc/not-there"));

  // The scan keeps the owned ones, by their command name.
  pid_t mine = kids.start(sleep, {"100"}, {home});
  bool found = false;
  for (const auto& p : processes(f.paths))
    found = found || (p.dir == "/proc/" + std::to_string(mine) && p.command == "sleeper");
  EXPECT_TRUE(found);
}

TEST(TerminalSequences, RenderThePaletteIntoTheTemplate) {
  struct Case {
    const char* name;
    const char* terminal_json;  // none: the SCSS file is read
    std::string tpl;
    std::string rendered;       // or the error
    bool fails = false;
  };
  const Case cases[] = {
      {"terminal.json",
       R"j({"term1":"#111111","term10":"#aAbBcC","short":"#123","name":"red","num":5,"rgba":"rgba(1,2,3,1)"})j",
       "$term1 #|$term10 #|$short #|$name #|$num #|$rgba #|$alpha|$term1#|$primary #",
       "111111|aAbBcC|$short #|$name #|$num #|$rgba #|100|$term1#|$primary #"},
      {"scss", nullptr, "$primary #;$primary #;$alpha$alpha", "abcdef;abcdef;100100"},
      {"not an object", "[1]", "$alpha", "invalid terminal palette", true},
      {"template not text", "{}", "\xff", "stream did not contain valid UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.terminal_json) testkit::write_file(f.generated / "terminal.json", c.terminal_json);
    testkit::write_file(f.colors / "terminal/sequences.txt", c.tpl);
    std::optional<ProcessList> none = ProcessList{};
    auto r = sequences(f.paths, Json(), none);
    if (c.fails) {
      EXPECT_EQ(f.error_of(r), c.rendered);
      EXPECT_FALSE(fs::exists(f.generated / "terminal/sequences.txt"));
    } else {
      EXPECT_EQ(f.error_of(r), "");
      EXPECT_EQ(testkit::read_file(f.generated / "terminal/sequences.txt"), c.rendered);
    }
  }

  // No template: no live colours, and nothing scanned or written.
  Fixture f;
  fs::remove(f.colors / "terminal/sequences.txt");
  std::optional<ProcessList> unscanned;
  EXPECT_TRUE(sequences(f.paths, Json(), unscanned));
  EXPECT_FALSE(unscanned);
  EXPECT_FALSE(fs::exists(f.generated / "terminal"));
}

// A pseudo-terminal pair whose slave passes bytes through unchanged.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    char name[128];
    EXPECT_EQ(::ptsname_r(master, name, sizeof name), 0);
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  std::string drain() {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST(TerminalSequences, SentOnceToEachShellsPty) {
  Fixture f;
  Children kids;
  Pty shared, in_kitty, stranger, not_shell;
  std::string home = f.box.home.string();
  f.start(kids, "bash", home, shared.slave);
  f.start(kids, "zsh", home, shared.slave);
  f.start(kids, "bash", (f.box.root / "other").string(), stranger.slave);
  f.start(kids, "cat", home, not_shell.slave);
  // Standard input from a file: the file is no terminal to write to.
  testkit::write_file(f.box.root / "input", "");
  int file = ::open((f.box.root / "input").c_str(), O_RDONLY);
  f.start(kids, "fish", home, file);
  ::close(file);
  // A shell whose terminal is kitty, which is opted out.
  fs::path sh = f.procs / "kitty";
  fs::copy_file("/bin/sh", sh);
  fs::copy_file("/bin/sleep", f.procs / "nu");
  pid_t kitty = kids.start(sh, {"-c", "\"$0\" 100; :", (f.procs / "nu").string()}, {"HOME=" + home}, in_kitty.slave);
  bool child_up = false;
  for (int i = 0; i < 500 && !child_up; ++i) {
    std::string children = testkit::read_file("/proc/" + std::to_string(kitty) + "/task/" + std::to_string(kitty) +
                                              "/children");
    child_up = !children.empty() && testkit::read_file("/proc/" + children.substr(0, children.find(' ')) +
                                                       "/comm") == "nu\n";
    if (!child_up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(child_up);

  const std::string config = R"({"appearance":{"wallpaperTheming":{"terminals":{"kitty":false}}}})";
  ASSERT_TRUE(f.run(config));
  EXPECT_EQ(shared.drain(), "\x1b]4;1;#abcdef\x1b\\");
  for (Pty* quiet : {&in_kitty, &stranger, &not_shell}) EXPECT_EQ(quiet->drain(), "") << quiet->path;
  EXPECT_EQ(testkit::read_file(f.box.root / "input"), "");

  ASSERT_TRUE(f.run(config));
  EXPECT_EQ(shared.drain(), "");

  testkit::write_file(f.generated / "material_colors.scss", "$primary: #012345;\n");
  ASSERT_TRUE(f.run(config));
  EXPECT_EQ(shared.drain(), "\x1b]4;1;#012345\x1b\\");

  // Opted back in, kitty's shell gets the colours that are new to it.
  testkit::write_file(f.generated / "material_colors.scss", "$primary: #999999;\n");
  ASSERT_TRUE(f.run());
  EXPECT_EQ(in_kitty.drain(), "\x1b]4;1;#999999\x1b\\");
}

}  // namespace
}  // namespace accel::terminal_target
