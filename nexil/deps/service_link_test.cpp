/*
 * Takes serviceLink through its four outcomes in one sandbox: link made, already there, name
 * taken, source missing.
 */
#include "nexil/deps/service_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::deps {
namespace {

namespace fs = std::filesystem;

TEST(ServiceLink, LinksOnlyWhereNothingIsInTheWay) {
  testkit::Sandbox box;
  const fs::path sv = box.root / "etc/sv/sddm";
  fs::create_directories(sv);
  fs::create_directories(box.root / "var/service");
  std::vector<std::vector<std::string>> ran;
  Privileged record = [&](const std::vector<std::string> &argv)
      -> std::expected<void, std::string> {
    ran.push_back(argv);
    fs::create_directory_symlink(argv[2], argv[3]);
    return {};
  };
  const std::string link = (box.root / "var/service/sddm").string();
  ASSERT_TRUE(serviceLink(sv.string(), link, record));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"ln", "-sT", sv.string(), link}));
  ASSERT_TRUE(serviceLink(sv.string(), link, record)); // already enabled
  EXPECT_EQ(ran.size(), 1u);

  const std::string dangling = (box.root / "var/service/old").string();
  fs::create_symlink(box.root / "etc/sv/gone", dangling);
  // Here stat fails and lstat succeeds, which is what tells a dangling link from a free name.
  auto kept = serviceLink(sv.string(), dangling, record);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "preserving existing " + dangling);

  // The link is in place by now, yet the error is the source's, because the source is looked up
  // first.
  auto absent = serviceLink((box.root / "etc/sv/none").string(), link, record);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "stat " + (box.root / "etc/sv/none").string() +
                                ": no such file or directory");
  EXPECT_EQ(ran.size(), 1u);
}

} // namespace
} // namespace nexil::deps
