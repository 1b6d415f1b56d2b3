/*
 * Reads a configuration file whole and turns each failure into the exception Python would raise.
 * The bytes are read within the limit, noted for a running edit, checked as UTF-8, and only then
 * given Python's newline translation.
 */
#include "accel/niri/keybinds/config_text.h"

#include <cerrno>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/fileio.h"
#include "base/read_file.h"

namespace accel::keybinds {

namespace {

constexpr base::ReadOptions kRead{.regular_only = true, .follow_link = true, .max_bytes = kConfigTextLimit};

}  // namespace

std::expected<std::string, pyrt::Exc> read_config_text(std::string_view path) {
  auto data = base::read_file(std::string(path), kRead);
  if (!data) {
    // Only a file that is not there is noted as absent; other failures are returned without a
    // note.
    if (data.error().step == base::ReadError::Step::Open && data.error().code == ENOENT) {
      base::niri::note_read(path, std::nullopt, false);
    }
    return std::unexpected(pyrt::os_exc(data.error().os_code(), path));
  }
  // The note gets the bytes as read, before newline translation can change them.
  base::niri::note_read(path, *data, false);
  const std::string& text = *data;
  if (auto bad = py::first_invalid_utf8(text)) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(text[*bad]);
    std::string msg = "'utf-8' codec can't decode byte 0x";
    msg.push_back(kHex[b >> 4]);
    msg.push_back(kHex[b & 15]);
    msg += " in position " + std::to_string(*bad) + ": invalid start byte";
    return std::unexpected(pyrt::exc("UnicodeDecodeError", msg));
  }
  return pyrt::universal_newlines(std::move(*data));
}

}  // namespace accel::keybinds
