/*
 * Gets the bytes of a look from standard input, a link or a file, and finds or downloads the
 * wallpaper that belongs to it. readLook picks the source by how its name begins and adds a short
 * label for messages. Both links to looks and wallpaper downloads go through fetchHTTPS, which
 * keeps to https over all redirects and holds the body to a size limit. findWallpaper only decides
 * where a picture is or should go; the caller then passes its answer to download.
 */
#include "nexil/cmd/look_fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/clock.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/hub/sources.h"
#include "nexil/look/edit.h"
#include "nexil/netdown/netdown.h"
#include "nexil/prebuilt/exchange.h"

namespace nexil::cmd {

namespace {

constexpr std::chrono::seconds kFetchLimit{120};
constexpr int kMaxRedirects = 10;
// A look file given by name is a look, not a disk image.
constexpr std::size_t kFileLimit = 16 << 20;

// The environment can replace the limit only in builds with test hooks; in others the branch is
// discarded.
std::chrono::seconds fetchLimit() {
  if constexpr (base::kTestHooks) {
    if (const char* s = std::getenv("NEXIL_TEST_LOOK_FETCH_SECONDS"); s && *s) return std::chrono::seconds(std::atoi(s));
  }
  return kFetchLimit;
}

// stat follows links, so a link to a regular file counts. A path that is missing or cannot be
// reached gives false.
bool regularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<std::string, std::string> readStdin(std::size_t limit) {
  std::string out;
  char buf[1 << 16];
  while (out.size() < limit) {
    // Asks for no more than the room left, so the result never exceeds `limit`. A read interrupted
    // by a signal is tried again, and 0 bytes mean the end of the input.
    const ssize_t n = ::read(0, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("read /dev/stdin: " + base::proc::ErrnoText(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Only regular files are read, which keeps a pipe or device from blocking or never ending. The
// failed step picks the message; a directory gets the system's own text for EISDIR.
std::expected<std::string, std::string> readLookFile(const std::string& path) {
  auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true, .max_bytes = kFileLimit});
  if (bytes) return std::move(*bytes);
  const base::ReadError& e = bytes.error();
  switch (e.step) {
    case base::ReadError::Step::Open:
      return std::unexpected("open " + path + ": " + base::proc::ErrnoText(e.code));
    case base::ReadError::Step::NotRegular:
      if (e.directory) return std::unexpected("read " + path + ": " + base::proc::ErrnoText(EISDIR));
      return std::unexpected(path + " is not a regular file");
    case base::ReadError::Step::TooLarge:
      return std::unexpected(path + " is larger than 16 MB");
    case base::ReadError::Step::Read:
      break;
  }
  return std::unexpected("read " + path + ": " + base::proc::ErrnoText(e.code));
}

}  // namespace

// The query is cut off first, so a slash inside it does not matter: "a/b.png?x=c/d" gives "b.png".
// A URL ending in a slash gives an empty string.
std::string lastElement(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::expected<LookSource, std::string> readLook(const std::string& source) {
  if (source == "-") {
    auto bytes = readStdin(kLookLimit);
    if (!bytes) return std::unexpected(bytes.error());
    return LookSource{std::move(*bytes), "stdin"};
  }
  // Plain http is sent the same way so that it fails with the message about https links, and not
  // as a file that does not exist.
  if (source.starts_with("https://") || source.starts_with("http://")) {
    auto bytes = fetchHTTPS(source, kLookLimit);
    if (!bytes) return std::unexpected(bytes.error());
    return LookSource{std::move(*bytes), lastElement(source)};
  }
  auto bytes = readLookFile(source);
  if (!bytes) return std::unexpected(bytes.error());
  return LookSource{std::move(*bytes), base::base_name(source)};
}

// Follows redirects by hand, one exchange per hop, so that each target can be checked before it is
// requested.
std::expected<std::string, std::string> fetchHTTPS(const std::string& url, std::size_t limit) {
  if (!url.starts_with("https://")) return std::unexpected("only https links: " + url);
  // One limit covers every hop and the body.
  const auto limitTime = fetchLimit();
  const prebuilt::Context client = prebuilt::Context::WithTimeout(limitTime);
  const auto until = base::clock::monotonic() + limitTime;
  auto secondsLeft = [&] {
    // Rounds up and stays between 1 and 900: with 0.3 seconds left the helper is given 1, never 0
    // or a negative number.
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - base::clock::monotonic()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 900));
  };
  prebuilt::Request request;
  request.headers = {"User-Agent: nexil-cli/" + buildinfo::String()};

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    // The helper's child ends, and the body closes, when the exchange goes.
    prebuilt::Exchange exchange(client, current);
    auto response = exchange.send(request, secondsLeft());
    if (!response) return std::unexpected(response.error().text);
    const int code = response->code;
    const std::string location = response->header("Location");
    // A redirect status without a Location is no redirect and goes on to the checks below.
    if ((code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && !location.empty()) {
      // A relative target is resolved against the hop that sent it, not against the first URL.
      const std::string next = hub::join(current, location);
      // A plain-http hop would let anyone on the way swap what comes back.
      if (!next.starts_with("https://")) return std::unexpected("only https links: " + next);
      // The counter is 0 at the first response, so ten redirects are followed and the eleventh is
      // refused.
      if (redirects >= kMaxRedirects) return std::unexpected("Get \"" + next + "\": stopped after 10 redirects");
      current = next;
      continue;
    }
    netdown::Response trouble{code, response->headers, response->url.empty() ? current : response->url};
    if (std::string cause = netdown::Cause(trouble); !cause.empty()) return std::unexpected(cause);
    // Only 200 counts as success; other 2xx codes, such as 204 or 206, fail too.
    if (code != 200) return std::unexpected(url + ": " + response->status);
    // Asking for one byte more than allowed tells a body of exactly `limit` bytes, which is
    // accepted, from a longer one.
    auto body = exchange.body(limit + 1);
    if (!body) return std::unexpected(body.error().text);
    if (body->size() > limit)
      return std::unexpected(url + " is larger than " + std::to_string(limit / (1 << 20)) + " MB");
    return std::move(*body);
  }
}

// The whole body is in memory before a folder or file is touched, so a failed transfer leaves the
// destination as it was.
std::expected<void, std::string> download(const std::string& url, const std::string& destination, std::size_t limit) {
  auto body = fetchHTTPS(url, limit);
  if (!body) return std::unexpected(body.error());
  if (auto made = look::makeDirs(base::dir_name(destination)); !made) return made;
  base::WriteOptions options;
  options.durable = true;
  options.replace_link = true;
  options.file_mode = 0644;
  // "<name>.part", or beside it when an earlier run left one behind.
  const std::string name = base::base_name(destination);
  int attempt = 0;
  options.temp_name = [&] {
    // For "a.png" the first name is "a.png.part". The next call finds the counter at 1 and raises
    // it to 2, which gives "a.png.<pid>-2.part", and each further call gives another name.
    return attempt++ == 0 ? name + ".part" : name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
  };
  if (auto w = base::write_file(destination, *body, options); !w) return std::unexpected(base::describe(w.error()));
  return {};
}

// Has four outcomes: a path that exists, nothing at all, an error, or a destination together with
// the link to fetch it from.
FoundWallpaper findWallpaper(const std::string& path, const std::string& url) {
  // Only an absolute path is kept: the shell reads it from another
  // working directory.
  if (path.starts_with('/') && regularFile(path)) return {path, "", ""};
  if (url.empty()) return {};
  const std::string name = lastElement(url);
  // These would name a folder and not a picture. lastElement leaves no slash, so any other name is
  // an entry directly in Wallpapers.
  if (name.empty() || name == "." || name == "..") return {"", "", "unusable file name in " + url};
  // A relative pictures folder is no folder: the file would be stored by
  // a name that means something else from every other working directory.
  std::string dir = base::xdg_absolute(std::getenv("XDG_PICTURES_DIR"));
  if (dir.empty()) dir = base::join_path(base::need_home(), "Pictures");
  const std::string file = base::join_path(base::join_path(dir, "Wallpapers"), name);
  // A picture of that name already in the folder is used as it is, without a download.
  if (regularFile(file)) return {file, "", ""};
  return {file, url, ""};
}

}  // namespace nexil::cmd
