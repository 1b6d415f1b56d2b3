// `nexil-accel zed-themegen` (also run as nexil-zed-themegen): its command
// line against Go's flag package, its output file, and the theming
// engine's Zed target writing the same family.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/held_lock.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;
using V = std::vector<std::string>;

// Handed to the model as its last argument. The theme is compared byte for byte, so a different
// address here fails the comparisons in both tests that render through the model.
const std::string kSchema = "https://zed.dev/schema/themes/v0.2.0.json";

// The Go program built once, into a directory of its own.
fs::path go_flags(const Sandbox& box) {
  // The build cache and GOPATH sit under the sandbox root, so the build uses neither the user's
  // home nor an earlier cache.
  const fs::path dir = box.root / "go";
  fs::create_directories(dir / "cache");
  const fs::path out = dir / "zed-flags";
  // With GOPROXY off and GOTOOLCHAIN local, go fetches neither modules nor another toolchain, so
  // the build needs no network.
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},        {"HOME", dir.string()},        {"GOCACHE", (dir / "cache").string()},
      {"GOPATH", (dir / "gopath").string()}, {"GOTOOLCHAIN", "local"}, {"GOPROXY", "off"},
      {"GOFLAGS", ""},                  {"GO111MODULE", "auto"},       {"CGO_ENABLED", "0"}};
  testkit::RunOptions opts;
  // Four minutes, because the cache starts empty and the standard library packages have to be
  // compiled as well.
  opts.timeout = std::chrono::milliseconds(240000);
  // EXPECT rather than ASSERT, since gtest's fatal checks need a void function. After a failed
  // build the path is still returned, and the runs that use it fail in turn.
  EXPECT_TRUE(fs::exists(testkit::kGo)) << "install golang-go (scripts/install-deps)";
  const auto r = testkit::run_process(testkit::kGo, {"go", "build", "-o", out.string(),
                                                     testkit::fixture("go/zed_flags.go").string()},
                                      env, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

struct ZedCommand : ::testing::Test {
  // Declared before work and gen, whose initialisers read it.
  Sandbox box;
  fs::path work = box.root / "work";
  fs::path gen = box.state / "quickshell/user/generated";
  void SetUp() override {
    fs::create_directories(work);
    // The default output lives under HOME, the default inputs under the
    // state directory the command does not consult.
    gen = box.home / ".local/state/quickshell/user/generated";
  }
  // argv0 is given apart from the program because Go's flag package prints os.Args[0] in its usage
  // heading. The stderr comparison holds only when both programs are started under the same name.
  testkit::Result ours(const fs::path& program, const std::string& argv0, const V& args,
                       std::map<std::string, std::optional<std::string>> env = {}) const {
    testkit::RunOptions opts;
    opts.argv0 = argv0;
    opts.cwd = work;
    opts.env = std::move(env);
    return box.run(program.string(), args, opts);
  }
};

// Each argument list runs through our command and through the Go program. Refusals and help are
// compared by status and stderr; an accepted list is followed through to the written theme, using
// the file names that Go printed.
TEST_F(ZedCommand, FlagsAndUsageMatchGo) {
  const fs::path go = go_flags(box);
  const fs::path alias = testkit::install_as(box, "nexil-accel", "links/nexil-zed-themegen");
  const fs::path accel = testkit::bin_dir() / "nexil-accel";
  testkit::write_file(work / "defaults/matugen/templates/zed-colors.json", "{}");
  struct Case {
    V args;
    // Whether the default template exists in the working directory for this case.
    bool template_default = true;
    bool home_unset = false;
  } cases[] = {
      {{}},
      {{"-output"}},
      {{"-h=1"}},
      {{"-help"}},
      {{"--h"}},
      {{"--help"}},
      {{"--", "-x"}},
      {{"a.scss", "b.json", "c.json", "d.json"}},
      {{"a.scss", "-output", "x.json"}},
      {{"-=x"}},
      {{"---x"}},
      {{"-nope"}},
      {{"-nope=1"}},
      {{"-template="}},
      {{"-colors", "a.json", "-colors=b.json"}},
      {{"-output", "theme.json"}},
      {{"-scss", "-colors"}},
      {{"-"}, false},
      {{}, false},
      {{"-output", "out/t.json"}, true, true},
  };
  // The default template is set up afresh for each case. The two cases with false delete the
  // folder, and the last case, which wants it, gets it written again.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (!c.template_default) fs::remove_all(work / "defaults");
    if (c.template_default) testkit::write_file(work / "defaults/matugen/templates/zed-colors.json", "{}");
    std::map<std::string, std::optional<std::string>> env;
    if (c.home_unset) {
      // Ours takes the password database's home (here an empty stand-in),
      // where Go's takes none: neither finds an input there.
      env["HOME"] = std::nullopt;
      env["NEXIL_TEST_PASSWORD_HOME"] = (box.root / "pw").string();
    }
    // Two ways to reach the command: by the alias name with no extra word, or as nexil-accel with
    // zed-themegen put first. Go gets the bare arguments both times, but under the same argv0 as
    // ours.
    for (const bool word : {false, true}) {
      const std::string argv0 = word ? accel.string() : alias.string();
      V args = c.args;
      if (word) args.insert(args.begin(), "zed-themegen");
      const auto mine = ours(word ? accel : alias, argv0, args, env);
      testkit::RunOptions gopts;
      gopts.argv0 = argv0;
      gopts.cwd = work;
      gopts.env = env;
      const auto theirs = box.run(go.string(), c.args, gopts);
      EXPECT_EQ(mine.status, theirs.status);
      EXPECT_EQ(mine.err, theirs.err);
      // Both conditions are needed: Go's help exits with 0 yet prints its usage to stderr, and no
      // theme is rendered then.
      if (theirs.status != 0 || !theirs.err.empty()) continue;
      // Run through: the file Go names as the output, rendered from the
      // inputs Go names, byte for byte as the reference model renders it.
      EXPECT_EQ(mine.out, "✓ Generated Zed theme\n");
      const auto s = testkit::split_lines(theirs.out);
      ASSERT_EQ(s.size(), 5u);
      // Both programs ran with work as their directory, so a relative name such as theme.json
      // means work/theme.json.
      const fs::path output = fs::path(s[1]).is_absolute() ? fs::path(s[1]) : work / s[1];
      // An empty name stays empty. Joined to work it would become the path of the folder itself,
      // and the model would be told of an input that was not named.
      auto abs = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : (work / p).string(); };
      const auto model = testkit::python_fixture(
          "zed/model.py", {"render", abs(s[2]), abs(s[0]), abs(s[4]), abs(s[3]), kSchema}, {{"LANG", "C.UTF-8"}});
      ASSERT_EQ(model.status, 0) << model.err;
      ASSERT_TRUE(fs::exists(output)) << output;
      EXPECT_EQ(testkit::read_file(output), model.out);
      // Both spellings write to the same path, so a file left by the first would satisfy the
      // existence check for the second.
      fs::remove(output);
    }
  }
}

// Run without flags, so the inputs and the output are the defaults under HOME. The working
// directory holds no template, which is why the model gets an empty name for it.
TEST_F(ZedCommand, WritesTheFamilyFromTheGeneratedFiles) {
  testkit::write_file(gen / "palette.json", R"({"primary":"#808080","surface":"#fff8f7"})");
  // term1 comes from the JSON and term2 from the scss, so the run has a colour from each of the
  // two terminal sources.
  testkit::write_file(gen / "terminal.json", R"({"term1":"#aa0000"})");
  testkit::write_file(gen / "material_colors.scss", "$term2: #00aa00;\n");
  const auto r = ours(testkit::bin_dir() / "nexil-accel", (testkit::bin_dir() / "nexil-accel").string(), {"zed-themegen"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Generated Zed theme\n");
  const fs::path theme = box.home / ".config/zed/themes/vl-theme.json";
  const auto model = testkit::python_fixture(
      "zed/model.py",
      {"render", (gen / "material_colors.scss").string(), (gen / "palette.json").string(),
       (gen / "terminal.json").string(), "", kSchema},
      {{"LANG", "C.UTF-8"}});
  EXPECT_EQ(testkit::read_file(theme), model.out);
  // Searches the model's text, which the check above ties to the command's. A fixed value catches
  // the case where both agree on a wrong colour.
  EXPECT_NE(model.out.find("\"info\": \"#cc3434ff\""), std::string::npos) << "a grey palette's light info";
  struct stat st{};
  ASSERT_EQ(::stat(theme.c_str(), &st), 0);
  // A new file gets 0644 less the umask's bits: 0644 under umask 022, 0600 under 077.
  EXPECT_EQ(st.st_mode & 0777, testkit::under_umask(0644));
}

TEST_F(ZedCommand, OutputFailuresAndWhatIsWrittenInPlace) {
  const fs::path accel = testkit::bin_dir() / "nexil-accel";
  // Takes the options by value and sets just the directory, so a caller can still choose the user
  // and the environment.
  auto run = [&](const V& args, testkit::RunOptions opts = {}) {
    opts.cwd = work;
    V all = {"zed-themegen"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run(accel.string(), all, opts);
  };
  // A file where the output's folder belongs.
  testkit::write_file(work / "blocker", "x");
  // The folder blocker/sub has to be made first, and that fails at blocker, a plain file. The
  // message names the component that stopped it, not the whole path.
  auto r = run({"-output", "blocker/sub/t.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkdir blocker: not a directory\n");
  EXPECT_FALSE(fs::exists(work / "blocker/sub"));

  // An existing file keeps its mode; a link is written through; a device
  // is written in place.
  testkit::write_file(work / "keep.json", "old", fs::perms(0600));
  ASSERT_EQ(run({"-output", "keep.json"}).status, 0);
  struct stat st{};
  ASSERT_EQ(::stat((work / "keep.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(testkit::read_file(work / "keep.json").starts_with("{\n  \"$schema\""));
  testkit::write_file(work / "target.json", "old");
  // The target is relative and is resolved from the link's own folder, so it means
  // work/target.json.
  fs::create_symlink("target.json", work / "link.json");
  ASSERT_EQ(run({"-output", "link.json"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(work / "link.json"));
  EXPECT_TRUE(testkit::read_file(work / "target.json").starts_with("{\n"));
  // The theme goes to the same captured stream as the success message. The two checks fix the
  // order: JSON first, then the message.
  r = run({"-output", "/dev/stdout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("{\n  \"$schema\"")) << r.out.substr(0, 40);
  EXPECT_TRUE(r.out.ends_with("}\n✓ Generated Zed theme\n"));

  constexpr unsigned kNobody = 65534;
  // Placed after the checks that work for any user, as the skip returns from the test and drops
  // just what follows.
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // Opens every folder from work up to and including box.root, so that the other user can reach
  // ro. Otherwise a parent could cause the refusal and the test would pass for the wrong reason.
  for (fs::path p = work; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  const fs::path ro = work / "ro";
  fs::create_directories(ro);
  testkit::write_file(ro / "old.json", "keep me", fs::perms(0444));
  ::chown(ro.c_str(), kNobody, kNobody);
  ::chown((ro / "old.json").c_str(), kNobody, kNobody);
  // Even the owner has no write permission under 0555, so nothing can be created in ro. old.json
  // is 0444 and cannot be opened for writing either.
  fs::permissions(ro, fs::perms(0555));
  testkit::RunOptions as_nobody;
  as_nobody.user = kNobody;
  as_nobody.env["HOME"] = ro.string();
  r = run({"-output", (ro / "new.json").string()}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open " + (ro / "new.json").string() + ": permission denied\n");
  r = run({"-output", (ro / "old.json").string()}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "open " + (ro / "old.json").string() + ": permission denied\n");
  EXPECT_EQ(testkit::read_file(ro / "old.json"), "keep me");
  V left;
  for (const auto& e : fs::directory_iterator(ro)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, V{"old.json"}) << "no temporary left beside it";
}

// The engine's Zed target renders in-process exactly what the command
// writes from the same inputs and the payload's template.
TEST_F(ZedCommand, EngineTargetWritesWhatTheCommandWrites) {
  // The engine is handed just shell/scripts/colors and has to find the template from there. The
  // command further down finds the same template through its working directory, shell.
  const fs::path shell = box.root / "shell";
  const fs::path colors = shell / "scripts/colors";
  fs::create_directories(colors / "targets");
  testkit::write_file(shell / "defaults/matugen/templates/zed-colors.json",
                      R"({"themes":[{"appearance":"dark","style":{"border":"{{colors.primary.dark.hex}}ff"}}]})");
  // The engine reads its inputs below the sandbox's state directory, unlike the command's defaults
  // under HOME. The command is therefore given these three files by flag.
  const fs::path state_gen = box.state / "quickshell/user/generated";
  testkit::write_file(state_gen / "palette.json", R"({"primary":"#6750a4","surface":"#141218"})");
  testkit::write_file(state_gen / "terminal.json", R"({"term1":"#aa0000"})");
  testkit::write_file(state_gen / "material_colors.scss", "$term2: #00aa00;\n");
  box.fake("zeditor");
  const auto r = box.run("nexil-accel", {"app-target-native", colors.string(), "zed"});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path theme = box.home / ".config/zed/themes/vl-theme.json";
  ASSERT_TRUE(fs::exists(theme));
  EXPECT_TRUE(fs::exists(state_gen / ".zed-themegen-input.sig"));
  // Kept in memory because the theme is overwritten later in the test.
  const std::string engine = testkit::read_file(theme);

  testkit::RunOptions opts;
  opts.cwd = shell;
  const auto cmd = box.run("nexil-accel", {"zed-themegen", "-output", (box.root / "cmd.json").string(),
                                           "-scss", (state_gen / "material_colors.scss").string(), "-colors",
                                           (state_gen / "palette.json").string(), "-terminal-json",
                                           (state_gen / "terminal.json").string()},
                           opts);
  ASSERT_EQ(cmd.status, 0) << cmd.err;
  EXPECT_EQ(testkit::read_file(box.root / "cmd.json"), engine);
  // The template's placeholder becomes the primary colour with ff appended: #6750a4 gives
  // #6750a4ff. This shows that the template was used, which the equality alone would not.
  EXPECT_NE(engine.find("\"border\": \"#6750a4ff\""), std::string::npos) << "the template's border";

  // Unchanged inputs render nothing; a file this generator wrote is the
  // engine's own.
  struct stat before{}, after{};
  ::stat(theme.c_str(), &before);
  ASSERT_EQ(box.run("nexil-accel", {"app-target-native", colors.string(), "zed"}).status, 0);
  ::stat(theme.c_str(), &after);
  // Replacing the file by a rename would give it a new inode, so equal numbers show it was not
  // swapped for another.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Puts the command's own output in place, then changes the palette. The engine has to accept
  // that file as one it may overwrite, or the old theme would remain.
  fs::copy_file(box.root / "cmd.json", theme, fs::copy_options::overwrite_existing);
  testkit::write_file(state_gen / "palette.json", R"({"primary":"#00ff00"})");
  EXPECT_EQ(box.run("nexil-accel", {"app-target-native", colors.string(), "zed"}).status, 0);
  EXPECT_NE(testkit::read_file(theme), engine);
}

// The command writes what the engine's zed target writes: while the
// target holds its lock the command waits for it, then writes.
TEST_F(ZedCommand, WaitsForTheZedTargetsLock) {
  testkit::write_file(gen / "palette.json", R"({"primary":"#808080","surface":"#fff8f7"})");
  testkit::write_file(gen / "material_colors.scss", "$term2: #00aa00;\n");
  // The lock lies in the state directory although this command reads its inputs under HOME; both
  // writers must use the one path to exclude each other.
  const fs::path lock = box.state / "quickshell/user/generated/.zed-themegen.lock";
  std::thread release = e2e::holdLockFor(lock, std::chrono::milliseconds(700));
  // The clock starts after the holder has been launched, so part of the 700 ms may already be
  // gone. The limit of 600 leaves 100 ms for that.
  const auto start = std::chrono::steady_clock::now();
  const fs::path accel = testkit::bin_dir() / "nexil-accel";
  const auto r = ours(accel, accel.string(), {"zed-themegen"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
  // ends the whole test program.
  release.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_TRUE(fs::exists(box.home / ".config/zed/themes/vl-theme.json"));
}

}  // namespace
