// A WebSocket client connection to a relay, ws:// or wss://, whose every
// step gives up at one deadline: a relay that accepts and never answers
// holds its caller no longer than the caller allows. wss:// checks the
// relay's certificate against the system's trust store (SSL_CERT_FILE,
// when set, names the one to use instead) and its host name or address.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub::detail {

class WebSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Connected and past the opening handshake by `deadline`; incoming
  // messages longer than `maxMessage` bytes fail the read.
  static Result<WebSocket> connect(std::string_view url, Clock::time_point deadline, std::size_t maxMessage);

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();  // closes

  // One text message.
  Result<> send(std::string_view text);
  // The next message, text or binary, whole.
  Result<std::string> read();
  // The closing handshake, bounded by the deadline and a short grace of
  // its own, then the connection dropped; again is nothing.
  void close();

 private:
  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nexil::hub::detail
