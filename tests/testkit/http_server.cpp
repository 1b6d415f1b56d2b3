/*
 * Runs a Python peer script as a child process for the life of one object and makes throwaway
 * certificates with openssl. The constructor turns its options into arguments, and startPortPeer
 * spawns the script and waits for the port number on its standard output. The pid and port kept
 * from that serve the destructor, which kills the child, and url(). The request log is a file that
 * the peer is told to write and requests() reads back.
 */
#include "tests/testkit/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

extern char** environ;

namespace testkit {

PortPeer startPortPeer(std::vector<std::string> args) {
  PortPeer peer;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the dup2 onto descriptor 1 gives it
  // a copy without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return peer;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  int rc = posix_spawn(&peer.pid, kPython, &fa, nullptr, argv.data(), environ);
  // The parent's write end must go too, or read would not see end of file when the peer exits
  // before printing.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // After a failed spawn the pid is unspecified, and stopPortPeer must not signal it.
    peer.pid = -1;
    return peer;
  }
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each poll lasts at most 500 ms, so a silent peer cannot hold the loop much past the deadline.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // "43127\n" gives 43127 and an empty line gives 0; the pid stays set, so a peer that never
  // answered is still reaped.
  peer.port = std::atoi(line.c_str());
  return peer;
}

void stopPortPeer(pid_t pid) {
  // kill with -1 would signal every process the user may signal.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
  }
}

HttpServer::HttpServer(const HttpServerOptions& opts) : opts_(opts) {
  std::vector<std::string> args = {"python3", fixture("http_peer.py").string()};
  if (!opts.root.empty()) args.insert(args.end(), {"--root", opts.root.string()});
  if (!opts.log.empty()) args.insert(args.end(), {"--log", opts.log.string()});
  if (!opts.cert.empty()) args.insert(args.end(), {"--tls", opts.cert.string(), opts.key.string()});
  if (opts.port != 0) args.insert(args.end(), {"--port", std::to_string(opts.port)});
  if (!opts.script.empty()) args.insert(args.end(), {"--script", opts.script.string()});
  if (!opts.jsonlog.empty()) args.insert(args.end(), {"--jsonlog", opts.jsonlog.string()});
  PortPeer peer = startPortPeer(std::move(args));
  pid_ = peer.pid;
  port_ = peer.port;
}

HttpServer::~HttpServer() { stopPortPeer(pid_); }

std::string HttpServer::url(const std::string& path) const {
  return std::string(opts_.cert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requests() const {
  std::vector<std::string> out;
  if (opts_.log.empty()) return out;
  std::ifstream in(opts_.log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

namespace {

Certificate certificate(const std::filesystem::path& dir, const std::string& file, const std::string& name,
                        const std::string& alt) {
  Certificate c{dir / (file + ".cert.pem"), dir / (file + ".key.pem")};
  // -nodes leaves the key unencrypted, so it loads without a passphrase.
  Result made = run_process("/usr/bin/openssl",
                            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                             "/CN=" + name, "-addext", alt, "-keyout", c.key.string(), "-out", c.cert.string()},
                            {{"PATH", "/usr/bin:/bin"}}, {});
  EXPECT_EQ(made.status, 0) << made.err;
  return c;
}

}  // namespace

Certificate makeCertificate(const std::filesystem::path& dir, const std::string& host) {
  const std::string name = host.empty() ? "127.0.0.1" : host;
  return certificate(dir, name, name, host.empty() ? "subjectAltName=IP:127.0.0.1" : "subjectAltName=DNS:" + host);
}

Certificate makeCertificateWithAddress(const std::filesystem::path& dir, const std::string& host) {
  // The suffix keeps these files apart from makeCertificate's for the same host and directory.
  return certificate(dir, host + "-and-address", host, "subjectAltName=DNS:" + host + ",IP:127.0.0.1");
}

}  // namespace testkit
