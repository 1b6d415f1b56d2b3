/*
 * Takes the time from the environment in builds with the test hooks, and from the system clocks
 * otherwise. now() and monotonic() both ask fixed_now with nothing to add, while sleep_for passes
 * it the duration, so one slept total moves both clocks. That total and the text it was counted
 * under are shared between threads and guarded by g_mu.
 */
#include "base/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/hooks.h"
#include "base/write_all.h"

namespace base::clock {

namespace {

// The fixed time as the variable gave it, and how far sleeps have moved it
// on since it was set.
std::mutex g_mu;
std::string g_fixed_text;
long long g_slept_ns = 0;

// "[-]<seconds>[.<fraction>]" in nanoseconds, exactly: a clock set before
// the epoch is a case some callers must handle.
std::optional<long long> parse_seconds(std::string_view v) {
  bool negative = v.starts_with('-');
  if (negative) v.remove_prefix(1);
  auto dot = v.find('.');
  std::string_view whole = v.substr(0, dot), frac = dot == std::string_view::npos ? "" : v.substr(dot + 1);
  if (whole.empty() || whole.size() > 10 || frac.size() > 9) return std::nullopt;
  long long ns = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    ns = ns * 10 + (c - '0');
  }
  long long part = 0;
  // A short fraction is padded with zeros to nine digits: the 25 of "1.25" becomes 250000000
  // nanoseconds.
  for (std::size_t i = 0; i < 9; ++i) {
    char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    part = part * 10 + (c - '0');
  }
  long long total = ns * 1000000000LL + part;
  // The sign covers seconds and fraction together, so "-1.5" is a second and a half before the
  // epoch.
  return negative ? -total : total;
}

bool fixed_now(time_point& t, long long add_ns) {
  const char* v = std::getenv("NEXIL_TEST_CLOCK");
  if (!v || !*v) return false;
  auto ns = parse_seconds(v);
  if (!ns) return false;
  std::lock_guard lock(g_mu);
  // Another text is a new setting, so sleeps counted under the former one are dropped; the same
  // text set again keeps them.
  if (g_fixed_text != v) {
    g_fixed_text = v;
    g_slept_ns = 0;
  }
  g_slept_ns += add_ns;
  t = time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(*ns + g_slept_ns)));
  return true;
}

bool logged_sleep(std::chrono::nanoseconds d) {
  const char* log = std::getenv("NEXIL_TEST_SLEEP_LOG");
  if (!log || !*log) return false;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    (void)write_all(fd, std::to_string(ms) + "\n");
    ::close(fd);
  }
  // True even when the log could not be opened: the sleep is still skipped and only its line is
  // missing.
  return true;
}

}  // namespace

time_point now() {
  if constexpr (kTestHooks) {
    time_point t;
    if (fixed_now(t, 0)) return t;
  }
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point monotonic() {
  if constexpr (kTestHooks) {
    time_point t;
    if (fixed_now(t, 0)) {
      return std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(t.time_since_epoch()));
    }
  }
  return std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  if constexpr (kTestHooks) {
    // This comes before the log is looked at, so the fixed clock moves on with or without one;
    // without one the thread also really sleeps.
    time_point ignored;
    (void)fixed_now(ignored, d.count());
    if (logged_sleep(d)) return;
  }
  std::this_thread::sleep_for(d);
}

bool simulated() {
  if constexpr (kTestHooks) {
    for (const char* name : {"NEXIL_TEST_CLOCK", "NEXIL_TEST_SLEEP_LOG"}) {
      const char* v = std::getenv(name);
      if (v && *v) return true;
    }
  }
  return false;
}

}  // namespace base::clock
