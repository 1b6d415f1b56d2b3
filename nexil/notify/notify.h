// A small client of the user's session bus, written on its Unix socket:
// connect and authenticate, show and replace desktop notifications, close
// them, and hear which one the user closed or whose action they chose.
// Callers treat any failure as "no notifications" and carry on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace nexil::notify {

// A notification signal: an action chosen (Closed false) or a
// notification closed with the server's reason.
struct Event {
  std::uint32_t ID = 0;
  std::string Action;
  bool Closed = false;
  std::uint32_t Reason = 0;
  bool operator==(const Event&) const = default;
};

// A hint's value; its kind decides the variant's type: u, i (a native
// integer cut to 32 bits), s, b, y.
using Hint = std::variant<std::uint32_t, std::int32_t, std::int64_t, std::string, bool, std::uint8_t>;

// The events of one connection: 16 places, offered without waiting (an
// event finding them full is lost), closed when the connection ends.
class Events {
 public:
  // The next event, waiting at most `timeout`; none on time-out or once
  // closed and empty.
  std::optional<Event> next(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  friend class Conn;
  bool offer(Event e);
  void close();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

// A received message.
struct message {
  std::uint8_t typ = 0;
  std::uint32_t serial = 0, replyTo = 0;
  std::string iface, member, errName, sig, sender;
  std::string body;
  char order = 'l';
};

class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The notification id the server chose.
  std::expected<std::uint32_t, std::string> Notify(std::string_view app, std::string_view icon,
                                                   std::string_view summary, std::string_view body,
                                                   std::uint32_t replaces, const std::vector<std::string>& actions,
                                                   const std::map<std::string, Hint>& hints, std::int32_t timeout);
  std::expected<void, std::string> Dismiss(std::uint32_t id);
  // Closes the socket; the reader ends and Events closes.
  void Close();

  class Events Events;

 private:
  friend std::expected<std::unique_ptr<Conn>, std::string> Dial();
  explicit Conn(int fd);
  struct Pending;
  std::expected<message, std::string> call(std::string_view dest, std::string_view path, std::string_view iface,
                                           std::string_view member, std::string_view sig, std::string_view body,
                                           bool notify_reply = false);
  void read();

  int c;
  std::mutex wmu;
  std::uint32_t serial = 0;
  std::mutex mu;
  std::optional<std::map<std::uint32_t, std::shared_ptr<Pending>>> calls;
  std::set<std::string> servers;  // senders of Notify replies, under mu
  std::thread reader;
  std::atomic<bool> closing{false};
};

// Connects to DBUS_SESSION_BUS_ADDRESS (else <runtime>/bus), says Hello and
// asks for the notification signals.
std::expected<std::unique_ptr<Conn>, std::string> Dial();

namespace detail {
// The socket for a bus address: a path, or "\0name" for an abstract one.
std::expected<std::string, std::string> busSocket(std::string_view address);
// One message as this client writes it.
std::string encode(std::uint8_t type, std::uint32_t serial, std::uint32_t reply_serial, std::string_view dest,
                   std::string_view path, std::string_view iface, std::string_view member, std::string_view sig,
                   std::string_view body);
// The body of a Notify call.
std::string notify_body(std::string_view app, std::uint32_t replaces, std::string_view icon, std::string_view summary,
                        std::string_view body, const std::vector<std::string>& actions,
                        const std::map<std::string, Hint>& hints, std::int32_t timeout);
// One message from the bytes of a stream; the bytes it took.
std::expected<std::pair<message, std::size_t>, std::string> parse_message(std::string_view bytes);
// How long a call waits for its reply (5 s; tests shorten it).
void set_call_timeout(std::chrono::milliseconds t);
}  // namespace detail

}  // namespace nexil::notify
