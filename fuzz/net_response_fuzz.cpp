// curl's output for a request (body, marker line, write-out) on arbitrary
// bytes. The body is everything before the last marker, or all of the
// output without one; and a response written back in the same form reads
// again to the same response.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/runtime/net/request.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "response reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel;
  std::string_view output(reinterpret_cast<const char*>(data), size);
  net::Response r = net::detail::parse_response(output);

  std::size_t at = output.rfind(net::detail::kMarker);
  if (at == std::string_view::npos) {
    if (r.body != output) fail("without a marker the body is not the whole output");
    if (r.status != 0 || !r.url.empty() || !r.headers.is_null()) fail("without a marker there is meta data");
  } else if (r.body != output.substr(0, at)) {
    fail("the body does not end at the last marker");
  }
  if (r.url.find('\n') != std::string::npos) fail("the URL spans lines");

  std::string again = r.body;
  again += net::detail::kMarker;
  again += std::to_string(r.status);
  again += '\n';
  again += r.url;
  again += '\n';
  py::dumps_into(r.headers, again);
  net::Response back = net::detail::parse_response(again);
  if (back.body != r.body) fail("the body changed on a second reading");
  if (back.status != r.status) fail("the status changed on a second reading");
  if (back.url != r.url) fail("the URL changed on a second reading");
  if (!(back.headers == r.headers)) fail("the headers changed on a second reading");
  return 0;
}
