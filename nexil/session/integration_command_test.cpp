/*
 * Runs IntegrationCommand in a sandboxed home against a small made-up payload and checks the exit
 * status, both output texts and the shell profile left on disk. One test walks a table of argument
 * lists in a single home, where later rows build on what earlier ones installed. The other two
 * look at how the profile block is read: its size limit, and a non-blocking pipe that is filled
 * slowly.
 */
#include "nexil/session/integration_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Spelled out again rather than shared with the command, so that a change of the wording there
// shows up as a failing test.
const std::string kUsage =
    "integration: expected launcher PAYLOAD MODE, desktop-integration PAYLOAD, bundled-fonts PAYLOAD, accel-hooks, "
    "legacy-startup, shell-path BIN or rc-block set NAME FILE\n";

struct Outcome {
  int status;
  std::string out, err;
};

// `box` is declared before `payload` because the payload's path is derived from the sandbox root;
// the constructor body then fills the payload with the files the install rows read.
struct Home {
  Home() {
    testkit::write_file(payload / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(payload / "assets/icons/nexil.svg", "<svg/>\n");
    testkit::write_file(payload / "assets/applications/nexil.desktop", "[Desktop Entry]\nExec=qs\n");
    testkit::write_file(payload / "assets/applications/nexil-settings.desktop", "[Desktop Entry]\nExec=qs\n");
  }

  Outcome run(const V& args, const std::string& input = "") const {
    std::vector<std::string> entries = {"SHELL=/bin/sh", "XDG_RUNTIME_DIR="};
    for (const auto& [k, v] : box.env) entries.push_back(k + "=" + v);
    // Input goes through a file that is rewritten and reopened for each run, so reading starts at
    // offset 0 and meets the end without waiting.
    fs::path in = box.root / "stdin";
    testkit::write_file(in, input);
    int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    base::proc::StringWriter out, err;
    int status = IntegrationCommand(std::nullopt, NewEnv(entries), args, fd, out, err);
    ::close(fd);
    return {status, out.text(), err.text()};
  }

  testkit::Sandbox box;
  fs::path payload = box.root / "payload";
};

TEST(IntegrationCommand, TheArgumentTable) {
  Home h;
  const std::string p = h.payload.string();
  const std::string profile = (h.box.home / ".bashrc").string();
  const std::string bin = (h.box.home / ".local/bin").string();
  struct Case {
    V args;
    int status;
    std::string out, err;
    // The default lets a row leave the input out; a row that does so hands the command an empty
    // standard input.
    std::string input = "";
  };
  // The order of the rows matters, as they share one home: desktop-integration prints 3 on its
  // first run and 0 on its second, when nothing is left to change, and repo-link succeeds again
  // over its own result.
  const std::vector<Case> cases = {
      {{"--probe"}, 0, "integration-v1\n", ""},
      {{"--probe", "extra"}, 2, "", kUsage},
      {{}, 2, "", kUsage},
      {{"Launcher", p, "repo-link"}, 2, "", kUsage},
      {{"launcher", p}, 2, "", kUsage},
      {{"launcher", p, "repo-link", "x"}, 2, "", kUsage},
      {{"launcher", p, "copy"}, 1, "", "integration: unknown launcher install mode: copy\n"},
      {{"launcher", p, "package-managed"}, 0, bin + "/nexil\n", ""},
      {{"launcher", p, "repo-link"}, 0, bin + "/nexil\n", ""},
      {{"launcher", p, "repo-link"}, 0, bin + "/nexil\n", ""},
      {{"desktop-integration"}, 2, "", kUsage},
      {{"desktop-integration", p}, 0, "3\n", ""},
      {{"desktop-integration", p}, 0, "0\n", ""},
      {{"bundled-fonts"}, 2, "", kUsage},
      {{"bundled-fonts", p, "x"}, 2, "", kUsage},
      {{"accel-hooks"}, 0, "", ""},
      {{"accel-hooks", "x"}, 2, "", kUsage},
      {{"legacy-startup"}, 0, "0\n", ""},
      {{"legacy-startup", "x"}, 2, "", kUsage},
      {{"shell-path"}, 2, "", kUsage},
      {{"shell-path", "bin"},
       1,
       "",
       "integration: expected absolute HOME and a launcher directory without PATH separators\n"},
      {{"shell-path", bin}, 0, "", ""},
      {{"rc-block", "set", "env", profile}, 0, "", "", "export A=1\n"},
      {{"rc-block", "set", "colour", profile}, 1, "", "integration: unknown shell profile block: colour\n", "x"},
      {{"rc-block", "set", "env"}, 2, "", kUsage},
      {{"rc-block", "remove"}, 2, "", kUsage},
      {{"rc-block", "prune"}, 2, "", kUsage},
      {{"rc-block", "drop", profile}, 2, "", kUsage},
      {{"rc-block", "remove", profile, "x"}, 2, "", kUsage},
      {{"rc-block", "remove", profile}, 0, "", ""},
      {{"rc-block", "set", "path", profile}, 0, "", "", "P=1"},
      {{"rc-block", "prune", profile}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome r = h.run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // What the rows in turn left behind.
    if (c.args == V{"rc-block", "set", "env", profile}) {
      // The markers surround the body, and as the input already ends in a line end, no second one
      // is added.
      EXPECT_EQ(testkit::read_file(profile), "# nexil environment\nexport A=1\n# end nexil\n");
    }
    // The env block was the file's whole content, so removing it removes the file; the later "set
    // path" row then starts from a missing profile.
    if (c.args == V{"rc-block", "remove", profile}) {
      EXPECT_FALSE(fs::exists(profile));
    }
  }
  // The file held nothing but the block: prune took it away.
  EXPECT_FALSE(fs::exists(profile));
  // Of the launcher rows that succeed, the last is repo-link, and the link it made has survived
  // the rows after it.
  EXPECT_TRUE(fs::is_symlink(h.box.home / ".local/bin/nexil"));
}

// Checks both sides of the limit: 1048577 bytes are refused before a profile is created, 1048576
// are written whole.
TEST(IntegrationCommand, TheProfileBlockIsReadUpToOneMebibyte) {
  Home h;
  const std::string profile = (h.box.home / ".bashrc").string();
  Outcome over = h.run({"rc-block", "set", "env", profile}, std::string((1u << 20) + 1, 'x'));
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "integration: shell profile block is too large\n");
  EXPECT_FALSE(fs::exists(profile));

  Outcome whole = h.run({"rc-block", "set", "env", profile}, std::string(1u << 20, 'x'));
  EXPECT_EQ(whole.status, 0) << whole.err;
  // The body has no line end of its own, so one is added before the closing marker. That is the
  // second line end in the string: 20 bytes of opening marker, 1 added, 12 of closing marker,
  // 1048609 bytes in all.
  EXPECT_EQ(testkit::read_file(profile).size(),
            (1u << 20) + std::string("# nexil environment\n\n# end nexil\n").size());
}

TEST(IntegrationCommand, StandardInputFromAPipeIsReadToItsEnd) {
  Home h;
  const std::string profile = (h.box.home / ".bashrc").string();
  int fds[2];
  // O_NONBLOCK makes a read of the empty pipe fail with EAGAIN instead of waiting, which is the
  // case under test. The parent has to close its own writing end before the command runs, or the
  // pipe would never report its end.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  // Written by another process a few bytes at a time, with pauses: a reader that takes
  // the first empty moment for the end would keep only part of it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither returns into the test runner nor runs the
  // parent's exit handlers.
  if (child == 0) {
    ::close(fds[0]);
    for (const char* part : {"A=1\n", "B=2\n", "C=3\n"}) {
      ::usleep(50000);
      // Each part is exactly 4 bytes, line end included, and a short write ends the child with
      // status 1.
      if (::write(fds[1], part, 4) != 4) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::string> entries;
  for (const auto& [k, v] : h.box.env) entries.push_back(k + "=" + v);
  base::proc::StringWriter out, err;
  int status =
      IntegrationCommand(std::nullopt, NewEnv(entries), V{"rc-block", "set", "env", profile}, fds[0], out, err);
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  EXPECT_EQ(status, 0) << err.text();
  // All three parts must be there in order; a reader that stopped at the first pause would have
  // lost some or all of them.
  EXPECT_EQ(testkit::read_file(profile), "# nexil environment\nA=1\nB=2\nC=3\n# end nexil\n");
}

}  // namespace
}  // namespace nexil::session
