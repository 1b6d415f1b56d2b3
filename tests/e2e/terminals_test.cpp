// The theming engine's terminals target with the real writers: a sandbox
// HOME with the generated files, and fake terminals on a PATH of their own
// so that the installed-program test picks exactly them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// These six get a fake on PATH. The other tools are left out on purpose, and a test that wants one
// adds its fake itself.
const char* kSix[] = {"kitty", "alacritty", "foot", "wezterm", "ghostty", "konsole"};

// The files the six writers leave under HOME.
const char* kFiles[] = {
    ".config/kitty/theme.conf",          ".config/kitty/kitty.conf",
    ".config/alacritty/colors.toml",     ".config/alacritty/alacritty.toml",
    ".config/foot/nexil-colors.ini",     ".config/foot/foot.ini",
    ".config/wezterm/colors.lua",        ".config/wezterm/wezterm.lua",
    ".config/ghostty/themes/vl-auto",    ".config/ghostty/config",
    ".local/share/konsole/vl-auto.colorscheme",
};

// Runs the engine's target instead of the command: the inputs lie under the state directory and
// the programs found on PATH decide what is written. The box comes first because both paths are
// built from it.
struct TerminalsTarget : ::testing::Test {
  Sandbox box;
  fs::path colors = box.root / "shell/defaults/colors";
  fs::path gen = box.state / "quickshell/user/generated";

  void SetUp() override {
    fs::create_directories(colors / "targets");
    fs::create_directories(gen);
    for (const char* f : {"material_colors.scss", "palette.json", "terminal.json"})
      fs::copy_file(testkit::fixture(std::string("terminals/generated/") + f), gen / f,
                    fs::copy_options::overwrite_existing);
    for (const char* t : kSix) box.fake(t);
    // Set in the box's own environment, so it holds for each run of the test. With the machine's
    // PATH, a starship installed there would add lines and files that the exact comparisons do not
    // expect.
    box.env["PATH"] = box.bin.string();
  }

  testkit::Result run() const { return box.run("nexil-accel", {"app-target-native", colors.string(), "terminals"}); }

  std::string read(const std::string& rel) const { return testkit::read_file(box.home / rel); }

  // Notes inode and modification time for the listed files: a rename over a file changes the
  // first, a write in place the second. Files outside kFiles are not looked at.
  std::map<std::string, std::pair<ino_t, timespec>> stamps() const {
    std::map<std::string, std::pair<ino_t, timespec>> out;
    for (const char* f : kFiles) {
      struct stat st = testkit::lstat_of(box.home / f);
      out[f] = {st.st_ino, st.st_mtim};
    }
    return out;
  }
};

// Compares field by field because timespec has no == of its own, which rules out comparing the
// maps directly. It walks the keys of a only and at() throws on one that b lacks; both maps come
// from stamps(), so their keys agree.
bool same(const std::map<std::string, std::pair<ino_t, timespec>>& a,
          const std::map<std::string, std::pair<ino_t, timespec>>& b) {
  for (const auto& [k, v] : a) {
    const auto& w = b.at(k);
    if (v.first != w.first || v.second.tv_sec != w.second.tv_sec || v.second.tv_nsec != w.second.tv_nsec) return false;
  }
  return true;
}

TEST_F(TerminalsTarget, WritesTheSixTerminalsAndChangesNothingTheSecondTime) {
  auto r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "✓ Generated Kitty config and auto-integrated\n"
            "✓ Generated Alacritty config and created new config file\n"
            "✓ Generated Foot config and auto-integrated\n"
            "✓ Generated WezTerm config and auto-integrated (created config)\n"
            "✓ Generated Ghostty config and auto-integrated\n"
            "✓ Generated Konsole config\n");

  // The link's target is relative, so it leads to the theme.conf beside it wherever HOME lies.
  EXPECT_EQ(fs::read_symlink(box.home / ".config/kitty/current-theme.conf"), "theme.conf");
  EXPECT_EQ(read(".config/kitty/kitty.conf"), "include current-theme.conf\n");
  // The newline at the front ties the match to the start of a line, so a commented or indented
  // setting does not count. The kitty test reads this same colour back as numbers.
  EXPECT_NE(read(".config/kitty/theme.conf").find("\nforeground              #E4E3D6\n"), std::string::npos);
  EXPECT_EQ(read(".config/alacritty/alacritty.toml"),
            "# nexil wallpaper theming\n[general]\nimport = [\"~/.config/alacritty/colors.toml\"]\n");
  EXPECT_EQ(read(".config/foot/foot.ini"), "include=~/.config/foot/nexil-colors.ini\n");
  // Foot takes its colours without the #, unlike kitty's file above.
  EXPECT_NE(read(".config/foot/nexil-colors.ini").find("\nregular1=F97758  # red\n"), std::string::npos);
  EXPECT_EQ(testkit::split_lines(read(".config/wezterm/wezterm.lua")).size(), 5u);
  // Stops after the # because only the form is checked here, a quoted hex colour, and not its
  // value.
  EXPECT_NE(read(".config/wezterm/colors.lua").find("\n  selection_bg = '#"), std::string::npos);
  EXPECT_EQ(read(".config/ghostty/config"), "theme = vl-auto\n");
  EXPECT_NE(read(".config/ghostty/themes/vl-auto").find("\npalette = 9=#FF9478\n"), std::string::npos);
  EXPECT_TRUE(read(".local/share/konsole/vl-auto.colorscheme").starts_with("[Background]\nColor=13140D\n"));
  // No starship is on PATH, so its directory must not even be created.
  EXPECT_FALSE(fs::exists(box.home / ".config/starship"));

  // The programs' own readers, or their stand-ins, accept every file.
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  // The -p option makes luac parse without writing output: this proves the syntax of both files,
  // not what WezTerm makes of them.
  for (const char* lua : {".config/wezterm/colors.lua", ".config/wezterm/wezterm.lua"}) {
    auto c = testkit::run_process("/usr/bin/luac5.4", {"luac5.4", "-p", (box.home / lua).string()}, env, {});
    EXPECT_EQ(c.status, 0) << lua << ": " << c.err;
  }
  // A TOML error raises and ends the script with a failing status. ConfigParser.read, by contrast,
  // skips a file it cannot open, so the section names are printed and compared. strict=False
  // accepts repeated sections and keys, and interpolation=None leaves a % as it is.
  auto py = testkit::run_process(testkit::kPython,
                                 {"python3", "-c", R"PY(
import configparser, sys, tomllib
home = sys.argv[1]
for f in (".config/alacritty/colors.toml", ".config/alacritty/alacritty.toml"):
    with open(f"{home}/{f}", "rb") as fh:
        d = tomllib.load(fh)
print(d["general"]["import"][0])
for f in (".config/foot/nexil-colors.ini", ".local/share/konsole/vl-auto.colorscheme"):
    p = configparser.ConfigParser(strict=False, interpolation=None)
    p.read(f"{home}/{f}", encoding="utf-8")
    print(" ".join(p.sections()[:3]))
)PY",
                                  box.home.string()},
                                 env, {});
  EXPECT_EQ(py.status, 0) << py.err;
  // Up to three section names are printed per file, so a lone colors-dark also says that Foot's
  // file has no other section.
  EXPECT_EQ(py.out,
            "~/.config/alacritty/colors.toml\ncolors-dark\nBackground BackgroundIntense Foreground\n");

  // Taken between the runs; the report below says what the second run claims, and the stamps show
  // what it did to the files.
  auto before = stamps();
  auto again = run();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "✓ Generated Kitty config (already integrated)\n"
            "✓ Generated Alacritty config (Config is already correct)\n"
            "✓ Generated Foot config (already integrated)\n"
            "✓ Generated WezTerm config (already integrated)\n"
            "✓ Generated Ghostty config (already integrated)\n"
            "✓ Generated Konsole config\n");
  EXPECT_TRUE(same(before, stamps())) << "a second run rewrites nothing";
}

// kitty's own configuration reader, headless, follows the include through
// the link and finds no bad line.
TEST_F(TerminalsTarget, KittyReadsWhatWasWritten) {
  // The engine has to succeed first, as the reader below works on the files it leaves.
  ASSERT_EQ(run().status, 0);
  // A complete environment made from the sandbox's directories, so that kitty reads no
  // configuration or cache of the person running the tests.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"}, {"HOME", box.home.string()}, {"XDG_CONFIG_HOME", box.config.string()},
      {"XDG_CACHE_HOME", box.cache.string()}, {"XDG_RUNTIME_DIR", box.runtime.string()}, {"LANG", "C.UTF-8"}};
  testkit::RunOptions opts;
  // Starting kitty's interpreter can be slow, so it gets a full minute.
  opts.timeout = std::chrono::milliseconds(60000);
  // The +runpy word runs the code in kitty's own Python. The path is taken as the last argument,
  // which holds whatever kitty puts before it, and bad lines are collected in a list so that they
  // can be counted.
  auto k = testkit::run_process("/usr/bin/kitty",
                                {"kitty", "+runpy",
                                 "import sys\n"
                                 "from kitty.config import load_config\n"
                                 "bad = []\n"
                                 "o = load_config(sys.argv[-1], accumulate_bad_lines=bad)\n"
                                 "print(len(bad), o.foreground, o.color1, o.inactive_tab_background, o.selection_background)\n",
                                 (box.home / ".config/kitty/kitty.conf").string()},
                                env, opts);
  ASSERT_EQ(k.status, 0) << k.err;
  // The space after the 0 belongs to the check: it ends the count, so the list of bad lines was
  // empty.
  EXPECT_EQ(k.out.substr(0, 2), "0 ") << k.out;
  // The colours of theme.conf in decimal: #E4E3D6 is 228, 227, 214 and #F97758 is 249, 119, 88. As
  // kitty.conf holds nothing but the include, seeing them proves that the link was followed.
  EXPECT_NE(k.out.find("Color(228, 227, 214) Color(249, 119, 88)"), std::string::npos) << k.out;
  EXPECT_EQ(k.err.find("Ignoring"), std::string::npos) << k.err;
}

TEST_F(TerminalsTarget, AToolInstalledGetsItsFilesToo) {
  // One more fake on PATH is the whole difference from the other tests.
  box.fake("starship");
  auto r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  // The added tool must not push out any of the six terminals' files.
  for (const char* f : kFiles) EXPECT_TRUE(fs::exists(box.home / f)) << f;
  EXPECT_TRUE(fs::exists(box.home / ".config/starship/vl-palette.toml"));
}

TEST_F(TerminalsTarget, TwoRunsAtOnceLeaveWholeFiles) {
  // Both start in an empty HOME, so they compete to create the same files, each on a thread of its
  // own.
  auto first = std::async(std::launch::async, [&] { return run(); });
  auto second = std::async(std::launch::async, [&] { return run(); });
  auto a = first.get(), b = second.get();
  // Both must succeed here; no run may give up because the other changed a file.
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  // Reads the contents, not the stamps: what matters is that the files are whole, not which run
  // wrote them last.
  auto lone = [&] {
    std::map<std::string, std::string> out;
    for (const char* f : kFiles) out[f] = read(f);
    return out;
  };
  auto after = lone();
  // A run with no rival shows what the files should hold. Had the race left one cut short or
  // mixed, this run would mend it and the contents would differ from those noted before.
  ASSERT_EQ(run().status, 0);
  EXPECT_EQ(lone(), after);
  // Exactly one include line: two runs that both found the file without it must not each add their
  // own.
  EXPECT_EQ(read(".config/kitty/kitty.conf"), "include current-theme.conf\n");
  EXPECT_EQ(read(".config/ghostty/config"), "theme = vl-auto\n");
  for (const auto& e : fs::recursive_directory_iterator(box.home))
    EXPECT_FALSE(e.path().filename().string().starts_with(".theme-")) << e.path();
}

}  // namespace
