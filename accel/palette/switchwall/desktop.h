// What follows a palette change on the desktop around the shell: the GTK
// light or dark preference, the Discord clients' themes, the offer to
// upscale a small wallpaper, and the stills of video and GIF wallpapers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/jsonvalue/error.h"

namespace accel::switchwall {

using jsonvalue::Result;

// "light" gives prefer-light and adw-gtk3; anything else the dark pair.
void set_system_mode(std::string_view mode);

// Runs `<self> system24-themegen` with its output appended to
// <dir>/system24_themegen.log, first cut to its last 256 KiB when it grew
// past 1 MiB. Every failure is swallowed.
void vesktop(const std::string& dir);

// Starts `<self> __wallpaper-upscale <image>` detached (not for a video).
void spawn_upscale(const std::string& image);

// <cache>/video_thumbnails/<md5 of the source path>.jpg, made unless it is
// current.
Result<std::string> thumbnail(const std::string& cache, const std::string& source);

bool video(std::string_view path);
bool gif(std::string_view path);

// The running program's own path.
std::optional<std::string> self_exe();

// Starts a program that outlives this one (its parent becomes init), with
// standard input and error on /dev/null and standard output on `out` (or
// /dev/null for -1). False when it could not be started.
bool spawn_detached(const std::string& path, const std::vector<std::string>& argv, int out = -1);

}  // namespace accel::switchwall
