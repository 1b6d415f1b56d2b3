/*
 * Runs the compositor policy against real directories in a sandbox, with fake programs on PATH and
 * a fake service manager, and compares exact text, exit codes and directory entries. The policy
 * fixture sets the process's PATH, by which the fakes are found, and builds a separate Env, which
 * is what a started program sees. A table of commands gives each row its own directory and checks
 * what is left there; the tests after it call the functions directly for file metadata,
 * environment handling and time limits. The last two tests use a second fixture to show when a
 * service link is removed and when it is kept.
 */
#include "nexil/session/compositor_policy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nexil/session/systemd.h"
#include "nexil/session/unit_fixture_test.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// Uses lstat, so a link would be described as itself and not as its target. A failed call is
// reported but does not stop the test, and the caller then gets the zeroed structure.
struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Gives each test a new sandbox with an empty `nexil` configuration directory and a Jay payload.
// Tests reach the policy either through the command or through its functions, and both see the
// same files.
class PolicyTest : public testing::Test {
 protected:
  PolicyTest() {
    // Set in the process and not only in the Env, because programs are looked up with the
    // process's PATH: the version test passes an Env with `PATH=/nowhere` and its fake is still
    // found.
    scoped_.set("PATH", box_.env["PATH"].c_str());
    conf_ = box_.config / "nexil";
    fs::create_directories(conf_);
    jaySource_ = box_.root / "payload/defaults/jay";
    // The command table repeats these bytes as `jayCfg`. The two must stay equal, or the row that
    // expects "current" would get "foreign".
    testkit::write_file(jaySource_ / "config.toml", "[shell]\nexec = \"nexil\"\n");
  }

  // Turns the sandbox's variables into the `NAME=value` list that NewEnv takes. It is built anew
  // on each call, so a test that changes `box_.env` first sees its change.
  Env env() const {
    V list;
    for (const auto& [k, v] : box_.env) list.push_back(k + "=" + v);
    return NewEnv(list);
  }

  // Members are destroyed in reverse order, so the scoped environment goes before the sandbox
  // whose paths it holds.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path conf_;
  fs::path jaySource_;
};

// @D@ is the configuration directory, @R@ the sandbox root.
struct CommandCase {
  // Doubles as the name of the row's directory, so it must be unique and hold no slash; two rows
  // with the same text would find each other's files.
  const char* what;
  // Runs after the row's directory has been created and before the command.
  std::function<void(const fs::path& conf, const fs::path& root)> setup;
  V args;
  // Compared as it stands, while `args`, `err` and the wanted values in `after` have their
  // placeholders filled in first. A row whose output held a path would need the same step here.
  std::string out;
  std::string err;
  int code;
  // What the configuration directory holds afterwards, when it matters:
  // each entry's name and its bytes ("<dir>" for a directory, "-> x" for a link).
  std::vector<std::pair<std::string, std::string>> after = {};
};

std::string entryOf(const fs::path& p) {
  auto st = fs::symlink_status(p);
  if (!fs::exists(st)) return "<none>";
  if (fs::is_symlink(st)) return "-> " + fs::read_symlink(p).string();
  if (fs::is_directory(st)) return "<dir>";
  return testkit::read_file(p);
}

// Both placeholders are three characters long, hence the 3 in the replacement. Each round searches
// from the start again, so the inserted path must not contain its own placeholder or the loop
// would not end. With a configuration directory of `/t/c`, "@D@/jay" becomes "/t/c/jay".
std::string subst(std::string s, const fs::path& conf, const fs::path& root) {
  for (auto [from, to] : {std::pair{"@D@", conf.string()}, std::pair{"@R@", root.string()}}) {
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, 3, to);
  }
  return s;
}

TEST_F(PolicyTest, CommandRowsAnswerInTheirOrder) {
  const std::string jayCfg = "[shell]\nexec = \"nexil\"\n";
  // The returned functions capture by copy because they run later, from the table loop, when the
  // parameters `name` and `body` are long gone.
  auto file = [](const char* name, std::string body) {
    return [=](const fs::path& conf, const fs::path&) { testkit::write_file(conf / name, body); };
  };
  auto dir = [](const char* name) {
    return [=](const fs::path& conf, const fs::path&) { fs::create_directories(conf / name); };
  };
  auto none = [](const fs::path&, const fs::path&) {};
  // Exit code 2 goes with "invalid arguments"; code 1 with a message is an operation that was
  // refused. hyprland-wanted also answers a plain no with 1, and then both outputs are empty. A
  // choice that is missing, unreadable or unknown is no failure: it prints nothing and exits 0.
  // The choose rows with an empty or relative directory expect 1, as it is the joined path that is
  // rejected, `relative/dir/compositor` for example.
  const CommandCase cases[] = {
      {"probe", none, {"--probe"}, "compositor-policy-v1\n", "", 0},
      {"probe with more", none, {"--probe", "extra"}, "", "compositor-policy: invalid arguments\n", 2},
      {"nothing", none, {}, "", "compositor-policy: invalid arguments\n", 2},
      {"unknown word", none, {"choices", "@D@"}, "", "compositor-policy: invalid arguments\n", 2},
      {"both with blanks, more lines", file("compositor", " \tboth  \nniri\n"), {"choice", "@D@"}, "both\n", "", 0},
      {"every word", file("compositor", "jay"), {"choice", "@D@"}, "jay\n", "", 0},
      {"case matters", file("compositor", "Niri\n"), {"choice", "@D@"}, "", "", 0},
      {"empty file", file("compositor", ""), {"choice", "@D@"}, "", "", 0},
      {"no file", none, {"choice", "@D@"}, "", "", 0},
      {"unreadable: a directory", dir("compositor"), {"choice", "@D@"}, "", "", 0},
      {"choice of a relative directory", none, {"choice", "nexil"}, "", "compositor-policy: invalid arguments\n", 2},
      {"choice of an empty directory", none, {"choice", ""}, "", "compositor-policy: invalid arguments\n", 2},
      {"choose umbriel", none, {"choose", "@D@", "umbriel"}, "", "", 0, {{"compositor", "umbriel\n"}}},
      {"choose over another", file("compositor", "niri\n"), {"choose", "@D@", "hyprland"}, "", "", 0,
       {{"compositor", "hyprland\n"}}},
      {"choose weston", file("compositor", "niri\n"), {"choose", "@D@", "weston"}, "",
       "compositor-policy: invalid compositor choice \"weston\"\n", 1, {{"compositor", "niri\n"}}},
      {"choose with an empty directory", none, {"choose", "", "niri"}, "",
       "compositor-policy: invalid compositor policy path: compositor\n", 1},
      {"choose in a relative directory", none, {"choose", "relative/dir", "niri"}, "",
       "compositor-policy: invalid compositor policy path: relative/dir/compositor\n", 1},
      {"choose over a directory", dir("compositor"), {"choose", "@D@", "niri"}, "",
       "compositor-policy: preserving nonregular compositor policy: @D@/compositor\n", 1, {{"compositor", "<dir>"}}},
      {"choose over a link",
       [](const fs::path& conf, const fs::path& root) {
         // The link leads to a regular file with a valid word in it, so only the link itself can
         // be the reason for the refusal.
         testkit::write_file(root / "elsewhere", "jay\n");
         fs::create_symlink(root / "elsewhere", conf / "compositor");
       },
       {"choose", "@D@", "niri"}, "", "compositor-policy: preserving nonregular compositor policy: @D@/compositor\n", 1,
       {{"compositor", "-> @R@/elsewhere"}}},
      {"state of nothing", none, {"state", "hyprland", "@D@"}, "none\n", "", 0},
      {"state of the shell's Umbriel", file("config.toml", "# nexil \u2014 Umbriel configuration\n"),
       {"state", "umbriel", "@D@"}, "nexil\n", "", 0},
      {"state of the user's Hyprland", file("hyprland.lua", "-- mine\n"), {"state", "hyprland", "@D@"},
       "foreign\n", "", 0},
      {"state of another compositor", none, {"state", "sway", "@D@"}, "",
       "compositor-policy: unsupported compositor \"sway\"\n", 1},
      {"wanted with no Hyprland configuration", none, {"hyprland-wanted", "@D@", "@D@"}, "", "", 0},
      {"wanted with the shell's", file("hypr/hyprland.lua", "-- nexil \u2014 Hyprland configuration\n"),
       {"hyprland-wanted", "@D@", "@D@"}, "", "", 0},
      {"not wanted with the user's own", file("hypr/hyprland.lua", "-- mine\n"), {"hyprland-wanted", "@D@", "@D@"},
       "", "", 1},
      {"state of a relative directory", none, {"state", "hyprland", "hypr"}, "",
       "compositor-policy: invalid arguments\n", 2},
      {"marker directory: not wanted, no message", dir("hyprland-off"), {"hyprland-wanted", "@D@", "@R@/home"}, "",
       "", 1},
      {"marker file: not wanted", file("hyprland-off", "off\n"), {"hyprland-wanted", "@D@", "@R@/home"}, "", "", 1},
      {"wanted with a relative home", none, {"hyprland-wanted", "@D@", "home"}, "",
       "compositor-policy: invalid arguments\n", 2},
      {"enable over a marker directory", dir("hyprland-off"), {"hyprland-enable", "@D@"}, "",
       "compositor-policy: preserving nonregular compositor policy: @D@/hyprland-off\n", 1,
       {{"hyprland-off", "<dir>"}}},
      {"enable removes the marker", file("hyprland-off", "off\n"), {"hyprland-enable", "@D@"}, "", "", 0,
       {{"hyprland-off", "<none>"}}},
      {"enable with no marker", none, {"hyprland-enable", "@D@"}, "", "", 0, {{"hyprland-off", "<none>"}}},
      {"enable in a relative directory", none, {"hyprland-enable", "conf"}, "",
       "compositor-policy: invalid arguments\n", 2},
      {"install-jay over nothing", none, {"install-jay", "@R@/payload/defaults/jay", "@D@/jay/config.toml"},
       "installed\n", "", 0, {{"jay/config.toml", jayCfg}}},
      {"install-jay over the same file", file("config.toml", jayCfg),
       {"install-jay", "@R@/payload/defaults/jay", "@D@/config.toml"}, "current\n", "", 0,
       {{"config.toml", jayCfg}}},
      {"install-jay over another file", file("config.toml", "# mine\n"),
       {"install-jay", "@R@/payload/defaults/jay", "@D@/config.toml"}, "foreign\n", "", 0,
       {{"config.toml", "# mine\n"}}},
      {"install-jay over a link to the same bytes",
       [](const fs::path& conf, const fs::path& root) {
         // The link leads to the payload file, so the bytes are equal by construction. The
         // expected "foreign" shows that being a link outweighs having the right content.
         fs::create_symlink(root / "payload/defaults/jay/config.toml", conf / "config.toml");
       },
       {"install-jay", "@R@/payload/defaults/jay", "@D@/config.toml"}, "foreign\n", "", 0,
       {{"config.toml", "-> @R@/payload/defaults/jay/config.toml"}}},
      {"install-jay relative", none, {"install-jay", "payload/defaults/jay", "@D@/config.toml"}, "",
       "compositor-policy: expected absolute Jay configuration paths\n", 1, {{"config.toml", "<none>"}}},
      {"install-jay without a payload file", none, {"install-jay", "@R@/nowhere", "@D@/config.toml"}, "",
       "compositor-policy: openat @R@/nowhere: no such file or directory\n", 1,
       {{"config.toml", "<none>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path conf = box_.root / "conf" / c.what;
    // Made before the setup runs, so rows without any setup still have an existing, empty
    // directory.
    fs::create_directories(conf);
    c.setup(conf, box_.root);
    V args;
    for (const auto& a : c.args) args.push_back(subst(a, conf, box_.root));
    base::proc::StringWriter out, err;
    // A new Env for each row, since the command takes it by mutable reference and could otherwise
    // carry a change into the next row.
    Env e = env();
    EXPECT_EQ(CompositorPolicyCommand(e, args, out, err), c.code);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), subst(c.err, conf, box_.root));
    // A row with an empty `after` checks nothing here. Names are used as written; only the wanted
    // text goes through the placeholders.
    for (const auto& [name, want] : c.after) EXPECT_EQ(entryOf(conf / name), subst(want, conf, box_.root)) << name;
  }
}

TEST_F(PolicyTest, WritesAreMode0644AndAnUnchangedChoiceIsNotRewritten) {
  ::umask(077);
  // The umask of 077 would cut a mode of 0644 given at creation down to 0600, so the check below
  // passes only if the file's mode does not depend on the umask.
  ASSERT_TRUE(SetCompositorChoice(conf_.string(), "both"));
  struct stat first = statOf(conf_ / "compositor");
  EXPECT_EQ(first.st_mode & 0777, 0644u);
  EXPECT_EQ(testkit::read_file(conf_ / "compositor"), "both\n");
  ASSERT_TRUE(SetCompositorChoice(conf_.string(), "both"));
  struct stat second = statOf(conf_ / "compositor");
  // A new inode would betray a replacement by rename, a new modification time a write in place,
  // and a new change time even a mere chmod. All three have to stay for the second call to count
  // as no write.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(second.st_ctim.tv_nsec, first.st_ctim.tv_nsec);
  EXPECT_EQ(CompositorChoice(conf_.string()), "both");

  ASSERT_TRUE(SetHyprlandWanted(conf_.string(), false));
  EXPECT_EQ(testkit::read_file(conf_ / "hyprland-off"), "off\n");
  EXPECT_EQ(statOf(conf_ / "hyprland-off").st_mode & 0777, 0644u);
  EXPECT_FALSE(HyprlandWanted(conf_.string(), box_.config.string()));
  ASSERT_TRUE(SetHyprlandWanted(conf_.string(), true));
  // Looks at the entry without following it, so a leftover link to nothing would fail the check as
  // well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(conf_ / "hyprland-off")));
  ::umask(022);
}

TEST_F(PolicyTest, AMarkerLinkStopsHyprlandAndIsKept) {
  // Any entry counts, even a link to nothing.
  fs::create_symlink("nowhere", conf_ / "hyprland-off");
  EXPECT_FALSE(HyprlandWanted(conf_.string(), box_.config.string()));
  // Enabling would have to delete the marker, and the rule against touching nonregular entries
  // applies to that too. The call fails and the marker goes on blocking Hyprland.
  auto enabled = SetHyprlandWanted(conf_.string(), true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "preserving nonregular compositor policy: " + (conf_ / "hyprland-off").string());
  EXPECT_EQ(fs::read_symlink(conf_ / "hyprland-off"), "nowhere");
}

TEST_F(PolicyTest, JayPathFromJayOrTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<testkit::Answer> jay;  // none: no jay on PATH
    V env;
    std::string want;   // the path, or the error
    bool ok;
  };
  // Where jay is present its answer decides: a relative path or one with a line break is an error,
  // and a nonzero exit is an error even though a usable path was printed. The variables are tried
  // in the rows without jay, one at a time, so no order among them is tested. The cleaned row
  // turns `/etc//jay/../jay-conf/` into `/etc/jay-conf` before the file name is added.
  const Case cases[] = {
      {"jay answers, trimmed", testkit::Answer{.out = "/x/jay/config.toml\n"}, {}, "/x/jay/config.toml", true},
      {"jay answers relative", testkit::Answer{.out = "jay/config.toml\n"}, {},
       "invalid Jay configuration path: \"jay/config.toml\"", false},
      {"jay answers with a line break inside", testkit::Answer{.out = "/x/a\nb\n"}, {},
       "invalid Jay configuration path: \"/x/a\\nb\"", false},
      {"jay fails", testkit::Answer{.exit_code = 3, .out = "/x/config.toml\n"}, {}, "exit status 3", false},
      {"JAY_CONFIG_DIR", std::nullopt, {"JAY_CONFIG_DIR=/etc/jay-conf"}, "/etc/jay-conf/config.toml", true},
      {"XDG_CONFIG_HOME", std::nullopt, {"XDG_CONFIG_HOME=/cfg"}, "/cfg/jay/config.toml", true},
      {"JAY_CONFIG_DIR cleaned", std::nullopt, {"JAY_CONFIG_DIR=/etc//jay/../jay-conf/"}, "/etc/jay-conf/config.toml",
       true},
      {"HOME fallback", std::nullopt, {"HOME=/home/u"}, "/home/u/.config/jay/config.toml", true},
      {"relative JAY_CONFIG_DIR", std::nullopt, {"JAY_CONFIG_DIR=conf"},
       "invalid Jay configuration path: \"conf/config.toml\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the fake from the row before would still answer in the rows that need jay to be
    // absent.
    fs::remove(box_.bin / "jay");
    if (c.jay) box_.fake("jay").answer(*c.jay);
    // Holds just the row's variables, not even a PATH; jay is found through the process's PATH set
    // by the fixture.
    Env e = NewEnv(c.env);
    auto path = JayConfigPath(e);
    ASSERT_EQ(path.has_value(), c.ok) << (path ? *path : path.error());
    EXPECT_EQ(path ? *path : path.error(), c.want);
  }
  // `jay-path` prints it and fails with the command's prefix.
  fs::remove(box_.bin / "jay");
  box_.fake("jay").answer({.out = "rel\n"});
  base::proc::StringWriter out, err;
  Env e = env();
  EXPECT_EQ(CompositorPolicyCommand(e, V{"jay-path"}, out, err), 1);
  EXPECT_EQ(err.text(), "compositor-policy: invalid Jay configuration path: \"rel\"\n");
  // Takes the latest call, since the rows above ran jay too.
  auto calls = box_.fake("jay").calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv, (V{"jay", "config", "path"}));
}

TEST_F(PolicyTest, CompositorVersionRunsWithTheSessionAndKeepsTheText) {
  box_.fake("Hyprland").answer({.exit_code = 0, .out = "  Hyprland 0.55.1 built from tag\n\n"});
  box_.fake("umbriel").answer({.exit_code = 4, .out = "umbriel 2\n"});
  // This PATH leads nowhere and there is no HOME. The fakes still start, and they record exactly
  // this PATH and no HOME, so the lookup uses the process's PATH while the child's environment
  // comes from the Env alone.
  Env e = NewEnv({"ONLY=this", "PATH=/nowhere"});

  auto hypr = CompositorVersion(e, "Hyprland", {"--version"});
  EXPECT_TRUE(hypr.run);
  EXPECT_EQ(hypr.out, "Hyprland 0.55.1 built from tag");
  auto call = box_.fake("Hyprland").calls().at(0);
  EXPECT_EQ(call.argv, (V{"Hyprland", "--version"}));
  EXPECT_EQ(call.env.at("ONLY"), "this");
  EXPECT_EQ(call.env.at("PATH"), "/nowhere");
  EXPECT_FALSE(call.env.contains("HOME"));

  auto umb = CompositorVersion(e, "umbriel", {"--version"});
  ASSERT_FALSE(umb.run);
  EXPECT_EQ(umb.run.error(), "exit status 4");
  // The text is trimmed and kept although the run failed with status 4, so a caller must look at
  // `run` before relying on `out`.
  EXPECT_EQ(umb.out, "umbriel 2");

  // A program that cannot be found is reported through `run` like any other failure.
  EXPECT_FALSE(CompositorVersion(e, "no-such-compositor", {}).run);
}

TEST_F(PolicyTest, CompositorVersionGivesUpAfterFiveSeconds) {
  box_.fake("jay").answer({.out = "jay 1.0\n", .hang = true});
  auto start = std::chrono::steady_clock::now();
  auto answer = CompositorVersion(env(), "jay", {"--version"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer.run);
  // The lower bound shows that the call waited out its whole limit and did not fail early. The
  // upper one is wide enough for a slow machine and still catches a call that never gives up.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 30s);
}

// A user unit directory with the stand-in manager beside it.
struct Wants : unittest::Fixture {
  // The fixture's sandbox is a base class member, so it exists before the manager is built on it.
  // The runtime directory is set in the process as well, to keep lookups of the user manager
  // inside the sandbox.
  explicit Wants(fakesystemctl::Options opts = {}) : mgr(box, opts) {
    scoped.set("PATH", box.env["PATH"].c_str());
    scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  }
  fs::path link(const std::string& unitName) const { return at(unitName + ".wants/nexil.service"); }
  // Creating a link throws if the name is taken, so a test that wants a different link must remove
  // the old one first.
  void linkTo(const std::string& unitName, const fs::path& to) {
    fs::create_directories(link(unitName).parent_path());
    fs::create_symlink(to, link(unitName));
  }
  // Builds a new Systemd for each call, so nothing that one learned about the manager can affect
  // the next.
  std::expected<void, std::string> remove(const std::string& unitName) {
    Systemd sd(box.runtime.string());
    return sd.RemoveCompositorWants(unit.dir, unitName);
  }

  fakesystemctl::Manager mgr;
};

TEST(CompositorWants, RefusesWhatIsNotOurLink) {
  Wants w;
  // A unit name that is not supported is turned down by name, with no link set up at all.
  auto r = w.remove("niri.service");
  EXPECT_EQ(unittest::errorText(r, "ok"), "unsupported compositor unit \"niri.service\"");

  // Nothing there: nothing to do, and the manager is not even asked.
  EXPECT_EQ(unittest::errorText(w.remove("umbriel.service"), "ok"), "ok");
  EXPECT_TRUE(w.mgr.calls().empty());

  // A regular file in the link's place: readlink answers "invalid argument" for it, and that text
  // ends up in the message. The file must keep its bytes.
  const std::string file = w.link("umbriel.service").string();
  testkit::write_file(file, "[Unit]\n");
  EXPECT_EQ(unittest::errorText(w.remove("umbriel.service"), "ok"),
            "preserving non-link service wiring " + file + ": readlink " + file + ": invalid argument");
  EXPECT_EQ(testkit::read_file(file), "[Unit]\n");

  // Here there is a real link, but it leads into the store and not to the user's unit file, so it
  // has to survive.
  const std::string stored = (w.store / "abc-nexil/nexil.service").string();
  testkit::write_file(stored, "[Service]\n");
  w.linkTo("hyprland-session.target", stored);
  const std::string hypr = w.link("hyprland-session.target").string();
  EXPECT_EQ(unittest::errorText(w.remove("hyprland-session.target"), "ok"), "protected service wiring: " + hypr);
  EXPECT_EQ(fs::read_symlink(hypr), stored);

  // A .wants directory that is itself a link leads somewhere else.
  fs::path away = w.box.root / "away.wants";
  fs::create_directories(away);
  // The link goes first because a directory can only be removed once it is empty, and its name is
  // needed for the link that follows.
  fs::remove(hypr);
  fs::remove(fs::path(hypr).parent_path());
  fs::create_directory_symlink(away, fs::path(hypr).parent_path());
  // This target is the one the next test sees removed, so the refusal here can only come from the
  // linked directory.
  fs::create_symlink(w.unitFile(), away / "nexil.service");
  EXPECT_EQ(unittest::errorText(w.remove("hyprland-session.target"), "ok"), "protected service wiring: " + hypr);
  EXPECT_TRUE(fs::is_symlink(away / "nexil.service"));
  // Covers the whole test: none of the refusals got as far as calling the manager.
  EXPECT_TRUE(w.mgr.calls().empty());
}

TEST(CompositorWants, RemovesTheLinkByWhatTheManagerSays) {
  struct Case {
    const char* what;
    bool socket;
    bool silent;  // the manager does not answer its probe
    std::string err;
    bool removed;
    int reloads;
  };
  // The link goes both when the manager answers and when there is none, but only the first case
  // reloads. A socket whose manager stays silent is an error, and the link is kept.
  const Case cases[] = {
      {"a manager that answers", true, false, "ok", true, 1},
      {"no manager at all", false, false, "ok", true, 0},
      {"a silent socket", true, true, "systemd user manager is not responding", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Wants w(fakesystemctl::Options{.socket = c.socket});
    // The socket exists, but the probe `show-environment` exits with 1, which is what sets this
    // row apart from having no manager.
    if (c.silent) w.mgr.script("show-environment", {.exit_code = 1});
    w.linkTo("umbriel.service", w.unitFile());
    EXPECT_EQ(unittest::errorText(w.remove("umbriel.service"), "ok"), c.err);
    EXPECT_EQ(!fs::exists(fs::symlink_status(w.link("umbriel.service"))), c.removed);
    int reloads = 0;
    // Each comparison adds 1 or 0, so other verbs sent to the manager do not disturb the count.
    for (const auto& v : w.mgr.verbs()) reloads += v == "daemon-reload";
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace nexil::session
