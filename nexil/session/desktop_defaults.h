// The desktop's look and behaviour defaults that the setup script gives a
// new desktop (`nexil cli setup-desktop`): Kvantum's and the desktop
// portal's configuration files, and the GNOME, KDE and file-manager
// settings through the desktop's own setting programs.
//
// The two files go through the change-safe publication: a link there is
// the user's and stays; a regular file with other content is copied to a
// free `<file>.old` name (then `.old.1`, …) before it is replaced. A
// setting program missing from PATH is skipped, and one that fails or
// hangs past its limit is a note, never the command's failure.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "base/writer.h"
#include "nexil/session/env.h"

namespace nexil::session {

// Applies the defaults of the payload at `payload`, running each setting
// program with exactly `env` as its environment; one line per kept file
// and per failed program goes to `notes`.
std::expected<void, std::string> SetupDesktop(Env& env, const std::string& payload, base::proc::Writer& notes);

namespace detail {
// Test builds only: the limit of each setting program (60 s), so that a
// test can show a hung one stopped; zero puts the normal one back.
void setSettingLimit(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace nexil::session
