// The terminal key decoder on arbitrary bytes. The keys must not depend on
// how the terminal's reads cut the bytes: all at once, one byte at a time
// and in pieces cut where the input says give the same keys. Every key has
// a name, only a paste is named "paste", what a key types was in the input,
// and all they type together is no longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/tui/keys.h"

namespace {

using nexil::tui::Key;
using nexil::tui::KeyDecoder;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "key decoder: %s\n", what);
  std::abort();
}

std::vector<Key> finish(KeyDecoder& d, std::vector<Key> keys) {
  for (Key& k : d.Flush()) keys.push_back(std::move(k));
  if (d.Pending()) fail("an escape is still pending after a flush");
  return keys;
}

std::vector<Key> in_pieces(std::string_view bytes, std::size_t (*cut)(std::string_view, std::size_t)) {
  KeyDecoder d;
  std::vector<Key> keys;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = cut(bytes, i);
    for (Key& k : d.Feed(bytes.substr(i, n))) keys.push_back(std::move(k));
    i += n;
  }
  return finish(d, std::move(keys));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  KeyDecoder whole;
  const std::vector<Key> keys = finish(whole, whole.Feed(bytes));

  std::size_t typed = 0;
  for (const Key& k : keys) {
    if (k.name.empty()) fail("a key without a name");
    if (k.paste != (k.name == "paste")) fail("a paste not named so, or the name on another key");
    if (!k.text.empty() && bytes.find(k.text) == std::string_view::npos) fail("a key types what was not sent");
    typed += k.text.size();
  }
  if (typed > bytes.size() || keys.size() > bytes.size()) fail("more was decoded than was sent");

  auto one = [](std::string_view, std::size_t) -> std::size_t { return 1; };
  if (in_pieces(bytes, one) != keys) fail("reading one byte at a time gives other keys");
  // Cut after each byte whose low bits are all set: pieces of varied
  // lengths that the fuzzer can steer.
  auto steered = [](std::string_view s, std::size_t i) -> std::size_t {
    std::size_t j = i;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 7) != 7) ++j;
    return j < s.size() ? j - i + 1 : s.size() - i;
  };
  if (in_pieces(bytes, steered) != keys) fail("reading in pieces gives other keys");
  return 0;
}
