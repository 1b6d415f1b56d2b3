// The wall clock and sleeping, in one place so that tests can take them
// over: in builds with the test hooks,
//   NEXIL_TEST_CLOCK=<seconds since the epoch, may have a fraction and a minus sign>
//     fixes now() (each sleep_for then moves it on by the time slept), and
//   NEXIL_TEST_SLEEP_LOG=<file>
//     makes sleep_for append the requested milliseconds as one line to the
//     file and return at once.
// The variables are read on every call. Without the hooks these are the
// system clock, the monotonic clock and std::this_thread::sleep_for.
#pragma once

#include <chrono>

namespace base::clock {

using time_point = std::chrono::system_clock::time_point;

time_point now();

// The monotonic clock for deadlines; under NEXIL_TEST_CLOCK it reads the
// fixed time instead, so that a bounded wait made of sleep_for calls ends
// after the time it would really take, without taking it.
std::chrono::steady_clock::time_point monotonic();

void sleep_for(std::chrono::nanoseconds d);

// Whether a test has taken the clock or the sleeps over: a wait that the
// kernel would time itself must then be made of sleep_for calls instead.
bool simulated();

}  // namespace base::clock
