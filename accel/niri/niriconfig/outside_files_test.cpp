// What stands at a configuration file's name is the user's (or a link's,
// or another program's) to place. Every door through which the editor
// reads one, met with a FIFO, a link to /dev/zero and a file one byte
// past the limit: the command ends at once with its own answer (the
// traceback of a file that cannot be read, or nothing from an include
// that cannot be followed) and holds no write lock once it has returned.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/testing.h"
#include "base/niri_config.h"

namespace accel::niriconfig {
namespace {

using namespace testenv;
using keybinds::testenv::Ended;
using keybinds::testenv::within;

enum class Kind { Fifo, ZeroLink, PastLimit };

const char* name_of(Kind k) {
  switch (k) {
    case Kind::Fifo: return "a FIFO";
    case Kind::ZeroLink: return "a link to /dev/zero";
    case Kind::PastLimit: return "a file one byte past the limit";
  }
  return "";
}

void plant(const fs::path& at, Kind k) {
  std::error_code ec;
  fs::remove(at, ec);
  fs::create_directories(at.parent_path());
  switch (k) {
    case Kind::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    case Kind::ZeroLink: fs::create_symlink("/dev/zero", at); break;
    // Blank lines: a text every reader takes, were it read.
    case Kind::PastLimit: write_file(at, std::string(keybinds::kConfigTextLimit + 1, '\n')); break;
  }
}

// The traceback of a file that cannot be read, as read_text's OSError.
std::string unreadable(const fs::path& at, Kind k) {
  return traceback(std::string("OSError: [Errno ") + (k == Kind::PastLimit ? "27] File too large" : "22] Invalid argument") +
                   ": '" + at.string() + "'");
}

// The command in a process of its own, bounded; then whether a write
// could take the editor's lock in that process.
Ended bounded(const Editor& e, const std::vector<std::string>& words) {
  return within(std::chrono::seconds(10), e.box.root / "run", [&] { return run_cli(words); },
                [] {
                  auto lock = base::niri::Edit::begin(std::chrono::milliseconds(0));
                  return !lock ? "held" : lock->locked() ? "free" : "no lock file";
                });
}

TEST(NiriOutsideFiles, EveryDoorEndsAtOnceWithItsOwnAnswer) {
  struct Door {
    const char* what;
    std::string rel;  // the name the bad file stands at
    std::vector<std::string> words;
    // An include that cannot be followed contributes nothing: the answer
    // is the one with an empty file there.
    bool contributes_nothing = false;
    std::function<void(Editor&)> setup = {};
  } doors[] = {
      {"get-blur reading the other config.d files", "config.d/50-startup.kdl", {"get-blur"}},
      {"detect-customizations reading a config.d file of the user's", "config.d/95-mine.kdl",
       {"detect-customizations"}},
      {"get-layout reading its section file", "config.d/20-layout-and-overview.kdl", {"get-layout"}},
      {"set reading the section file it edits", "config.d/20-layout-and-overview.kdl", {"set", "layout", "gaps", "16"}},
      {"get-hot-corners following an include", "extra.kdl", {"get-hot-corners"}, true,
       [](Editor& e) {
         write_file(e.at("config.kdl"), read_file(e.at("config.kdl")) + "include \"extra.kdl\"\n");
       }},
  };
  for (const auto& door : doors) {
    std::string nothing;
    if (door.contributes_nothing) {
      Editor e;
      e.sample();
      e.box.fake("niri");
      if (door.setup) door.setup(e);
      write_file(e.at(door.rel), "");
      const Ended plain = bounded(e, door.words);
      ASSERT_TRUE(plain.in_time && plain.status == 0) << door.what << ": " << plain.err;
      nothing = plain.out;
    }
    for (Kind k : {Kind::Fifo, Kind::ZeroLink, Kind::PastLimit}) {
      Editor e;
      e.sample();
      e.box.fake("niri");
      if (door.setup) door.setup(e);
      const fs::path at = e.at(door.rel);
      plant(at, k);
      const auto kind = fs::symlink_status(at).type();
      const Ended r = bounded(e, door.words);
      const std::string what = std::string(door.what) + ", " + name_of(k);
      ASSERT_TRUE(r.in_time) << what << ": still running after 10 s";
      if (door.contributes_nothing) {
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, nothing) << what;
        EXPECT_EQ(r.err, "") << what;
      } else {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, unreadable(at, k)) << what;
      }
      EXPECT_EQ(r.after, "free") << what;
      EXPECT_EQ(fs::symlink_status(at).type(), kind) << what << ": left as it was";
    }
  }
}

// The include line of the report: /dev/zero itself, not through a link.
TEST(NiriOutsideFiles, AnIncludeOfDevZeroContributesNothing) {
  Editor e;
  e.sample();
  const Ended plain = bounded(e, {"get-hot-corners"});
  ASSERT_TRUE(plain.in_time && plain.status == 0) << plain.err;
  write_file(e.at("config.kdl"), read_file(e.at("config.kdl")) + "include \"/dev/zero\"\n");
  const Ended r = bounded(e, {"get-hot-corners"});
  ASSERT_TRUE(r.in_time);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
}

}  // namespace
}  // namespace accel::niriconfig
