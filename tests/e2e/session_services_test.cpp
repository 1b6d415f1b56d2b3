// The accelerator's session words through the built program: icon names,
// icon themes, the plugin and widget scans and the hot-reload daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every case is a full run of the built program, compared on its exact output. Exit status 0 is
// expected even when there is nothing to resolve, as with a missing or blank theme name.
TEST(SessionWords, GuessIconAndIconTheme) {
  testkit::Sandbox box;
  // The shared data path points into the sandbox, so themes installed on the host cannot change
  // the answers.
  box.env["XDG_DATA_DIRS"] = (box.root / "share").string();
  // The query telegram-desktop occurs in this entry only in Exec, while the expected answer is the
  // Icon value, so an echoed query would fail.
  testkit::write_file(box.data / "applications/org.telegram.desktop.desktop",
                      "[Desktop Entry]\nName=Telegram\nIcon=telegram-entry\nExec=/usr/bin/telegram-desktop -- %u\n");
  // Just the dark variant exists on disk. With no mode given the answer is the same as for dark,
  // and light gives the name back unchanged.
  testkit::write_file(box.root / "share/icons/Papirus-Dark/index.theme", "[Icon Theme]\n");
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"guess-icon", "code"}, "visual-studio-code\n"},
      {{"guess-icon", "steam_app_570"}, "steam_icon_570\n"},
      {{"guess-icon", "telegram-desktop"}, "telegram-entry\n"},
      {{"guess-icon"}, "image-missing\n"},
      {{"icon-theme", "Papirus", "dark"}, "Papirus-Dark\n"},
      {{"icon-theme", "Papirus"}, "Papirus-Dark\n"},
      {{"icon-theme", "Papirus", "light"}, "Papirus\n"},
      {{"icon-theme"}, ""},
      {{"icon-theme", "   "}, ""},
  };
  for (const auto& c : cases) {
    auto r = box.run("nexil-accel", c.args);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
  }
  // Installed under the old script's name, the program takes its word from that name, so the
  // arguments start directly with the theme.
  const fs::path alias = testkit::install_as(box, "nexil-accel", "bin2/icon-theme-for-mode.sh");
  auto r = box.run(alias.string(), {"Papirus"});
  EXPECT_EQ(r.out, "Papirus-Dark\n");
}

// Three states are walked through in order: no plugin directory, one seeded from the defaults, and
// one already filled. Each run depends on what the run before left on disk.
TEST(SessionWords, ScanPluginsSeedsAnEmptyDirectoryOnce) {
  testkit::Sandbox box;
  const fs::path defaults = box.root / "defaults";
  // This manifest has no name, so the listing shows the id in its place; display, icon and version
  // are filled in for both plugins.
  testkit::write_file(defaults / "notes/manifest.json", R"({"url": "about:blank", "id": "notes"})");
  testkit::write_file(defaults / "chat/manifest.json", R"({"url": "https://chat.example", "id": "chat", "name": "Chat"})");
  testkit::write_file(defaults / "README", "not a plugin");
  const fs::path plugins = box.config / "nexil/plugins";
  // The expected list is ordered by id, chat before notes, although the files are written the
  // other way round.
  const std::string listed =
      R"([{"display":"tab","icon":"language","id":"chat","name":"Chat","url":"https://chat.example","version":"1.0"},)"
      R"({"display":"tab","icon":"language","id":"notes","name":"notes","url":"about:blank","version":"1.0"}])"
      "\n";

  // A plain scan must not create the directory, and a --defaults without a value counts as not
  // given.
  auto r = box.run("nexil-accel", {"scan-plugins"});
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_FALSE(fs::exists(plugins));
  r = box.run("nexil-accel", {"scan-plugins", "--defaults"});
  EXPECT_EQ(r.out, "[]\n");

  // The stray x is skipped and the first --defaults wins; had /nowhere won, nothing could have
  // been listed.
  r = box.run("nexil-accel", {"scan-plugins", "x", "--defaults", defaults.string(), "--defaults", "/nowhere"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, listed);
  auto lines = testkit::split_lines(r.err);
  // The order of the install messages is left open, so they are sorted before the comparison.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[Plugins] Installed default plugin: chat",
                                             "[Plugins] Installed default plugin: notes"}));
  EXPECT_FALSE(fs::exists(plugins / "README"));

  const fs::path alias = testkit::install_as(box, "nexil-accel", "bin2/scan-plugins.py");
  // The directory is filled by now, so the listing is the same and the empty stderr shows that
  // nothing was installed again.
  r = box.run(alias.string(), {"--defaults", defaults.string()});
  EXPECT_EQ(r.out, listed);
  EXPECT_EQ(r.err, "");
}

TEST(SessionWords, ScanWidgetsLinksEachWidgetUnderItsGeneration) {
  testkit::Sandbox box;
  const fs::path widgets = box.root / "widgets";
  testkit::write_file(widgets / "clock/widget.json", R"({"name": "Clock"})");
  const fs::path loads = box.runtime / "nexil/widget-loads";
  // Two earlier generations are made first, so the scan for 5 has something to clear: g3 goes,
  // while g4, the one just before, stays.
  for (const char* g : {"3", "4"}) ASSERT_EQ(box.run("nexil-accel", {"scan-widgets", widgets.string(), g}).status, 0);
  auto r = box.run("nexil-accel", {"scan-widgets", widgets.string(), "5", "ignored"});
  EXPECT_EQ(r.status, 0);
  // dir names the widget's source, while load carries the generation, so the load path differs
  // from one generation to the next.
  EXPECT_EQ(r.out, R"([{"dir":")" + (widgets / "clock").string() + R"(","id":"clock","load":")" +
                       (loads / "g5/clock").string() + R"(","manifest":{"name":"Clock"}}])" + "\n");
  EXPECT_FALSE(fs::exists(loads / "g3"));
  EXPECT_TRUE(fs::exists(loads / "g4"));
  EXPECT_EQ(box.run("nexil-accel", {"scan-widgets"}).out, "[]\n");
}

// A stand-in shell process, ended by the test.
struct FakeShell {
  pid_t pid = -1;
  // The child lives 120 seconds at most, which bounds a leftover process if the test dies. _exit
  // keeps a failed exec from running the test program's own exit handlers.
  FakeShell() {
    pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void end() {
    // The guard makes repeated calls harmless, the destructor's included; kill with -1 would
    // signal every process the user may signal. The waitpid matters too, since an unreaped child
    // still answers to its pid.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~FakeShell() { end(); }
};

TEST(DevHotReload, ArgumentsAndADeadShell) {
  testkit::Sandbox box;
  const std::string usage = "usage: nexil-accel dev-hot-reload <shell_root> <shell_pid>\n";
  // The pid must be a whole positive int: 2147483648 is one above the largest, and trailing
  // letters, a leading space or a lone sign are refused. A sign before digits is accepted, as the
  // second loop shows.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"root"}, {"root", "12a"}, {"root", ""}, {"root", "+"}, {"root", "2147483648"}, {"root", " 1"}}) {
    args.insert(args.begin(), "dev-hot-reload");
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err, usage) << testing::PrintToString(args);
  }
  FakeShell shell;
  // The text is taken before end() resets pid to -1.
  const std::string pid = std::to_string(shell.pid);
  shell.end();
  // A dead shell ends the daemon at once, a third argument ignored.
  for (const std::string& p : {pid, "+" + pid}) {
    auto r = box.run("nexil-accel", {"dev-hot-reload", box.root.string(), p, "extra"}, {.timeout = 10s});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
  }
}

TEST(DevHotReload, ReloadsOnRealChangesAndEndsWithTheShell) {
  testkit::Sandbox box;
  // The log line is compared with this path as text, and the daemon reports the resolved one, so
  // symlinks are resolved here as well.
  const fs::path root = fs::canonical(box.root) / "shell";
  // The import makes Bar.qml reachable from the shell; nothing imports Other.qml. The two kinds
  // are reloaded after different delays.
  testkit::write_file(root / "shell.qml", "import qs.modules.bar\nShellRoot {}\n");
  testkit::write_file(root / "modules/bar/Bar.qml", "Item {}\n");
  testkit::write_file(root / "modules/other/Other.qml", "Item {}\n");
  fs::create_directories(root / "modules/node_modules");
  fs::create_directories(root / "services");
  const fs::path log = box.root / "qs.log";
  // The fake appends one line per call, so the number of lines in the log is the number of
  // reloads.
  testkit::write_file(box.bin / "qs", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n", fs::perms(0755));
  FakeShell shell;
  auto daemon = std::async(std::launch::async, [&] {
    return box.run("nexil-accel", {"dev-hot-reload", (box.root / "shell").string(), std::to_string(shell.pid)},
                   {.timeout = 120s});
  });
  auto reloads = [&] { return fs::exists(log) ? testkit::split_lines(testkit::read_file(log)).size() : 0u; };
  // How long after `from` the reload count reaches `n`; none within `within`.
  auto reload_after = [&](std::size_t n, std::chrono::steady_clock::time_point from,
                          std::chrono::milliseconds within) -> std::optional<std::chrono::milliseconds> {
    // Time is counted from the save, not from this call, and polling adds about 10 ms to the
    // result at most.
    while (std::chrono::steady_clock::now() - from < within) {
      if (reloads() >= n) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  };
  std::this_thread::sleep_for(500ms);  // the watches are in place

  // The same bytes again: no reload.
  testkit::write_file(root / "modules/bar/Bar.qml", "Item {}\n");
  testkit::write_file(root / "modules/node_modules/Skip.qml", "Item { id: a }\n");
  testkit::write_file(root / "modules/bar/notes.txt", "not a source");
  // 1800 ms is also the upper bound for a reachable file below, so a wrongly triggered reload
  // would have shown by then.
  EXPECT_FALSE(reload_after(1, std::chrono::steady_clock::now(), 1800ms));

  // A reachable file: about 1.2 s after the save.
  auto saved = std::chrono::steady_clock::now();
  testkit::write_file(root / "modules/bar/Bar.qml", "Item { width: 1 }\n");
  auto after = reload_after(1, saved, 4000ms);
  ASSERT_TRUE(after);
  EXPECT_GE(*after, 1050ms);
  EXPECT_LE(*after, 1800ms);
  EXPECT_EQ(testkit::read_file(log), "-p " + root.string() + " ipc call dev reload\n");
  std::this_thread::sleep_for(2600ms);  // the pause after a reload

  // Files outside the reach: 350 ms after the last save of a burst, in a
  // directory made after the start as well. A burst that a loaded machine
  // stretched past the quiet time proves nothing and is tried again.
  std::size_t reloaded = 1;
  bool measured = false;
  for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
    const std::string n = std::to_string(attempt);
    auto first = std::chrono::steady_clock::now();
    // The attempt number changes the content, 20, then 21, then 22, because saving the same bytes
    // again would not count as a change.
    testkit::write_file(root / "modules/other/Other.qml", "Item { width: 2" + n + " }\n");
    std::this_thread::sleep_for(100ms);
    fs::create_directories(root / ("modules/other/fresh" + n));
    std::this_thread::sleep_for(50ms);
    saved = std::chrono::steady_clock::now();
    testkit::write_file(root / ("modules/other/fresh" + n + "/qmldir"), "module fresh\n");
    // Measured from the last save, about 150 ms after the first. A timer started by the first save
    // alone would fire near 200 ms here and miss the lower bound of 300.
    after = reload_after(reloaded + 1, saved, 3000ms);
    ASSERT_TRUE(after);
    if (saved - first < 300ms) {
      EXPECT_GE(*after, 300ms);
      EXPECT_LE(*after, 900ms);
      measured = true;
    }
    std::this_thread::sleep_for(2600ms);
    // Counted afresh rather than raised by one, since a stretched burst may have reloaded twice.
    reloaded = reloads();
  }
  EXPECT_TRUE(measured) << "every burst was stretched past the quiet time";

  // Emptied and deleted files change nothing.
  testkit::write_file(root / "modules/other/Other.qml", "");
  // fresh0 exists for certain, as the loop runs at least once.
  fs::remove(root / "modules/other/fresh0/qmldir");
  EXPECT_FALSE(reload_after(reloaded + 1, std::chrono::steady_clock::now(), 1000ms));

  shell.end();
  // The shell's death is the one signal to stop; the daemon has to notice it and exit with 0 by
  // itself.
  ASSERT_EQ(daemon.wait_for(6s), std::future_status::ready);
  auto r = daemon.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(reloads(), reloaded);
}

}  // namespace
