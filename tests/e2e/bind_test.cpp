// `nexil bind` as a whole program: the installed shell's registry checks
// the call, niri judges the edited configuration, the configured family
// picks the examples.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

// The installed shell with its command registry, the nexil family
// configured.
void installShell(testkit::Sandbox& box) {
  fakeqs::noSystemRuntimes(box);
  const fs::path shell = box.config / "quickshell/nexil";
  testkit::write_file(shell / "shell.qml", "");
  fs::create_directories(shell / "scripts/lib");
  fs::copy_file(testkit::fixture("bind/ipc.json"), shell / "scripts/lib/ipc.json");
  testkit::write_file(box.config / "nexil/config.json", R"({"panelFamily": "nexil"})");
}

TEST(NexilBind, AddListExamplesAndRemoveAgainstTheInstalledRegistry) {
  testkit::Sandbox box;
  installShell(box);
  const fs::path config = box.config / "niri/config.kdl";
  testkit::write_file(config, "input {\n}\n");
  auto niri = box.fake("niri");
  testkit::RunOptions opts;
  opts.env["XDG_CURRENT_DESKTOP"] = "niri";
  auto nexil = [&](const V& args) { return box.run("nexil", args, opts); };

  Result r = nexil({"bind", "--add", "Mod+O", "orbitz", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil bind: \"orbitz\" is not something nexil knows. 'nexil help' lists them\n");
  EXPECT_TRUE(niri.calls().empty());

  r = nexil({"bind", "--add", "Mod+O", "ov", "open", "workspace:2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string line = R"(Mod+O repeat=false { spawn "nexil" "ov" "open" "workspace:2"; })";
  EXPECT_EQ(r.out, "Added: " + line + "\nSaved in " + config.string() + ". Niri picks it up now.\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(niri.calls().size(), 1u);
  EXPECT_EQ(niri.calls()[0].argv, (V{"niri", "validate"}));

  r = nexil({"bind", "--list"});
  EXPECT_EQ(r.out, line + "\n");

  r = nexil({"bind", "--add", "Mod+Shift+O", "orbit", "toggle"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = nexil({"bind", "--examples"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Binds for nexil.\n\nNot on a key yet:\n")) << r.out;
  EXPECT_NE(r.out.find("\nAlready on a key:\n  Mod+Shift+O            orbit toggle "), std::string::npos) << r.out;

  for (const char* keys : {"mod+o", "shift+mod+o"}) {
    r = nexil({"bind", "--remove", keys});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(testkit::read_file(config), "input {\n}\n\n");
}

// An empty or relative XDG_CONFIG_HOME counts as unset: the bind is saved
// in the home's niri configuration, and the message names that file.
TEST(NexilBind, AnEmptyOrRelativeConfigHomeSavesInTheHomesFile) {
  testkit::Sandbox box;
  installShell(box);
  box.fake("niri");
  const fs::path config = box.home / ".config/niri/config.kdl";
  const fs::path work = box.root / "work";
  const fs::path decoys[] = {work / "niri/config.kdl", work / "rel/dir/niri/config.kdl"};
  for (const fs::path& d : decoys) testkit::write_file(d, "input {\n}\n");
  const std::string line = R"(Mod+O repeat=false { spawn "nexil" "ov" "open" "workspace:2"; })";
  for (const char* value : {"", "rel/dir"}) {
    testkit::write_file(config, "input {\n}\n");
    testkit::RunOptions opts;
    opts.env["XDG_CURRENT_DESKTOP"] = "niri";
    opts.env["XDG_CONFIG_HOME"] = value;
    opts.cwd = work;
    Result r = box.run("nexil", {"bind", "--add", "Mod+O", "ov", "open", "workspace:2"}, opts);
    ASSERT_EQ(r.status, 0) << value << ": " << r.err;
    EXPECT_EQ(r.out, "Added: " + line + "\nSaved in " + config.string() + ". Niri picks it up now.\n") << value;
    EXPECT_NE(testkit::read_file(config).find(line), std::string::npos) << value;
    for (const fs::path& d : decoys) EXPECT_EQ(testkit::read_file(d), "input {\n}\n") << value << ": " << d;
  }
}

// A bind stopped while niri judges it: niri's validate marks that it has
// begun, takes its time, then rejects the file (or, with $NIRI_ACCEPTS,
// accepts it at once).
TEST(NexilBind, StoppedWhileNiriValidatesLeavesNothingUnjudged) {
  testkit::Sandbox box;
  installShell(box);
  const fs::path config = box.config / "niri/config.kdl";
  const fs::path began = box.root / "validating";
  testkit::script_fake(box.bin / "niri", "#!/bin/sh\n[ \"$1\" = validate ] || exit 0\n[ -n \"$NIRI_ACCEPTS\" ] && exit 0\n"
                                         ": > " + testkit::sh_quote(began.string()) +
                                         "\n[ -n \"$NIRI_QUICK\" ] || sleep 2\necho 'Error: rejected by niri'\nexit 1\n");
  box.env["XDG_CURRENT_DESKTOP"] = "niri";
  const V add = {"bind", "--add", "Mod+O", "ov", "open", "workspace:2"};
  // The command in the background, `sig` sent to it once niri is judging;
  // its status (128 + a signal that ended it) on the last line.
  auto stopped = [&](const std::string& sig) {
    fs::remove(began);
    std::string script = "\"$0\" \"$@\" & pid=$!\nwhile [ ! -e " + testkit::sh_quote(began.string()) +
                         " ]; do sleep 0.02; done\nkill -" + sig + " $pid\nwait $pid\necho $?\n";
    V args = {"-c", script, (testkit::bin_dir() / "nexil").string()};
    args.insert(args.end(), add.begin(), add.end());
    return box.run("/bin/sh", args);
  };

  for (const auto& [sig, status] : {std::pair<std::string, std::string>{"TERM", "143"}, {"HUP", "129"}}) {
    SCOPED_TRACE(sig);
    testkit::write_file(config, "input {\n}\n");
    Result r = stopped(sig);
    EXPECT_EQ(r.out, status + "\n") << r.err;
    // The shell's own note of the signal follows.
    EXPECT_TRUE(r.err.starts_with("nexil bind: stopped while Niri validated the change, so the file is as it was\n"))
        << r.err;
    EXPECT_EQ(testkit::read_file(config), "input {\n}\n");
  }

  // Killed outright, the unjudged bind stays; the next run does not take
  // it as done while niri rejects the file, and changes nothing.
  testkit::write_file(config, "input {\n}\n");
  Result r = stopped("KILL");
  EXPECT_EQ(r.out, "137\n");
  const std::string left = testkit::read_file(config);
  ASSERT_NE(left.find("\"ov\" \"open\" \"workspace:2\""), std::string::npos) << left;
  r = box.run("nexil", add, {.env = {{"NIRI_QUICK", "1"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil bind: Niri rejects the configuration as it stands, so nothing was changed:\n"
                   "Error: rejected by niri\n");
  EXPECT_EQ(testkit::read_file(config), left);
  // Once niri accepts it, the bind in place is the success it reports.
  r = box.run("nexil", add, {.env = {{"NIRI_ACCEPTS", "1"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added: Mod+O repeat=false { spawn \"nexil\" \"ov\" \"open\" \"workspace:2\"; }\nSaved in " +
                       config.string() + ". Niri picks it up now.\n");
  EXPECT_EQ(testkit::read_file(config), left);
}

}  // namespace
