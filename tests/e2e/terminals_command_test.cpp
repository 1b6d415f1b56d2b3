// `nexil-accel terminals` as the shell runs it: the twelve programs themed
// in one run, by the word, the hidden word and the script's program name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// The whole report of a first run in a HOME that holds no configuration yet: thirteen lines for
// twelve programs, because the reload line follows Kitty's own. It is compared as one string, so
// the order of the programs is pinned along with the wording.
const char* kLines =
    "✓ Generated Kitty config and auto-integrated\n"
    "  → Live-reloaded Kitty config (SIGUSR1)\n"
    "✓ Generated Alacritty config and created new config file\n"
    "✓ Generated Foot config and auto-integrated\n"
    "✓ Generated WezTerm config and auto-integrated (created config)\n"
    "✓ Generated Ghostty config and auto-integrated\n"
    "✓ Generated Konsole config\n"
    "✓ Generated Starship palette (starship.toml not found - create it and add 'palette = \"vl\"')\n"
    "✓ Generated oh-my-posh theme\n"
    "✓ Generated btop theme and created btop.conf\n"
    "✓ Generated lazygit config with theme\n"
    "✓ Generated yazi flavor and created theme.toml\n"
    "✓ Generated Fuzzel theme\n";

// The report once everything is in place. Konsole, Starship, oh-my-posh, Fuzzel and the kitty
// reload read the same as the first time, so the text alone cannot show that nothing was
// rewritten; files() is there for that.
const char* kAgain =
    "✓ Generated Kitty config (already integrated)\n"
    "  → Live-reloaded Kitty config (SIGUSR1)\n"
    "✓ Generated Alacritty config (Config is already correct)\n"
    "✓ Generated Foot config (already integrated)\n"
    "✓ Generated WezTerm config (already integrated)\n"
    "✓ Generated Ghostty config (already integrated)\n"
    "✓ Generated Konsole config\n"
    "✓ Generated Starship palette (starship.toml not found - create it and add 'palette = \"vl\"')\n"
    "✓ Generated oh-my-posh theme\n"
    "✓ Generated btop theme (already using vl-auto)\n"
    "✓ Generated lazygit theme (config.yml unchanged)\n"
    "✓ Generated yazi flavor (already using vl-auto)\n"
    "✓ Generated Fuzzel theme\n";

// Each test gets a fresh sandbox. The box has to stay declared before gen, since gen's initialiser
// reads box.root and members are built in the order of declaration.
struct TerminalsCommand : ::testing::Test {
  Sandbox box;
  fs::path gen = box.root / "generated";
  std::vector<std::string> inputs;

  void SetUp() override {
    fs::create_directories(gen);
    for (const char* f : {"material_colors.scss", "palette.json", "terminal.json"})
      fs::copy_file(testkit::fixture(std::string("terminals/generated/") + f), gen / f);
    // The three input options are kept apart from the command word, because under the script's
    // program name the same options are passed with no word at all.
    inputs = {"--scss", (gen / "material_colors.scss").string(), "--colors", (gen / "palette.json").string(),
              "--terminal-json", (gen / "terminal.json").string()};
    // As root the real pkill would signal every kitty on the machine.
    box.fake("pkill");
  }

  // Builds the command line as word, inputs, extra. Extra options come last, so a --terminals list
  // with several values runs to the end of the line and cannot swallow another option's value.
  testkit::Result run(std::vector<std::string> extra = {}, const std::string& word = "terminals",
                      const testkit::RunOptions& opts = {}) const {
    std::vector<std::string> args = {word};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return box.run("nexil-accel", args, opts);
  }

  // A palette of another background: every generated file changes.
  void background(const std::string& colour) const {
    // Swaps the seven characters after the term0 key, a # and six hex digits, and leaves the rest
    // of the JSON alone. A colour of another length would still be put in place of exactly seven
    // characters, so callers pass the full #rrggbb form.
    std::string text = testkit::read_file(gen / "terminal.json");
    const std::string key = "\"term0\": \"";
    std::size_t at = text.find(key);
    // A failed ASSERT leaves this helper only; the calling test goes on with the old palette.
    ASSERT_NE(at, std::string::npos);
    text.replace(at + key.size(), 7, colour);
    testkit::write_file(gen / "terminal.json", text);
  }

  // Looks through the whole HOME, so a copy put beside any program's file is found. The order is
  // that of the directory walk, which is good enough while a test expects one copy at most.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(box.home))
      if (e.path().filename().string().find(".backup_") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  // Takes a fingerprint of each file under .config to compare before and after a run. A file
  // replaced by a rename shows a new inode, and one written in place shows a new modification
  // time, so both ways of rewriting are noticed even when the content is the same.
  std::map<std::string, std::pair<ino_t, long>> files() const {
    std::map<std::string, std::pair<ino_t, long>> out;
    for (const auto& e : fs::recursive_directory_iterator(box.home / ".config")) {
      if (!e.is_regular_file()) continue;
      struct stat st = testkit::lstat_of(e.path());
      // Seconds and nanoseconds are folded into one number so that the maps can be compared with
      // ==: 5 s and 20 ns become 5000000020.
      out[e.path().string()] = {st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L};
    }
    return out;
  }
};

TEST_F(TerminalsCommand, TwelveProgramsThenNothingToDo) {
  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kLines);
  // Read before the second run, which reloads kitty again and would add to the count.
  auto calls = box.fake("pkill").calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"pkill", "--signal", "SIGUSR1", "-x", "kitty"}));
  for (const char* f : {".config/starship/vl-palette.toml", ".config/oh-my-posh/vl-auto.json",
                        ".config/btop/themes/vl-auto.theme", ".config/lazygit/vl-theme.yml",
                        ".config/yazi/flavors/vl-auto.yazi/flavor.toml", ".config/fuzzel/fuzzel_theme.ini",
                        ".config/fuzzel/fuzzel.ini", ".config/lazygit/config.yml", ".config/yazi/theme.toml",
                        ".config/btop/btop.conf"})
    EXPECT_TRUE(fs::exists(box.home / f)) << f;

  // The fingerprint must be taken between the two runs. Since whole maps are compared, a file
  // added or removed by the second run fails the test as well as a rewritten one.
  auto before = files();
  auto again = run();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, kAgain);
  EXPECT_EQ(files(), before) << "a second run rewrites nothing";
}

TEST_F(TerminalsCommand, ByTheHiddenWordAndTheScriptsName) {
  // With one program chosen the report shrinks to its line; the reload line is absent because
  // Kitty is not among the choices.
  auto hidden = run({"--terminals", "konsole"}, "generate-terminal-configs");
  EXPECT_EQ(hidden.status, 0) << hidden.err;
  EXPECT_EQ(hidden.out, "✓ Generated Konsole config\n");

  fs::path exe = testkit::bin_dir() / "nexil-accel";
  testkit::RunOptions opts;
  // No command word is passed from here on, so the program name is the one thing that can select
  // the command.
  opts.argv0 = "generate_terminal_configs";
  std::vector<std::string> args = inputs;
  // Asked for as fuzzel, konsole but reported as Konsole, Fuzzel: the command keeps its own order,
  // not that of the arguments.
  args.insert(args.end(), {"--terminals", "fuzzel", "konsole"});
  auto named = box.run(exe.string(), args, opts);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "✓ Generated Konsole config\n✓ Generated Fuzzel theme\n");

  // The choices are case-sensitive, so 'Kitty' is refused. The input options are left out, which
  // shows that the bad choice is reported without them.
  auto bad = box.run(exe.string(), {"--terminals", "Kitty"}, opts);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "nexil-accel terminals: error: argument --terminals: invalid choice: 'Kitty' (choose from 'kitty', "
            "'alacritty', 'foot', 'wezterm', 'ghostty', 'konsole', 'starship', 'omp', 'btop', 'lazygit', 'yazi', "
            "'fuzzel', 'all')\n");
}

TEST_F(TerminalsCommand, TwoAtOnceLeaveWholeFiles) {
  // The first round races to create the files in an empty HOME; the later rounds race over files
  // that already exist.
  for (int i = 0; i < 10; ++i) {
    // The async policy gives each run a thread of its own. With a deferred policy the two would
    // run one after the other inside get() and never meet.
    auto a = std::async(std::launch::async, [&] { return run(); });
    auto b = std::async(std::launch::async, [&] { return run(); });
    auto ra = a.get(), rb = b.get();
    for (const auto* r : {&ra, &rb}) {
      // Losing the race is allowed, but only with this message; any other failure is an error.
      if (r->status != 0) {
        EXPECT_NE(r->err.find("theme file changed during update"), std::string::npos) << r->err;
      }
    }
  }
  // A run on its own must find everything integrated, so the racing runs together have to have
  // left complete files.
  auto last = run();
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, kAgain);
  for (const auto& e : fs::recursive_directory_iterator(box.home)) {
    // Neither a .theme- name nor a backup may remain. The palette never changed and no user file
    // was there, so there was nothing to keep a copy of.
    EXPECT_FALSE(e.path().filename().string().starts_with(".theme-")) << e.path();
    EXPECT_EQ(e.path().string().find(".backup_"), std::string::npos) << e.path();
  }
}

// A run killed after a generated file took its place and before the
// receipt said so: the next run, with other colours, knows the file for
// its own and keeps no copy of it.
TEST_F(TerminalsCommand, AKillBetweenAFileAndItsReceiptLeavesNoCopy) {
  // A complete run comes first, so that the files and their records exist before a later run is
  // cut short.
  ASSERT_EQ(run().status, 0);
  const char* colours[] = {"#101010", "#202020", "#303030"};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    background(colours[n - 1]);
    testkit::RunOptions opts;
    // The loop number goes into the fault setting and also picks the colour: n = 2 gives
    // terminal_receipt:2 with #202020.
    opts.env["NEXIL_TEST_FAULT"] = "terminal_receipt:" + std::to_string(n);
    auto killed = run({}, "terminals", opts);
    // If the fault did not fire, the run would end normally and the checks below would prove
    // nothing.
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
    // Another colour than the killed run's, #424242 for n = 2, so that the next run has to replace
    // the files and must decide whose they are.
    background("#4" + std::to_string(n) + "4" + std::to_string(n) + "4" + std::to_string(n));
    auto next = run();
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out.find("Kept the earlier"), std::string::npos) << next.out;
    EXPECT_EQ(backups(), std::vector<std::string>{});
  }
}

// A user's own file where a generated one goes is kept once, before the
// first run replaces it, and never again.
TEST_F(TerminalsCommand, AUsersOwnFileIsKeptOnce) {
  // Foot's generated colours go to this very path, so the first run meets a file it did not write.
  const fs::path own = box.home / ".config/foot/nexil-colors.ini";
  testkit::write_file(own, "[colors]\nbackground=000000\n");
  auto first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  // What follows .backup_ is left open, so the report and the path are matched by this prefix.
  const std::string copy = own.string() + ".backup_";
  EXPECT_NE(first.out.find("  → Kept the earlier " + own.string() + " as " + copy), std::string::npos) << first.out;
  auto kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with(copy)) << kept[0];
  EXPECT_EQ(testkit::read_file(kept[0]), "[colors]\nbackground=000000\n");
  // Without a new colour the second run would have nothing to replace, and the missing copy would
  // prove nothing.
  background("#123456");
  auto again = run();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("Kept the earlier"), std::string::npos) << again.out;
  // Same path and same number: the first copy is neither renamed nor joined by a second.
  EXPECT_EQ(backups(), kept);
}

TEST_F(TerminalsCommand, TheEngineWritesTheToolFilesToo) {
  fs::path colors = box.root / "shell/defaults/colors";
  fs::create_directories(colors / "targets");
  // The engine is given no input options; it takes the palette files from this place under the
  // state directory.
  fs::path state_gen = box.state / "quickshell/user/generated";
  fs::create_directories(state_gen);
  for (const char* f : {"material_colors.scss", "palette.json", "terminal.json"})
    fs::copy_file(gen / f, state_gen / f);
  for (const char* p : {"kitty", "alacritty", "foot", "wezterm", "ghostty", "konsole", "starship", "oh-my-posh", "btop",
                        "lazygit", "yazi", "fuzzel"})
    box.fake(p);
  testkit::RunOptions opts;
  // PATH holds the sandbox's programs alone, so what is installed on the machine cannot change
  // which targets are written.
  opts.env["PATH"] = box.bin.string();
  auto r = box.run("nexil-accel", {"app-target-native", colors.string(), "terminals"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(box.home / ".config/fuzzel/fuzzel_theme.ini"));
  EXPECT_TRUE(fs::exists(box.home / ".config/oh-my-posh/vl-auto.json"));
  EXPECT_EQ(box.fake("pkill").calls().size(), 0u) << "the engine does not reload kitty";
}

}  // namespace
