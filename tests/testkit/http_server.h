// tests/fixtures/http_peer.py under Debian's Python on 127.0.0.1, on a
// port of its choosing, for the life of one test: the real HTTP server
// that the clients speaking HTTP themselves are tested against. The
// routes are listed in the script.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// A test peer in Debian's python3 (`args` from argv[0] on) that prints the
// port it listens on as its first line; pid -1 when it could not start.
struct PortPeer {
  pid_t pid = -1;
  int port = 0;
};
PortPeer startPortPeer(std::vector<std::string> args);
// Kills the peer and reaps it; nothing for pid -1.
void stopPortPeer(pid_t pid);

struct HttpServerOptions {
  std::filesystem::path root;  // served under /files/; empty: the current directory
  std::filesystem::path log;   // one line a request; empty: none
  std::filesystem::path cert, key;  // both set: HTTPS
  int port = 0;                     // 0: one the system picks
  // A scripted stand-in for a web API (routes and answers in this JSON
  // file, read again for every request; see http_peer.py), and its log of
  // whole requests, one JSON line each.
  std::filesystem::path script, jsonlog;
};

class HttpServer {
 public:
  explicit HttpServer(const HttpServerOptions& opts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // 0 when the server did not start.
  int port() const { return port_; }
  // http:// (or https:// with a certificate) 127.0.0.1:<port><path>.
  std::string url(const std::string& path) const;
  // The access log, one "<method> <path> <user agent>" a request.
  std::vector<std::string> requests() const;

 private:
  HttpServerOptions opts_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A self-signed certificate for 127.0.0.1, or with `host` for that DNS
// name alone, made by openssl in `dir`; SSL_CERT_FILE can make it trusted.
struct Certificate {
  std::filesystem::path cert, key;
};
Certificate makeCertificate(const std::filesystem::path& dir, const std::string& host = "");
// One that names `host` and 127.0.0.1 both.
Certificate makeCertificateWithAddress(const std::filesystem::path& dir, const std::string& host);

}  // namespace testkit
