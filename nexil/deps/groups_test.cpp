/*
 * Drives setupGroups with a scripted System instead of the real account tools. Account answers the
 * queries from its fields and records the command lines, so the tests can check the order of calls
 * and that some are not made. The last test covers those arguments for which SetupGroupsCommand
 * returns before it touches the system.
 */
#include "nexil/deps/groups.h"

#include <gtest/gtest.h>

#include <map>

#include "nexil/deps/testing/scripted_system.h"

namespace nexil::deps {
namespace {

using V = std::vector<std::string>;

// An account as `id` and `getent` describe it; the commands that would
// change it are recorded, and the command lines in `failing` fail.
struct Account {
  // The defaults describe an account with nothing to do apart from bluetooth, with the newline id
  // prints, so a test sets just what it changes.
  std::string user = "alice\n";
  int userCode = 0;
  std::string session = "alice wheel video i2c input network\n";
  std::string account = "alice wheel video i2c input network\n";
  int sessionCode = 0, accountCode = 0;
  std::map<std::string, int> getent;  // exit codes; 0 for a group not named
  // Maps a complete command line to the error text its run gives back.
  std::map<std::string, std::string> failing;

  // Two separate records: order is kept within each, but not between queries and changes.
  V queried, ran;

  // The functions hold `this`, so the Account must outlive the System made from it.
  System system() {
    return System{
        .Query = [this](std::string_view name, const V& args) -> QueryResult {
          const std::string line = testing::commandLine(name, args);
          queried.push_back(line);
          if (line == "id -un") return {user, userCode};
          // An exact match for the session; the account query below is told apart by the blank and
          // name that follow.
          if (line == "id -nG") return {session, sessionCode};
          if (line.starts_with("id -nG ")) return {account, accountCode};
          if (line.starts_with("getent group ")) {
            // The arguments are {"group", NAME}, so the second one is the key.
            auto it = getent.find(args[1]);
            const int code = it == getent.end() ? 0 : it->second;
            return {code == 0 ? args[1] + ":x:44:\n" : "", code};
          }
          // Fails the test at once; the 127 then sends the code under test down its error path.
          ADD_FAILURE() << "unexpected query " << line;
          return {"", 127};
        },
        .Run = [this](std::string_view name, const V& args) -> std::expected<void, std::string> {
          const std::string line = testing::commandLine(name, args);
          // Recorded before the failure is looked up, so a failed command shows in `ran` too.
          ran.push_back(line);
          if (auto it = failing.find(line); it != failing.end()) return std::unexpected(it->second);
          return {};
        },
    };
  }
};

TEST(SetupGroups, ChoosesCreatesAndAddsInOrder) {
  struct Case {
    const char* name;
    bool onVoid, bluetooth;
    std::string session, account;
    std::map<std::string, int> getent;
    GroupSetup want;
    V ran;
  };
  const std::string all = "alice video i2c input network bluetooth";
  // Exit code 99 is a trap: querying that group would end in an error, so a row that succeeds
  // shows it was not asked. With i2c missing and only video held, i2c is created first, then i2c
  // and input are added in one usermod. The last row needs usermod but no new login, since relogin
  // looks at the session alone.
  const Case cases[] = {
      {"arch never looks at network or bluetooth", false, true, "alice video i2c input", "alice video i2c input",
       {{"network", 99}, {"bluetooth", 99}}, {"video,i2c,input", false}, {}},
      {"void without a bluetooth group drops it", true, true, all, all, {{"bluetooth", 2}},
       {"video,i2c,input,network", false}, {}},
      {"void with bluetooth", true, true, all, all, {}, {"video,i2c,input,network,bluetooth", false}, {}},
      {"void without bluetooth wanted", true, false, all, all, {{"bluetooth", 99}},
       {"video,i2c,input,network", false}, {}},
      {"added earlier, not logged in since", false, false, "alice wheel", all, {}, {"video,i2c,input", true}, {}},
      {"a missing i2c group is made before the one usermod", false, false, "alice video", "alice video",
       {{"i2c", 2}}, {"video,i2c,input", true}, {"groupadd --system i2c", "usermod -aG i2c,input alice"}},
      {"a group name inside another word is no membership", false, false, "alice videos", "alice videos", {},
       {"video,i2c,input", true}, {"usermod -aG video,i2c,input alice"}},
      {"in the session but not the account", false, false, all, "alice", {}, {"video,i2c,input", false},
       {"usermod -aG video,i2c,input alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a;
    a.session = c.session;
    a.account = c.account;
    a.getent = c.getent;
    auto got = setupGroups(a.system(), c.onVoid, c.bluetooth);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(a.ran, c.ran);
  }
}

TEST(SetupGroups, AsksTheAccountOfTheTrimmedUser) {
  Account a;
  a.user = "  bob \n";
  ASSERT_TRUE(setupGroups(a.system(), false, false));
  // Compares the full list: the trimmed name goes into the account query, and away from Void
  // neither network nor bluetooth is looked up.
  EXPECT_EQ(a.queried, (V{"id -un", "id -nG", "id -nG bob", "getent group video", "getent group i2c",
                          "getent group input"}));
}

TEST(SetupGroups, Failures) {
  struct Case {
    const char* name;
    std::function<void(Account&)> set;
    std::string want;
    V ran;
  };
  // The rows run as Void with bluetooth, so five groups are wanted. Where getent exits 2 for video
  // and 1 for i2c, video is already marked for creation, yet nothing has run, because the queries
  // finish first.
  const Case cases[] = {
      {"id -un fails", [](Account& a) { a.userCode = 1; }, "cannot determine current user", {}},
      {"an empty user", [](Account& a) { a.user = " \n"; }, "cannot determine current user", {}},
      {"a user that would be an option", [](Account& a) { a.user = "-r\n"; }, "cannot determine current user", {}},
      {"id ran out of time", [](Account& a) { a.userCode = 124; }, "cannot determine current user", {}},
      {"session groups", [](Account& a) { a.sessionCode = 1; }, "cannot determine session groups", {}},
      {"account groups", [](Account& a) { a.accountCode = 1; }, "cannot determine groups for alice", {}},
      {"getent exiting 1, before anything is made",
       [](Account& a) {
         a.getent = {{"video", 2}, {"i2c", 1}};
       },
       "cannot query group i2c (exit 1)", {}},
      {"a bluetooth query that fails is an error too",
       [](Account& a) {
         // Only code 2 lets bluetooth be dropped quietly; 127 must not pass for a missing group.
         a.getent = {{"bluetooth", 127}};
       },
       "cannot query group bluetooth (exit 127)", {}},
      {"groupadd fails: what was made stays, usermod never runs",
       [](Account& a) {
         a.getent = {{"video", 2}, {"i2c", 2}};
         a.failing = {{"groupadd --system i2c", "groupadd failed (exit 9)"}};
       },
       "groupadd failed (exit 9)", {"groupadd --system video", "groupadd --system i2c"}},
      {"usermod fails",
       [](Account& a) {
         // With no memberships left, all five groups land in the one usermod that is set to fail.
         a.account = "alice";
         a.failing = {{"usermod -aG video,i2c,input,network,bluetooth alice", "usermod failed (exit 6)"}};
       },
       "usermod failed (exit 6)", {"usermod -aG video,i2c,input,network,bluetooth alice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Account per row, so neither settings nor records carry over.
    Account a;
    c.set(a);
    auto got = setupGroups(a.system(), true, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
    EXPECT_EQ(a.ran, c.ran);
  }
}

TEST(SetupGroupsCommand, ProbeAndMalformedArguments) {
  struct Case {
    V args;
    int code;
    std::string out;
  };
  // None of these gets as far as asking the system.
  const Case cases[] = {
      {{"--probe"}, 0, "setup-groups-v1\n"},
      {{}, 2, ""},
      {{"void"}, 2, ""},
      {{"void", "maybe"}, 2, ""},
      {{"void", "True"}, 2, ""},
      {{"void", "true", "extra"}, 2, ""},
      {{"--probe", "x"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    base::proc::StringWriter out, err;
    // An empty Context and empty Streams are enough, because these arguments return before either
    // is used.
    EXPECT_EQ(SetupGroupsCommand(prebuilt::Context{}, c.args, Streams{}, out, err), c.code);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), "");
  }
}

}  // namespace
}  // namespace nexil::deps
