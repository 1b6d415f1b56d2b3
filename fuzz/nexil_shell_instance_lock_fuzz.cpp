// The instance.lock record check, two ways from one input.
//
// The input as a record: any bytes are refused or accepted without a
// crash; a record accepted for a display is accepted for any display, and
// bytes after its last field change nothing.
//
// The input as the makings of a record: its first byte is a length n, the
// n bytes after it are the UTF-16BE units of the instance id and the rest
// those of the display name, written out the way the runtime writes them. The record must be
// accepted for exactly that id, pid and display, with the id and display
// decoded as iconv decodes UTF-16BE, and refused for any other.
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/shell/instance_lock.h"

namespace {

using nexil::shell::recordMatches;

// A path that does not exist canonicalises lexically, to itself.
const std::string kEntry = "/nexil-fuzz/shell.qml";
constexpr std::string_view kId = "nexil-fuzz";
constexpr pid_t kPid = 4242;
constexpr std::string_view kDisplay = "wayland-1";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "instance record: %s\n", what);
  std::abort();
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void putString(std::string& out, std::string_view utf16be) {
  put32(out, static_cast<std::uint32_t>(utf16be.size()));
  out.append(utf16be);
}

std::string utf16beOfAscii(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// UTF-16BE as UTF-8, by the C library; nothing for text with an unpaired
// surrogate, which it refuses.
std::optional<std::string> utf8Of(std::string_view utf16be) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv has no UTF-16BE");
  std::string in(utf16be);
  std::string out(in.size() * 2 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  std::size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || left != 0) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

void checkAsRecord(std::string_view record) {
  if (!recordMatches(record, kId, kEntry, kPid, kDisplay)) return;
  if (!recordMatches(record, kId, kEntry, kPid, "")) fail("accepted for a display but not for any display");
  if (!recordMatches(std::string(record) + "trailing", kId, kEntry, kPid, kDisplay))
    fail("bytes after the record change the answer");
  // Whatever follows the display field is never read: once a prefix of
  // the bytes is accepted, every longer one is.
  if (record.size() > 4096) return;
  bool accepted = false;
  for (std::size_t n = 0; n <= record.size(); ++n) {
    bool now = recordMatches(record.substr(0, n), kId, kEntry, kPid, kDisplay);
    if (accepted && !now) fail("a longer record is refused where a shorter one was accepted");
    accepted = now;
  }
}

void checkWritten(std::string_view in) {
  if (in.empty()) return;
  const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(in[0]), in.size() - 1);
  std::string_view idUnits = in.substr(1, n);
  std::string_view displayUnits = in.substr(1 + n);
  idUnits = idUnits.substr(0, idUnits.size() & ~std::size_t{1});
  displayUnits = displayUnits.substr(0, displayUnits.size() & ~std::size_t{1});
  const std::string displayField = utf16beOfAscii("wayland/") + std::string(displayUnits);
  if (idUnits.size() > 65536 || displayField.size() > 65536) return;
  auto id = utf8Of(idUnits);
  auto display = utf8Of(displayUnits);
  if (!id || !display || display->empty()) return;

  // The time spec, and with it the record's layout, steered by the input.
  const unsigned spec = static_cast<unsigned>(in.size() % 3);
  const pid_t pid = 1 + static_cast<pid_t>(in.size());
  std::string record;
  putString(record, idUnits);
  putString(record, utf16beOfAscii(kEntry));
  put32(record, 0xFFFFFFFFu);  // a null string
  putString(record, idUnits);
  record.append(8, '\x01');  // launch day
  put32(record, 0x0123abcd);  // milliseconds since midnight
  record.push_back(static_cast<char>(spec));
  if (spec == 2) put32(record, 3600);
  put32(record, static_cast<std::uint32_t>(pid));
  putString(record, displayField);

  if (!recordMatches(record, *id, kEntry, pid, *display)) fail("a well-formed record is refused");
  if (!recordMatches(record, *id, kEntry, pid, "")) fail("a well-formed record is refused for any display");
  if (recordMatches(record, *id + "x", kEntry, pid, *display)) fail("accepted for another instance id");
  if (recordMatches(record, *id, kEntry + "x", pid, *display)) fail("accepted for another entry file");
  if (recordMatches(record, *id, kEntry, pid + 1, *display)) fail("accepted for another pid");
  if (recordMatches(record, *id, kEntry, pid, *display + "x")) fail("accepted for another display");
  if (recordMatches(std::string_view(record).substr(0, record.size() - 1), *id, kEntry, pid, *display))
    fail("a record cut short is accepted");
  std::string badSpec = record;
  badSpec[4 * 4 + idUnits.size() * 2 + utf16beOfAscii(kEntry).size() + 12] = '\x03';
  if (recordMatches(badSpec, *id, kEntry, pid, *display)) fail("accepted with an unknown time spec");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  checkAsRecord(in);
  checkWritten(in);
  return 0;
}
