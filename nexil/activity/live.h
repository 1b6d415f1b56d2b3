// The one desktop notification that follows a long command: the time so
// far (or its percentage) and its last line with a Stop button, then how
// it ended. Shared by `nexil run` and the shell hook watcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/notify/notify.h"

namespace nexil::activity {

// The default title of a command line: the program's base name and its
// arguments, at most 48 code points.
std::string Title(std::string_view commandLine);

// "%d:%02d", or "%d:%02d:%02d" from an hour on.
std::string clock(std::chrono::steady_clock::duration elapsed);

struct content {
  std::string icon, body;
  std::vector<std::string> actions;
  std::map<std::string, notify::Hint> hints;
  std::int32_t timeout = 0;
};

struct live {
  std::unique_ptr<notify::Conn> bus;  // none: nothing is shown
  std::uint32_t noteID = 0;
  std::string title;
  bool userClosed = false;
  std::string lastBody;
  int lastPercent = -1;
  std::chrono::steady_clock::time_point lastShown{};

  void update(std::chrono::steady_clock::duration elapsed, int percent, std::string_view line);
  void finish(std::chrono::steady_clock::duration elapsed, int status, bool stopped, std::string_view line);
  void show(const content& c);
};

}  // namespace nexil::activity
