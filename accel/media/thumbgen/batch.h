// thumbgen: the thumbnails of whole folders on a work-stealing pool, with
// the progress lines the shell reads; thumbgen-one and thumbgen-check for
// one file at a time; and the front end's move into a scope of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::thumbgen {

// The batch command; the error is the text the front end prints.
std::expected<void, std::string> run_cli(std::span<const std::string> args);

// The regular files of `directory` (links followed) in listing order,
// with `recursive` those of its subdirectories at their place; `seen`
// holds the (device, inode) of the directories walked already.
using SeenSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;
std::vector<std::string> collect_files_seen(const std::string& directory, bool recursive, SeenSet& seen);

// One file's thumbnail of that size name: true when a new one was made.
bool make_thumbnail_one(const std::string& path, std::string_view size_name);

// The path as text for a progress line: invalid UTF-8 replaced.
std::string path_text(std::string_view path);
// A compact JSON string of the text.
std::string json_string(std::string_view text);

// thumbgen-one SOURCE SIZE [--replace]: 10 made, 0 current, 20 otherwise.
int one_cli(std::span<const std::string> args);
// thumbgen-check (SOURCE OUTPUT)...: one JSON line; 2 for an odd count.
int check_cli(std::span<const std::string> args);

// The front end's thumbgen: run_cli in a process of its own (a transient
// user scope when the user manager answers), or here once that is so.
int cmd_thumbgen(std::span<const std::string> args);

}  // namespace accel::thumbgen
