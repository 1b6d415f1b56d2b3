#include "nexil/look/history.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fd.h"
#include "base/file_writer.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/look/edit.h"

namespace nexil::look {

namespace {

constexpr std::string_view kSuffix = ".look.json";
// A snapshot is a configuration's look; far beyond that it is not one.
constexpr std::size_t kMaxBytes = 16 << 20;

std::string stampName(const Time& t) {
  const Time::Fields f = t.fields();
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:09}{}", f.year, f.month, f.day, f.hour, f.minute, f.second,
                     t.nanos, kSuffix);
}

}  // namespace

std::string HistoryDir() {
  return base::join_path(base::xdg_dir("XDG_STATE_HOME"), "nexil/looks");
}

std::expected<std::vector<std::string>, std::string> names() {
  const std::string dir = HistoryDir();
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return std::unexpected("open " + dir + ": " + base::proc::ErrnoText(errno));
  }
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) out.push_back(base::join_path(dir, name));
  }
  ::closedir(d);
  std::ranges::sort(out, std::greater<>());
  return out;
}

std::expected<std::string, std::string> Save(File look) {
  const std::string dir = HistoryDir();
  if (auto made = makeDirs(dir); !made) return std::unexpected(made.error());
  const std::string bytes = look.Bytes();
  base::WriteOptions options;
  options.exclusive = true;
  options.durable = true;
  options.file_mode = 0644;
  std::string taken;
  std::string path;
  for (;;) {
    path = base::join_path(dir, stampName(Time::Local(base::clock::now())));
    // The clock has not moved on since the name was found taken.
    if (path == taken) {
      base::clock::sleep_for(std::chrono::microseconds(1));
      continue;
    }
    auto written = base::write_file(path, bytes, options);
    if (written) break;
    if (written.error().code != EEXIST) return std::unexpected(base::describe(written.error()));
    taken = path;
  }
  if (auto all = names(); all && all->size() > kHistoryKeep) {
    for (std::size_t k = kHistoryKeep; k < all->size(); ++k) ::unlink((*all)[k].c_str());
  }
  return path;
}

std::expected<std::vector<Snapshot>, std::string> History() {
  auto paths = names();
  if (!paths) return std::unexpected(paths.error());
  std::vector<Snapshot> out;
  for (std::string& path : *paths) {
    auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kMaxBytes});
    if (!bytes) continue;
    auto look = Read(*bytes);
    if (!look) continue;
    out.push_back({std::move(path), std::move(*look)});
  }
  return out;
}

std::string ago(const Time& t) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(base::clock::now().time_since_epoch()).count();
  // In nanoseconds with room for any time a file can name.
  const __int128 ns = static_cast<__int128>(now) - (static_cast<__int128>(t.seconds) * 1000000000 + t.nanos);
  constexpr __int128 kMinute = 60LL * 1000000000, kHour = 60 * kMinute;
  if (ns < kMinute) return "just now";
  if (ns < kHour) return fmt::format("{} min ago", static_cast<long long>(ns / kMinute));
  if (ns < 24 * kHour) return fmt::format("{} h ago", static_cast<long long>(ns / kHour));
  if (ns < 48 * kHour) return "yesterday";
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Time::Fields f = t.fields();
  return fmt::format("{} {} {:02}:{:02}", kMonths[f.month - 1], f.day, f.hour, f.minute);
}

}  // namespace nexil::look
