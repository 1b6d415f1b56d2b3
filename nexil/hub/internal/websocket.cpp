/*
 * Blocking WebSocket client over Beast's asynchronous calls, which are run to their end one at a
 * time on the connection's own io_context. Connecting takes the address apart, sets up a plain or
 * TLS stream and looks up the host, then makes the TCP connection, the TLS handshake for wss and
 * the WebSocket handshake, in that order; sending, reading and closing go on with that stream. The
 * deadline given at the start is kept for the life of the connection, so later sends and reads
 * share what is left of it. Errors begin with the URL, except for use of a closed connection.
 */
#include "nexil/hub/internal/websocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "nexil/hub/internal/url.h"

namespace nexil::hub::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = WebSocket::Clock;

using PlainStream = websocket::stream<beast::tcp_stream>;
using SecureStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A relay that does not answer the closing handshake soon is dropped
// without it: nothing is left to say by then.
constexpr auto kCloseGrace = std::chrono::seconds(1);

struct Target {
  bool secure = false;
  std::string host;        // without brackets
  std::string port;        // decimal
  std::string hostHeader;  // as the URL writes it
  std::string resource;    // path and query
};

Error failure(std::string_view url, std::string_view what) {
  return Error{std::string(url) + ": " + std::string(what), 5};
}

Result<Target> target(std::string_view url) {
  auto parsed = internal::parse(url);
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss") || parsed->host.empty()) {
    return std::unexpected(failure(url, "not a ws:// or wss:// address"));
  }
  Target t;
  t.secure = parsed->scheme == "wss";
  t.hostHeader = parsed->host;
  std::string_view hostPort = parsed->host;
  std::string_view portText;
  // Brackets come first because an IPv6 address has colons of its own, which the search for a
  // port's colon would hit.
  if (hostPort.starts_with('[')) {
    size_t end = hostPort.find(']');
    if (end == std::string_view::npos) return std::unexpected(failure(url, "unclosed [ in the host"));
    t.host = hostPort.substr(1, end - 1);
    std::string_view after = hostPort.substr(end + 1);
    if (after.starts_with(':')) portText = after.substr(1);
    else if (!after.empty()) return std::unexpected(failure(url, "text after the host's ]"));
  } else if (size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    t.host = hostPort.substr(0, colon);
    portText = hostPort.substr(colon + 1);
  } else {
    t.host = hostPort;
  }
  t.port = portText.empty() ? (t.secure ? "443" : "80") : std::string(portText);
  // getaddrinfo also accepts service names, so digits are insisted on here; five of them reach
  // past 65535, the highest port.
  if (!std::ranges::all_of(t.port, [](char c) { return c >= '0' && c <= '9'; }) || t.port.size() > 5) {
    return std::unexpected(failure(url, "the port is not a number"));
  }
  t.resource = parsed->escapedPath();
  if (t.resource.empty()) t.resource = "/";
  if (parsed->forceQuery || !parsed->rawQuery.empty()) t.resource += "?" + parsed->rawQuery;
  return t;
}

// getaddrinfo cannot be interrupted, so it runs on a thread of its own
// that is left behind when the deadline comes first.
Result<std::vector<tcp::endpoint>> resolve(const Target& t, Clock::time_point deadline, std::string_view url) {
  // Owned jointly by the caller and the lookup thread: after a timeout the thread still has
  // somewhere to write, and the last owner frees it. Host and port are copied into the thread for
  // the same reason, as the Target may be gone by then.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    std::vector<tcp::endpoint> found;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host = t.host, port = t.port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::vector<tcp::endpoint> found;
    for (addrinfo* a = rc == 0 ? list : nullptr; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        asio::ip::address_v4::bytes_type bytes;
        // The address bytes are in network order already, which is what Asio takes; the port is
        // not a byte array and needs ntohs.
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        found.emplace_back(asio::ip::address_v4(bytes), ntohs(in->sin_port));
      } else if (a->ai_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin6_addr, bytes.size());
        found.emplace_back(asio::ip::address_v6(bytes, in->sin6_scope_id), ntohs(in->sin6_port));
      }
    }
    if (list) freeaddrinfo(list);
    std::lock_guard lock(shared->mutex);
    shared->rc = rc;
    shared->found = std::move(found);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The predicate covers a lookup that finished before the wait began, as well as spurious
  // wakeups.
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->finished; })) {
    return std::unexpected(failure(url, "looking up the host: timed out"));
  }
  if (shared->rc != 0) return std::unexpected(failure(url, std::string("looking up the host: ") + gai_strerror(shared->rc)));
  if (shared->found.empty()) return std::unexpected(failure(url, "looking up the host: no address"));
  return std::move(shared->found);
}

bool isAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// One of the two streams is set before the helpers below are used. Members are destroyed in
// reverse order, so the streams go before the TLS context and the io_context they refer to; keep
// them declared after both.
struct WebSocket::Impl {
  std::string url;
  Clock::time_point deadline;
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  std::optional<PlainStream> plain;
  std::optional<SecureStream> secure;
  beast::flat_buffer buffer;
  bool open = false;

  beast::tcp_stream& lowest() { return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(*secure); }

  template <class F>
  decltype(auto) visit(F&& f) {
    return plain ? f(*plain) : f(*secure);
  }

  // Runs one asynchronous step to its end: the stream's own timer stops it
  // at `until`, and should anything outlive that, the socket is shut.
  template <class Start>
  beast::error_code step(Clock::time_point until, Start&& start) {
    // The handler writes to this local by reference, so the function must not return while the
    // operation is pending.
    std::optional<beast::error_code> result;
    lowest().expires_at(until);
    start([&](beast::error_code ec, auto&&...) { result = ec; });
    // An io_context that ran out of work stays stopped until restarted, and the previous step left
    // it so.
    io.restart();
    // The extra 100 ms let the stream's own timer fire first and report the timeout through the
    // handler.
    io.run_until(until + std::chrono::milliseconds(100));
    if (!result) {
      beast::error_code ignored;
      // Closing the socket cancels what is pending, and the run after it lets the cancelled
      // handler finish while its captures still exist.
      lowest().socket().close(ignored);
      io.restart();
      io.run();
    }
    return result.value_or(beast::error::timeout);
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moved-from object holds no Impl, which the other methods treat as a closed connection.
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    // The connection being replaced gets its closing handshake before its Impl is dropped.
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
WebSocket::~WebSocket() { close(); }

Result<WebSocket> WebSocket::connect(std::string_view url, Clock::time_point deadline, std::size_t maxMessage) {
  auto where = target(url);
  if (!where) return std::unexpected(where.error());
  auto impl = std::make_unique<Impl>();
  impl->url = url;
  impl->deadline = deadline;
  beast::error_code ec;
  if (where->secure) {
    impl->tls.emplace(asio::ssl::context::tls_client);
    impl->tls->set_verify_mode(asio::ssl::verify_peer);
    // As the hub's HTTP client: SSL_CERT_FILE, when set, is the whole
    // trust store.
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file && *file) impl->tls->load_verify_file(file, ec);
    else impl->tls->set_default_verify_paths(ec);
    if (ec) return std::unexpected(failure(url, "reading the trusted certificates: " + ec.message()));
    impl->secure.emplace(impl->io, *impl->tls);
    SSL* ssl = impl->secure->next_layer().native_handle();
    // Peer verification alone accepts any certificate with a trusted chain, so the expected name
    // or address is bound to the session before the handshake. A literal address is matched as an
    // IP and sent without SNI, which carries host names only.
    if (isAddress(where->host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), where->host.c_str()) != 1) {
        return std::unexpected(failure(url, "cannot check the relay's address"));
      }
    } else if (SSL_set_tlsext_host_name(ssl, where->host.c_str()) != 1 || SSL_set1_host(ssl, where->host.c_str()) != 1) {
      return std::unexpected(failure(url, "cannot check the relay's host name"));
    }
  } else {
    impl->plain.emplace(impl->io);
  }
  impl->visit([&](auto& ws) { ws.read_message_max(maxMessage); });

  auto endpoints = resolve(*where, deadline, url);
  if (!endpoints) return std::unexpected(endpoints.error());
  // The endpoints are tried in turn under the one deadline; they do not get a fresh one each.
  ec = impl->step(deadline, [&](auto handler) { impl->lowest().async_connect(*endpoints, std::move(handler)); });
  if (ec) return std::unexpected(failure(url, "connecting: " + ec.message()));
  if (impl->secure) {
    ec = impl->step(deadline, [&](auto handler) {
      impl->secure->next_layer().async_handshake(asio::ssl::stream_base::client, std::move(handler));
    });
    if (ec) return std::unexpected(failure(url, "TLS handshake: " + ec.message()));
  }
  ec = impl->visit([&](auto& ws) {
    return impl->step(deadline, [&](auto handler) { ws.async_handshake(where->hostHeader, where->resource, std::move(handler)); });
  });
  if (ec) return std::unexpected(failure(url, "WebSocket handshake: " + ec.message()));
  // Until here a failed return just destroys the Impl; from here on close() has a closing
  // handshake to attempt.
  impl->open = true;
  return WebSocket(std::move(impl));
}

Result<> WebSocket::send(std::string_view text) {
  if (!impl_ || !impl_->open) return std::unexpected(Error{"the connection is closed", 5});
  beast::error_code ec = impl_->visit([&](auto& ws) {
    ws.text(true);
    // The buffer points into the caller's text without copying it, which holds because the step
    // does not return before the write has ended.
    return impl_->step(impl_->deadline,
                       [&](auto handler) { ws.async_write(asio::buffer(text.data(), text.size()), std::move(handler)); });
  });
  if (ec) return std::unexpected(failure(impl_->url, "sending: " + ec.message()));
  return {};
}

Result<std::string> WebSocket::read() {
  if (!impl_ || !impl_->open) return std::unexpected(Error{"the connection is closed", 5});
  // async_read appends to the buffer, so the previous message has to go first.
  impl_->buffer.clear();
  beast::error_code ec = impl_->visit([&](auto& ws) {
    return impl_->step(impl_->deadline, [&](auto handler) { ws.async_read(impl_->buffer, std::move(handler)); });
  });
  if (ec) return std::unexpected(failure(impl_->url, "reading: " + ec.message()));
  return beast::buffers_to_string(impl_->buffer.data());
}

void WebSocket::close() {
  if (!impl_ || !impl_->open) return;
  // Cleared first, so that a second call, or the destructor after an explicit close, returns at
  // once.
  impl_->open = false;
  // With ten seconds left the handshake gets one; with the deadline already past it gets none.
  const Clock::time_point until = std::min(impl_->deadline, Clock::now() + kCloseGrace);
  impl_->visit([&](auto& ws) {
    if (!ws.is_open()) return;
    impl_->step(until, [&](auto handler) { ws.async_close(websocket::close_code::normal, std::move(handler)); });
  });
  beast::error_code ignored;
  impl_->lowest().socket().close(ignored);
}

}  // namespace nexil::hub::detail
