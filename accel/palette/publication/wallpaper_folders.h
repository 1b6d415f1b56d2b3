// File-system facts about wallpaper folders for the running shell:
// `scan-wallpaper-folders` (each sub-folder's picture count and cover) and
// `wallpaper-paths` (which paths are missing or directories, what one path
// is, which picture a folder opens with). Only directory listings and file
// status are read; nothing but standard output is written, and no error
// is ever printed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accel::publication::wallpaper_folders {

// `scan-wallpaper-folders <directory> <extension>...`
int run_cli(std::span<const std::string> args);

// `wallpaper-paths <missing|directories|type|first> <path>...`
int run_paths(std::span<const std::string> args);

namespace detail {
// The part of the file name after its last dot; none without a dot or
// when the only dot starts the name.
std::optional<std::string_view> extension(std::string_view name);
}  // namespace detail

}  // namespace accel::publication::wallpaper_folders
