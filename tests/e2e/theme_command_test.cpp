// `nexil theme` as a whole program on an installed payload: the listing,
// the doctor's exit status, a scaffold made once, and apply through the
// accelerator's dispatcher with its status passed on.
#include <gtest/gtest.h>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

TEST(NexilTheme, ListDoctorScaffoldAndApplyOnTheInstalledPayload) {
  testkit::Sandbox box;
  fakeqs::noSystemRuntimes(box);
  const fs::path shell = box.config / "quickshell/nexil", colors = shell / "defaults/colors";
  // The payload is built by hand with just a few files; the scripts are empty shells, because the
  // listing and the doctor are about the files and not about running them.
  testkit::write_file(shell / "shell.qml", "");
  testkit::write_file(shell / "setup", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(shell / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  testkit::write_file(colors / "targets/kitty.json",
                      R"({"id": "kitty", "label": "Kitty", "category": "terminal", "module": "10-kitty.sh",
                          "inputs": ["palette.json"]})");
  // A second target outside defaults/colors, with its script in the modules directory beside it.
  // It has no label, category or inputs, to show how gaps are listed.
  testkit::write_file(shell / "modules/bar/colors/targets/bar.json", R"({"id": "bar", "module": "bar.sh"})");
  testkit::write_file(shell / "modules/bar/colors/modules/bar.sh", "", fs::perms(0755));
  testkit::write_file(box.state / "quickshell/user/generated/palette.json", "{}");
  const fs::path accel = box.root / "accel", dispatched = box.root / "dispatched";
  box.env["NEXIL_ACCEL"] = accel.string();
  // Writes a fake accelerator that answers the capability question and exits before recording
  // anything. Any other call leaves its arguments in the dispatched file, one per line, and then
  // ends as the case says.
  auto dispatcher = [&](const std::string& end) {
    testkit::write_file(accel,
                        "#!/bin/sh\n[ \"$1 $2\" = 'apply-targets-native --capability' ] && "
                        "{ echo apply-targets-native-v1; exit 0; }\nprintf '%s\\n' \"$@\" > '" +
                            dispatched.string() + "'\n" + end + "\n",
                        fs::perms(0755));
  };
  auto nexil = [&](const V& args) { return box.run("nexil", args); };

  Result r = nexil({"theme", "list-targets"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Five fields parted by tabs; a missing one stays empty, so bar still has its four tabs.
  EXPECT_EQ(r.out, "kitty\tKitty\tterminal\t10-kitty.sh\tpalette.json\nbar\t\t\tbar.sh\t\n");

  r = nexil({"theme", "doctor", "--json"});
  EXPECT_EQ(r.status, 1) << "kitty's module is missing";
  EXPECT_NE(r.out.find("\"status\": \"error\",\n    \"problems\": [\n      \"module file is missing\"\n    ],"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"status\": \"ok\""), std::string::npos) << r.out;
  // With the script in place the same doctor finds both targets in order.
  testkit::write_file(colors / "modules/10-kitty.sh", "", fs::perms(0755));
  EXPECT_EQ(nexil({"theme", "doctor"}).out, "ok\tkitty\tKitty\nok\tbar\t\n");

  r = nexil({"theme", "scaffold", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The mask drops the file type and leaves the permission bits, since a module script has to be
  // executable.
  EXPECT_EQ(testkit::lstat_of(colors / "modules/70-foo.sh").st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_regular_file(colors / "targets/foo.json"));
  // The same name again must be refused, as the first scaffold may have been edited since.
  r = nexil({"theme", "scaffold", "foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Refusing to overwrite existing scaffold target files\n")) << r.out;

  // The short --j is taken for --json, which accepts no value, so the message names the full
  // option.
  r = nexil({"theme", "list-targets", "--j=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.ends_with("\nnexil theme: argument --json: ignored explicit argument '1'\n")) << r.err;

  struct Case {
    std::string end;
    // An exit status passes through unchanged, while a dispatcher killed by a signal comes out as
    // 255.
    int status;
  } cases[] = {{"exit 0", 0}, {"echo broken >&2; exit 3", 3}, {"kill -9 $$", 255}};
  for (const Case& c : cases) {
    dispatcher(c.end);
    r = nexil({"theme", "apply", "all"});
    EXPECT_EQ(r.status, c.status) << c.end;
    EXPECT_EQ(r.err, c.status == 3 ? "broken\n" : "") << c.end;
    // The file is overwritten by each call, so this is the last one, and the target directory is
    // handed on in full.
    EXPECT_EQ(testkit::split_lines(testkit::read_file(dispatched)), (V{"apply-targets-native", colors.string(), "all"}));
  }
}

}  // namespace
