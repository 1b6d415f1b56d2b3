// The install wizard: the greeting with what was found, the pages of
// questions (groups, extras, session, other shells, backup), the review of
// what will happen and the last word ("Install", "Change something", "Not
// now"). Nothing on the machine changes while it runs.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/installer/main.h"
#include "nexil/installer/system.h"
#include "nexil/tui/form.h"
#include "nexil/ui/color.h"
#include "nexil/ui/theme.h"

namespace nexil::installer {

// The greeting: the header, what kind of install this is, the other shells
// found, and that nothing changes before Install.
void Welcome(std::FILE* out, const ui::Theme& theme, const SystemFacts& facts);
std::string WelcomeText(const ui::Theme& theme, const SystemFacts& facts, ui::Profile p);

// The wizard over `req`; the cancellation error when the user says "Not
// now" or aborts a form.
std::expected<Choices, Error> Ask(const AskRequest& req);

// Runs one form of pages; Ask's only way to the terminal.
using FormRunner = std::function<std::expected<void, tui::FormError>(tui::Form)>;
std::expected<Choices, Error> Ask(const AskRequest& req, const FormRunner& run);

// `text` in the theme's Faint colour, as standard output shows it.
std::string faint(std::string_view text, const ui::Theme& theme);

// The answers before the first page: every offered group unless switched
// off with --no-KEY, the fresh install's extras, fish after
// --set-default-shell, and the session default.
Choices initialChoices(std::span<const Group> groups, bool loaded, const SystemFacts& facts,
                       std::span<const std::string> words);

// The pages of one pass; their fields write into `c`.
std::vector<tui::FormGroup> picks(std::span<const Group> groups, bool loaded, const std::string& backupDir,
                                  Choices& c, const ui::Theme& theme, const SystemFacts& facts);

// What the install will do with these answers, one bulleted line each.
std::string Review(std::span<const Group> groups, bool loaded, const SystemFacts& facts, const Choices& c);

// A family on which the setup script can install or build Umbriel.
bool umbrielReady(const SystemFacts& facts);

// The wizard nexil install runs: system detection, the greeting, the
// pages and the sudo password.
Wizard DefaultWizard();

}  // namespace nexil::installer
