// The native repairs the install checks call: the Qt platform theme that
// niri's configuration sets, starting a shell that is not running,
// generating missing colour files, the old allocator tuning left in the
// session, and the shell-profile block. Each sits behind one table entry
// that tests may replace with their own answer.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

// Adds the lines about the Qt platform theme that niri's configuration
// sets.
void qtPlatformTheme(checker& c, step& s);
// Adds the lines about the old allocator tuning left in the environment.
void legacyAllocatorEnvironment(checker& c, step& s);
// Starts the shell of `dir` through its launcher and waits for it on
// `display`.
std::expected<void, Error> startMissingShell(checker& c, const std::string& dir, const std::string& display);
// Publishes the palette set generated from a wallpaper into `generated`,
// unless a whole set stands there meanwhile.
std::expected<void, Error> generateThemeColors(checker& c, const std::string& wallpaper, const std::string& generated);
// Runs a theming command with the user's directories, under its limit.
std::expected<void, Error> runThemeRepair(checker& c, const std::string& program,
                                          const std::vector<std::string>& args);
// Appends the environment block to a shell profile still holding
// `content`.
std::expected<void, Error> repairShellProfile(const std::string& path, const std::string& shell,
                                              const std::string& content);
// A symbolic link that resolves into the Nix store.
bool nixManaged(const std::string& path);

// Replaces the file a user owns (a link's target, the link and the mode
// kept) with `replacement`, only while it still holds `inspected` and is
// neither a Nix-managed link nor anything but a regular file.
std::expected<void, Error> replaceInspectedUserFile(const std::string& path, const std::string& inspected,
                                                    const std::string& replacement);

// The services above, one entry each. Every entry starts as the native
// repair; a test may replace entries for its own duration and must put
// them back (SessionServices::Native()).
struct SessionServices {
  std::function<void(checker&, step&)> qtPlatformTheme;
  std::function<void(checker&, step&)> legacyAllocatorEnvironment;
  std::function<std::expected<void, Error>(checker&, const std::string&, const std::string&)> startMissingShell;
  std::function<std::expected<void, Error>(checker&, const std::string&, const std::string&)> generateThemeColors;
  std::function<std::expected<void, Error>(checker&, const std::string&, const std::vector<std::string>&)>
      runThemeRepair;
  std::function<std::expected<void, Error>(const std::string&, const std::string&, const std::string&)>
      repairShellProfile;
  std::function<bool(const std::string&)> nixManaged;

  static SessionServices Native();
};

// The table the services above go through.
SessionServices& sessionServices();

namespace native {

void qtPlatformTheme(checker& c, step& s);
void legacyAllocatorEnvironment(checker& c, step& s);
std::expected<void, Error> startMissingShell(checker& c, const std::string& dir, const std::string& display);
// startMissingShell asking `answers` whether the shell of a directory
// answers on a display.
std::expected<void, Error> startShell(checker& c, const std::string& dir, const std::string& display,
                                      const std::function<bool(const std::string&, const std::string&)>& answers);
std::expected<void, Error> generateThemeColors(checker& c, const std::string& wallpaper, const std::string& generated);
std::expected<void, Error> runThemeRepair(checker& c, const std::string& program,
                                          const std::vector<std::string>& args);
std::expected<void, Error> repairShellProfile(const std::string& path, const std::string& shell,
                                              const std::string& content);
// The fourteen lines a profile of `shell` ("bash" or "zsh") gets.
std::string profileBlock(const std::string& shell);

}  // namespace native

}  // namespace nexil::doctor
