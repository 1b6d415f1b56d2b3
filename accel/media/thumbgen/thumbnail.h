// The freedesktop thumbnail cache as file managers share it: where the
// thumbnail of a source lives (its file:// URI, the URI's MD5 as the name,
// a directory per size), the tagged PNG written there and the freshness
// test that reads only the chunks ahead of the image data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accel/palette/pixels/image.h"
#include "accel/media/thumbgen/media.h"
#include "accel/media/thumbgen/still.h"

namespace accel::thumbgen {

// 128, 256, 512 or 1024 for normal, large, x-large and xx-large.
std::optional<int> named_size(std::string_view name);

// <cache directory>/thumbnails, from XDG_CACHE_HOME and HOME as they are now.
std::string thumbnail_root();

// Letters, digits and - . _ ~ kept, every other byte %XX.
std::string quote_segment(std::string_view segment);
// file:// and the path, invalid UTF-8 replaced, each segment quoted.
std::string source_uri(std::string_view path);
// <root>/<size name>/<md5 of the URI>.png; touches nothing.
std::string get_thumbnail_path(std::string_view path, std::string_view size_name);

// The image as an RGBA PNG carrying the six text keys of `uri` and
// `stamp`, written to `target` (created or truncated, never through a
// link, mode 0600). A partly written target is the caller's.
Result<void> save_tagged(const pixels::Image& image, const std::string& target, const std::string& uri,
                         const SourceStamp& stamp);

// Whether the PNG at `thumbnail` names this URI and source. Never fails.
bool thumbnail_current(const std::string& thumbnail, std::string_view uri, const SourceStamp& stamp);

namespace detail {

// The freshness keys of a PNG read through `read` (exactly `n` bytes at
// `offset`, false otherwise): none when the PNG is broken before its
// first IDAT.
struct TextKeys {
  std::optional<std::string> uri, mtime, size, mtime_nsec, identity;
};
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t n)>;
std::optional<TextKeys> read_text_keys(const ReadAt& read);
// TextKeys against a source, the decimal rules included.
bool keys_match(const TextKeys& keys, std::string_view uri, const SourceStamp& stamp);

}  // namespace detail

}  // namespace accel::thumbgen
