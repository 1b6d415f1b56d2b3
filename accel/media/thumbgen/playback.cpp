/*
 * Answers one request for a playback preview of a video: the arguments are checked, the output's
 * lock is taken, and a preview whose stamp still matches is kept. Otherwise a build probes the
 * source with ffprobe, plans a link or an encode, and makes the result in a work directory beside
 * the output before renaming it and its stamp into place. Failures travel back as an Outcome whose
 * code becomes the exit status. The source is stamped under the lock and again after the build,
 * and the two must agree before anything is put in place.
 */
#include "accel/media/thumbgen/playback.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "accel/media/thumbgen/prune.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::thumbgen {

namespace {

// Codes: 0 done or current, 1 not current under --check, 2 bad arguments, source or conflict, 3
// program not found, 4 probe failed, 5 lock, build or file failure, 6 cancelled. An empty message
// prints nothing, which keeps 1 and 6 silent.
struct Outcome {
  int code = 0;
  std::string message;
};

constexpr std::uint64_t kLockSeconds = 1805;
constexpr std::uint64_t kProbeSeconds = 30;
// Applies to each ffmpeg attempt separately, not to the three together.
constexpr std::uint64_t kEncodeSeconds = 1800;

// Both data and a closed write end count as a cancellation, since poll reports POLLHUP unasked. A
// descriptor that always polls readable, such as /dev/null, therefore cancels at once; no
// descriptor never does.
bool readable(std::optional<int> fd) {
  if (!fd) return false;
  pollfd p{*fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A plain decimal: no sign, no leading zeros (but "0" itself).
std::optional<std::uint64_t> plain_number(std::string_view s, std::uint64_t max) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Numbers past 64 bits fail in from_chars, smaller ones against max: with 4294967295 as max,
  // "4294967296" parses and is then refused.
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// An unsigned decimal with an optional "+", as Rust's parse reads it.
template <class T>
std::optional<T> unsigned_field(std::string_view s) {
  // One plus sign is dropped, so "+30" reads as 30 while "+" and "++30" are refused. The range is
  // that of T.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The result is not normalized: ".." and symbolic links stay as given. A source made absolute here
// can later be the target of a link placed in another directory.
std::string joined(const std::string& dir, const std::string& path) {
  if (path.starts_with('/')) return path;
  return dir.ends_with('/') ? dir + path : dir + "/" + path;
}

// The conflict test: a preview written here would replace the source.
std::optional<Outcome> conflict(const std::string& output, const std::string& source, const SourceStamp& stamp) {
  struct stat ost{};
  // lstat keeps a link made by an earlier build from counting as its own source: the link has its
  // own inode. An output that is not there cannot conflict.
  if (::lstat(output.c_str(), &ost) != 0) return std::nullopt;
  struct stat sst{};
  if (::lstat(source.c_str(), &sst) != 0) return Outcome{2, os_error(errno).text};
  // Equal device and inode also catch a hard link to the source under another name.
  bool same = ost.st_dev == sst.st_dev && ost.st_ino == sst.st_ino;
  bool stamped = S_ISREG(ost.st_mode) && static_cast<std::uint64_t>(ost.st_dev) == stamp.dev &&
                 static_cast<std::uint64_t>(ost.st_ino) == stamp.ino;
  if (same || stamped) return Outcome{2, "playback output would replace its source"};
  return std::nullopt;
}

// The stamp's modification time set to now, its access time left; only a
// regular file, and every failure ignored.
void refresh(const std::string& stamp_path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
  // before fstat can rule it out.
  int fd = ::open(stamp_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
  }
  ::close(fd);
}

// fs::read_to_string: the whole file, which must be UTF-8.
std::expected<std::string, std::string> read_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno).text);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e).text);
    }
    if (r == 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (!base::utf8::valid(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

std::string render_node() {
  std::vector<std::string> nodes;
  std::string dir = detail::render_node_dir();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.starts_with("renderD")) nodes.push_back(dir + "/" + std::string(name));
    }
    ::closedir(d);
  }
  // readdir gives no fixed order; sorting makes the choice repeatable, renderD128 before
  // renderD129. An empty result means no node, and build then goes straight to libx264.
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

// Closes its descriptor at scope end, so each early return in build is covered. Copying one would
// close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The runner's error as an outcome: cancelled, not found, or `other`.
Outcome runner_failure(const Error& e, int other) {
  if (e.kind == ErrorKind::Interrupted) return Outcome{6, ""};
  if (e.kind == ErrorKind::NotFound) return Outcome{3, e.text};
  return Outcome{other, e.text};
}

// Runs with the output's lock held and `work` freshly made. Everything is written inside `work`,
// which the caller removes whatever the outcome, so an early return needs no cleanup.
Outcome build(const std::string& work, const std::string& source, const std::string& output, const SourceStamp& stamp,
              const std::string& profile, std::uint64_t max_height, std::uint64_t max_fps, bool glyph,
              std::optional<int> cancel) {
  Fd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  std::string probe_path = work + "/probe";
  Fd probe{::open(probe_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (probe.fd < 0) return Outcome{5, os_error(errno).text};
  Command ffprobe{"ffprobe",
                  {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,avg_frame_rate", "-of",
                   "csv=p=0", source},
                  null.fd,
                  probe.fd,
                  null.fd};
  auto probed = run_media_command_cancellable(ffprobe, kProbeSeconds, cancel);
  if (!probed) return runner_failure(probed.error(), 4);
  if (!probed->success()) return Outcome{4, "cannot probe playback source"};
  // The file is opened anew, so reading starts at its beginning although the descriptor ffprobe
  // wrote through is still open.
  auto text = read_text(probe_path);
  if (!text) return Outcome{4, text.error()};
  auto line = parse_probe_line(*text);
  if (!line) return Outcome{4, "invalid video dimensions"};

  std::string video = work + "/video.mp4";
  PlaybackPlan plan = plan_playback(*line, max_height, max_fps, glyph);
  if (!plan.encode) {
    // The source path is absolute, so the link still resolves after it is renamed out of the work
    // directory.
    if (::symlink(source.c_str(), video.c_str()) != 0) return Outcome{5, os_error(errno).text};
  } else {
    std::string node = render_node();
    std::string log = work + "/decoder.log";
    bool made = false;
    // With a render node the attempts run 1, 2, 3; without one only 3 runs. The first success ends
    // the loop.
    for (int attempt = node.empty() ? 3 : 1; attempt <= 3 && !made; ++attempt) {
      // O_TRUNC empties the log for each attempt, so a final failure reports the last attempt's
      // messages alone.
      Fd err{::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
      if (err.fd < 0) return Outcome{5, os_error(errno).text};
      Command ffmpeg{"ffmpeg", playback_attempt(attempt, node, source, plan, video), null.fd, null.fd, err.fd};
      auto ran = run_media_command_cancellable(ffmpeg, kEncodeSeconds, cancel);
      if (!ran) {
        // A cancellation or a missing ffmpeg would end the later attempts the same way, so these
        // stop the loop. Other runner errors, a timeout among them, move on to the next attempt.
        if (ran.error().kind == ErrorKind::Interrupted || ran.error().kind == ErrorKind::NotFound) {
          return runner_failure(ran.error(), 5);
        }
        continue;
      }
      made = ran->success();
    }
    if (!made) {
      auto last = read_text(log);
      return Outcome{5, last ? *last : "video transcode failed"};
    }
  }

  struct stat vst{};
  // stat follows links, so for a linked preview this tests the source itself.
  if (::stat(video.c_str(), &vst) != 0 || vst.st_size == 0) return Outcome{5, "source changed during playback generation"};
  auto now = source_stamp(source);
  if (!now) return Outcome{5, now.error().text};
  if (!(*now == stamp)) return Outcome{5, "source changed during playback generation"};
  // Taken under the temporary name but compared later by playback_current under the final one, so
  // the identity must not depend on the path or on anything a rename alters.
  auto identity = output_identity(video);
  if (!identity) return Outcome{5, identity.error().text};
  std::string record = work + "/record";
  if (auto w = write_text(record, fmt::format("{}\n{}\n{}\n", profile, stamp.identity(), *identity)); !w) {
    return Outcome{5, w.error().text};
  }
  // An encode can run for a long time, so the output is tested again just before it is replaced.
  if (auto c = conflict(output, source, stamp)) return *c;
  // The last point at which a cancellation counts; past it both renames are carried through.
  if (readable(cancel)) return Outcome{6, ""};
  // `work` lies in the output's own directory, so the rename replaces the old preview in one step.
  // Stopping between the two renames leaves a stamp that names another file's identity, or no
  // stamp, and the next request rebuilds.
  if (::rename(video.c_str(), output.c_str()) != 0) return Outcome{5, os_error(errno).text};
  std::string stamp_path = output + ".nexil-cache";
  if (::rename(record.c_str(), stamp_path.c_str()) != 0) return Outcome{5, os_error(errno).text};
  playback_prune(std::filesystem::path(output).parent_path().string(), output);
  return Outcome{};
}

Outcome request(std::span<const std::string> args) {
  std::optional<int> cancel;
  // Only the exact value "1" makes standard input the cancel descriptor.
  if (const char* v = std::getenv("NEXIL_VIDEO_CANCEL_STDIN"); v && std::string_view(v) == "1") cancel = 0;
  if (readable(cancel)) return Outcome{6, ""};

  bool check = false, again = false;
  if (!args.empty() && (args[0] == "--check" || args[0] == "--again")) {
    (args[0] == "--check" ? check : again) = true;
    args = args.subspan(1);
  }
  if (args.size() < 3 || args.size() > 5) return Outcome{2, "invalid playback arguments"};
  auto max_height = plain_number(args[2], 4294967295u);
  if (!max_height || *max_height == 0) return Outcome{2, "invalid playback height"};
  std::uint64_t max_fps = 0;
  if (args.size() >= 4) {
    auto fps = plain_number(args[3], 4294967295u);
    if (!fps) return Outcome{2, "invalid playback frame rate"};
    // A frame rate of 0 is accepted, unlike a height of 0, and means no limit.
    max_fps = *fps;
  }
  bool glyph = false;
  if (args.size() == 5) {
    if (args[4] == "glyph") glyph = true;
    else if (!args[4].empty()) return Outcome{2, "invalid playback profile"};
  }
  if (args[1].empty()) return Outcome{2, "missing playback output"};

  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Outcome{2, os_error(ec.value()).text};
  std::string source = joined(cwd.string(), args[0]);
  std::string output = joined(cwd.string(), args[1]);
  // 720 lines at 30 fps gives "playback-v1:720:30". The text is the stamp's first line, so a
  // change of height, rate or glyph, or of the names here, makes existing stamps stale.
  std::string profile = fmt::format("{}:{}:{}", glyph ? "playback-glyph-v1" : "playback-v1", *max_height, max_fps);

  auto stamp = source_stamp(source);
  if (!stamp) return Outcome{2, stamp.error().text};
  if (auto c = conflict(output, source, *stamp)) return *c;

  // The root directory has no parent to hold a preview.
  std::filesystem::path out_path{output};
  if (!out_path.has_relative_path()) return Outcome{2, "missing playback output"};
  std::string parent = out_path.parent_path().string();
  // A check must not create the directory; without it there can be no current preview.
  if (check) {
    struct stat pst{};
    if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return Outcome{1, ""};
  }
  std::filesystem::create_directories(parent, ec);
  if (ec) return Outcome{5, os_error(ec.value()).text};

  // The lock lives in `held` until this function returns, covering the currency test, the build
  // and the removal of the work directory. A check waits for it too.
  auto held = cache_lock_cancellable(output, kLockSeconds, cancel);
  if (!held) {
    if (readable(cancel)) return Outcome{6, ""};
    return Outcome{5, held.error().text};
  }
  // The wait may have been long: the source may have changed, or the previous holder may have just
  // built this very preview, which the currency test then finds.
  stamp = source_stamp(source);
  if (!stamp) return Outcome{2, stamp.error().text};
  if (auto c = conflict(output, source, *stamp)) return *c;
  if (!again && playback_current(output, *stamp, profile)) {
    refresh(output + ".nexil-cache");
    return Outcome{};
  }
  if (check) return Outcome{1, ""};

  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::string work = fmt::format("{}/.playback-{}-{}", parent, ::getpid(), nanos);
  // mkdir fails on an existing name, so two builds never share a work directory.
  if (::mkdir(work.c_str(), 0777) != 0) return Outcome{5, os_error(errno).text};
  Outcome outcome = build(work, source, output, *stamp, profile, *max_height, max_fps, glyph, cancel);
  // remove_all does not follow symbolic links, so a leftover link to the source is removed without
  // touching the source.
  std::filesystem::remove_all(work, ec);
  return outcome;
}

}  // namespace

namespace detail {
std::string render_node_dir() {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_RENDER_NODE_DIR"); v && *v) return v;
  }
  return "/dev/dri";
}
}  // namespace detail

bool playback_current(const std::string& output, const SourceStamp& stamp, const std::string& profile) {
  struct stat st{};
  if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  auto identity = output_identity(output);
  if (!identity) return false;
  std::string stamp_path = output + ".nexil-cache";
  // A current hit changes only the stamp's modification time: the read
  // leaves its access time too where the owner may ask for that.
  int fd = ::open(stamp_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(stamp_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[1024];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  std::string_view text(buf, got);
  if (!base::utf8::valid(text)) return false;
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.remove_suffix(1);
  // build ends the record with a newline; trailing whitespace was trimmed above, so the expected
  // text has none.
  return text == fmt::format("{}\n{}\n{}", profile, stamp.identity(), *identity);
}

std::optional<ProbeLine> parse_probe_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Empty fields are kept, so "64,,30/1" has three and fails on its height.
  for (;;) {
    std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 2) return std::nullopt;
  auto w = unsigned_field<std::uint32_t>(fields[0]);
  auto h = unsigned_field<std::uint32_t>(fields[1]);
  // A zero height must not get through: plan_playback divides by it.
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  ProbeLine p{*w, *h, std::nullopt};
  if (fields.size() >= 3) {
    std::string_view rate = fields[2];
    auto slash = rate.find('/');
    if (slash != std::string_view::npos) {
      auto num = unsigned_field<std::uint64_t>(rate.substr(0, slash));
      auto den = unsigned_field<std::uint64_t>(rate.substr(slash + 1));
      // A missing, malformed or x/0 rate leaves the size usable and only drops the rate, so
      // "64,48,0/0" is never capped.
      if (num && den && *den != 0) p.rate = std::pair{*num, *den};
    }
  }
  return p;
}

PlaybackPlan plan_playback(const ProbeLine& probe, std::uint64_t max_height, std::uint64_t max_fps, bool glyph) {
  PlaybackPlan plan;
  bool capped = false;
  if (max_fps > 0 && probe.rate) {
    auto [num, den] = *probe.rate;
    // Compares num with den * max_fps instead of dividing, in 128 bits because the product can
    // pass 64. For 60000/1001 and a limit of 30, 60000 > 30030, so it is capped.
    unsigned __int128 limit = static_cast<unsigned __int128>(den) * max_fps;
    capped = static_cast<unsigned __int128>(num) > limit;
  }
  // Up to 15% over the limit is still linked: a limit of 1000 lets 1150 lines through and encodes
  // 1151.
  plan.encode = probe.height > max_height * 115 / 100 || capped;
  std::uint64_t shown = std::min<std::uint64_t>(probe.height, max_height);
  // The 4:2:0 formats of the encodes need even sizes, so height goes down and width up, neither
  // below 2. For 1279x719 at a limit of 400 the width is 1279 * 400 / 719 = 711, raised to 712.
  plan.height = std::max<std::uint64_t>(shown - shown % 2, 2);
  std::uint64_t width = static_cast<std::uint64_t>(probe.width) * plan.height / probe.height;
  if (width % 2 == 1) ++width;
  plan.width = std::max<std::uint64_t>(width, 2);
  if (glyph) {
    plan.qp = "24";
    plan.crf = "25";
  } else if (shown >= 720) {
    plan.qp = "16";
    plan.crf = "17";
  } else {
    plan.qp = "22";
    plan.crf = "23";
  }
  // The trailing comma lets the text stand directly before the next filter, and the empty text
  // vanishes there.
  plan.fps = capped ? fmt::format("fps={},", max_fps) : "";
  return plan;
}

std::vector<std::string> playback_attempt(int attempt, const std::string& node, const std::string& source,
                                          const PlaybackPlan& plan, const std::string& video) {
  std::vector<std::string> a = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  // Attempt 1 decodes and scales on the GPU; 2 decodes in software and uploads the frames; 3 uses
  // no GPU and ignores `node`.
  if (attempt == 1) {
    a.insert(a.end(), {"-hwaccel", "vaapi", "-hwaccel_device", node, "-hwaccel_output_format", "vaapi", "-i", source, "-vf",
                       fmt::format("{}scale_vaapi=w={}:h={}:format=nv12", plan.fps, plan.width, plan.height), "-c:v",
                       "h264_vaapi", "-qp", plan.qp});
  } else if (attempt == 2) {
    a.insert(a.end(), {"-vaapi_device", node, "-i", source, "-vf",
                       fmt::format("{}format=nv12,hwupload,scale_vaapi=w={}:h={}", plan.fps, plan.width, plan.height),
                       "-c:v", "h264_vaapi", "-qp", plan.qp});
  } else {
    a.insert(a.end(), {"-i", source, "-vf",
                       fmt::format("{}scale={}:{}:flags=lanczos,format=yuv420p", plan.fps, plan.width, plan.height),
                       "-c:v", "libx264", "-preset", "veryfast", "-crf", plan.crf});
  }
  // Takes the same first video stream that was probed, drops audio, subtitles and data, and moves
  // the MP4 index to the front so that playing can start before the whole file is read.
  a.insert(a.end(), {"-map", "0:v:0", "-an", "-sn", "-dn", "-fps_mode", "passthrough", "-g", "60", "-movflags", "+faststart",
                     video});
  return a;
}

int playback_cli(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--capability") {
    // Recognized only as the sole argument; beside others it is read as an ordinary one.
    base::out("video-playback-native-v1\n");
    return 0;
  }
  Outcome o = request(args);
  if (!o.message.empty()) base::err(fmt::format("video-playback: {}\n", o.message));
  return o.code;
}

}  // namespace accel::thumbgen
