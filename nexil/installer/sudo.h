// The administrator password, asked once for a whole install: proven with
// sudo on a form of its own, then kept fresh while the setup script runs so
// that its own sudo calls never ask again. The password goes to sudo on
// standard input only, and lives in one buffer that is wiped afterwards.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "nexil/installer/main.h"
#include "nexil/tui/form.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

// Nothing when sudo needs no password (a cached ticket, a rule without
// one) or the user proved it; Cancelled() when they gave up; else the
// form's failure.
std::expected<void, Error> Authenticate(bool accessible, const ui::Theme& theme);

// Whether sudo takes `password`: "this user cannot use sudo" or "that
// password did not work" when not.
std::expected<void, std::string> sudoValidate(std::string_view password);

// Refreshes sudo's ticket every 45 s until `stop` is requested; meant for
// a thread of its own for the length of an install.
void KeepSudo(std::stop_token stop);

namespace detail {

// Runs the password form, styled as every installer form; a scripted user
// in tests.
using PasswordPrompt = std::function<std::expected<void, tui::FormError>(tui::Form)>;
std::expected<void, Error> authenticate(bool accessible, const PasswordPrompt& prompt);

// Waits for the next refresh: false when `stop` came first.
using Tick = std::function<bool(std::stop_token)>;
void keepSudo(std::stop_token stop, const Tick& tick);

// "Password for " and the user's login name ("your user" without one).
std::string passwordTitle();


inline constexpr std::chrono::seconds kKeepSudoEvery{45};

}  // namespace detail

}  // namespace nexil::installer
