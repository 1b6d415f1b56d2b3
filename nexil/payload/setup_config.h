// The first-run configuration the setup script asks for through
// `nexil cli setup-config`: the configuration files around the shell (the
// prompt, shells and terminals, GTK and KDE defaults, the Kvantum style,
// the Discord-client themes, a fontconfig rule, the shell's config.json),
// the shell's state files, and the first-run marker.
//
// A managed file is always rewritten from the payload; a user-owned one is
// written only where there is none, unless a reset asks for it, and then
// the user's copy is moved aside to a free `.old` name first. Every
// installed file is named in the ledger. A destination that resolves into
// the Nix store is passed over. Files edited in place (the settings file,
// Alacritty's, an INI file) are written only when their text changes, and
// only when they are still the file that was read.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"
#include "nexil/payload/tree.h"

namespace nexil::payload {

// The directories and switches of the `install` action.
struct SetupConfigPaths {
  std::string configHome;
  std::string ledger;
  std::string dataHome;
  std::string stateHome;
  std::string shellConfig;
  bool reset = false;
  bool dolphinState = false;
  bool loginFish = false;
  std::string colloidDir;  // empty: none
};

// The first-run file set from `payload`, in its fixed order; the first
// failure ends it. Child processes' errors go to `err`, and `chsh` (for
// `loginFish`) gets this program's standard input.
std::expected<void, Error> setupConfig(const Tree& payload, const Context& ctx, const SetupConfigPaths& paths,
                                       base::proc::Writer& err);

// The Discord-client themes of `payload` into both client folders under
// `configHome`, without the theme files earlier versions shipped.
std::expected<void, Error> setupVesktop(const Tree& payload, const Context& ctx, const std::string& configHome,
                                        const std::string& ledger, base::proc::Writer& err);

// The shell's state directories and files; on a fresh install (no marker,
// no config.json) the configuration kept by the newest uninstall backup
// under $HOME/.local/share comes back first. Never touches what exists.
std::expected<void, Error> prepareUserState(const Context& ctx, const std::string& shellConfig,
                                            const std::string& marker, const std::string& stateHome,
                                            const std::string& legacyHome, base::proc::Writer& err);

// Creates the first-run marker (an existing regular one is fine), names it
// in the ledger and leaves the ledger sorted with each line once.
std::expected<void, Error> finishConfig(const std::string& marker, const std::string& ledger);

// Sets the string `key` of the object `section` in the JSON settings file
// `file`; a missing file is left missing. For the section "hotspot" the
// value is a new random password, and only when there is none.
std::expected<void, Error> setupPreference(const std::string& file, const std::string& section,
                                           const std::string& key, const std::string& value);

// Sets `key=value` in the section whose header line is `section` (brackets
// included) of the INI file `file`, adding the header or the key line where
// missing.
std::expected<void, Error> setThemeKey(const std::string& file, const std::string& section, const std::string& key,
                                       const std::string& value);

// `nexil cli setup-config` with the words after it. 0 done, 1 failed
// ("setup-config: …" on `err`), 2 for an unknown action or count.
int SetupConfigCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err);

}  // namespace nexil::payload
