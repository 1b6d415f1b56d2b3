/*
 * Talks to the desktop's notification server over the D-Bus session bus, writing and reading the
 * wire format itself. Dial finds the socket, connects, authenticates, starts the reader thread and
 * registers on the bus before it hands out the connection. From then on call files a Pending under
 * its serial, sends the message and waits, while read, on its own thread, matches replies to
 * serials and queues signals in Events. mu guards the table of calls and the set of known servers,
 * wmu the serial and the writing, and each Pending has a lock of its own.
 */
#include "nexil/notify/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/xdg.h"

namespace nexil::notify {

namespace {

// 2 to the power of 26, or 64 MiB. A message that claims more for its body or its header fields is
// refused before that much is read.
constexpr std::uint32_t kMaxLength = 67'108'864;
constexpr std::string_view kBus = "org.freedesktop.DBus";
constexpr std::string_view kBusPath = "/org/freedesktop/DBus";
constexpr std::string_view kServer = "org.freedesktop.Notifications";
constexpr std::string_view kServerPath = "/org/freedesktop/Notifications";

// Atomic, as it may be set while other threads are in call; a wait already begun keeps its old
// limit.
std::atomic<long long> g_call_timeout_ms{5000};

// %q: the text in double quotes with backslash escapes.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become \x and two hex digits, such as \x1b; bytes from 0x80 up pass
        // unchanged, so UTF-8 stays readable.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string errno_text(int e) { return std::strerror(e); }

// Values marshalled at their natural alignment from the buffer's start.
struct enc {
  // Its size is the offset alignment is counted from. A body built in an enc of its own still fits
  // behind a header, because encode pads the header to 8 bytes, the largest alignment used here.
  std::string b;
  void align(std::size_t n) {
    while (b.size() % n) b.push_back('\0');
  }
  void byte(std::uint8_t v) { b.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    align(4);
    // Lowest byte first, which agrees with the 'l' that encode puts at the start of a message.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void boolean(bool v) { u32(v ? 1 : 0); }
  void str(std::string_view s) {
    // The length leaves out the closing zero byte: "ab" becomes 02 00 00 00 61 62 00.
    u32(static_cast<std::uint32_t>(s.size()));
    b.append(s);
    b.push_back('\0');
  }
  void sig(std::string_view s) {
    // A signature has a single length byte and no alignment, so it can hold at most 255
    // characters.
    byte(static_cast<std::uint8_t>(s.size()));
    b.append(s);
    b.push_back('\0');
  }
  // An array whose elements align to `element_align`; `fill` writes them.
  template <typename F>
  void array(std::size_t element_align, F fill) {
    align(4);
    std::size_t at = b.size();
    // Holds the place of the length, which is known once fill has run and is written over these
    // zeros.
    u32(0);
    align(element_align);
    // Taken after the padding, since the length of an array does not count the gap before its
    // first element. The gap is there for an empty array too.
    std::size_t start = b.size();
    fill();
    std::uint32_t len = static_cast<std::uint32_t>(b.size() - start);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  }
  void variant(const Hint& v) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::uint32_t>) {
            sig("u");
            u32(x);
          } else if constexpr (std::is_same_v<T, std::int32_t>) {
            sig("i");
            i32(x);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            sig("i");
            // Goes out as a 32-bit value made of the low bits: 4294967297 is sent as 1.
            i32(static_cast<std::int32_t>(static_cast<std::uint32_t>(x)));
          } else if constexpr (std::is_same_v<T, std::string>) {
            sig("s");
            str(x);
          } else if constexpr (std::is_same_v<T, bool>) {
            sig("b");
            boolean(x);
          } else {
            sig("y");
            byte(x);
          }
        },
        v);
  }
};

// A cursor with a byte order and a sticky failure.
struct dec {
  std::string_view b;
  std::size_t pos = 0;
  std::size_t base = 0;  // where alignment is counted from, in the whole message
  bool big = false;
  // Once set, the numeric reads give 0 and the text reads the empty string, so a caller can read
  // several values and test this once at the end.
  bool failed = false;
  bool align(std::size_t n) {
    while ((base + pos) % n) {
      if (pos >= b.size()) {
        failed = true;
        return false;
      }
      ++pos;
    }
    return true;
  }
  std::uint8_t byte() {
    if (failed || pos + 1 > b.size()) {
      failed = true;
      return 0;
    }
    return static_cast<std::uint8_t>(b[pos++]);
  }
  std::uint32_t u32() {
    if (failed || !align(4) || pos + 4 > b.size()) {
      failed = true;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint32_t byte_v = static_cast<std::uint8_t>(b[pos + i]);
      // The bytes 00 00 00 05 are 5 in a big-endian message and 83886080 in a little-endian one.
      v |= big ? byte_v << (8 * (3 - i)) : byte_v << (8 * i);
    }
    pos += 4;
    return v;
  }
  std::string str() {
    std::uint32_t n = u32();
    // n leaves out the zero byte after the text, so one byte more must be there; it is skipped
    // with the text.
    if (failed || pos + n + 1 > b.size()) {
      failed = true;
      return {};
    }
    std::string s(b.substr(pos, n));
    pos += n + 1;
    return s;
  }
  std::string sig() {
    std::uint8_t n = byte();
    if (failed || pos + n + 1 > b.size()) {
      failed = true;
      return {};
    }
    std::string s(b.substr(pos, n));
    pos += n + 1;
    return s;
  }
};

// Does no bounds check: each caller first makes sure that the four bytes are there.
std::uint32_t u32_at(std::string_view b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t byte_v = static_cast<std::uint8_t>(b[at + i]);
    v |= big ? byte_v << (8 * (3 - i)) : byte_v << (8 * i);
  }
  return v;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Needs two characters after the %. "%2f" gives "/", while "%zz" or a % at the end is kept as
    // it stands.
    if (v[i] == '%' && i + 2 < v.size()) {
      int a = hexval(v[i + 1]), b = hexval(v[i + 2]);
      if (a >= 0 && b >= 0) {
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that could end
    // the process. send may take only a part, so the loop goes on with the rest.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void set_timeouts(int fd, int ms) {
  // 1500 ms becomes 1 s and 500000 µs; 0 means no limit at all.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Logs in with the EXTERNAL mechanism, which names the user by the decimal uid with each digit
// written in hex: 1000 is sent as 31303030. Runs before the reader thread exists, so it may read
// from the socket itself.
std::expected<void, std::string> auth(int fd) {
  std::string uid = std::to_string(::getuid());
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : uid) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  // The protocol wants one zero byte ahead of the first command.
  std::string hello(1, '\0');
  hello += "AUTH EXTERNAL " + hex + "\r\n";
  if (!write_all(fd, hello)) return std::unexpected(errno_text(errno));
  std::string reply;
  for (;;) {
    char c;
    // One byte at a time, so that nothing behind the reply line is taken from the socket and lost
    // to Reader, which starts with an empty buffer.
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // On a blocking socket EAGAIN means that the receive timeout has run out.
    if (n < 0) return std::unexpected(errno == EAGAIN ? std::string("i/o timeout") : errno_text(errno));
    if (n == 0) return std::unexpected(std::string("EOF"));
    if (c == '\n') break;
    // A longer line is still read to its end, but only its first 512 characters are kept.
    if (reply.size() < 512) reply.push_back(c);
  }
  if (reply.starts_with("OK ")) {
    if (!write_all(fd, "BEGIN\r\n")) return std::unexpected(errno_text(errno));
    return {};
  }
  std::string_view t = reply;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::unexpected("session bus refused us: " + quote(t));
}

// Buffered reads of whole messages from the socket.
struct Reader {
  int fd;
  std::string buf;
  // Start of the unread bytes in buf; those before it were handed out and go at the next refill.
  std::size_t pos = 0;
  // Returns once at least `need` unread bytes are in buf. It may read more, which stays for the
  // next message. False means end of stream or a failed read.
  bool fill(std::size_t need) {
    while (buf.size() - pos < need) {
      if (pos > 0) {
        buf.erase(0, pos);
        pos = 0;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::expected<message, std::string> next() {
    if (!fill(16)) return std::unexpected(std::string("EOF"));
    std::string_view head(buf.data() + pos, 16);
    const bool big = head[0] == 'B';
    // Copied out now, because head points into buf and the second fill may move or replace that
    // memory.
    const std::uint32_t body_len = u32_at(head, 4, big), fields_len = u32_at(head, 12, big);
    if (body_len > kMaxLength || fields_len > kMaxLength) return std::unexpected(std::string("message too large"));
    std::size_t fields_end = 16 + static_cast<std::size_t>(fields_len);
    // The body starts at a multiple of 8: 109 bytes of fields end at 125, so it starts at 128.
    std::size_t padded = (fields_end + 7) / 8 * 8;
    std::size_t total = padded + body_len;
    if (!fill(total)) return std::unexpected(std::string("EOF"));
    auto parsed = detail::parse_message(std::string_view(buf.data() + pos, total));
    pos += total;
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->first);
  }
};

}  // namespace

// ---- Events ----

std::optional<Event> Events::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Wakes on an event, on close or at the timeout. Events queued before the close still come out,
  // so an empty result means a timeout or a closed and drained queue; closed() tells which.
  cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

bool Events::closed() const {
  std::lock_guard lock(mu_);
  // Stays false while events are left, so a loop that ends on it loses none of them.
  return closed_ && queue_.empty();
}

bool Events::offer(Event e) {
  std::lock_guard lock(mu_);
  // With 16 events waiting, a new one is dropped. Waiting for room would stall the reader thread,
  // which also delivers the replies to calls.
  if (closed_ || queue_.size() >= 16) return false;
  queue_.push_back(std::move(e));
  cv_.notify_all();
  return true;
}

void Events::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// ---- the wire ----

namespace detail {

void set_call_timeout(std::chrono::milliseconds t) { g_call_timeout_ms = t.count(); }

// Takes the first unix entry with a path or an abstract name from a list separated by semicolons:
// "tcp:host=h;unix:path=/run/b%20s" gives "/run/b s". An abstract name comes back with a leading
// zero byte, the form sockaddr_un uses and Dial tests for.
std::expected<std::string, std::string> busSocket(std::string_view address) {
  if (address.empty()) {
    std::string dir = base::xdg_dir("XDG_RUNTIME_DIR");
    if (dir.empty()) dir = "/run/user/" + std::to_string(::getuid());
    return dir + "/bus";
  }
  std::string_view rest = address;
  while (true) {
    std::size_t semi = rest.find(';');
    std::string_view one = rest.substr(0, semi);
    std::size_t colon = one.find(':');
    if (colon != std::string_view::npos && one.substr(0, colon) == "unix") {
      std::string_view pairs = one.substr(colon + 1);
      std::optional<std::string> path, abstract;
      while (true) {
        std::size_t comma = pairs.find(',');
        std::string_view kv = pairs.substr(0, comma);
        std::size_t eq = kv.find('=');
        if (eq != std::string_view::npos) {
          std::string_view k = kv.substr(0, eq);
          std::string v = unescape(kv.substr(eq + 1));
          // The first of each key counts, and a path wins over an abstract name in the same entry.
          if (k == "path" && !path) path = v;
          else if (k == "abstract" && !abstract) abstract = v;
        }
        if (comma == std::string_view::npos) break;
        pairs.remove_prefix(comma + 1);
      }
      if (path) return *path;
      if (abstract) return std::string(1, '\0') + *abstract;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::unexpected("no unix socket in bus address " + quote(address));
}

// Builds a whole message: 16 fixed bytes, the header fields, padding, the body. An empty text or a
// zero reply_serial leaves its field out.
std::string encode(std::uint8_t type, std::uint32_t serial, std::uint32_t reply_serial, std::string_view dest,
                   std::string_view path, std::string_view iface, std::string_view member, std::string_view sig,
                   std::string_view body) {
  enc e;
  // Byte order, message type, no flags, protocol version 1.
  e.byte('l');
  e.byte(type);
  e.byte(0);
  e.byte(1);
  e.u32(static_cast<std::uint32_t>(body.size()));
  e.u32(serial);
  // Its length lands at offset 12 and the first field at 16, where parse_message expects them.
  e.array(8, [&] {
    auto field = [&](std::uint8_t code, char t, std::string_view v) {
      // Each field is a struct, and structs start at a multiple of 8.
      e.align(8);
      e.byte(code);
      e.sig(std::string(1, t));
      // A signature has a one-byte length; texts and object paths share the form with four.
      if (t == 'g') e.sig(v);
      else e.str(v);
    };
    if (!path.empty()) field(1, 'o', path);
    if (!iface.empty()) field(2, 's', iface);
    if (!member.empty()) field(3, 's', member);
    if (reply_serial != 0) {
      e.align(8);
      e.byte(5);
      e.sig("u");
      e.u32(reply_serial);
    }
    if (!dest.empty()) field(6, 's', dest);
    if (!sig.empty()) field(8, 'g', sig);
  });
  // This padding is counted neither in the length of the fields nor in that of the body.
  e.align(8);
  e.b.append(body);
  return std::move(e.b);
}

// Writes the arguments in the order of the signature that Notify passes to call; the two must
// change together.
std::string notify_body(std::string_view app, std::uint32_t replaces, std::string_view icon, std::string_view summary,
                        std::string_view body, const std::vector<std::string>& actions,
                        const std::map<std::string, Hint>& hints, std::int32_t timeout) {
  enc e;
  e.str(app);
  e.u32(replaces);
  e.str(icon);
  e.str(summary);
  e.str(body);
  e.array(4, [&] {
    for (const auto& a : actions) e.str(a);
  });
  e.array(8, [&] {
    for (const auto& [k, v] : hints) {  // std::map: keys in ascending byte order
      e.align(8);
      e.str(k);
      e.variant(v);
    }
  });
  e.i32(timeout);
  return std::move(e.b);
}

// Takes one message from the front of `bytes` and returns it with the number of bytes it used. It
// checks the lengths itself and does not rely on Reader having done so.
std::expected<std::pair<message, std::size_t>, std::string> parse_message(std::string_view bytes) {
  if (bytes.size() < 16) return std::unexpected(std::string("malformed message"));
  message m;
  const bool big = bytes[0] == 'B';
  m.order = big ? 'B' : 'l';
  m.typ = static_cast<std::uint8_t>(bytes[1]);
  const std::uint32_t body_len = u32_at(bytes, 4, big), fields_len = u32_at(bytes, 12, big);
  m.serial = u32_at(bytes, 8, big);
  if (body_len > kMaxLength || fields_len > kMaxLength) return std::unexpected(std::string("message too large"));
  const std::size_t fields_end = 16 + static_cast<std::size_t>(fields_len);
  const std::size_t body_at = (fields_end + 7) / 8 * 8;
  if (bytes.size() < body_at + body_len) return std::unexpected(std::string("malformed message"));
  // Sees the header fields alone, so a bad length in them cannot run on into the body. The 16
  // keeps alignment counted from the start of the message.
  dec d{bytes.substr(16, fields_len), 0, 16, big};
  while (d.pos < d.b.size()) {
    if (!d.align(8)) break;
    if (d.pos >= d.b.size()) break;
    std::uint8_t code = d.byte();
    std::string s = d.sig();
    if (d.failed) break;
    // The length of a value follows from its type, so a field of another type could not be stepped
    // over and the message is refused.
    if (s.size() != 1 || (s != "s" && s != "o" && s != "g" && s != "u"))
      return std::unexpected("header field of type " + quote(s));
    if (s == "s" || s == "o") {
      // Read even when its code is not wanted, to reach the next field.
      std::string v = d.str();
      if (code == 2) m.iface = v;
      else if (code == 3) m.member = v;
      else if (code == 4) m.errName = v;
      else if (code == 7) m.sender = v;
    } else if (s == "g") {
      std::string v = d.sig();
      if (code == 8) m.sig = v;
    } else {
      std::uint32_t v = d.u32();
      if (code == 5) m.replyTo = v;
    }
  }
  if (d.failed) return std::unexpected(std::string("malformed message"));
  m.body = std::string(bytes.substr(body_at, body_len));
  return std::pair{std::move(m), body_at + body_len};
}

}  // namespace detail

// ---- the connection ----

struct Conn::Pending {
  // Guards reply and closed; notify_reply is set before the entry is shared and does not change
  // after that.
  std::mutex m;
  std::condition_variable cv;
  std::optional<message> reply;
  bool closed = false;
  bool notify_reply = false;
};

// The table is present while the connection lives; read empties the optional when it ends, and
// call takes that as closed.
Conn::Conn(int fd) : c(fd), calls(std::map<std::uint32_t, std::shared_ptr<Pending>>{}) {}

// The order matters: the shutdown wakes the reader from recv, the join waits for it to end, and
// the descriptor is closed last, so the thread cannot read from a number already given to another
// file.
Conn::~Conn() {
  Close();
  if (reader.joinable()) reader.join();
  ::close(c);
}

void Conn::Close() {
  if (!closing.exchange(true)) ::shutdown(c, SHUT_RDWR);
}

// Sends a method call and blocks until read delivers the reply, the connection ends or the time is
// up. An error reply comes back as an error text. It must not run on the reader thread, which
// would then wait for itself.
std::expected<message, std::string> Conn::call(std::string_view dest, std::string_view path, std::string_view iface,
                                               std::string_view member, std::string_view sig, std::string_view body,
                                               bool notify_reply) {
  auto p = std::make_shared<Pending>();
  p->notify_reply = notify_reply;
  std::uint32_t s = 0;
  {
    // Held from numbering to writing, so that messages of several threads do not mix their bytes
    // and go out in the order of their serials.
    std::lock_guard w(wmu);
    s = ++serial;
    {
      // Filed before the message is written, as the reply can be there before write_all returns.
      std::lock_guard l(mu);
      if (!calls) return std::unexpected(std::string("session bus connection closed"));
      (*calls)[s] = p;
    }
    if (!write_all(c, detail::encode(1, s, 0, dest, path, iface, member, sig, body))) {
      // Saved first, as locking and erasing may change errno.
      int e = errno;
      std::lock_guard l(mu);
      if (calls) calls->erase(s);
      return std::unexpected(errno_text(e));
    }
  }
  std::unique_lock lock(p->m);
  bool got = p->cv.wait_for(lock, std::chrono::milliseconds(g_call_timeout_ms.load()),
                            [&] { return p->reply.has_value() || p->closed; });
  if (!got) {
    // Released before mu is taken, so that the two locks are not held together. With the entry
    // gone, a late reply finds no one and is dropped.
    lock.unlock();
    std::lock_guard l(mu);
    if (calls) calls->erase(s);
    return std::unexpected(std::string(member) + ": no answer on the session bus");
  }
  if (!p->reply) return std::unexpected(std::string("session bus connection closed"));
  message m = std::move(*p->reply);
  // Type 3 is an error reply. Its text is the error name, followed by the first argument when that
  // is a string.
  if (m.typ == 3) {
    std::string text = m.errName;
    if (m.sig.starts_with('s')) {
      dec d{m.body, 0, 0, m.order == 'B'};
      std::string first = d.str();
      if (!d.failed) text += ": " + first;
    }
    return std::unexpected(text);
  }
  return m;
}

// Body of the reader thread. It ends when next fails, be it by Close, the end of the stream or a
// malformed message, and then releases the waiting callers.
void Conn::read() {
  Reader r{c, {}, 0};
  for (;;) {
    auto m = r.next();
    if (!m) break;
    if (m->typ == 1) continue;  // no handler for calls to us: dropped
    if (m->typ == 2 || m->typ == 3) {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard l(mu);
        if (calls) {
          auto it = calls->find(m->replyTo);
          if (it != calls->end()) {
            p = it->second;
            calls->erase(it);
            // The notification server's unique name: only its signals count.
            if (p->notify_reply && m->typ == 2 && !m->sender.empty()) servers.insert(m->sender);
          }
        }
      }
      if (p) {
        std::lock_guard pl(p->m);
        p->reply = std::move(*m);
        p->cv.notify_all();
      }
      continue;
    }
    if (m->typ == 4 && m->iface == kServer) {
      {
        std::lock_guard l(mu);
        // The set is empty until a Notify call has been answered, so signals that come earlier are
        // dropped.
        if (!servers.contains(m->sender)) continue;
      }
      // Alignment counts from 0 again, since a body starts at a multiple of 8 in its message.
      dec d{m->body, 0, 0, m->order == 'B'};
      Event e;
      if (m->member == "ActionInvoked") {
        e.ID = d.u32();
        e.Action = d.str();
      } else if (m->member == "NotificationClosed") {
        e.ID = d.u32();
        e.Reason = d.u32();
        e.Closed = true;
      } else {
        continue;
      }
      Events.offer(std::move(e));
    }
  }
  std::map<std::uint32_t, std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard l(mu);
    // Taken out under mu, so that no call can be filed afterwards and wait in vain; the callers
    // are then woken with mu free.
    if (calls) waiting = std::move(*calls);
    calls.reset();
  }
  for (auto& [s, p] : waiting) {
    std::lock_guard pl(p->m);
    p->closed = true;
    p->cv.notify_all();
  }
  Events.close();
}

std::expected<std::uint32_t, std::string> Conn::Notify(std::string_view app, std::string_view icon,
                                                       std::string_view summary, std::string_view body,
                                                       std::uint32_t replaces, const std::vector<std::string>& actions,
                                                       const std::map<std::string, Hint>& hints, std::int32_t timeout) {
  // The final true lets read remember the sender of the reply, whose signals then count.
  auto reply = call(kServer, kServerPath, kServer, "Notify", "susssasa{sv}i",
                    detail::notify_body(app, replaces, icon, summary, body, actions, hints, timeout), true);
  if (!reply) return std::unexpected(reply.error());
  // A reply too short for an id still counts as success, with 0, which the notification standard
  // gives to no notification.
  if (reply->body.size() < 4) return 0u;
  return u32_at(reply->body, 0, reply->order == 'B');
}

std::expected<void, std::string> Conn::Dismiss(std::uint32_t id) {
  enc e;
  e.u32(id);
  auto reply = call(kServer, kServerPath, kServer, "CloseNotification", "u", e.b);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<std::unique_ptr<Conn>, std::string> Dial() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto where = detail::busSocket(addr ? addr : "");
  if (!where) return std::unexpected(where.error());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Keeps one byte free for the zero that ends a path; sa starts zeroed, so it is already there.
  if (where->size() >= sizeof sa.sun_path) return std::unexpected("dial unix " + *where + ": invalid argument");
  std::memcpy(sa.sun_path, where->data(), where->size());
  // A path is counted with its final zero byte. For an abstract name that byte would become part
  // of the name, so it is left out.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where->size() +
                                         ((*where)[0] == '\0' ? 0 : 1));
  // Non-blocking, so that poll can put a limit on the connect.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string shown = (*where)[0] == '\0' ? "@" + where->substr(1) : *where;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      std::string e = "dial unix " + shown + ": connect: " + errno_text(errno);
      ::close(fd);
      return std::unexpected(e);
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t el = sizeof err;
    // Being writable says only that the attempt is over; SO_ERROR tells whether it worked. If err
    // is still 0 in here, the second has run out.
    if (::poll(&p, 1, 1000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      ::close(fd);
      return std::unexpected("dial unix " + shown + ": connect: " + (err ? errno_text(err) : "i/o timeout"));
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Limits each read and write of the login to three seconds; it works because the socket was just
  // set back to blocking.
  set_timeouts(fd, 3000);
  if (auto a = auth(fd); !a) {
    ::close(fd);
    return std::unexpected(a.error());
  }
  // Lifts the limit: a timeout in recv would look like a broken connection to Reader and end the
  // thread while the bus is merely quiet.
  set_timeouts(fd, 0);
  std::unique_ptr<Conn> conn(new Conn(fd));
  // Started before the first call, whose reply it delivers. The plain pointer stays valid because
  // the destructor joins the thread.
  conn->reader = std::thread([c = conn.get()] { c->read(); });
  // The bus wants Hello first. On failure here or below, the destructor of conn stops the thread
  // and closes the socket.
  if (auto h = conn->call(kBus, kBusPath, kBus, "Hello", "", ""); !h) return std::unexpected(h.error());
  enc e;
  // Asks the bus to pass on the signals of this interface, from which read makes its events.
  e.str("type='signal',interface='org.freedesktop.Notifications'");
  if (auto m = conn->call(kBus, kBusPath, kBus, "AddMatch", "s", e.b); !m) return std::unexpected(m.error());
  return conn;
}

}  // namespace nexil::notify
