// One WebSocket connection to a page of a Chromium-based application that
// listens on a loopback debugging port. Blocking, with short limits: 2
// seconds to connect, 3 for every read and write, and 3 in all for the
// upgrade's reply and for each call's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "accel/runtime/py/json.h"

namespace accel::cdp {

class Session {
 public:
  // A ws:// URL whose host resolves to a loopback address (127.0.0.0/8 or
  // ::1); none for any other URL or any failure of the handshake.
  static std::optional<Session> open(std::string_view url);

  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Sends a normal close (1000) and closes the socket without waiting.
  ~Session();

  // One text frame holding the command; false when it was not all sent.
  bool send(std::uint64_t id, std::string_view method, const py::Json& params);

  // Runtime.evaluate with id 1 and these parameters; the reply object (with
  // its "result" or "error"), skipping events and other messages. None on
  // a close, a failed socket, or no reply within 3 seconds of the send,
  // however busy the page is meanwhile.
  std::optional<py::Json> call(const py::Json& params);

 private:
  explicit Session(int fd) : fd_(fd) {}
  void close();
  int fd_ = -1;
};

}  // namespace accel::cdp
