// theme.conf's merge and the layout string's integer reading on arbitrary
// text. The merged text ends in one line feed without empty lines before
// it, holds every setting, no retired key, and merging it again changes
// nothing; an integer read back prints as the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/theming/sddm/sddm.h"
#include "accel/theming/sddm/settings.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sddm merge: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  if (auto n = accel::sddm::parse_i32(text)) {
    std::string canonical = text;
    if (canonical.starts_with('+')) canonical.erase(0, 1);
    bool negative = canonical.starts_with('-');
    if (negative) canonical.erase(0, 1);
    while (canonical.size() > 1 && canonical.front() == '0') canonical.erase(0, 1);
    if (negative && canonical != "0") canonical.insert(0, "-");
    if (std::to_string(*n) != canonical) fail("an integer read back differently");
  }

  const std::vector<std::pair<std::string, std::string>> settings = {
      {"appearance", "classic"}, {"primaryColor", "#112233"}, {"nexilLift", "0.1"}};
  for (bool use_template : {false, true}) {
    const std::string out = accel::sddm::merge(text, settings, use_template);
    if (out.empty() || out.back() != '\n') fail("no final line feed");
    if (out.size() >= 2 && out[out.size() - 2] == '\n') fail("an empty line at the end");
    for (const auto& [k, v] : settings)
      if (out.find(k + "=" + v + "\n") == std::string::npos) fail("a setting is missing");
    if (out.find("\nnexilDim=") != std::string::npos || out.starts_with("nexilDim=")) fail("a retired key stayed");
    if (accel::sddm::merge(out, settings, false) != out) fail("merging twice changed the text");
  }
  return 0;
}
