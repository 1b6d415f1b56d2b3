#include "accel/runtime/cdp/handshake.h"

// SHA-1's own functions, not the one-call SHA1(): that goes through the
// provider machinery, which linked statically brings megabytes of code and
// thousands of relocations to every start of the program. They are marked
// deprecated since OpenSSL 3.0 but remain part of it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <fmt/format.h>

#include <vector>

#include "accel/runtime/cdp/frame.h"
#include "base/utf8.h"

namespace accel::cdp {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string upgrade_request(std::string_view path, std::string_view authority, std::string_view key) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n",
      path, authority, key);
}

std::string accept_key(std::string_view key) {
  std::string text = std::string(key) + std::string(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, text.data(), text.size());
  SHA1_Final(digest, &ctx);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool reply_accepted(std::string_view reply, std::string_view key) {
  std::string text = base::utf8::lossy(reply, base::utf8::Replace::MaximalSubpart);
  auto all = lines(text);
  if (all.empty()) return false;
  std::string_view status = all[0];
  std::size_t sp = status.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view second = status.substr(sp + 1);
  second = second.substr(0, second.find(' '));
  if (second != "101") return false;
  // Only a server that read this request's key can answer with its
  // digest: anything else in between (a proxy, a stale reply) is refused.
  const std::string want = accept_key(key);
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::size_t colon = all[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals(trim_blanks(all[i].substr(0, colon)), "Sec-WebSocket-Accept")) {
      return trim_blanks(all[i].substr(colon + 1)) == want;
    }
  }
  return false;
}

}  // namespace accel::cdp
