// `nexil cli setup-services …`: the system-wide changes a session needs and
// only root may make (the login manager, /dev/uinput, i2c-dev, ydotool,
// Bluetooth, Turnstile, Void's runit services and network), one change a
// call. Each finds the system as wanted and does nothing, or changes it
// through the privileged runner; what it did not expect to find (a link,
// a login service, a file that is not regular) it keeps and reports.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nexil/deps/attached.h"
#include "nexil/deps/privileged.h"
#include "nexil/prebuilt/context.h"

namespace nexil::deps {

// The whole command's limit, every child included.
inline constexpr std::chrono::milliseconds kServicesLimit = std::chrono::seconds(180);

// `args` are the words after `cli setup-services`: `--probe`, or a
// sub-command and its arguments. 2 (printing nothing) for malformed
// arguments, 1 after "service setup: …" (or a sub-command's own line) on
// the error stream, 0 otherwise. Root commands and the user's own
// systemctl write on the error stream too; standard output carries only
// the probe's answer. Everything stops at `limit` or when `ctx` ends.
int SetupServicesCommand(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams,
                         std::chrono::milliseconds limit = kServicesLimit);

// Nothing when `path` already holds `contents`; "protected file: %s" when
// what is there is not a regular file (a link included); else `install
// -Dm644` of a private copy in the temporary directory, which goes after.
std::expected<void, std::string> writeSystemFile(const std::string& path, std::string_view contents,
                                                 const Privileged& privileged);

// Turnstile's configuration with `manage_rundir = no` in place of every
// setting of it, or appended on a line of its own when there is none.
std::string turnstileConfig(std::string_view contents);

// An old network service link as the caller saw it, and its target.
struct NetworkLink {
  std::string link;
  std::string target;
};

// Replaces the old network services' links in `serviceDir` (dhcpcd,
// wpa_supplicant, wicd) by NetworkManager's, provided they are still
// exactly `expected`, in that order; what was unlinked is linked back when
// a later step fails, each failure to do so one more line of the error.
std::expected<void, std::string> switchNetwork(const std::string& networkManager, const std::string& serviceDir,
                                               std::span<const NetworkLink> expected,
                                               const Privileged& privileged);

}  // namespace nexil::deps
