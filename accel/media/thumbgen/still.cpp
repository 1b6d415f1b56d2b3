/*
 * Keeps one JPEG frame of a media file in step with its source. video_still stamps the source and
 * returns early when still_current accepts the output; otherwise it takes the lock for that
 * output, stamps and checks again, and lets extract decode into a work directory beside the
 * output. extract writes a record of the source's and the frame's identities and renames both
 * files into place. still_current later rebuilds that record's text from fresh stat results, so
 * the two functions must agree on its format.
 */
#include "accel/media/thumbgen/still.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "accel/palette/pixels/pixels.h"
#include "accel/media/thumbgen/prune.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::thumbgen {

namespace {

SourceStamp stamp_of(const struct stat& st) {
  return SourceStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A bare name gives "." and /a.jpg gives "/", so video_still has a directory to put its work
// directory in.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The size counts because extract itself creates an empty frame before its second try.
bool nonempty_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

struct Null {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ~Null() {
    if (fd >= 0) ::close(fd);
  }
};

Command ffmpeg_still(const std::string& source, const std::string& frame, bool seek) {
  Command c{"ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"}};
  // Placed before -i, -ss seeks the input. A clip shorter than a second may yield no frame this
  // way, which is why extract tries again without it.
  if (seek) c.args.insert(c.args.end(), {"-ss", "1"});
  c.args.insert(c.args.end(), {"-i", outside_path(source)});
  if (seek) c.args.insert(c.args.end(), {"-vf", "thumbnail=n=30"});
  c.args.insert(c.args.end(), {"-frames:v", "1", "-update", "1", "-q:v", "2", outside_path(frame)});
  return c;
}

bool attempt(const Command& c, const std::string& frame) {
  auto status = run_media_command_cancellable(c, 20, std::nullopt);
  return status && status->success() && nonempty_file(frame);
}

Result<void> extract(const std::string& source, const SourceStamp& stamp, const std::string& output,
                     const std::string& frame, const std::string& record) {
  bool made;
  if (is_video(source)) {
    made = attempt(ffmpeg_still(source, frame, true), frame);
  } else {
    // Must outlive attempt, since the command borrows its descriptor for the three streams.
    Null null;
    Command c{"magick", {outside_path(source) + "[0]", "-quality", "95", outside_path(frame)}, null.fd, null.fd, null.fd};
    made = attempt(c, frame);
  }
  if (!made) {
    // Empties whatever the failed first try left, so that a partial frame cannot pass
    // nonempty_file after the second.
    int fd = ::open(frame.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error(errno));
    ::close(fd);
    if (!attempt(ffmpeg_still(source, frame, false), frame)) {
      return fail(ErrorKind::Other, "cannot extract media still");
    }
  }
  if (!pixels::open(frame)) return fail(ErrorKind::Other, "invalid representative JPEG");
  struct stat fst;
  if (::stat(frame.c_str(), &fst) != 0) return std::unexpected(os_error(errno));
  // The frame's identity is taken before the rename but compared after it, so output_identity must
  // not rest on anything a rename alters.
  std::string text = fmt::format("still-v1\n{}\n{}\n", stamp.identity(), output_identity(fst));
  if (auto w = write_text(record, text); !w) return std::unexpected(w.error());
  // The stamp predates the decoding. Without this second look, a source rewritten meanwhile would
  // be recorded with a frame of other contents.
  auto now = source_stamp(source);
  if (!now) return std::unexpected(now.error());
  if (!(*now == stamp)) return fail(ErrorKind::Other, "media source changed during extraction");
  // The frame goes first: if the second rename does not happen, the old record does not fit the
  // new frame and the next call rebuilds it.
  if (::rename(frame.c_str(), output.c_str()) != 0) return std::unexpected(os_error(errno));
  std::string stamp_path = output + ".nexil-cache";
  if (::rename(record.c_str(), stamp_path.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

// Compared as text, here and in the thumbnail keys, so a change of format makes existing products
// stale. Nanoseconds are padded: 5 becomes 000000005.
std::string SourceStamp::identity() const {
  return fmt::format("{}:{}:{}:{}:{}:{:09}:{:09}", dev, ino, size, mtime_sec, ctime_sec, mtime_nsec, ctime_nsec);
}

Result<SourceStamp> source_stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::InvalidInput, "not a regular file");
  return stamp_of(st);
}

bool still_current(const std::string& output, const SourceStamp& stamp) {
  struct stat st;
  // lstat, so a symbolic link at the output is never current, whatever it points to.
  if (::lstat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  std::string stamp_path = output + ".nexil-cache";
  int fd = ::open(stamp_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte past the limit tells a longer stamp, which never matches.
  char buf[1025];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (got > 1024) return false;
  std::string_view text(buf, got);
  if (!base::utf8::valid(text)) return false;
  // extract ends the record with a newline, which the text compared below does not have.
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.remove_suffix(1);
  }
  return text == fmt::format("still-v1\n{}\n{}", stamp.identity(), output_identity(st));
}

bool is_video(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot is no extension: ".mp4" is not a video, "a.b.MP4" is.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (!base::utf8::valid(ext)) return false;
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "mp4" || lower == "mkv" || lower == "avi" || lower == "mov" || lower == "webm";
}

Result<void> video_still(const std::string& source, const std::string& output, bool again) {
  auto stamp = source_stamp(source);
  if (!stamp) return std::unexpected(stamp.error());
  struct stat ost;
  // Device and inode also catch an output that is a hard or symbolic link to the source. A missing
  // output passes.
  if (::stat(output.c_str(), &ost) == 0 && static_cast<std::uint64_t>(ost.st_dev) == stamp->dev &&
      static_cast<std::uint64_t>(ost.st_ino) == stamp->ino) {
    return fail(ErrorKind::InvalidInput, "media output would overwrite its source");
  }
  if (stamp->size == 0) return fail(ErrorKind::InvalidInput, "empty media");
  if (!again && still_current(output, *stamp)) return {};
  std::string parent = parent_of(output);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  auto held = cache_lock_cancellable(output, 60, std::nullopt);
  if (!held) return std::unexpected(held.error());
  // Another maker may have finished, or the source may have changed, during the wait for the lock,
  // so both checks are repeated with a new stamp.
  stamp = source_stamp(source);
  if (!stamp) return std::unexpected(stamp.error());
  if (!again && still_current(output, *stamp)) return {};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Lies in the output's directory so that the renames stay within one file system; mkdir fails if
  // the name is taken.
  std::string work = fmt::format("{}/.still-{}-{}", parent, ::getpid(), nanos);
  if (::mkdir(work.c_str(), 0700) != 0) return std::unexpected(os_error(errno));
  std::string frame = work + "/frame.jpg";
  std::string record = work + "/record";
  // After success both files have been renamed away and the unlinks find nothing; after a failure
  // they empty the directory for rmdir.
  auto outcome = extract(source, *stamp, output, frame, record);
  ::unlink(frame.c_str());
  ::unlink(record.c_str());
  ::rmdir(work.c_str());
  return outcome;
}

int still_cli(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--capability") {
    base::out("video-still-native-v1\n");
    return 0;
  }
  bool again;
  // "--again" with one path is a usage error (2), not a source of that name.
  if (args.size() == 2 && args[0] != "--again") {
    again = false;
  } else if (args.size() == 3 && args[0] == "--again") {
    again = true;
  } else {
    return 2;
  }
  auto done = video_still(args[args.size() - 2], args[args.size() - 1], again);
  if (!done) {
    base::err(fmt::format("video-still: {}\n", done.error().text));
    return 1;
  }
  return 0;
}

}  // namespace accel::thumbgen
