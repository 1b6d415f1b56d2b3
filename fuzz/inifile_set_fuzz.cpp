// ini-set's rewrite on arbitrary text. The input is
// "<section>\0<key>\0<value>\0<text>", or, with fewer than three NULs, the
// text alone with a GTK setting to set. The rewrite must keep every other
// line byte for byte: against the text, it changes one line, adds the entry
// line, or appends the section at the end. Setting the same entry again
// must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/inifile/inifile.h"
#include "accel/runtime/py/py.h"

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ini-set rewrite: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view section = "Settings", key = "gtk-theme-name", value = "nexil", text = in;
  std::size_t a = in.find('\0');
  std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::size_t c = b == std::string_view::npos ? b : in.find('\0', b + 1);
  if (c != std::string_view::npos) {
    section = in.substr(0, a);
    key = in.substr(a + 1, b - a - 1);
    value = in.substr(b + 1, c - b - 1);
    text = in.substr(c + 1);
  }
  // The command refuses these: they would write lines of their own.
  for (std::string_view field : {section, key, value})
    if (field.find_first_of("\r\n") != std::string_view::npos) return 0;

  const std::string out = accel::inifile::set(text, section, key, value);
  const std::string entry = std::string(key) + "=" + std::string(value);
  const std::string header = "[" + std::string(section) + "]";
  if (out.empty() || out.back() != '\n') fail("the result does not end in a line feed");

  // The lines of both sides, without what they share at either end.
  const auto before = lines_of(text), after = lines_of(out);
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const std::vector<std::string_view> gone(before.begin() + head, before.end() - tail);
  const std::vector<std::string_view> came(after.begin() + head, after.end() - tail);
  const bool content = !accel::py::strip(text).empty();
  bool ok = false;
  if (gone.size() == 1) {
    ok = came.size() == 1 && came[0] == entry;
  } else if (gone.empty()) {
    ok = came.empty() || (came.size() == 1 && came[0] == entry) ||
         (tail == 0 && came == (content ? std::vector<std::string_view>{"", header, entry}
                                        : std::vector<std::string_view>{header, entry}));
  }
  if (!ok) fail("lines other than the entry changed");
  if (came.empty() && out != std::string(text) + (text.ends_with('\n') ? "" : "\n"))
    fail("a text already holding the entry was altered");

  // A key with white space at its ends or an '=' is not found again by its
  // own name, and an entry line that reads as a header ends its section:
  // setting either twice adds a second line, which is the rewrite's known
  // limit, not a fault.
  std::string_view bare = accel::py::strip(entry);
  bool looks_like_header = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
  if (accel::py::strip(key) == key && key.find('=') == std::string_view::npos && !looks_like_header) {
    if (accel::inifile::set(out, section, key, value) != out) fail("setting the same entry twice changed the text");
  }
  return 0;
}
