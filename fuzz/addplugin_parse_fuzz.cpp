// add-plugin's page reading on arbitrary bytes: the HTML scan, the
// character references and the resolution of every icon link it finds.
// A link that is not absolute resolves onto the page's scheme and host,
// and text that was UTF-8 stays UTF-8 through the references.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/session/addplugin/addplugin.h"
#include "base/utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "add-plugin page: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const accel::addplugin::Page page = accel::addplugin::parse(html);
  for (const std::string& link : page.icons) {
    const std::string to = accel::addplugin::resolve(link, "https://h.example/a/b?q");
    const bool absolute = link.find("://") != std::string::npos || (link.size() > 4 && link.starts_with("data:"));
    if (!absolute && !link.starts_with("//") && !to.starts_with("https://h.example/") &&
        !to.starts_with("https://h.example?") && !to.starts_with("https://h.example/a/b?"))
      fail("a relative link left the page's host");
  }
  if (base::utf8::valid(html) && !base::utf8::valid(accel::addplugin::unescape(html))) fail("unescape broke UTF-8");
  (void)accel::addplugin::split(html);
  return 0;
}
