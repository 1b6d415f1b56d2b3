// compress-discord's option parser on arbitrary argument lists (the input
// split at NUL bytes): it never crashes, ends only with its usage exit,
// and a usage message always begins with the usage line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "accel/media/discord_compress/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::discord_compress;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  try {
    Args a = parse_args(args);
    if (!a.input) std::abort();
  } catch (const Exit& e) {
    if (e.code != 2 || !e.message.starts_with("usage: nexil-accel compress-discord ")) std::abort();
  }
  return 0;
}
