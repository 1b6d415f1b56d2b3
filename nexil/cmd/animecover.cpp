/*
 * Fetches a cover image over HTTPS, turns it into a small PNG and keeps it in a cache folder under
 * a name derived from the URL. animeCover returns a cached file at once; otherwise it downloads
 * into a temporary folder beside the cache, checks type and dimensions, converts, and renames the
 * result into place. The outside programs run through one helper with time limits, and prlimit
 * adds limits on memory or file size. After each new cover the cache is pruned by age and count.
 */
#include "nexil/cmd/animecover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/action_limit.h"
#include "base/hex.h"
#include "base/interrupt.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "base/writer.h"
#include "nexil/cmd/tables.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/url.h"

namespace nexil::cmd {

namespace {

using base::proc::ErrnoText;
using namespace std::chrono_literals;

// 8 MiB. The same number is written out in the prlimit and curl arguments of animeCover and must
// change with them.
constexpr long long kInputLimit = 8388608;
constexpr int kMaxSide = 4096;
// A separate bound: 4096 x 4096 is 16777216 pixels, so an image within the side limit can still be
// too large.
constexpr long long kMaxPixels = 8000000;
// One second above curl's own --max-time, so that curl normally gives up first and reports the
// reason.
constexpr auto kDownloadLimit = 13s;
constexpr auto kImageLimit = 8s;
constexpr auto kMaxAge = std::chrono::hours(24 * 30);
constexpr std::size_t kKept = 256;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<std::string, std::string> lookPath(const std::string& name) {
  auto found = base::proc::LookPath(name, base::proc::PathVar());
  if (!found) return fail("exec: " + gofmt::Quote(name) + ": executable file not found in $PATH");
  return *found;
}

// The child's standard output, or how it failed in Go's words.
std::expected<std::string, std::string> run(const std::string& name, std::vector<std::string> argv,
                                            std::chrono::milliseconds limit,
                                            std::optional<std::vector<std::string>> env = std::nullopt) {
  auto path = lookPath(name);
  if (!path) return std::unexpected(path.error());
  base::proc::Result r = base::proc::Run({.path = *path,
                                          .argv = std::move(argv),
                                          .env = std::move(env),
                                          .in = base::proc::Input::Null,
                                          .out = base::proc::Output::Capture,
                                          .err = base::proc::Output::Capture,
                                          .timeout = base::actionLimit(limit),
                                          .session = true,
                                          .die_with_parent = true});
  if (!r.started) {
    // A cancelled start keeps its own text instead of being reported as a system error.
    if (r.error_code == ECANCELED) return fail(r.error);
    return fail("fork/exec " + *path + ": " + ErrnoText(r.error_code));
  }
  // A timeout, an end by signal and a nonzero status all count as failure; output captured until
  // then is dropped.
  if (r.timed_out || !r.exited || r.code != 0) return fail(base::proc::ExitText(r));
  return std::move(r.out);
}

std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::string acc;
  // Creates one level after another: "/a/b" tries "/a", then "/a/b", and skips the root.
  for (const auto& part : p) {
    acc = acc.empty() ? part.string() : base::join_path(acc, part.string());
    if (acc == "/" || part.empty()) continue;
    if (mkdir(acc.c_str(), mode) != 0 && errno != EEXIST) return fail("mkdir " + acc + ": " + ErrnoText(errno));
  }
  struct stat st {};
  // EEXIST above is also what a plain file gives, so the final path must prove to be a folder.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  return {};
}

// Removed with its content on every way out.
struct WorkDir {
  std::string path;
  ~WorkDir() {
    if (path.empty()) return;
    // The error code form keeps remove_all from throwing for file system errors inside a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::expected<std::string, std::string> makeWorkDir(const std::string& dir) {
  // mkdtemp replaces the X characters in place. The folder lies inside the cache, so the later
  // rename stays on one file system.
  std::string tmpl = base::join_path(dir, ".cover-XXXXXX");
  if (!mkdtemp(tmpl.data())) return fail("mkdirtemp " + base::join_path(dir, ".cover-*") + ": " + ErrnoText(errno));
  return tmpl;
}

std::string hexDigest(std::string_view text) {
  auto sum = base::sha256(text);
  return base::hex(sum.data(), sum.size());
}

}  // namespace

// Judges by the leading bytes, not by what the server or the URL claims.
std::expected<std::string, std::string> animeCoverFormat(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return fail("open " + path + ": " + ErrnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kInputLimit) return fail("cover exceeds input limits");
  char head[12];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for; a file shorter than 12 bytes just ends the loop
  // early.
  while (got < sizeof head) {
    ssize_t n = read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view b(head, got);
  if (b.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return "PNG";
  // Bytes 4 to 7 hold the RIFF length, so the two marks are compared on either side of it.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "WEBP";
  return fail("unsupported cover format");
}

// With map and disk at 0 the tool cannot fall back to files when memory runs out, so an oversized
// image fails. prlimit caps the address space at 512 MiB on top of that.
std::expected<std::string, std::string> animeCoverImage(const std::string& tool, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"prlimit", "--as=536870912", "--", tool,     "-limit", "memory", "96MiB",
                                   "-limit",  "map",            "0",  "-limit", "disk",   "0",      "-limit",
                                   "width",   "4096",           "-limit", "height", "4096", "-limit", "thread",
                                   "1"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<std::string> env = base::proc::Environment();
  env.push_back("MAGICK_THREAD_LIMIT=1");
  return run("prlimit", argv, kImageLimit, env);
}

void pruneAnimeCovers(const std::string& dir, std::chrono::system_clock::time_point now) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  struct Cached {
    std::string path;
    std::chrono::system_clock::time_point mod;
  };
  std::vector<Cached> candidates;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Files whose names do not have the cache's pattern are left alone.
    if (!re2::RE2::FullMatch(name, tables().coverFile)) continue;
    std::string path = base::join_path(dir, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto mod = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - mod > kMaxAge) {
      unlink(path.c_str());
      continue;
    }
    candidates.push_back({std::move(path), mod});
  }
  closedir(d);
  // Newest first.
  std::sort(candidates.begin(), candidates.end(), [](const Cached& a, const Cached& b) { return a.mod > b.mod; });
  // Covers within the age limit are still cut to 256: of 300, the 44 oldest go.
  for (std::size_t i = kKept; i < candidates.size(); ++i) unlink(candidates[i].path.c_str());
}

std::expected<std::string, std::string> animeCover(const std::string& url, const std::string& dir) {
  auto u = prebuilt::parseURL(url);
  if (!u || u->scheme != "https" || u->host.empty() || dir.empty()) {
    return fail("expected HTTPS cover URL and cache directory");
  }
  if (auto made = mkdirAll(dir, 0755); !made) return std::unexpected(made.error());
  const std::string cached = base::join_path(dir, hexDigest(url) + ".png");
  struct stat st {};
  if (lstat(cached.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1) {
    // Sets the time of a used cover to now, so pruning removes those unused for longest.
    utimensat(AT_FDCWD, cached.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return cached;
  }
  auto tool = lookPath("magick");
  if (!tool) tool = lookPath("convert");
  if (!tool) return std::unexpected(tool.error());

  auto made = makeWorkDir(dir);
  if (!made) return std::unexpected(made.error());
  WorkDir work{*made};
  const std::string input = base::join_path(work.path, "input");
  // -q makes curl ignore its configuration file, the protocol options hold redirects to HTTPS as
  // well, and "--" keeps the URL from being read as an option.
  auto fetched = run("prlimit",
                     {"prlimit", "--fsize=8388608", "--", "curl", "-q", "-fsSL", "--proto", "=https", "--proto-redir",
                      "=https", "--max-redirs", "3", "--connect-timeout", "4", "--max-time", "12", "--max-filesize",
                      "8388608", "-o", input, "--", url},
                     kDownloadLimit);
  if (!fetched) return fail("cover download failed: " + fetched.error());
  auto format = animeCoverFormat(input);
  if (!format) return std::unexpected(format.error());
  // The prefix fixes the decoder to the detected format, and [0] takes only the first frame.
  const std::string spec = *format + ":" + input + "[0]";

  // -ping reads the dimensions without decoding the pixels, so an oversized image is refused
  // before the costly step.
  auto dims = animeCoverImage(*tool, {"-ping", spec, "-format", "%w %h\n", "info:"});
  if (!dims) return fail("cover dimensions unavailable: " + dims.error());
  std::istringstream in(*dims);
  long long w = 0, h = 0;
  // The sides are bounded before they are multiplied, so the product cannot overflow. 3000 x 3000
  // passes the side limit but fails at 9000000 pixels.
  if (!(in >> w >> h) || w < 1 || w > kMaxSide || h < 1 || h > kMaxSide || w * h > kMaxPixels) {
    return fail("cover dimensions exceed limits");
  }
  const std::string thumb = base::join_path(work.path, "thumb.png");
  // The ">" only shrinks: a 300 x 400 image keeps its size, while 1000 x 2000 becomes 256 x 512.
  if (auto conv = animeCoverImage(*tool, {spec, "-auto-orient", "-thumbnail", "512x512>", "-strip", "PNG:" + thumb});
      !conv) {
    return fail("cover decoding failed: " + conv.error());
  }
  if (lstat(thumb.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return fail("cover thumbnail missing");
  // The rename puts the finished file in place in one step, so a reader never meets a half-written
  // cover.
  if (rename(thumb.c_str(), cached.c_str()) != 0) return fail("rename " + thumb + " " + cached + ": " + ErrnoText(errno));
  pruneAnimeCovers(dir, std::chrono::system_clock::now());
  return cached;
}

// Returns 2 for a wrong number of words and 1 for a cover that could not be made.
int runAnimeCover(Args words) {
  if (words.size() != 2) return 2;
  base::proc::InterruptScope interrupt;
  auto path = animeCover(words[0], words[1]);
  if (!path) {
    base::proc::Stderr().write("nexil anime cover: " + path.error() + "\n");
    return 1;
  }
  base::proc::Stdout().write(*path + "\n");
  return 0;
}

std::optional<int> animeCoverWord(Args words) { return runAnimeCover(words.subspan(1)); }

}  // namespace nexil::cmd
