// `nexil-accel vscode-themegen` (also run as nexil-vscode-themegen): its
// command line against Go's flag package, the install into a fork and the
// strip that takes it back, and the theming engine's `editors` target
// installing the same theme.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/e2e/held_lock.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;
using V = std::vector<std::string>;

// Serves both as the user the command runs as and as the owner files are handed to, so the
// permission test sets up access for the same id it then runs with.
constexpr unsigned kNobody = 65534;

// Builds the Go fixture that acts as the reference for flag parsing and returns the path of its
// binary. The checks inside are EXPECTs, so a missing toolchain or a failed build is reported here
// but the path still comes back, and the caller's comparisons then fail as well.
fs::path go_flags(const Sandbox& box) {
  const fs::path dir = box.root / "go";
  fs::create_directories(dir / "cache");
  const fs::path out = dir / "vscode-flags";
  // The build is kept inside the sandbox and off the network: home, build cache and GOPATH lie
  // under the sandbox's go folder, GOPROXY=off forbids module downloads and GOTOOLCHAIN=local
  // forbids fetching another toolchain.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},        {"HOME", dir.string()},        {"GOCACHE", (dir / "cache").string()},
      {"GOPATH", (dir / "gopath").string()}, {"GOTOOLCHAIN", "local"}, {"GOPROXY", "off"},
      {"GOFLAGS", ""},                  {"GO111MODULE", "auto"},       {"CGO_ENABLED", "0"}};
  testkit::RunOptions opts;
  // Four minutes, because the cache starts empty in each sandbox and the standard packages the
  // fixture needs may have to be compiled first.
  opts.timeout = std::chrono::milliseconds(240000);
  EXPECT_TRUE(fs::exists(testkit::kGo)) << "install golang-go (scripts/install-deps)";
  const auto r = testkit::run_process(
      testkit::kGo, {"go", "build", "-o", out.string(), testkit::fixture("go/vscode_flags.go").string()}, env, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Shared set-up for the tests of the command. Members are initialised in the order they are
// declared, so box must stay first and ext must stay ahead of x, which is built from it.
struct VscodeCommand : ::testing::Test {
  Sandbox box;
  fs::path work = box.root / "work";
  fs::path gen = box.home / ".local/state/quickshell/user/generated";
  fs::path accel = testkit::bin_dir() / "nexil-accel";
  fs::path ext = box.home / ".vscode/extensions";
  fs::path x = ext / "nexil-material-theme";
  fs::path code_settings = box.config / "Code/User/settings.json";

  // Gives each test a dark palette and an SCSS file but no terminal.json and no editor folder.
  // Tests that need a fork or terminal colours add them themselves.
  void SetUp() override {
    fs::create_directories(work);
    testkit::write_file(gen / "palette.json", R"({"primary":"#d0bcff","background":"#141218"})");
    testkit::write_file(gen / "material_colors.scss", "$primary: #d0bcff;\n$term5: #b16286;\n");
  }
  // Puts the subcommand name before the words and runs the binary in the sandbox. Without a cwd of
  // the caller's own the run starts in work, so a relative argument such as missing.json is looked
  // up there. The options are taken by value, so filling in cwd does not change the caller's copy.
  testkit::Result run(const V& words, testkit::RunOptions opts = {}) const {
    if (!opts.cwd) opts.cwd = work;
    V args = {"vscode-themegen"};
    args.insert(args.end(), words.begin(), words.end());
    return box.run(accel.string(), args, opts);
  }
  // The User folder alone is enough for the command to count a fork as present; no settings file
  // has to exist.
  void install(const std::string& name) const { fs::create_directories(box.config / name / "User"); }
  std::string read(const fs::path& p) const { return testkit::read_file(p); }
};

// Runs each argument list through the Go fixture and through the command with the same
// environment, folder and argv0. Where Go stops with an error or prints help, status and stderr
// must agree byte for byte. Where Go accepts the arguments, the fixture prints the parsed values,
// and the command is checked only for having entered the mode they select.
TEST_F(VscodeCommand, FlagsAndUsageMatchGo) {
  const fs::path go = go_flags(box);
  const fs::path alias = testkit::install_as(box, "nexil-accel", "links/nexil-vscode-themegen");
  install("Code");
  const V cases[] = {
      {},
      {"-forks=code", "-forks", "cursor"},
      {"-forks", "code,cursor"},
      {"-forks", "code", "-forks", "code"},
      {"-strip=false", "-list-forks"},
      {"-strip", "-list-forks"},
      {"-list-forks=maybe"},
      {"-list-forks=T", "-strip=0"},
      {"-strip=\x01\"x"},
      {"-colors"},
      {"-colors", "-strip"},
      {"-x=1"},
      {"--help"},
      {"-h"},
      {"-help=1"},
      {"---help"},
      {"-=x"},
      {"-"},
      {"extra", "-strip"},
      {"--", "-strip"},
      {"--list-forks"},
      {"-terminal-json="},
  };
  // Go's flag package prints string defaults in quotes, so a home holding a double quote and a
  // two-byte UTF-8 letter also tests the escaping of any default path derived from HOME.
  const std::string homes[] = {box.home.string(), box.home.string() + "/we\"ird-\xc3\xa9"};
  for (const std::string& home : homes) {
    for (const V& args : cases) {
      std::string what;
      for (const auto& a : args) what += " [" + a + "]";
      testkit::RunOptions opts;
      opts.cwd = work;
      opts.env["HOME"] = home;
      // Both programs get the same argv0, since the usage text begins with the name the program
      // was called by and would differ otherwise.
      opts.argv0 = "some/vscode-themegen";
      const auto want = box.run(go.string(), args, opts);
      V ours_args = {"vscode-themegen"};
      ours_args.insert(ours_args.end(), args.begin(), args.end());
      const auto got = box.run(accel.string(), ours_args, opts);
      // The empty output matters as well as the status: Go's flag package exits with 0 for -h and
      // -help but writes the usage to stderr, so status alone would take a help request for a
      // parsed command line.
      if (want.status != 0 || want.out.empty()) {
        EXPECT_EQ(got.status, want.status) << what;
        EXPECT_EQ(got.err, want.err) << what;
        EXPECT_EQ(got.out, "") << what;
        continue;
      }
      // Parsed: the mode Go's settings name.
      const auto lines = testkit::split_lines(want.out);
      ASSERT_GE(lines.size(), 5u);
      const bool list = lines[3] == "true", strip = lines[4] == "true";
      // Strip is tested ahead of list because it wins when both are given, as in the case "-strip
      // -list-forks".
      if (strip) {
        EXPECT_NE(got.out.find("Stripped themes from "), std::string::npos) << what;
      } else if (list) {
        EXPECT_TRUE(got.out.starts_with("Known VSCode forks:\n")) << what;
      } else {
        EXPECT_NE(got.out.find("Generated themes for "), std::string::npos) << what << got.err;
      }
      // Each fork value other than the two known keys used in the cases must be reported as
      // unknown, spelled as Go parsed it. A strip run is exempt from this check.
      for (std::size_t i = 5; i < lines.size() && !strip; ++i) {
        if (lines[i] == "code" || lines[i] == "cursor") continue;
        EXPECT_NE(got.err.find("Unknown fork: " + lines[i] + "\n"), std::string::npos) << what;
      }
    }
  }
  // The alias names itself in its usage.
  const auto a = box.run(alias.string(), {"-nope"});
  EXPECT_EQ(a.status, 2);
  EXPECT_TRUE(a.err.starts_with("flag provided but not defined: -nope\nUsage of " + alias.string() + ":\n")) << a.err;
  // One line for the error and one for the usage heading leave twelve, which fits six flags at the
  // two lines Go prints for each.
  EXPECT_EQ(testkit::split_lines(a.err).size(), 14u);
}

// Follows one fork through its whole life: listed, installed, run again unchanged, given new
// overrides and stripped. Each stage starts from the files the last one left, so the order of the
// blocks matters.
TEST_F(VscodeCommand, InstallsRemembersAndStripsBack) {
  install("Code");
  // Mode 0600 is set so the checks below can show that the rewritten settings keep it and that the
  // new backup, which holds the same user's data, gets it too.
  testkit::write_file(code_settings,
                      R"({"workbench.colorTheme": "Monokai", "workbench.colorCustomizations": {"editor.background": "#000000"}})",
                      fs::perms(0600));
  auto list = run({"-list-forks"});
  EXPECT_EQ(list.status, 0);
  const auto rows = testkit::split_lines(list.out);
  // A heading and fourteen forks. Code shows as present because of its User folder, while its
  // extension mark is still unset as nothing has been installed yet.
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0], "Known VSCode forks:");
  EXPECT_EQ(rows[3], "  [✓] code: Code (ext: ✗)");
  EXPECT_EQ(rows[6], "  [✗] codium: VSCodium (ext: ✗)");

  auto r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ✓ Code\nGenerated themes for 1/1 forks\n");
  const fs::path backup = box.config / "Code/User/settings.nexil-backup.json";
  EXPECT_EQ(r.err, "  note: saved the removed colour customizations to " + backup.string() + "\n");
  // The old theme name moves into nexil.previousColorTheme, which is where strip finds it later.
  // The colour overrides are gone from this file because they now stand in the backup.
  EXPECT_EQ(read(code_settings), "{\n  \"nexil.previousColorTheme\": \"Monokai\",\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n");
  EXPECT_EQ(testkit::lstat_of(code_settings).st_mode & 0777, 0600u);
  EXPECT_EQ(read(backup), "{\n  \"workbench.colorCustomizations\": {\n    \"editor.background\": \"#000000\"\n  }\n}\n");
  EXPECT_EQ(testkit::lstat_of(backup).st_mode & 0777, 0600u);
  EXPECT_TRUE(read(x / "package.json").starts_with("{\n  \"categories\": [\n"));
  EXPECT_TRUE(fs::exists(x / "themes/nexil-material-color-theme.json"));
  // The registry is compared as exact text: compact, with sorted keys and the absolute path of the
  // extension.
  EXPECT_EQ(read(ext / "extensions.json"),
            R"([{"identifier":{"id":"nexil.nexil-material-theme"},"location":{"$mid":1,"path":")" + x.string() +
                R"(","scheme":"file"},"relativeLocation":"nexil-material-theme","version":"1.0.0"}])");

  // A second run writes no settings; new overrides take the next backup.
  const struct stat first = testkit::lstat_of(code_settings);
  ASSERT_EQ(run({}).status, 0);
  const struct stat second = testkit::lstat_of(code_settings);
  // A file replaced by rename would have a new inode, and one written in place a new modification
  // time, so the two checks together cover both ways of writing.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  // Three kinds of override at once: one with content, one empty object and one null. All three
  // leave the settings, but only the one with content reaches a backup. As the first backup's name
  // is taken, this one gets the suffix -2 and the first stays as it was.
  testkit::write_file(code_settings, R"({"workbench.colorTheme": "nexil Material", "nexil.previousColorTheme": "Monokai",
    "editor.tokenColorCustomizations": {"comments": "#ff0000"}, "workbench.colorCustomizations": {},
    "editor.semanticTokenColorCustomizations": null})");
  r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path backup2 = box.config / "Code/User/settings.nexil-backup-2.json";
  EXPECT_EQ(read(backup2), "{\n  \"editor.tokenColorCustomizations\": {\n    \"comments\": \"#ff0000\"\n  }\n}\n");
  EXPECT_EQ(read(backup), "{\n  \"workbench.colorCustomizations\": {\n    \"editor.background\": \"#000000\"\n  }\n}\n");
  EXPECT_EQ(read(code_settings), "{\n  \"nexil.previousColorTheme\": \"Monokai\",\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n");

  // Strip: Monokai back, the registry emptied, the extension gone.
  r = run({"-strip"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ✓ Code\nStripped themes from 1/1 forks\n");
  // Strip puts the remembered theme back and drops the key that remembered it, so neither name of
  // ours remains.
  EXPECT_EQ(read(code_settings), "{\n  \"workbench.colorTheme\": \"Monokai\"\n}\n");
  EXPECT_EQ(read(ext / "extensions.json"), "[]");
  EXPECT_FALSE(fs::exists(x));
  EXPECT_FALSE(fs::exists(ext / "extensions.json.tmp"));
}

// Runs a table of starting settings through the install, then checks strip and a linked settings
// file one by one.
TEST_F(VscodeCommand, SettingsStates) {
  struct Case {
    std::string name, before;
    std::string palette;  // empty: the fixture's dark one
    std::string after;    // empty: the file untouched
    std::string err;
  } cases[] = {
      {"light over ours", R"({"workbench.colorTheme": "nexil Material"})", R"({"background":"#fafafa"})",
       "{\n  \"workbench.colorTheme\": \"nexil Material Light\"\n}\n", ""},
      {"null", "null", "", "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n", ""},
      {"empty overrides", R"({"workbench.colorTheme": "nexil Material", "workbench.colorCustomizations": {}})", "",
       "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n", ""},
      {"zero bytes", "", "", "", "  ✗ Code: parse @P: unexpected end of JSON input\n"},
      {"comments and a trailing comma", "{\n  // mine\n  \"workbench.colorTheme\": \"nexil Material\",\n}\n", "", "", ""},
      // One pass of the stripper keeps a comma that only a comment parts
      // from the brace, as the earlier generator did (the engine strips twice).
      {"a comma before a comment", "{\"x\": 1, // note\n}", "", "",
       "  ✗ Code: parse @P: invalid character '}' looking for beginning of object key string\n"},
  };
  for (const Case& c : cases) {
    install("Code");
    // The row with a comment and a trailing comma already names the right theme, so nothing needs
    // writing and the user's comment survives. That is why its expected result is the untouched
    // file.
    testkit::write_file(code_settings, c.before);
    if (!c.palette.empty()) testkit::write_file(gen / "palette.json", c.palette);
    const auto r = run({});
    std::string err = c.err;
    // @P stands for the settings path, which is known only once the sandbox exists. Only its first
    // occurrence is replaced, so a message may hold it once.
    if (auto at = err.find("@P"); at != std::string::npos) err.replace(at, 2, code_settings.string());
    EXPECT_EQ(r.err, err) << c.name;
    // The expected status follows from the expected stderr: in this table a row with any message
    // is a failed run.
    EXPECT_EQ(r.status, err.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(read(code_settings), c.after.empty() ? c.before : c.after) << c.name;
    // No row holds an override with content, so no backup may appear. The row with an empty object
    // shows that it is dropped without one.
    EXPECT_FALSE(fs::exists(box.config / "Code/User/settings.nexil-backup.json")) << c.name;
    // The rows share one sandbox, so the fork's folder is removed and the dark palette restored.
    // Without this the light palette of the first row would decide the theme of the later ones.
    fs::remove_all(box.config / "Code");
    testkit::write_file(gen / "palette.json", R"({"primary":"#d0bcff","background":"#141218"})");
  }
  // A zero-byte file fails the strip; a file of someone's own theme keeps it.
  install("Code");
  testkit::write_file(code_settings, "");
  auto r = run({"-strip", "-forks", "code"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  ✗ Code\n");
  // The theme in use is not ours, so strip must not bring Monokai back; it only removes its own
  // leftover key. The next case is the reverse: our theme with nothing remembered, where the theme
  // key goes and an empty object stays.
  testkit::write_file(code_settings, R"({"workbench.colorTheme": "Solarized", "nexil.previousColorTheme": "Monokai"})");
  r = run({"-strip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(code_settings), "{\n  \"workbench.colorTheme\": \"Solarized\"\n}\n");
  testkit::write_file(code_settings, R"({"workbench.colorTheme": "nexil Material"})");
  ASSERT_EQ(run({"-strip"}).status, 0);
  EXPECT_EQ(read(code_settings), "{}\n");

  // A linked settings file is written through its link; a plain one replaced.
  testkit::write_file(box.root / "dotfiles/settings.json", R"({"workbench.colorTheme": "Monokai"})");
  // The plain file has to go first, as a symlink cannot be created over an existing path.
  fs::remove(code_settings);
  fs::create_symlink(box.root / "dotfiles/settings.json", code_settings);
  ASSERT_EQ(run({}).status, 0);
  EXPECT_TRUE(fs::is_symlink(code_settings));
  EXPECT_NE(read(box.root / "dotfiles/settings.json").find("\"nexil.previousColorTheme\": \"Monokai\""), std::string::npos);
}

// Covers the editor's extension registry and the removal of directories. A registry that cannot be
// decoded costs a warning, not the install, and its bytes are kept.
TEST_F(VscodeCommand, RegistryAndRemoval) {
  install("Code");
  struct Case {
    std::string name, registry, warning;
  } cases[] = {
      {"not JSON", "[{", "unexpected end of JSON input"},
      {"not an array", "{}", "json: cannot unmarshal object into Go value of type []map[string]interface {}"},
      {"an element not an object", "[1]", "json: cannot unmarshal number into .0 of type map[string]interface {}"},
  };
  for (const Case& c : cases) {
    testkit::write_file(ext / "extensions.json", c.registry);
    const auto r = run({});
    EXPECT_EQ(r.status, 0) << c.name;
    // The theme itself is installed although the registration failed, so the fork still counts as
    // done and the status stays 0.
    EXPECT_EQ(r.out, "  ✓ Code\nGenerated themes for 1/1 forks\n") << c.name;
    EXPECT_EQ(r.err, "  warn: extensions.json registration failed: " + c.warning + "\n") << c.name;
    EXPECT_EQ(read(ext / "extensions.json"), c.registry) << c.name;
    // Strip leaves an undecodable registry alone too.
    EXPECT_EQ(run({"-strip"}).status, 0);
    EXPECT_EQ(read(ext / "extensions.json"), c.registry) << c.name;
  }
  // Our entry, whatever its other members, is never rewritten.
  const std::string listed = R"([ {"identifier": {"id": "nexil.nexil-material-theme"}, "odd": 1.50} ])";
  // The odd spacing and the number 1.50 would not be expected to survive decoding and encoding, so
  // equal text shows that the file was not rewritten.
  testkit::write_file(ext / "extensions.json", listed);
  ASSERT_EQ(run({}).status, 0);
  EXPECT_EQ(read(ext / "extensions.json"), listed);

  // The earlier package goes, a link inside it without its target; an
  // extension directory that is a link loses only the link.
  testkit::write_file(box.root / "target/keep", "k");
  fs::create_directories(ext / "nexil.nexil-theme-1.0.0");
  fs::create_directory_symlink(box.root / "target", ext / "nexil.nexil-theme-1.0.0/link");
  ASSERT_EQ(run({}).status, 0);
  EXPECT_FALSE(fs::exists(ext / "nexil.nexil-theme-1.0.0"));
  EXPECT_TRUE(fs::exists(box.root / "target/keep"));
  // The earlier runs left a real directory here, which must make way for the link.
  fs::remove_all(x);
  fs::create_directory_symlink(box.root / "target", x);
  ASSERT_EQ(run({"-strip"}).status, 0);
  EXPECT_FALSE(fs::exists(x));
  EXPECT_TRUE(fs::exists(box.root / "target/keep"));
}

// Covers how forks are chosen and counted, and which inputs change the generated theme or make it
// fail.
TEST_F(VscodeCommand, ForksPalettesAndInputs) {
  // No fork at all.
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Generated themes for 0/0 forks\n");
  install("Code");
  install("Cursor");
  // A missing palette fails every present fork.
  r = run({"-colors", "missing.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Generated themes for 0/2 forks\n");
  EXPECT_EQ(r.err, "  ✗ Code: could not read missing.json\n  ✗ Cursor: could not read missing.json\n");
  // Twice the same key is one result; a fork not present none.
  r = run({"-forks", "code", "-forks", "code", "-forks", "void"});
  // A repeated key is worked through and printed twice but counted once, so two ticks go with 1/1.
  // The fork void has no folder here and adds neither a line nor a count.
  EXPECT_EQ(r.out, "  ✓ Code\n  ✓ Code\nGenerated themes for 1/1 forks\n");
  // The terminal colours over the SCSS ones, even with no SCSS file.
  testkit::write_file(gen / "terminal.json", R"({"term5":"#ff0000"})");
  r = run({"-forks", "code", "-scss", "none.scss"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string with_terminal = read(x / "themes/nexil-material-color-theme.json");
  // The same command with the terminal file switched off by an empty path. Nothing else differs
  // between the two runs, so a changed theme must come from terminal.json.
  r = run({"-forks", "code", "-scss", "none.scss", "-terminal-json="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read(x / "themes/nexil-material-color-theme.json"), with_terminal);
  // A manifest that already names the light theme stays as it is.
  testkit::write_file(x / "package.json", R"({"x": "nexil-material-light-color-theme.json"})");
  // The search is for the light theme's file name anywhere in the manifest, so even this made-up
  // object passes as current and is not replaced.
  ASSERT_EQ(run({"-forks", "code"}).status, 0);
  EXPECT_EQ(read(x / "package.json"), R"({"x": "nexil-material-light-color-theme.json"})");
}

// Removes write access to the settings folder and runs the command as another user. Install and
// strip must then both leave the overrides in place, since they could not be saved first. The
// second half moves the obstacle to the extension directory, where the failure is only reported.
TEST_F(VscodeCommand, ABackupThatCannotBeMadeKeepsTheSettings) {
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permissions are not tested: " << *why;
  // Each directory from the home up to the sandbox root is opened so the other user can reach the
  // files. The loop ends at the root's parent and relies on home lying below the root.
  for (fs::path p = box.home; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  install("Code");
  const std::string before = R"({"workbench.colorTheme": "Monokai", "workbench.colorCustomizations": {"a": "#000000"}})";
  // The file itself is writable by everyone, so a refusal can only come from the closed folder,
  // where the backup would have to be created.
  testkit::write_file(code_settings, before, fs::perms(0666));
  // As root the home is nobody's and the settings' folder root's; a normal
  // user's own folder at 0555 keeps the backup out just the same.
  const bool root = ::geteuid() == 0;
  // Ownership is handed over before the folder is closed and, as root, given back to root. In the
  // other order this walk would undo that.
  for (const fs::path& p : fs::recursive_directory_iterator(box.home)) testkit::hand_over(p, kNobody);
  testkit::hand_over(box.home, kNobody);
  fs::permissions(code_settings.parent_path(), fs::perms(0555));
  if (root) {
    ASSERT_EQ(::chown(code_settings.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(code_settings.parent_path().c_str(), 0, 0), 0);
  }
  testkit::RunOptions as_nobody;
  as_nobody.user = kNobody;
  as_nobody.cwd = box.home;
  const fs::path backup = box.config / "Code/User/settings.nexil-backup.json";
  auto r = run({}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  ✗ Code: open " + backup.string() + ": permission denied\n");
  EXPECT_EQ(read(code_settings), before);
  // Now our own theme is set along with an override, so strip has settings to change and also
  // needs a backup first.
  testkit::write_file(code_settings, R"({"workbench.colorTheme": "nexil Material", "workbench.colorCustomizations": {"a": 1}})");
  r = run({"-strip"}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to write " + backup.string() + ": open " + backup.string() + ": permission denied\n  ✗ Code\n");

  // An extension directory that cannot be removed is reported, and the
  // strip goes on to the settings.
  fs::permissions(code_settings.parent_path(), fs::perms(0755));
  testkit::hand_over(code_settings.parent_path(), kNobody);
  // No overrides this time, so strip needs no backup and the reopened folder lets it finish.
  testkit::write_file(code_settings, R"({"workbench.colorTheme": "nexil Material"})");
  testkit::hand_over(code_settings, kNobody);
  // Written after the handover above, so as root this directory still belongs to root. Deleting an
  // entry needs write permission on the directory that holds it, so package.json cannot be removed
  // even though ext itself is handed over next.
  testkit::write_file(x / "package.json", "{}");
  testkit::hand_over(ext.parent_path(), kNobody);
  testkit::hand_over(ext, kNobody);
  // The extension stays root's as root; a normal user's own is closed by its mode.
  fs::permissions(x, root ? fs::perms(0755) : fs::perms(0555));
  r = run({"-strip"}, as_nobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Failed to remove extension dir " + x.string() + ": unlinkat " + x.string() + ": permission denied\n");
  EXPECT_EQ(r.out, "  ✓ Code\nStripped themes from 1/1 forks\n");
  EXPECT_TRUE(fs::exists(x / "package.json"));
  EXPECT_EQ(read(code_settings), "{}\n");
}

// Checks that the engine and the command produce the same theme file, byte for byte, from equal
// inputs.
TEST_F(VscodeCommand, TheEngineInstallsTheSameTheme) {
  install("Code");
  // Cursor has no User folder here, yet the engine is expected to create it and write the
  // settings.
  fs::create_directories(box.config / "Cursor");
  const fs::path colors = box.root / "shell/scripts/colors";
  fs::create_directories(colors / "targets");
  // Palette, SCSS and terminal colours are the same in this folder and in gen, so a difference
  // between the themes could come only from the programs.
  const fs::path state_gen = box.state / "quickshell/user/generated";
  testkit::write_file(state_gen / "palette.json", read(gen / "palette.json"));
  testkit::write_file(state_gen / "material_colors.scss", read(gen / "material_colors.scss"));
  testkit::write_file(state_gen / "terminal.json", R"({"term5":"#ff0000"})");
  testkit::write_file(gen / "terminal.json", R"({"term5":"#ff0000"})");
  const auto e = box.run(accel.string(), {"editor-target-native", colors.string(), "editors"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(read(box.config / "Cursor/User/settings.json"), "{\n  \"workbench.colorTheme\": \"nexil Material\"\n}\n");
  const std::string engine = read(x / "themes/nexil-material-color-theme.json");
  EXPECT_EQ(read(box.home / ".cursor/extensions/nexil-material-theme/themes/nexil-material-color-theme.json"), engine);
  EXPECT_NE(read(box.home / ".cursor/extensions/extensions.json").find("nexil.nexil-material-theme"), std::string::npos);
  // The engine's copy is removed so that the file compared next must have been written by the
  // command.
  fs::remove_all(x);
  ASSERT_EQ(run({"-forks", "code"}).status, 0);
  EXPECT_EQ(read(x / "themes/nexil-material-color-theme.json"), engine);
}

// The command and the engine on one HOME at once: neither ever leaves a
// registry that is not a whole array, and the engine notices the other
// writer instead of overwriting it.
TEST_F(VscodeCommand, CommandAndEngineSideBySide) {
  install("Code");
  const fs::path colors = box.root / "shell/scripts/colors";
  fs::create_directories(colors / "targets");
  const fs::path state_gen = box.state / "quickshell/user/generated";
  testkit::write_file(state_gen / "palette.json", read(gen / "palette.json"));
  testkit::write_file(state_gen / "material_colors.scss", read(gen / "material_colors.scss"));
  std::atomic<bool> stop{false};
  // Each list is filled by one thread only and read after the joins, so no mutex is needed.
  std::vector<std::string> engine_errors, command_errors, registries;
  std::thread engine([&] {
    while (!stop) {
      const auto e = box.run(accel.string(), {"editor-target-native", colors.string(), "editors"});
      if (e.status != 0) engine_errors.push_back(e.err);
    }
  });
  std::thread command([&] {
    for (int i = 0; !stop; ++i) {
      // Every third run strips: runs 0 and 1 install, run 2 strips, and so on. The registry
      // therefore keeps changing between holding our entry and being empty.
      const auto c = run(i % 3 == 2 ? V{"-strip"} : V{});
      if (c.status != 0) command_errors.push_back(c.err);
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    // The error-code form keeps a failed lookup from throwing while the other two programs are
    // changing the folder.
    std::error_code ec;
    if (fs::exists(ext / "extensions.json", ec)) {
      const std::string text = read(ext / "extensions.json");
      // Looks only at the first and last character, which is enough to catch an empty or cut-off
      // file.
      if (!(text.starts_with("[") && text.ends_with("]"))) registries.push_back(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  engine.join();
  command.join();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(registries.empty()) << registries.front();
  // Both hold the target's lock: neither meets the other halfway.
  EXPECT_TRUE(engine_errors.empty()) << engine_errors.front();
  EXPECT_TRUE(command_errors.empty()) << command_errors.front();
}

// Two runs of the command at once, round after round: each writes through
// a temporary of its own under the editors' lock, so no run fails, none
// moves the other's half-written theme into place, and nothing is left.
TEST_F(VscodeCommand, TwoRunsAtOnceAndAHeldLock) {
  install("Code");
  std::vector<std::string> errors;
  // Both threads run the same loop and share one error list, so adding to it needs the lock.
  std::mutex mutex;
  auto loop = [&] {
    for (int i = 0; i < 40; ++i) {
      const auto c = run({});
      if (c.status != 0) {
        std::lock_guard held(mutex);
        errors.push_back(c.err);
      }
    }
  };
  std::thread other(loop);
  loop();
  other.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::vector<std::string> themes;
  for (const auto& e : fs::directory_iterator(x / "themes")) themes.push_back(e.path().filename());
  // A temporary left behind in the themes folder would show up as a second entry.
  ASSERT_EQ(themes.size(), 1u) << testing::PrintToString(themes);
  const std::string theme = read(x / "themes" / themes[0]);
  EXPECT_TRUE(theme.starts_with("{") && theme.ends_with("}\n")) << theme.substr(0, 80);
  for (const auto& e : fs::directory_iterator(ext))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();

  // While the engine's editors target holds its lock, the command waits.
  const fs::path lock = box.state / "quickshell/user/generated/.editors-theme.lock";
  std::thread release = e2e::holdLockFor(lock, std::chrono::milliseconds(700));
  const auto start = std::chrono::steady_clock::now();
  const auto c = run({});
  const auto took = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(c.status, 0) << c.err;
  // The lock is held for 700 ms but only 600 are demanded, which allows for the time between the
  // lock being taken and start being read.
  EXPECT_GE(took, std::chrono::milliseconds(600));
}

// Stopped between its temporary and the rename, the settings write leaves
// the user's file as it was.
TEST_F(VscodeCommand, AWriteStoppedBeforeItsRenameKeepsTheOldSettings) {
  install("Code");
  // The comment inside makes a rewrite visible, as generated settings would not contain it.
  const std::string before = "{\n  // mine\n  \"workbench.colorTheme\": \"Monokai\"\n}\n";
  testkit::write_file(code_settings, before);
  // With the light theme's file name already in it, the manifest is left alone, so the run does
  // not write it before it comes to the settings.
  testkit::write_file(x / "package.json", "nexil-material-light-color-theme.json");
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_FAULT"] = "file_writer:11";
  const auto r = run({"-forks", "code"}, opts);
  EXPECT_EQ(r.status, 1) << r.out;
  // Only the start of the message is fixed, up to the path. It shows that the run stopped at the
  // settings write and not at an earlier one.
  EXPECT_TRUE(r.err.starts_with("  ✗ Code: write " + code_settings.string() + ": ")) << r.err;
  EXPECT_EQ(read(code_settings), before);
}

}  // namespace
