// The shell's config.json as the wallpaper switch reads and edits it: read
// whole (a missing file is {}), edited under <config.json>.lock (shared
// with the command-line program's configuration editor, 5 s), written back
// in the two-space pretty form with keys in order, and refused when a
// writer that does not lock (the running shell) changed it meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"
#include "accel/palette/publication/lock.h"

namespace accel::publication {

// The configuration object; "config must be an object" for any other
// document.
Result<Value> read_config(const std::string& path);

// <path>.lock (mode 0600 when made) held, or the wait that ran out after 5 s.
Result<LockHandle> lock_config(const std::string& path);

using Edit = std::function<Result<void>(Value& document)>;

// Applies `edit` under the lock and writes the result when it changed
// anything. A path that is not a regular file (also a missing one) is left
// alone; a symbolic link is refused ("refusing linked config file").
Result<void> update_config(const std::string& path, const Edit& edit);

// Sets the member the names lead to, making objects of null members (and
// of missing ones) on the way; "config is not an object at <name>" when a
// value on the way is something else.
Result<void> put(Value& document, std::span<const std::string_view> names, Value value);
Result<void> put(Value& document, std::initializer_list<std::string_view> names, Value value);

// The text of a number, or a non-empty text other than "null", at the
// pointer; else `fallback`.
std::string number(const Value& document, std::string_view pointer, std::string_view fallback);

// The three edits of the wallpaper switch.
//
// Drops every entry of /background/wallpapersByMonitor for `monitor` and
// appends {monitor, path, workspaceFirst, workspaceLast}.
Edit per_monitor_edit(std::string monitor, std::int64_t first, std::int64_t last, std::string path);
// /appearance/palette/accentColor := "".
Edit accent_clearing_edit();
// The accent when given; then, unless `skip_config_write`, the wallpaper
// path and the still's path (bytes that are not UTF-8 replaced; "" when
// there is no still) at /background/wallpaperPath and thumbnailPath.
Edit wallpaper_and_accent_edit(std::optional<std::string> accent, std::optional<std::string> wallpaper,
                               bool skip_config_write, std::optional<std::string> still);

}  // namespace accel::publication
