// The larger assets and desktop defaults the setup script puts in place
// through `nexil cli setup-assets`: the default applications and the icon
// theme for KDE, the colour templates merged with the user's own, the
// payload's wallpapers and a cloned wallpaper collection, and the YAMIS
// icon theme. Every action together has thirty minutes.
//
// Nothing is locked: a file replaced here is re-checked just before its
// rename, and a wallpaper that already has content is never copied over.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"
#include "nexil/payload/error.h"
#include "nexil/payload/scan.h"

namespace nexil::payload {

// The icon theme for KDE, then, when xdg-mime is on PATH, the first
// installed candidate of each application row made the default for the
// row's types that have none (or, for text types, one that is no editor).
// Types that cannot be set are reported on `err`; the others go on.
std::expected<void, Error> setupDesktopDefaults(const Context& ctx, const std::string& configHome,
                                                base::proc::Writer& err);

// Copies gtk-icon-theme-name of <configHome>/gtk-3.0/settings.ini into
// `Theme` under [Icons] of <configHome>/kdeglobals; nothing without one.
std::expected<void, Error> syncIconTheme(const std::string& configHome);

// Makes <dest>/templates.json hold the shipped templates of `source`
// followed by the user's templates that write elsewhere (and not to a GTK
// stylesheet); installs config.toml and templates.json where missing.
// Writes nothing when the manifest is already merged.
std::expected<void, Error> mergeTemplates(const std::string& source, const std::string& dest,
                                          const std::string& ledger);

// Copies the wallpapers of `source` flat into `dest`, never over a file
// with content. Cloned: images of the whole tree but `thumbs` and hidden
// directories, and the most preferred one printed on `out`; otherwise only
// what lies directly in `source`.
std::expected<void, Error> copyWalls(const std::string& source, const std::string& dest, bool cloned,
                                     base::proc::Writer& out);

// `nexil cli setup-assets` with the words after it. 0 done, 1 failed
// ("setup-assets: …" on `err`), 2, silently, for other arguments.
int SetupAssetsCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err);

}  // namespace nexil::payload
