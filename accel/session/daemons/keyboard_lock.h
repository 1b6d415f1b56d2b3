// The Caps Lock and Num Lock state of the user's keyboards, written for the
// shell as one JSON line at start and at every change. One daemon per
// user reports: a new one replaces the one running (through the state
// files in the runtime directory); --once reports once and leaves them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace accel::daemons {

// The exit status: 1 without a keyboard at start, 0 after the one line of
// --once, else 0 when waiting for input fails for another reason than a
// signal.
int run_keyboard_lock_daemon(bool once);

// Whether `pid` is another running lock-state daemon of this user that a
// new one may replace (never a --once run).
bool is_owned_monitor(std::int32_t pid);

// keyboard-lock-daemon [--once]
int cmd_keyboard_lock_daemon(std::span<const std::string> args);

}  // namespace accel::daemons
