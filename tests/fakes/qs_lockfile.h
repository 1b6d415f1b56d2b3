// Writes the instance.lock record of the shell runtime: Qt data-stream
// encoding, big-endian, strings as a byte count and UTF-16BE code units.
// Shared by the fake runtime and the tests that hand-craft records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fakeqs {

inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return s;
}

inline std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

inline std::string nullString() { return be32(0xFFFFFFFFu); }

// A string field of raw code units (any count, for malformed records).
inline std::string rawString(uint32_t count, std::string_view bytes) { return be32(count) + std::string(bytes); }

inline std::string units(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

inline std::string qstring(std::u16string_view text) {
  std::string u = units(text);
  return be32(static_cast<uint32_t>(u.size())) + u;
}

// ASCII or UTF-8 text as a string field.
inline std::string qstring(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return qstring(std::u16string_view(out));
}

struct LockRecord {
  std::string id;
  std::string shellPath;
  std::string extra1 = "";
  std::string extra2 = "";
  int64_t launchDay = 2460000;
  uint32_t launchMs = 3600000;
  uint8_t timeSpec = 1;
  int32_t offset = 0;
  int32_t pid = 0;
  std::string display;  // the Wayland display name, without "wayland/"
};

inline std::string encode(const LockRecord& r) {
  std::string s = qstring(std::string_view(r.id)) + qstring(std::string_view(r.shellPath)) +
                  qstring(std::string_view(r.extra1)) + qstring(std::string_view(r.extra2)) +
                  be64(static_cast<uint64_t>(r.launchDay)) + be32(r.launchMs);
  s += static_cast<char>(r.timeSpec);
  if (r.timeSpec == 2) s += be32(static_cast<uint32_t>(r.offset));
  // A named time zone carries its id; readers that do not know it stop here.
  if (r.timeSpec == 3) s += be32(3) + "UTC";
  s += be32(static_cast<uint32_t>(r.pid));
  s += qstring("wayland/" + r.display);
  return s;
}

}  // namespace fakeqs
