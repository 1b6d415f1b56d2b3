#include "accel/music/ytmusic_auth/export.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string_view>
#include <vector>

#include "accel/music/ytmusic_auth/detect.h"
#include "accel/music/ytmusic_auth/jar.h"
#include "base/clock.h"
#include "base/interrupt.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "base/xdg.h"

namespace accel::ytmusic_auth {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxJar = 33554432;  // 32 MiB
constexpr std::string_view kInterrupted = "Browser connection interrupted";
constexpr std::string_view kPrivatePrefix = ".nexil-yt-";
constexpr std::string_view kHeader = "# Netscape HTTP Cookie File\n";
std::atomic<unsigned long long> NEXT{0};

std::string error_text(int e) { return std::strerror(e); }

// The cookies the jar keeps: all the client sends, and the consent cookies CONSENT and SOCS besides.
constexpr std::string_view kNames[] = {"SID",
                                       "HSID",
                                       "SSID",
                                       "APISID",
                                       "SAPISID",
                                       "SIDCC",
                                       "__Secure-1PSID",
                                       "__Secure-3PSID",
                                       "__Secure-1PSIDCC",
                                       "__Secure-3PSIDCC",
                                       "__Secure-1PSIDTS",
                                       "__Secure-3PSIDTS",
                                       "__Secure-1PAPISID",
                                       "__Secure-3PAPISID",
                                       "LOGIN_INFO",
                                       "CONSENT",
                                       "PREF",
                                       "SOCS",
                                       "YSC",
                                       "VISITOR_INFO1_LIVE",
                                       "VISITOR_PRIVACY_METADATA"};

bool accepted_name(std::string_view n) { return std::ranges::find(kNames, n) != std::end(kNames); }

// A private directory beside `target`, in which what replaces it is made.
std::expected<PrivateDir, std::string> private_dir_beside(const std::string& target) {
  fs::path p(target);
  if (target.empty() || !p.has_parent_path() || p == p.root_path()) return std::unexpected(std::string("Invalid account store"));
  return PrivateDir::create(p.parent_path().string());
}

// Creates `path` exclusively at 0600 and writes `bytes`.
std::expected<void, std::string> write_new(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(error_text(errno));
  if (int e = base::write_all(fd, bytes)) {
    ::close(fd);
    return std::unexpected(error_text(e));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::expected<void, std::string> copy_private(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return std::unexpected(ec.message());
  if (::chmod(to.c_str(), 0600) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::string data_dir(const std::string& home) {
  return base::xdg_dir(std::getenv("XDG_DATA_HOME"), home, ".local/share");
}

}  // namespace

std::expected<PrivateDir, std::string> PrivateDir::create(const std::string& parent) {
  for (int i = 0; i < 16; ++i) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(base::clock::now().time_since_epoch()).count();
    std::string name = fmt::format("{}{}-{:x}-{}", kPrivatePrefix, ::getpid(), ns < 0 ? 0 : static_cast<unsigned long long>(ns),
                                   NEXT.fetch_add(1));
    std::string path = parent + "/" + name;
    if (::mkdir(path.c_str(), 0700) == 0) return PrivateDir(path);
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
  return std::unexpected(std::string("Could not create private account workspace"));
}

namespace {

// The name a process runs under (/proc/<pid>/comm), "" when it cannot be
// read (the process is gone, or /proc is not there).
std::string command_name(const std::string& pid) {
  base::ReadOptions o;
  o.regular_only = true;
  o.max_bytes = 64;
  auto text = base::read_file("/proc/" + pid + "/comm", o);
  if (!text) return "";
  if (text->ends_with('\n')) text->pop_back();
  return *text;
}

}  // namespace

bool run_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  static const std::string self = command_name("self");
  if (self.empty()) return ::kill(pid, 0) == 0 || errno == EPERM;  // no /proc: any process may be it
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::string other = command_name(std::to_string(pid));
  return other.empty() || other == self;
}

void sweep_private_dirs(const std::string& parent) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrivatePrefix)) continue;
    // ".nexil-yt-<pid>-<time>-<counter>"
    std::string_view rest = std::string_view(name).substr(kPrivatePrefix.size());
    const std::size_t dash = rest.find('-');
    const std::string_view digits = rest.substr(0, dash);
    if (dash == std::string_view::npos || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (!run_alive(static_cast<pid_t>(std::stol(std::string(digits))))) stale.push_back(it->path());
  }
  for (const fs::path& p : stale) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::expected<void, std::string> firefox_snapshot(const std::string& profile, const std::string& snapshot) {
  const fs::path from(profile), to(snapshot);
  if (auto c = copy_private(from / "cookies.sqlite", to / "cookies.sqlite"); !c) return c;
  std::error_code ec;
  if (fs::exists(from / "cookies.sqlite-wal", ec)) {
    if (auto c = copy_private(from / "cookies.sqlite-wal", to / "cookies.sqlite-wal"); !c) return c;
  }
  sqlite3* db = nullptr;
  const std::string copy = (to / "cookies.sqlite").string();
  int rc = sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  auto fail = [&db](std::string text) -> std::expected<void, std::string> {
    if (db) sqlite3_close(db);
    return std::unexpected(std::move(text));
  };
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db));
  rc = sqlite3_step(st);
  if (rc != SQLITE_ROW) {
    std::string text = rc == SQLITE_DONE ? "the checkpoint gave no row" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return fail(text);
  }
  int busy = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (busy != 0) return std::unexpected(std::string("Could not finalize private Firefox snapshot"));
  return {};
}

std::expected<void, std::string> publish_jar(const std::string& source, const std::string& target) {
  int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(error_text(EINVAL));
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() <= kMaxJar) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxJar + 1 - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(error_text(e));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::utf8::valid(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (bytes.size() > kMaxJar) return std::unexpected(std::string("Cookie file is too large"));

  std::string out(kHeader);
  bool signed_in = false;
  each_line(bytes, [&](std::string_view line) {
    if (line.starts_with("#HttpOnly_")) line.remove_prefix(10);
    const std::vector<std::string_view> f = fields(line);
    if (f.size() != 7 || !accepted_domain(f[0]) || !accepted_name(f[5]) || f[6].empty()) return;
    out.append(line);
    out.push_back('\n');
    if (std::ranges::find(kSessionCookies, f[5]) != std::end(kSessionCookies)) signed_in = true;
  });
  if (!signed_in) return std::unexpected(std::string("No YouTube Music session found"));
  auto dir = private_dir_beside(target);
  if (!dir) return std::unexpected(dir.error());
  const std::string staged = dir->path() + "/cookies.txt";
  if (auto w = write_new(staged, out); !w) return w;
  if (::rename(staged.c_str(), target.c_str()) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::expected<void, std::string> export_for(const std::string& browser, const std::string& target) {
  // A stop while yt-dlp runs must not leave it running, nor the exported
  // cookies behind: the signal is held until the directory is gone (the
  // scope outlives it), and then ends the program.
  base::proc::InterruptScope interruptible;
  const std::string home = base::need_home();
  std::string program = data_dir(home) + "/nexil/yt-dlp/yt-dlp";
  struct stat st{};
  if (!(::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
    auto found = base::proc::LookPath("yt-dlp", base::proc::PathVar());
    if (!found) return std::unexpected(error_text(ENOENT));
    program = *found;
  }
  auto profile = profile_for(home, browser);
  if (!profile) return std::unexpected(std::string("No supported browser profile found"));
  auto dir = private_dir_beside(target);
  if (!dir) return std::unexpected(dir.error());
  const std::string exported = dir->path() + "/export.txt";
  if (auto w = write_new(exported, kHeader); !w) return w;
  std::string source;
  if (profile->family == Family::Firefox) {
    const std::string snap = dir->path() + "/profile";
    if (::mkdir(snap.c_str(), 0700) != 0) return std::unexpected(error_text(errno));
    if (auto s = firefox_snapshot(profile->dir.string(), snap); !s) return s;
    source = "firefox:" + base::utf8::lossy(snap, base::utf8::Replace::MaximalSubpart) + "::none";
  } else {
    std::string id = browser == "thorium" ? "chromium" : browser == "google-chrome" ? "chrome" : browser;
    source = id + ":" + base::utf8::lossy(profile->dir.string(), base::utf8::Replace::MaximalSubpart);
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("HOME=")) env.emplace_back(*e);
  env.push_back("HOME=" + home);
  base::proc::Spec spec{.path = program,
                        .argv = {"yt-dlp", "--ignore-config", "--no-plugin-dirs", "--no-cache-dir",
                                 "--cookies-from-browser", source, "--cookies", exported},
                        .env = env,
                        .in = base::proc::Input::Null,
                        .out = base::proc::Output::Discard,
                        .err = base::proc::Output::Discard,
                        // a group of its own, so the limit reaches whatever it started
                        .keep_at_limit = true,
                        // it reads the browser's cookies: a kill -9 of this
                        // program must end it too
                        .die_with_parent = true};
  if (base::proc::Interrupted()) return std::unexpected(std::string(kInterrupted));
  base::proc::Started child = base::proc::Start(spec);
  if (child.pid < 0) return std::unexpected(child.error);
  // Its whole group, killed and the leader reaped.
  auto stop = [&child](int& status) {
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  const auto deadline = base::clock::monotonic() + std::chrono::seconds(60);
  int status = 0;
  while (true) {
    pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == child.pid) break;
    if (got < 0 && errno == EINTR) continue;
    if (base::proc::Interrupted()) {
      stop(status);
      return std::unexpected(std::string(kInterrupted));
    }
    if (got < 0 || base::clock::monotonic() >= deadline) {
      stop(status);
      return std::unexpected(std::string("Browser connection timed out"));
    }
    base::clock::sleep_for(std::chrono::milliseconds(50));
  }
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
    return std::unexpected(std::string("Browser connection failed"));
  return publish_jar(exported, target);
}

}  // namespace accel::ytmusic_auth
