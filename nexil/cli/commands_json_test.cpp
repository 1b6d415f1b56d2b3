/*
 * Checks the command list as data and as printed bytes. Python's json module serves as the
 * reference for the layout, the expected groups and some flag entries are written out by hand, and
 * RunCommands is run with standard output sent to a file and then to a device that refuses writes.
 */
#include "nexil/cli/commands_json.h"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nexil/cli/table.h"
#include "tests/testkit/python.h"

namespace nexil::cli {
namespace {

using nlohmann::ordered_json;
using V = std::vector<std::string>;

// Searches the groups in turn. The pointer aims into list, so list must outlive it; null when no
// group holds the name.
const ordered_json* command(const ordered_json& list, const std::string& name) {
  for (const auto& g : list) {
    for (const auto& c : g["commands"]) {
      if (c["name"] == name) return &c;
    }
  }
  return nullptr;
}

TEST(CommandList, BytesMatchPython) {
  const std::string ours = CommandListText();
  const std::string theirs = testkit::python(
      "import json,sys\n"
      "v = json.loads(sys.stdin.read())\n"
      "sys.stdout.write(json.dumps(v, indent=1, ensure_ascii=False) + '\\n')\n",
      CommandList().dump(-1, ' ', true));
  EXPECT_EQ(ours, theirs);
  EXPECT_TRUE(ours.starts_with("[\n {\n  \"title\": \"Start here\",\n  \"commands\": [\n   {\n    \"name\": \"find\","));
}

TEST(CommandList, GroupsListVisibleCommandsOnly) {
  ordered_json list = CommandList();
  std::vector<std::pair<std::string, V>> got;
  for (const auto& g : list) {
    V n;
    for (const auto& c : g["commands"]) n.push_back(c["name"]);
    got.emplace_back(g["title"], n);
  }
  // Names in HiddenNames must be gone although Groups holds them: "The shell" loses kill, open and
  // both settings-window names and keeps four.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, V>>{
                     {"Start here", {"find", "settings", "update", "channel", "doctor", "welcome", "logs", "status", "run"}},
                     {"The shell", {"start", "stop", "restart", "repair"}},
                     {"Make it yours", {"theme", "look", "wallpaper", "hub", "bind", "config", "completions", "hook"}},
                     {"Open things", {"terminal", "browser", "colorpicker", "close-window"}},
                     {"Install and keep",
                      {"install", "reinstall", "rollback", "my-changes", "backup", "uninstall", "deps", "webengine"}},
                     {"Under the hood", {"service", "compositor", "info", "version"}},
                 }));
}

TEST(CommandList, FlagsAndSubs) {
  ordered_json list = CommandList();
  const std::string text = CommandListText();
  EXPECT_EQ(text.find("\"--help\""), std::string::npos);
  // Short spellings are entries of their own, not attributes of the long flag.
  for (const char* shortFlag : {"\"-c\"", "\"-n\"", "\"-y\""}) EXPECT_NE(text.find(shortFlag), std::string::npos);

  const ordered_json& bind = *command(list, "bind");
  // BindFlags has five entries; --help is dropped.
  EXPECT_EQ(bind["flags"].size(), 4u);
  EXPECT_EQ(bind["flags"][3], ordered_json::parse(R"({"name":"--examples","desc":"Ready binds for what people do most",
      "value":"FAMILY","values":["nexil","vl","ferrow","all"]})"));
  EXPECT_EQ(bind["flags"][0], ordered_json::parse(R"({"name":"--add","desc":"Write the bind into your own block of 90-user-extra.kdl"})"));

  // Only the help flag: no "flags" key at all; no sub-commands: no "subs".
  for (const char* name : {"update", "channel", "colorpicker", "status"}) {
    EXPECT_FALSE(command(list, name)->contains("flags")) << name;
    EXPECT_FALSE(command(list, name)->contains("subs")) << name;
  }
  const ordered_json& hub = *command(list, "hub");
  EXPECT_EQ(hub["flags"], ordered_json::parse(R"([{"name":"--json","desc":"As JSON"}])"));
  // Stops here on a wrong count, since indexing past the end of a const array is undefined.
  ASSERT_EQ(hub["subs"].size(), 25u);
  EXPECT_EQ(hub["subs"][0]["name"], "list");
  EXPECT_EQ(hub["subs"][24]["name"], "preview");
  EXPECT_FALSE(hub["subs"][1].contains("flags"));
  EXPECT_FALSE(hub["subs"][0].contains("subs"));
  EXPECT_EQ(hub["subs"][0]["flags"][2]["value"], "KIND");
  const ordered_json& logs = *command(list, "logs");
  EXPECT_EQ(logs["flags"][1], ordered_json::parse(R"({"name":"-n","desc":"Last N lines","value":"N"})"));
}

// Standard output pointed elsewhere for one call.
int runWithStdout(const char* path, std::string* out = nullptr) {
  // Text still buffered belongs to the old standard output and must leave before the descriptor is
  // swapped.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  int rc = RunCommands({});
  // Flushed while the descriptor still points at path, or the output would land on the restored
  // one.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // A failed write leaves the stream's error flag set, which would outlast this call.
  std::clearerr(stdout);
  if (out) {
    // fd shares its offset with the duplicate that was written through, so it stands at the end.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return rc;
}

TEST(RunCommands, PrintsTheListOrFailsQuietly) {
  testkit::Sandbox box;
  std::string out;
  EXPECT_EQ(runWithStdout((box.root / "out.json").c_str(), &out), 0);
  EXPECT_EQ(out, CommandListText());
  // Linux fails each write to /dev/full as if the disk were full.
  EXPECT_EQ(runWithStdout("/dev/full"), 1);
}

}  // namespace
}  // namespace nexil::cli
