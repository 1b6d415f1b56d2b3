// Path.read_text(), Path.write_text(), json.load(), os.makedirs(exist_ok=True),
// os.path.exists() and shutil.which(), failing as Python fails.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::pyrt {

// The whole file decoded as UTF-8, with universal newlines.
std::expected<std::string, Exc> read_text(std::string_view path);
// read_text() of a file about to be compared with what would replace it,
// without hanging on what is no file: a directory fails as read_text()
// does, while a device, a FIFO or a file of more than `max_bytes` gives
// none (it cannot hold the text, so it counts as different).
std::expected<std::optional<std::string>, Exc> read_text_to_compare(std::string_view path,
                                                                     std::size_t max_bytes = std::size_t{1} << 24);
// read_text() of an input that another program or a user may have put
// there, which must neither hang the caller nor fill its memory: links are
// followed, but what is not a regular file (a FIFO, a device) is the
// OSError "nonregular input '<path>'" (a directory IsADirectoryError, as
// read_text() says), and a file of more than `max_bytes` is "[Errno 27]
// File too large: '<path>'".
std::expected<std::string, Exc> read_input_text(std::string_view path, std::size_t max_bytes);
// Creates or truncates the file and writes the bytes unchanged, as opening
// it for writing does; where nobody can tell the difference, the file is
// replaced whole (base's direct write).
std::expected<void, Exc> write_text(std::string_view path, std::string_view text);
// One JSON document from the file; any decoding failure is
// json.decoder.JSONDecodeError "Expecting value".
std::expected<py::Json, Exc> json_load(std::string_view path);
// json_load() over read_input_text().
std::expected<py::Json, Exc> json_load_input(std::string_view path, std::size_t max_bytes);
// The directory and its missing parents (mode 0777 less the umask); an
// existing directory or an empty path succeeds.
std::expected<void, Exc> makedirs(std::string_view path);
// The path's status can be read, following links.
bool exists(std::string_view path);
// The first PATH entry holding an executable regular file of that name.
std::optional<std::string> which(std::string_view name);

}  // namespace accel::pyrt
