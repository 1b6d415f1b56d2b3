/*
 * Checks own_group, not_own, reach and reach_words against account databases made up for each
 * test. The fixture points NEXIL_TEST_ACCOUNTS at a sandbox folder and databases() writes the
 * passwd and group files there, so a test must write them before its first judgement. The file
 * judgements take a filled-in stat structure, so they need neither a real file nor a second user.
 */
#include "base/owned.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

// The account databases the checks read, for the length of a test.
class Accounts : public testing::Test {
 protected:
  void SetUp() override { vars_.set("NEXIL_TEST_ACCOUNTS", box_.root.c_str()); }
  void databases(const std::string& passwd, const std::string& group) {
    testkit::write_file(box_.root / "passwd", passwd);
    testkit::write_file(box_.root / "group", group);
  }
  testkit::Sandbox box_;
  testkit::ScopedEnv vars_;
};

TEST_F(Accounts, AGroupIsTheUsersOwnWhenNoOneElseIsInIt) {
  // The passwd lines carry the uid the test runs under, so the cases do not depend on which
  // account that is; other only has to differ from it.
  const std::string uid = std::to_string(::geteuid()), other = std::to_string(::geteuid() + 1);
  const gid_t gid = 4242;
  const std::string me = "me:x:" + uid + ":4242::/home/me:/bin/sh\n";
  // A second user spoils the group either through its member list or by having it as primary group
  // in passwd, wherever that line stands. A missing group entry alone does not: with only staff
  // listed, 4242 is still the user's own.
  struct Case {
    std::string name, passwd, group;
    gid_t asked;
    bool own;
  } cases[] = {
      {"alone", me, "me:x:4242:\n", gid, true},
      {"listed as its only member", me, "me:x:4242:me\n", gid, true},
      {"not the primary group", me, "me:x:4242:\nstaff:x:4243:\n", gid + 1, false},
      {"another member", me, "me:x:4242:me,you\n", gid, false},
      {"another user's primary group, listed first", "you:x:" + other + ":4242::/:/bin/sh\n" + me, "me:x:4242:\n",
       gid, false},
      {"another user's primary group, listed after", me + "you:x:" + other + ":4242::/:/bin/sh\n", "me:x:4242:\n",
       gid, false},
      {"no group entry for it", me, "staff:x:50:you\n", gid, true},
      {"the user unknown", "you:x:" + other + ":4243::/:/bin/sh\n", "me:x:4242:\n", gid, false},
  };
  for (const Case& c : cases) {
    databases(c.passwd, c.group);
    EXPECT_EQ(own_group(c.asked), c.own) << c.name;
  }
}

TEST_F(Accounts, NotOwnNamesWhatMakesAFileAnothersToo) {
  const uid_t me = ::geteuid();
  databases("me:x:" + std::to_string(me) + ":4242::/:/bin/sh\n", "me:x:4242:\n");
  constexpr gid_t kOwn = 4242, kShared = 100;
  // 0775 passes with kOwn while 0770 is refused with kShared, so the group's write bit counts only
  // for a shared group. A link is named as such even though its 0777 would also let others write.
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::string_view why;
  } cases[] = {
      {S_IFDIR | 0700, me, kShared, ""},
      {S_IFDIR | 01755, me, kShared, ""},
      {S_IFREG | 0644, me, kShared, ""},
      {S_IFDIR | 0775, me, kOwn, ""},
      {S_IFREG | 0664, me, kOwn, ""},
      {S_IFDIR | 0770, me, kShared, "its group can write to it"},
      {S_IFREG | 0602, me, kOwn, "others can write to it"},
      {S_IFREG | 0666, me, kShared, "others can write to it"},
      {S_IFDIR | 0700, me + 1, kOwn, "it belongs to another user"},
      {S_IFLNK | 0777, me, kOwn, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    EXPECT_EQ(not_own(st), c.why) << std::oct << c.mode << " group " << std::dec << c.gid;
  }
  // Who may read: the same judgement.
  struct stat st {};
  st.st_uid = me;
  st.st_mode = S_IFREG | 0640;
  st.st_gid = kOwn;
  EXPECT_EQ(reach(st, Access::Read), Reach::Nobody);
  st.st_gid = kShared;
  EXPECT_EQ(reach(st, Access::Read), Reach::Group);
  EXPECT_EQ(reach_words(reach(st, Access::Read), Access::Read), "its group can read it");
  st.st_mode = S_IFREG | 0604;
  // 0604 gives others the read bit, 4, but not the write bit, 2, so the same file is judged
  // differently for each access.
  EXPECT_EQ(reach(st, Access::Read), Reach::Others);
  EXPECT_EQ(reach(st, Access::Write), Reach::Nobody);
}

}  // namespace
}  // namespace base
