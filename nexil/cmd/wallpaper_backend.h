// The awww wallpaper backend of the running shell: its programs found
// (`__awww probe`, `__web-wallpaper-runner`), images painted per output
// by a daemon started on demand (`__awww paint`), the daemon stopped
// (`__awww stop`), and the web-wallpaper runners of one file and screen
// ended (`__web-wallpaper-stop`). Every process signalled is first shown
// to be this user's and this Wayland display's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/cmd/common.h"
#include "nexil/session/env.h"

namespace nexil::cmd {

inline constexpr std::string_view kAwwwClients[] = {"awww", "/usr/bin/awww", "/usr/local/bin/awww"};
inline constexpr std::string_view kAwwwDaemons[] = {"awww-daemon", "/usr/bin/awww-daemon", "/usr/local/bin/awww-daemon"};
inline constexpr std::string_view kQmlRunners[] = {"qml6", "qml", "/usr/lib/qt6/bin/qml", "/usr/lib64/qt6/bin/qml"};

// The first candidate the search path accepts, or empty.
std::string wallpaperExecutable(std::span<const std::string_view> candidates);

// One image for the outputs the daemon's selector names.
struct awwwJob {
  std::string outputs;
  std::string file;
};

// Whether a process, by its command name and argument vector, is the one
// sought.
using WallpaperMatcher = std::function<bool(const std::string& comm, const std::vector<std::string>& argv)>;

// An awww daemon outside any named namespace.
bool awwwProcess(const std::string& comm, const std::vector<std::string>& argv);
// A web-wallpaper runner of `file` on `screen`.
WallpaperMatcher webWallpaperMatcher(std::string file, std::string screen);

// The process is this user's, matches, and runs on the session's display
// and runtime directory.
bool wallpaperOwns(pid_t pid, const session::Env& env, const WallpaperMatcher& matches);
// Every such process, in ascending order.
std::vector<pid_t> wallpaperPIDs(const session::Env& env, const WallpaperMatcher& matches);
// Ends them through process handles: SIGTERM and a second to go, then
// SIGKILL (graceful), or SIGKILL at once.
void stopWallpaperProcesses(const session::Env& env, const WallpaperMatcher& matches, bool graceful);

struct AwwwCallResult {
  std::string out, err;
  std::optional<std::string> error;  // why it did not succeed
};
// `program` with exactly the session's environment and both outputs
// captured, killed at the limit or when this program dies.
AwwwCallResult awwwCall(const session::Env& env, std::chrono::milliseconds limit, const std::string& program,
                        const std::vector<std::string>& args);

// The daemon started: as a transient user service where the manager is
// reachable, else detached; then waited for until it answers.
void startAwww(const session::Env& env, const std::string& client, const std::string& daemon);

int runAwwwBackend(Args args);
int runWebWallpaperRunner();
int runWebWallpaperStop(Args args);

std::optional<int> awwwWord(Args words);
std::optional<int> webWallpaperRunnerWord(Args words);
std::optional<int> webWallpaperStopWord(Args words);

}  // namespace nexil::cmd
