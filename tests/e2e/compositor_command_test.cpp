// `nexil compositor` as a user runs it: the status report over fake
// compositors and the stand-in user manager, and add, remove and sync
// wiring the shell's unit into the compositors' session units and writing
// the choice, the Hyprland marker and the shell's configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// Compared whole, so any change of wording in the command breaks the checks that use it. The lists
// differ on purpose: add takes four names and remove two, which is why "remove niri" and "remove
// jay" are usage errors in the table below.
const std::string kUsage =
    "Usage: nexil compositor [status|add <niri|umbriel|hyprland|jay>|remove <umbriel|hyprland>|sync]\n";
// This first line is enough for the report to call a main file nexil's: the status test writes
// just this line as the whole configuration. The payload's file in SetUp starts with it too, so
// what add installs is recognised later.
const std::string kUmbrielOurs = "# nexil \u2014 Umbriel configuration\n";
const std::string kHyprlandOurs = "-- nexil \u2014 Hyprland configuration\n";

// The cast matters for the comparisons: std::count gives a signed difference, while the expected
// counts are unsigned.
size_t count(const std::vector<std::string>& verbs, const std::string& verb) {
  return static_cast<size_t>(std::count(verbs.begin(), verbs.end(), verb));
}

// symlink_status looks at the link itself, so a dangling link counts as present. Plain
// fs::exists(p) would follow it and report it missing, and a wants link left behind by remove
// could then pass as gone.
bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Each test gets a fresh sandbox with a small payload and an empty nexil configuration directory.
// Compositors, a user manager and Niri's configuration are left out until a test adds them, so a
// test states what its machine has.
class CompositorCommand : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    // The fixture never creates this directory, so the variable names a place with nothing in it.
    box_.env["NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"] = (box_.root / "no-local").string();
    payload_ = box_.config / "quickshell/nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    testkit::write_file(payload_ / "version.json", "{\"installMode\": \"repo-copy\"}\n");
    // copy_file does not make parent directories, so this has to come first.
    fs::create_directories(payload_ / "assets/systemd");
    // The unit is the one the shell ships, not a stub, so the wiring tests work on its real text.
    fs::copy_file(testkit::fixture("shell/assets/systemd/nexil.service"), payload_ / "assets/systemd/nexil.service");
    testkit::write_file(payload_ / "defaults/umbriel/config.toml", kUmbrielOurs + "\n[input]\n");
    testkit::write_file(payload_ / "defaults/umbriel/config.d/10-keys.toml", "[keys]\n");
    testkit::write_file(payload_ / "defaults/hyprland/hyprland.lua", kHyprlandOurs + "require(\"config.d\")\n");
    testkit::write_file(payload_ / "defaults/hyprland/config.d/10-base.lua", "hl.base = 1\n");
    testkit::write_file(payload_ / "defaults/jay/config.toml", "# the shell's Jay\n");
    // install_as is given a path relative to the sandbox root, hence the conversion: with a home
    // of root/home it would be "home/.local/bin/nexil".
    testkit::install_as(box_, "nexil", fs::relative(box_.home / ".local/bin/nexil", box_.root).string());
    conf_ = box_.config / "nexil";
    // Created empty: without a compositor file in it the pick is "none yet", and without
    // hyprland-off Hyprland is not turned off.
    fs::create_directories(conf_);
    // Only the path is set. The directory stays absent until something is wired, which the test
    // without a manager relies on.
    units_ = box_.config / "systemd/user";
  }

  // Puts "compositor" in front of the words, so an empty list runs the bare command.
  Result nexil(const V& words) {
    V args = {"compositor"};
    args.insert(args.end(), words.begin(), words.end());
    return box_.run("nexil", args);
  }

  // A manager that knows the compositors' session units, as their packages
  // install them outside the user's directory.
  void compositorUnits(fakesystemctl::Manager& mgr) {
    // Two services and one target. The files go under the sandbox's usr/lib, outside units_, so
    // whatever appears in units_ afterwards was put there by the command.
    for (const char* unit : {"niri.service", "umbriel.service", "hyprland-session.target"}) {
      fs::path file = box_.root / "usr/lib/systemd/user" / unit;
      testkit::write_file(file, "[Unit]\nDescription=compositor\n");
      mgr.unit(unit, {{"LoadState", "loaded"}, {"ActiveState", "inactive"}, {"FragmentPath", file.string()}});
    }
  }

  // The user's niri configuration, the payload's shipped binds and the
  // real accelerator that reads them, so that the bind copy works.
  void niriSync() {
    // Without an option for existing files, fs::copy throws when a target file is already there.
    // Call this once per test, and before writing any same-named file into the niri directory.
    fs::copy(testkit::fixture("niri-sync/changed"), box_.config / "niri", fs::copy_options::recursive);
    // skip_existing keeps the files SetUp wrote, such as umbriel/config.toml, whose exact text the
    // tests compare after an add.
    fs::copy(testkit::fixture("niri-sync/payload/defaults"), payload_ / "defaults",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    box_.env["NEXIL_ACCEL"] = (testkit::bin_dir() / "nexil-accel").string();
  }
  // The expected bind file for the "changed" Niri configuration that niriSync copies in: "toml"
  // gives Umbriel's, "lua" gives Hyprland's.
  static std::string golden(const std::string& ext) {
    return testkit::read_file(testkit::fixture("niri-sync/golden/changed." + ext));
  }

  std::string choice() const {
    return present(conf_ / "compositor") ? testkit::read_file(conf_ / "compositor") : "<none>";
  }
  // The unit name needs its suffix: "hyprland-session.target" gives
  // hyprland-session.target.wants/nexil.service under the user's unit directory.
  fs::path wants(const std::string& unit) const { return units_ / (unit + ".wants") / "nexil.service"; }

  testkit::Sandbox box_;
  // Filled in SetUp, since all three are derived from box_.
  fs::path payload_, conf_, units_;
};

TEST_F(CompositorCommand, WordsAreCheckedBeforeAnythingIsAsked) {
  fakesystemctl::Manager mgr(box_);
  struct Case {
    V words;
    int status;
    std::string out, err;
  };
  // Usage errors exit 2 and print on stderr, while help exits 0 and prints on stdout, even with an
  // extra word after it. The three-word "add niri x" shows that a valid start does not excuse a
  // surplus word.
  const Case cases[] = {
      {{"status", "now"}, 2, "", kUsage},   {{"add"}, 2, "", kUsage},         {{"add", "sway"}, 2, "", kUsage},
      {{"remove", "niri"}, 2, "", kUsage},  {{"remove", "jay"}, 2, "", kUsage}, {{"sync", "now"}, 2, "", kUsage},
      {{"add", "niri", "x"}, 2, "", kUsage}, {{"help", "extra"}, 0, kUsage, ""}, {{"help"}, 0, kUsage, ""},
      {{"list"}, 2, "", kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Result r = nexil(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing but the session's completion (which finds nothing missing
  // here) may have asked the manager anything.
  for (const auto& verb : mgr.verbs()) EXPECT_EQ(verb, "show-environment");
  // "add niri x" names a real compositor, so this shows that a refused add records no choice.
  EXPECT_FALSE(present(conf_ / "compositor"));
}

TEST_F(CompositorCommand, StatusOnAMachineWithNothing) {
  // Three spellings of one request. An empty second word counts as no word, whereas "status now"
  // is refused in the test above.
  for (const V& words : {V{}, V{"status"}, V{"status", ""}}) {
    Result r = nexil(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With no manager and no compositors the report is shorter: no service lines, no Jay row and
    // no configuration lines.
    EXPECT_EQ(r.out,
              "Running now: none nexil drives (start Niri, Umbriel, Hyprland or Jay)\n"
              "Your pick: none yet; nexil sets itself up on Umbriel the first time you log into it\n"
              "Niri     not installed; starts nexil: no\n"
              "Umbriel  not installed; starts nexil: no\n"
              "Hyprland not installed; starts nexil: no\n");
  }
}

TEST_F(CompositorCommand, StatusOverANiriSessionAndTheManager) {
  box_.env["XDG_CURRENT_DESKTOP"] = "niri";
  // Set but empty, which the report shows as an unknown display and not as a blank.
  box_.env["WAYLAND_DISPLAY"] = "";
  // The listener must outlive the command below, because NIRI_SOCKET points at its path.
  testkit::UnixListener niriSocket(box_.runtime / "niri.sock");
  box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
  box_.fake("niri").answer({.out = "{}\n"});
  // The exit status decides: a version is printed, yet status 1 makes the row read "installed but
  // broken".
  box_.fake("umbriel").answer({.exit_code = 1, .out = "umbriel 0.3\n"});
  // The row keeps "Hyprland 0.55.0" and drops the branch, the commit and the tag line.
  box_.fake("Hyprland").answer({.out = "Hyprland 0.55.0 built from branch main at commit abc\nTag: v0.55.0\n"});
  const std::string jayConfig = (box_.config / "jay/config.toml").string();
  // The answers follow the order of the calls: the first gives the version, the second the path of
  // the configuration. Asking Jay in another order would swap the two in the Jay row.
  box_.fake("jay").answer_call(1, {.out = "jay 1.9.0\n"}).answer_call(2, {.out = jayConfig + "\n"});

  fakesystemctl::Manager mgr(box_);
  mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"ActiveState", "inactive"}, {"MainPID", "0"}});
  // A dangling link still starts the shell as far as the report goes.
  fs::create_directories(units_ / "niri.service.wants");
  // The link's target is never written, so this is the dangling case. Niri's row still says
  // "starts nexil: yes".
  fs::create_symlink(units_ / "nexil.service", wants("niri.service"));

  // "niri" as the choice gives "Niri alone" even though an Umbriel configuration exists. That file
  // lacks nexil's first line, so it is reported as the user's own.
  testkit::write_file(conf_ / "compositor", "niri\n");
  // This marker is what turns the Hyprland line into "left as it is"; there is no hyprland.lua in
  // this test.
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  testkit::write_file(box_.config / "umbriel/config.toml", "# my own\n");

  Result r = nexil({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Running now: niri\n"
            "Session display: unknown\n"
            "Native compositor IPC: responding\n"
            "nexil service: inactive\n"
            "nexil service PID: 0\n"
            "Your pick: Niri alone; Umbriel is left as it is ('nexil compositor add umbriel' changes it)\n"
            "Niri     installed, niri 25.08 (nexil test stand-in); starts nexil: yes\n"
            "Umbriel  installed but broken (reinstall the package); starts nexil: no\n"
            "Hyprland installed, Hyprland 0.55.0; starts nexil: no\n"
            "Jay: jay 1.9.0; config: " + jayConfig + "\n"
            "Umbriel config: your own (nexil's is in " + payload_.string() + "/defaults/umbriel)\n"
            "Hyprland config: left as it is ('nexil compositor add hyprland' changes it)\n");
}

TEST_F(CompositorCommand, StatusNamesWhoseConfigurationEachCompositorHas) {
  box_.env["XDG_CURRENT_DESKTOP"] = "Hyprland";
  box_.env["WAYLAND_DISPLAY"] = "wayland-1";
  box_.env["HYPRLAND_INSTANCE_SIGNATURE"] = "sig";
  // An answer that is not the array Hyprland gives.
  box_.fake("hyprctl").answer({.out = "null\n"});
  box_.fake("Hyprland").answer({.out = "Hyprland 0.56.1\n"});
  box_.fake("umbriel").answer({.out = "umbriel 0.3 built from source\n"});
  // The head and the rows depend on the session and the installed programs, which stay the same
  // through the loop. Only the pick and the configuration lines vary from case to case.
  const std::string head =
      "Running now: hyprland\n"
      "Session display: wayland-1\n"
      "Native compositor IPC: not responding\n";
  const std::string rows =
      "Niri     not installed; starts nexil: no\n"
      "Umbriel  installed, umbriel 0.3; starts nexil: no\n"
      "Hyprland installed, Hyprland 0.56.1; starts nexil: no\n";

  struct Case {
    std::string name;
    // An absent value writes no file, which differs from writing an empty one. An empty choice
    // below likewise means no compositor file.
    std::optional<std::string> umbriel, hypr;  // main files; none when absent
    std::string choice;
    std::string pick, lines;
  };
  const std::string noneYet = "Your pick: none yet; nexil sets itself up on Umbriel the first time you log into it\n";
  const std::vector<Case> cases = {
      {"ours on both", kUmbrielOurs, kHyprlandOurs, "both\n", "Your pick: Niri and Umbriel\n",
       "Umbriel config: nexil's, in ~/.config/umbriel\nHyprland config: nexil's, in ~/.config/hypr\n"},
      {"nothing yet", std::nullopt, std::nullopt, "", noneYet,
       "Umbriel config: none yet; nexil's goes in at your first Umbriel login\n"
       "Hyprland config: none yet; nexil's goes in at your first Hyprland login\n"},
      {"nothing, Hyprland picked", std::nullopt, std::nullopt, "hyprland\n", "Your pick: Niri and Hyprland\n",
       "Hyprland config: none yet; nexil's goes in at your first Hyprland login\n"},
      {"earlier generations", "# nexil defaults for Umbriel\n", "general {\n  autogenerated = true\n}\n", "umbriel\n",
       "Your pick: Niri and Umbriel\n",
       "Umbriel config: the early nexil-Umbriel port's, which today's Umbriel refuses: replaced at your next Umbriel "
       "login, or now with 'nexil compositor add umbriel'\n"
       "Hyprland config: the one Hyprland generated: replaced at your next Hyprland login, or now with 'nexil "
       "compositor add hyprland'\n"},
      {"the user's Hyprland", std::nullopt, "-- mine\n", "jay\n", "Your pick: Niri and Jay\n",
       "Hyprland config: your own, kept; 'nexil compositor add hyprland' moves it aside and puts nexil's in\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one sandbox, so the files of the previous round have to go first. Otherwise
    // "nothing yet" would still find the configurations of "ours on both".
    fs::remove_all(box_.config / "umbriel");
    fs::remove_all(box_.config / "hypr");
    fs::remove(conf_ / "compositor");
    if (c.umbriel) testkit::write_file(box_.config / "umbriel/config.toml", *c.umbriel);
    if (c.hypr) testkit::write_file(box_.config / "hypr/hyprland.lua", *c.hypr);
    if (!c.choice.empty()) testkit::write_file(conf_ / "compositor", c.choice);
    Result r = nexil({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, head + c.pick + rows + c.lines);
  }

  // A main file that cannot be read is kept and said so.
  fs::remove_all(box_.config / "hypr");
  // A directory in the file's place exists but can't be read as a file. Unlike permission bits,
  // this also holds when the tests run as root.
  fs::create_directories(box_.config / "hypr/hyprland.lua");
  Result unreadable = nexil({"status"});
  EXPECT_NE(unreadable.out.find("Hyprland config: your own, kept;"), std::string::npos) << unreadable.out;
  // Without Hyprland on the search path there is no Hyprland line at all.
  fs::remove(box_.bin / "Hyprland");
  // The hypr directory is still there, so it is the missing program that silences the
  // configuration line.
  Result without = nexil({"status"});
  EXPECT_EQ(without.out.find("Hyprland config"), std::string::npos) << without.out;
  EXPECT_NE(without.out.find("Hyprland not installed; starts nexil: no\n"), std::string::npos) << without.out;
}

TEST_F(CompositorCommand, AddUmbrielThenRemoveItUnderTheManager) {
  box_.fake("niri");
  box_.fake("umbriel").answer({.out = "umbriel 0.3\n"});
  fakesystemctl::Manager mgr(box_);
  compositorUnits(mgr);
  const std::string dir = (box_.config / "umbriel").string();
  // Adds the shipped binds to the payload and the user's Niri configuration, the two inputs of the
  // bind copy that add makes.
  niriSync();

  Result add = nexil({"add", "umbriel"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out,
            "Umbriel config installed in " + dir +
                "\n"
                "Your Niri keys and keyboard layout are on Umbriel too (config.d/60-from-niri.toml)\n"
                "Log out and pick Umbriel at the login screen.\n");
  EXPECT_EQ(add.err, "");
  EXPECT_EQ(testkit::read_file(box_.config / "umbriel/config.d/60-from-niri.toml"), golden("toml"));
  // The text is SetUp's, blank line and [input] table included, so the main file was copied
  // unchanged.
  EXPECT_EQ(testkit::read_file(box_.config / "umbriel/config.toml"), kUmbrielOurs + "\n[input]\n");
  EXPECT_EQ(choice(), "both\n");
  // Adding Umbriel wires Niri as well: the choice goes from none to "both", and each of the two
  // session units gets its link.
  EXPECT_TRUE(fs::is_symlink(wants("niri.service")));
  EXPECT_TRUE(fs::is_symlink(wants("umbriel.service")));
  EXPECT_EQ(mgr.property("nexil.service", "LoadState"), "loaded");
  // A baseline for the steps below. The first add may reload more than once, so just a minimum is
  // asked for; later counts are compared with this number.
  const size_t reloads = count(mgr.verbs(), "daemon-reload");
  EXPECT_GE(reloads, 1u);

  // Again: nothing to rewrite and nothing to reload.
  Result again = nexil({"add", "umbriel"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Only the first line is compared, the one that tells an installed configuration from a current
  // one.
  EXPECT_EQ(testkit::split_lines(again.out).front(), "Umbriel config already current");
  EXPECT_EQ(count(mgr.verbs(), "daemon-reload"), reloads);

  Result remove = nexil({"remove", "umbriel"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  EXPECT_EQ(remove.out,
            "nexil no longer starts on Umbriel or writes its config ('nexil compositor add umbriel' brings it back).\n"
            "nexil's Umbriel config is still in ~/.config/umbriel; delete it to get Umbriel's own back.\n");
  EXPECT_EQ(remove.err, "");
  // Checked with present, so a link left dangling would fail here too.
  EXPECT_FALSE(present(wants("umbriel.service")));
  EXPECT_TRUE(fs::is_symlink(wants("niri.service")));
  // Exactly one more reload than after the add, for the one link removed.
  EXPECT_EQ(count(mgr.verbs(), "daemon-reload"), reloads + 1);
  EXPECT_EQ(choice(), "niri\n");
  // Remove unhooks the service and changes the choice from "both" to "niri", but leaves the
  // configuration for the user to delete, as its message says.
  EXPECT_TRUE(fs::exists(box_.config / "umbriel/config.toml"));

  Result status = nexil({"status"});
  EXPECT_NE(status.out.find("Niri     installed, "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Umbriel  installed, umbriel 0.3; starts nexil: no\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Your pick: Niri alone;"), std::string::npos) << status.out;

  // Nothing left to unhook: no reload.
  Result twice = nexil({"remove", "umbriel"});
  EXPECT_EQ(twice.status, 0) << twice.err;
  // Still one above the baseline: the second remove finds no link, so the manager has nothing to
  // read again.
  EXPECT_EQ(count(mgr.verbs(), "daemon-reload"), reloads + 1);
}

TEST_F(CompositorCommand, AddHyprlandMovesTheUsersOwnAsideAndReloadsTheRunningOne) {
  box_.env["XDG_CURRENT_DESKTOP"] = "Hyprland";
  box_.env["HYPRLAND_INSTANCE_SIGNATURE"] = "sig";
  box_.fake("niri");
  box_.fake("Hyprland").answer({.out = "Hyprland 0.55.0 built from branch main\n"});
  // The handle is kept to inspect the calls later; no answer is set for it.
  auto hyprctl = box_.fake("hyprctl");
  fakesystemctl::Manager mgr(box_);
  compositorUnits(mgr);
  // Starts from Hyprland turned off, so the add has to clear the marker as well as install.
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  testkit::write_file(box_.config / "hypr/hyprland.lua", "-- mine\n");
  niriSync();

  Result add = nexil({"add", "hyprland"});
  ASSERT_EQ(add.status, 0) << add.err;
  std::vector<std::string> lines = testkit::split_lines(add.out);
  ASSERT_FALSE(lines.empty());
  const std::string replaced = "Hyprland config replaced; the previous one is in ";
  // The backup's name ends in a part that changes from run to run, so the line is matched by its
  // start and the path is cut out of the rest. "-- mine\n" is then read back from that path.
  ASSERT_TRUE(lines.front().starts_with(replaced)) << add.out;
  fs::path backup = lines.front().substr(replaced.size());
  EXPECT_EQ(testkit::read_file(backup), "-- mine\n");
  EXPECT_EQ(backup.parent_path(), box_.config / "hypr");
  EXPECT_TRUE(backup.filename().string().starts_with("hyprland.lua.nexil-old-")) << backup;
  // The session is already Hyprland, so the advice to log out is left out and a reload takes its
  // place.
  EXPECT_EQ(add.out.find("Log out"), std::string::npos) << add.out;
  // The real accelerator's dispatcher ran the hyprland target, which
  // finds this payload without colours.
  EXPECT_EQ(add.err, "apply-targets: invalid colors payload\nHyprland colors: exit status 1\n");
  EXPECT_NE(add.out.find("Your Niri keys and keyboard layout are on Hyprland too (config.d/60-from-niri.lua)\n"),
            std::string::npos)
      << add.out;
  EXPECT_EQ(testkit::read_file(box_.config / "hypr/config.d/60-from-niri.lua"), golden("lua"));
  EXPECT_EQ(testkit::read_file(box_.config / "hypr/hyprland.lua"), kHyprlandOurs + "require(\"config.d\")\n");
  EXPECT_FALSE(present(conf_ / "hyprland-off"));
  // Hyprland's wish is kept in the hyprland-off marker, not in the choice: add removes the marker
  // and writes no compositor file.
  EXPECT_EQ(choice(), "<none>");
  EXPECT_TRUE(fs::is_symlink(wants("hyprland-session.target")));
  // One reload covers both the replaced main file and the new bind file.
  ASSERT_EQ(hyprctl.calls().size(), 1u);
  EXPECT_EQ(hyprctl.calls()[0].argv, (V{"hyprctl", "reload"}));

  Result remove = nexil({"remove", "hyprland"});
  ASSERT_EQ(remove.status, 0) << remove.err;
  // Remove writes the marker back, undoing what the add did.
  EXPECT_EQ(testkit::read_file(conf_ / "hyprland-off"), "off\n");
  EXPECT_FALSE(present(wants("hyprland-session.target")));
  EXPECT_NE(remove.out.find("hyprland.lua.nexil-old-*"), std::string::npos) << remove.out;
}

TEST_F(CompositorCommand, AUsersOwnUmbrielConfigIsKeptAndTheServiceStillWired) {
  box_.fake("umbriel").answer({.out = "umbriel 0.3\n"});
  fakesystemctl::Manager mgr(box_);
  compositorUnits(mgr);
  niriSync();
  testkit::write_file(box_.config / "umbriel/config.toml", "# my own\n");
  // The add must turn this into "both" although the configuration itself is refused.
  testkit::write_file(conf_ / "compositor", "niri\n");

  Result add = nexil({"add", "umbriel"});
  ASSERT_EQ(add.status, 0) << add.err;
  // The payload's path is printed with its links resolved, so the expected text is resolved too.
  // Otherwise the test would fail where the sandbox lies behind a link.
  EXPECT_EQ(add.out, "Your own " + (box_.config / "umbriel").string() + " config is kept; see " +
                         fs::canonical(payload_).string() +
                         "/defaults/umbriel\n"
                         "Log out and pick Umbriel at the login screen.\n");
  EXPECT_EQ(add.err, "");
  EXPECT_EQ(testkit::read_file(box_.config / "umbriel/config.toml"), "# my own\n");
  // The bind copy belongs to nexil's configuration. Here the main file is the user's, so nothing
  // is added beside it.
  EXPECT_FALSE(present(box_.config / "umbriel/config.d/60-from-niri.toml"));
  EXPECT_EQ(choice(), "both\n");
  EXPECT_TRUE(fs::is_symlink(wants("umbriel.service")));
}

TEST_F(CompositorCommand, AddWithoutAUserManagerSkipsTheWiring) {
  box_.fake("niri");
  // Adding Niri to a choice of "umbriel" gives "both", not "niri": add widens the choice.
  testkit::write_file(conf_ / "compositor", "umbriel\n");
  Result add = nexil({"add", "niri"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Log out and pick Niri at the login screen.\n");
  EXPECT_EQ(add.err, "");
  EXPECT_EQ(choice(), "both\n");
  // No link and not even the directory: without a manager the wiring is skipped quietly, with
  // status 0 and an empty stderr.
  EXPECT_FALSE(present(units_));

  // No compositor program: the package helper's message and code.
  fs::remove(box_.bin / "niri");
  // The choice already includes Niri by now, but the program is looked for again on every add.
  Result missing = nexil({"add", "niri"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "compositor-package: Niri is not installed: './setup install' installs it with nexil\n");
}

TEST_F(CompositorCommand, AddJayTouchesNeitherTheManagerNorTheChoice) {
  fakesystemctl::Manager mgr(box_);
  box_.fake("jay").answer_call(1, {.out = "jay 1.9.0\n"});  // the package helper's version check
  const std::string target = (box_.config / "jay/config.toml").string();
  // Asking for "jay" again extends the same fake, so the version answers its first call and this
  // path its second. The configuration goes where Jay says it reads it.
  box_.fake("jay").answer_call(2, {.out = target + "\n"});
  Result add = nexil({"add", "jay"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Jay config installed in " + target + "\n");
  EXPECT_EQ(testkit::read_file(target), "# the shell's Jay\n");
  // Jay is added without being recorded as the pick and without a wants link.
  EXPECT_EQ(choice(), "<none>");
  for (const auto& verb : mgr.verbs()) EXPECT_EQ(verb, "show-environment");
}

TEST_F(CompositorCommand, SyncRefreshesTheBindFilesOfTheShellsConfigurations) {
  niriSync();
  box_.env["XDG_CURRENT_DESKTOP"] = "Hyprland";
  box_.env["HYPRLAND_INSTANCE_SIGNATURE"] = "sig";
  auto hyprctl = box_.fake("hyprctl");
  // The first line alone marks both files as nexil's, which is what makes sync write for them.
  testkit::write_file(box_.config / "umbriel/config.toml", kUmbrielOurs);
  testkit::write_file(box_.config / "hypr/hyprland.lua", kHyprlandOurs);
  // As the install leaves them.
  fs::create_directories(box_.config / "umbriel/config.d");
  fs::create_directories(box_.config / "hypr/config.d");
  // Both runs must print this, so the text does not tell whether a file changed; the count of
  // hyprctl calls does.
  const std::string said =
      "Your Niri keys and keyboard layout are on Umbriel (config.d/60-from-niri.toml); Umbriel reloads it by itself.\n"
      "Your Niri keys and keyboard layout are on Hyprland (config.d/60-from-niri.lua); Hyprland reloads it by "
      "itself.\n";

  Result first = nexil({"sync"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, said);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(testkit::read_file(box_.config / "umbriel/config.d/60-from-niri.toml"), golden("toml"));
  EXPECT_EQ(testkit::read_file(box_.config / "hypr/config.d/60-from-niri.lua"), golden("lua"));
  // Hyprland reads a new file only when told to.
  EXPECT_EQ(hyprctl.calls().size(), 1u);

  Result second = nexil({"sync"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, said);
  // Still the one call from the first sync: the bind file already had the right content, so there
  // was nothing to reload.
  EXPECT_EQ(hyprctl.calls().size(), 1u);

  // A reader that fails ends the command.
  box_.env["NEXIL_ACCEL"] = box_.fake("accel").answer({.exit_code = 1}).path().string();
  // The bind files from the earlier syncs are still in place, yet the command fails and prints
  // nothing on stdout instead of claiming the keys are there.
  Result failed = nexil({"sync"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "nexil compositor: read Niri bindings: exit status 1\n");
}

TEST_F(CompositorCommand, SyncWithNothingToSyncFails) {
  // Both main files below are nexil's own, so it is the recorded wishes that rule them out: "niri"
  // excludes Umbriel, and the marker excludes Hyprland. Without these two files sync would have
  // configurations to work on.
  testkit::write_file(conf_ / "compositor", "niri\n");
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  testkit::write_file(box_.config / "umbriel/config.toml", kUmbrielOurs);
  testkit::write_file(box_.config / "hypr/hyprland.lua", kHyprlandOurs);
  Result r = nexil({"sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "nexil compositor: Neither Umbriel nor Hyprland runs nexil's config here: run 'nexil compositor add "
            "umbriel' or 'nexil compositor add hyprland' first\n");
}

}  // namespace
