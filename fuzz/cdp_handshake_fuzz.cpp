// The test of a server's reply to the WebSocket upgrade, on arbitrary
// bytes: the first line is the key, the rest the reply. A reply accepted
// must name status 101 and carry this key's digest; a well-formed reply
// with the digest is accepted for this key and for no other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/runtime/cdp/handshake.h"
#include "base/utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "handshake check: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::cdp;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = in.find('\n');
  std::string_view key = in.substr(0, nl);
  std::string_view reply = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  const std::string want = accept_key(key);

  if (reply_accepted(reply, key)) {
    std::string text = base::utf8::lossy(reply, base::utf8::Replace::MaximalSubpart);
    if (text.find(want) == std::string::npos) fail("a reply without the key's digest is accepted");
    if (text.find(" 101") == std::string::npos) fail("a reply without status 101 is accepted");
  }

  std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "sec-websocket-accept: " + want + "\r\n\r\n";
  if (!reply_accepted(good, key)) fail("a well-formed reply with the digest is refused");
  if (reply_accepted(good, std::string(key) + "x")) fail("a reply is accepted for another key");
  return 0;
}
