/*
 * Lists the stamps in one directory, keeps the twelve newest and unlinks the rest together with
 * the previews they describe. A stamp is admitted by candidate only if its last line equals the
 * identity of the preview now on disk, and playback_prune sorts what was admitted by time. The
 * directory can change between listing and deletion, so each deletion first takes the preview's
 * lock and then checks that the stamp still has the time and bytes seen in the listing.
 */
#include "accel/media/thumbgen/prune.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "accel/theming/app_theming/files.h"
#include "base/utf8.h"

namespace accel::thumbgen {
namespace {

constexpr std::size_t kKept = 12;
constexpr std::size_t kMaxStamp = 1024;
constexpr std::string_view kStampSuffix = ".nexil-cache";

void (*prune_hook)() = nullptr;

struct Candidate {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::string stamp;
  std::string preview;
  std::string contents;
};

// The stamp's lines: a trailing newline ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, so the caller keeps that string alive and unmoved while it uses
  // them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> stamp_bytes(const std::string& path) {
  auto read = app_theming::files::read(path);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

std::optional<Candidate> candidate(const std::string& directory, std::string_view raw_name) {
  // The lossy text serves only the suffix and ".tmp." checks; the paths below use the raw bytes,
  // so a name that is not UTF-8 still reaches its own file.
  const std::string name = base::utf8::lossy(raw_name, base::utf8::Replace::MaximalSubpart);
  if (!name.ends_with(".mp4.nexil-cache") || name.find(".tmp.") != std::string::npos) return std::nullopt;
  Candidate c;
  c.stamp = directory + "/" + std::string(raw_name);
  c.preview = c.stamp.substr(0, c.stamp.size() - kStampSuffix.size());
  struct stat st{};
  // With lstat a linked stamp is not regular and drops out; 1024 bytes still pass, 1025 do not.
  if (::lstat(c.stamp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxStamp) ||
      st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000)
    return std::nullopt;
  c.seconds = st.st_mtim.tv_sec;
  c.nanoseconds = st.st_mtim.tv_nsec;
  auto bytes = stamp_bytes(c.stamp);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  c.contents = std::move(*bytes);
  auto lines = lines_of(c.contents);
  if (lines.size() != 3) return std::nullopt;
  if (!lines[0].starts_with("playback-v1:") && !lines[0].starts_with("playback-glyph-v1:")) return std::nullopt;
  // If the preview's inode, size or modification time changed after the stamp was written, the
  // texts differ and the pair is left alone.
  auto identity = output_identity(c.preview);
  if (!identity || *identity != lines[2]) return std::nullopt;
  return c;
}

}  // namespace

std::string output_identity(const struct stat& st) {
  // Nanoseconds are padded to nine digits: 5 becomes 000000005.
  return fmt::format("{}:{}:{}:{}:{:09}", static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec));
}

Result<std::string> output_identity(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(ErrorKind::Other, "nonregular media output");
  return output_identity(st);
}

void playback_prune(const std::string& directory, const std::string& built) {
  std::vector<Candidate> found;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (auto c = candidate(directory, e->d_name)) found.push_back(std::move(*c));
    ::closedir(d);
  }
  if (found.size() <= kKept) return;
  // Newest first; at equal times the greater stamp path leads, so the outcome does not depend on
  // the order readdir returns.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.seconds, a.nanoseconds, a.stamp, a.preview, a.contents) >
           std::tie(b.seconds, b.nanoseconds, b.stamp, b.preview, b.contents);
  });
  if (prune_hook) prune_hook();
  for (std::size_t i = kKept; i < found.size(); ++i) {
    const Candidate& c = found[i];
    if (c.preview == built) continue;
    auto lock = cache_lock_cancellable(c.preview, 0, std::nullopt);
    if (!lock) continue;
    // These checks come after the lock, since a stamp refreshed before the lock was obtained shows
    // here as a new time or new bytes.
    struct stat st{};
    if (::lstat(c.stamp.c_str(), &st) != 0 || st.st_mtim.tv_sec != c.seconds || st.st_mtim.tv_nsec != c.nanoseconds)
      continue;
    auto again = stamp_bytes(c.stamp);
    if (!again || *again != c.contents) continue;
    ::unlink(c.preview.c_str());
    ::unlink(c.stamp.c_str());
  }
}

namespace detail {
void set_prune_hook(void (*hook)()) { prune_hook = hook; }
}  // namespace detail

}  // namespace accel::thumbgen
