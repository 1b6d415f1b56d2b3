/*
 * Runs surface_snapshot() on a fresh directory per case and compares the written bytes, then the
 * file's name, mode and removal. The comparison is of exact text, so it also fixes key order and
 * compact spacing.
 */
#include "accel/palette/switchwall/surface.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace accel::switchwall {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
jsonvalue::Value config_of(const char* text) { return *jsonvalue::parse(text); }

TEST(SurfaceSnapshot, DropsWhatIsSwitchedOffInKeyOrder) {
  // Only a boolean false switches something off: the last row has "no" as text and keeps its seed.
  // An accent that is already empty leaves the generation at "g1", while a real one turns it to
  // "stale". A document without a generation does not gain one.
  const struct {
    const char* surface;  // nullptr: no file
    const char* config;
    const char* want;
  } cases[] = {
      {nullptr, "{}", "{}"},
      {nullptr, R"({"nexil":{"appearance":{"materialForApps":false}}})", R"({"roles":{},"seed":""})"},
      {"not json", "{}", "{}"},
      {"[1]", "{}", "{}"},
      {R"({"seed":"#112233","roles":{"primary":"#abcdef"},"generation":"g1"})",
       R"({"nexil":{"appearance":{"materialForApps":false}}})", R"({"generation":"stale","roles":{},"seed":""})"},
      {R"({"seed":"#112233","roles":{"primary":"#abcdef"},"generation":"g1","z":[1, 2.5, "\u0001"]})", "{}",
       R"({"generation":"g1","roles":{"primary":"#abcdef"},"seed":"#112233","z":[1,2.5,"\u0001"]})"},
      {R"({"accent":"","generation":"g1"})", R"({"nexil":{"appearance":{"accentForApps":false}}})",
       R"({"accent":"","generation":"g1"})"},
      {R"({"accent":"#445566","generation":"g1"})", R"({"nexil":{"appearance":{"accentForApps":false}}})",
       R"({"accent":"","generation":"stale"})"},
      {R"({"seed":"#112233"})", R"({"nexil":{"appearance":{"materialForApps":false}}})",
       R"({"roles":{},"seed":""})"},
      {R"({"seed":"#112233","generation":"g"})", R"({"nexil":{"appearance":{"materialForApps":"no"}}})",
       R"({"generation":"g","seed":"#112233"})"},
  };
  for (const auto& c : cases) {
    testkit::Sandbox box;
    std::string gen = (box.root / "gen").string();
    std::filesystem::create_directories(gen);
    if (c.surface) testkit::write_file(gen + "/nexil-surface.json", c.surface);
    auto path = surface_snapshot(gen, config_of(c.config));
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, gen + "/.nexil-surface-" + std::to_string(::getpid()) + ".snapshot");
    EXPECT_EQ(testkit::read_file(*path), c.want) << (c.surface ? c.surface : "(none)");
    struct stat st;
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The explicit remove() empties the guard's path, so its destructor at the end of the round
    // has nothing left to delete.
    RemoveOnDrop guard(*path);
    guard.remove();
    EXPECT_FALSE(std::filesystem::exists(*path));
    std::size_t left = 0;
    // Counts whatever remains besides the input, which would also catch a temporary file left
    // behind by the write.
    for (auto& e : std::filesystem::directory_iterator(gen)) left += e.path().filename() != "nexil-surface.json";
    EXPECT_EQ(left, 0u);
  }
}

}  // namespace
}  // namespace accel::switchwall
