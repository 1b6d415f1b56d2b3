// `nexil bind` as a whole program: the installed shell's registry checks
// the call, niri judges the edited configuration, the configured family
// picks the examples.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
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

}  // namespace
