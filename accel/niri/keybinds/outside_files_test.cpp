// The cheatsheets read files the user names or includes. Each door met
// with a FIFO, a link to /dev/zero and a file one byte past the limit:
// the command ends at once with the traceback of a file that cannot be
// read, as for a directory there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/keybinds/hyprland_cheatsheet.h"
#include "accel/niri/keybinds/niri_cheatsheet.h"
#include "accel/niri/keybinds/testing.h"

namespace accel::keybinds {
namespace {

using namespace testenv;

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
    case Kind::PastLimit: write_file(at, std::string(kConfigTextLimit + 1, '\n')); break;
  }
}

TEST(CheatsheetOutsideFiles, EveryDoorEndsAtOnceWithItsOwnAnswer) {
  struct Door {
    const char* what;
    std::string bad;  // below the sandbox: where the bad file stands
    // The command's words, the sandbox's root in place of "@".
    std::vector<std::string> words;
    bool niri;  // niri-keybinds, else hyprland-keybinds
    std::function<void(const fs::path&)> setup = {};
  } doors[] = {
      {"niri-keybinds PATH", "niri/config.kdl", {"@/niri/config.kdl"}, true},
      {"niri-keybinds following an include", "niri/binds.kdl", {"@/niri/config.kdl"}, true,
       [](const fs::path& root) {
         write_file(root / "niri/config.kdl", "include \"binds.kdl\"\nbinds {\n    Mod+T { spawn \"kitty\"; }\n}\n");
       }},
      {"hyprland-keybinds --path PATH", "hypr/keybinds.conf", {"--path", "@/hypr/keybinds.conf"}, false},
  };
  for (const auto& door : doors) {
    for (Kind k : {Kind::Fifo, Kind::ZeroLink, Kind::PastLimit}) {
      testkit::Sandbox box;
      const fs::path root = box.root / "cfg";
      fs::create_directories(root);
      if (door.setup) door.setup(root);
      const fs::path at = root / door.bad;
      plant(at, k);
      std::vector<std::string> words;
      for (const auto& w : door.words) words.push_back(w.starts_with("@") ? root.string() + w.substr(1) : w);
      const Ended r = within(std::chrono::seconds(10), box.root / "run", [&] {
        return door.niri ? run_niri_cli(words) : run_hyprland_cli(words);
      });
      const std::string what = std::string(door.what) + ", " + name_of(k);
      ASSERT_TRUE(r.in_time) << what << ": still running after 10 s";
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, traceback(std::string("OSError: [Errno ") +
                                 (k == Kind::PastLimit ? "27] File too large" : "22] Invalid argument") + ": '" +
                                 at.string() + "'"))
          << what;
    }
  }
}

}  // namespace
}  // namespace accel::keybinds
