#include "accel/niri/keybinds/config_text.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/fileio.h"
#include "base/read_file.h"

namespace accel::keybinds {

namespace {

constexpr base::ReadOptions kRead{.regular_only = true, .follow_link = true, .max_bytes = kConfigTextLimit};

struct Seen {
  std::mutex mutex;
  bool recording = false;
  std::map<std::string, std::optional<std::string>, std::less<>> bytes;
};

Seen& seen() {
  static Seen s;
  return s;
}

}  // namespace

ReadRecording::ReadRecording() {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  s.bytes.clear();
  s.recording = true;
}

ReadRecording::~ReadRecording() {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  s.bytes.clear();
  s.recording = false;
}

void note_read(std::string_view path, std::optional<std::string> bytes, bool replace) {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  if (!s.recording) return;
  if (replace) {
    s.bytes.insert_or_assign(std::string(path), std::move(bytes));
  } else if (!s.bytes.contains(path)) {
    s.bytes.emplace(std::string(path), std::move(bytes));
  }
}

std::optional<std::string> changed_since_read() {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  for (const auto& [path, bytes] : s.bytes) {
    auto now = base::read_file(path, kRead);
    if (now ? bytes != *now : (bytes || now.error().code != ENOENT)) return path;
  }
  return std::nullopt;
}

std::expected<std::string, pyrt::Exc> read_config_text(std::string_view path) {
  auto data = base::read_file(std::string(path), kRead);
  if (!data) {
    if (data.error().step == base::ReadError::Step::Open && data.error().code == ENOENT) note_read(path, std::nullopt, false);
    return std::unexpected(pyrt::os_exc(data.error().os_code(), path));
  }
  note_read(path, *data, false);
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
