// The package browser's questions of the running shell: which package
// manager this system has, which packages are installed and which match a
// search term. Unlike the dependency catalogue they go by the programs
// found on the search path, not by the detected distribution. Lines and
// tab-separated rows go to `out`; an error is returned for the caller to
// print, and what was printed before it stays printed.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "nexil/deps/system.h"

namespace nexil::deps {

// Whether a program is found on the search path (the caller's own test).
using HasProgram = std::function<bool(std::string_view program)>;

// pacman, xbps (xbps-query, xbps-install and xbps-remove all there), apt,
// dnf, moss, the first that applies; else unknown.
std::string CatalogManager(const HasProgram& has);

// yay, else paru, else noaur.
std::string CatalogAUR(const HasProgram& has);

// The names of the installed packages of `manager` (a CatalogManager
// word), one a line in the listing's order; with `withFlatpak`, then
// "---FLATPAK---" and the installed flatpak applications, a failing
// flatpak listing adding nothing. Only `system.Query` runs.
std::expected<void, std::string> CatalogInstalled(const System& system, std::string_view manager, bool withFlatpak,
                                                  base::proc::Writer& out);

// Matches of `term`, among installed packages or in the repositories: on
// pacman the search tool's own lines (up to 100 or 200), on xbps and moss
// rows "__ROW__<TAB>SOURCE<TAB>STATE<TAB>NAME<TAB>VERSION<TAB>DESCRIPTION"
// (as many). A blank term prints nothing. Only `system.Query` runs.
std::expected<void, std::string> CatalogSearch(const System& system, const HasProgram& has, bool installedOnly,
                                               std::string_view term, base::proc::Writer& out);

struct XBPSVersion {
  std::string name;
  std::string version;
  bool operator==(const XBPSVersion&) const = default;
};

// "foo-bar-1.2_1" cut at its last hyphen; nothing when there is none or
// it is the word's first or last character.
std::optional<XBPSVersion> splitXBPSVersion(std::string_view word);

}  // namespace nexil::deps
