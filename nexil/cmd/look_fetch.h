// Where looks and their wallpapers come from: a file, standard input or an
// https link, fetched through the libcurl helper child with redirects
// checked hop by hop.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace nexil::cmd {

inline constexpr std::size_t kLookLimit = 1 << 20;
inline constexpr std::size_t kWallpaperLimit = 200 << 20;

struct LookSource {
  std::string bytes;
  std::string label;  // "stdin", the link's last element, the file's base name
};

// `-` (standard input, cut at 1 MiB), an http(s) link (https only), or a
// file.
std::expected<LookSource, std::string> readLook(const std::string& source);

// The body of a GET of an https link: 200 only, at most `limit` bytes,
// within 120 s for every hop and the body; at most 10 redirects, each to
// https.
std::expected<std::string, std::string> fetchHTTPS(const std::string& url, std::size_t limit);

// The link's body saved at `destination` (its directory made), through a
// sibling "<name>.part".
std::expected<void, std::string> download(const std::string& url, const std::string& destination, std::size_t limit);

// The link's last path element, the query cut first.
std::string lastElement(std::string_view url);

struct FoundWallpaper {
  std::string path;   // the wallpaper to set; empty: none
  std::string fetch;  // the link to download it from first; empty: none
  std::string error;  // why a link gives no file name to save under
};

// The look's own file when it is an absolute path to a regular file here;
// else the link's file under the pictures folder's Wallpapers (an absolute
// XDG_PICTURES_DIR, else ~/Pictures; throws base::NoHome without a home),
// fetched when missing.
FoundWallpaper findWallpaper(const std::string& path, const std::string& url);

}  // namespace nexil::cmd
