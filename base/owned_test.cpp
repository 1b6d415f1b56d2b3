#include "base/owned.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(NotOwn, NamesWhatMakesAFileAnothersToo) {
  const uid_t me = ::geteuid();
  struct Case {
    mode_t mode;
    uid_t uid;
    std::string_view why;
  } cases[] = {
      {S_IFDIR | 0700, me, ""},
      {S_IFDIR | 01755, me, ""},
      {S_IFREG | 0644, me, ""},
      {S_IFDIR | 0770, me, "others can write to it"},
      {S_IFREG | 0602, me, "others can write to it"},
      {S_IFDIR | 0700, me + 1, "it belongs to another user"},
      {S_IFLNK | 0777, me, "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.uid;
    EXPECT_EQ(not_own(st), c.why) << std::oct << c.mode;
  }
}

}  // namespace
}  // namespace base
