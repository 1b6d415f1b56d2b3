/*
 * Turns the command line into one random wallpaper request, bounded by a time limit. Help goes to
 * standard output with status 0, a usage mistake to standard error with status 2, and a failed
 * request gives status 1.
 */
#include "nexil/cmd/wallpaper.h"

#include <chrono>

#include "base/writer.h"
#include "nexil/doctor/env.h"
#include "nexil/wallpaper/wallpaper.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kUsage = "Usage: nexil wallpaper random <konachan|osu>\n";
constexpr std::chrono::seconds kLimit{180};

}  // namespace

int runWallpaper(Args args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    base::proc::Stdout().write(kUsage);
    return 0;
  }
  // The provider name is not checked here; an unknown one goes on to Random.
  if (args.size() != 2 || args[0] != "random") {
    base::proc::Stderr().write(kUsage);
    return 2;
  }
  const auto ctx = prebuilt::Context::WithTimeout(kLimit);
  const doctor::Env env = doctor::NewEnv();
  auto saved = wallpaper::Random(ctx, &env, args[1]);
  if (!saved) {
    base::proc::Stderr().write("nexil wallpaper random: " + saved.error() + "\n");
    return 1;
  }
  base::proc::Stdout().write("Wallpaper set: " + *saved + "\n");
  return 0;
}

std::optional<int> wallpaperWord(Args words) { return runWallpaper(words.subspan(1)); }

}  // namespace nexil::cmd
