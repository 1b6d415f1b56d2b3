// The clipboard filter's conversion of browser HTML to text over arbitrary
// bytes, made UTF-8 as the command makes them: it ends with text that is
// UTF-8 again and never longer than its input (every stage removes or
// replaces with fewer bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/media/helpers/clipboard_store.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string html =
      base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), size), base::utf8::Replace::MaximalSubpart);
  const std::string text = accel::helpers::strip_browser_markup(html);
  if (text.size() > html.size() || !base::utf8::valid(text)) std::abort();
  return 0;
}
