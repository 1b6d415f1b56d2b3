/*
 * Puts data on the Wayland clipboard and hands images to cliphist's history. A copy request is
 * parsed, then its data (a grim capture, the given words or the input descriptor) goes into a
 * staging file, whose first bytes suggest the MIME type when none was named. wl-copy then serves
 * it, started as a systemd user unit if the manager is usable and directly otherwise. These steps
 * share one descriptor and its offset, so the order of seeks and reads matters. The image store is
 * separate: it drops its input while a marker file names a live process.
 */
#include "nexil/cmd/clipboard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/action_limit.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/write_all.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"

namespace nexil::cmd {

namespace {

using base::proc::ErrnoText;

constexpr auto kCaptureLimit = std::chrono::seconds(30);
constexpr auto kOwnerLimit = std::chrono::seconds(10);
constexpr auto kStoreLimit = std::chrono::seconds(30);

// Repeats until the kernel has filled all four bytes, so an interrupted call can't pass on a
// partly filled number. The number only varies a file name; O_EXCL in createTemp settles clashes.
std::uint32_t randomNumber() {
  std::uint32_t n = 0;
  while (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
  }
  return n;
}

// The parents as well, each new one with `mode`.
std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  }
  // Trailing slashes are skipped before the parent is split off: `/run/user/1000/nexil-clipboard/`
  // gives `/run/user/1000`. With the slash at 0 or absent there is no parent to make, which ends
  // the recursion.
  std::size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (auto up = mkdirAll(path.substr(0, slash), mode); !up) return up;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Another process may have made the directory since the stat above; that counts as success,
    // but a plain file of that name doesn't.
    if (e == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": " + ErrnoText(e));
  }
  return {};
}

// Every way out closes the file and then removes it.
struct Staged {
  TempFile file;
  // Runs on success too: whoever serves the data got the file open before this point, and
  // unlinking leaves open descriptors readable. A copy of this struct would close the descriptor
  // twice.
  ~Staged() {
    if (file.fd >= 0) close(file.fd);
    if (!file.path.empty()) unlink(file.path.c_str());
  }
};

std::string runError(const base::proc::Result& run) {
  if (!run.started) return run.error;
  return base::proc::ExitText(run);
}

// Copies to the end of input, at most 64 KiB at a time, so the data is never held whole in memory.
// The read error says /dev/stdin whatever descriptor was given.
std::expected<void, std::string> copyAll(int from, int to, const std::string& toName) {
  char buf[65536];
  for (;;) {
    ssize_t got = read(from, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("read /dev/stdin: " + ErrnoText(errno));
    if (got == 0) return {};
    if (int e = base::write_all(to, std::string_view(buf, static_cast<std::size_t>(got))); e != 0) {
      return std::unexpected("write " + toName + ": " + ErrnoText(e));
    }
  }
}

// Up to `want` bytes from the offset; fewer only at the end of the file.
std::expected<std::string, int> readUpTo(int fd, std::size_t want) {
  std::string out(want, '\0');
  std::size_t have = 0;
  while (have < want) {
    ssize_t got = read(fd, out.data() + have, want - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  out.resize(have);
  return out;
}

// The value is inverted on entry and again on return, so calls chain: the result for a chunk's
// type, passed back in with its data, equals one run over both. Start from 0. The table is built
// once, on first use.
std::uint32_t crc32Update(std::uint32_t crc, std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Needs at least four bytes. Going through unsigned char keeps bytes from 0x80 up from
// sign-extending into the higher ones; 00 00 01 00 gives 256.
std::uint32_t bigEndian(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[3])};
}

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

std::expected<TempFile, std::string> createTemp(const std::string& dir, std::string_view prefix,
                                                std::string_view suffix) {
  // O_EXCL refuses any existing name, a symlink included, so only a clash is retried with a fresh
  // number; another error, or a clash on the 10001st try, is returned.
  for (int attempt = 0;; ++attempt) {
    std::string path = dir + "/" + std::string(prefix) + std::to_string(randomNumber()) + std::string(suffix);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{fd, path};
    if (errno != EEXIST || attempt >= 10000) return std::unexpected("open " + path + ": " + ErrnoText(errno));
  }
}

std::string previewRuntimeDir() {
  std::string dir = base::xdg_dir("XDG_RUNTIME_DIR");
  return dir.empty() ? std::string("/tmp") : dir;
}

std::string windowPreviewMarker(const std::string& runtimeDir, uid_t uid) {
  return runtimeDir + "/nexil-window-preview-capture-" + std::to_string(uid);
}

namespace detail {

// Walks the chunks from the signature on and stops as soon as the header is settled: right after
// IHDR, or after the palette in a paletted image. Pixel data is never read, so a file cut off
// later still passes. The descriptor is left wherever the walk ended.
std::expected<std::pair<int, int>, std::string> pngConfig(int fd) {
  constexpr std::string_view kEOF = "unexpected EOF";
  auto formatError = [](std::string_view m) { return std::unexpected("png: invalid format: " + std::string(m)); };
  auto unsupported = [](std::string_view m) { return std::unexpected("png: unsupported feature: " + std::string(m)); };
  auto readFull = [&](std::size_t n) -> std::expected<std::string, std::string> {
    auto got = readUpTo(fd, n);
    if (!got) return std::unexpected("read: " + ErrnoText(got.error()));
    if (got->size() < n) return std::unexpected(std::string(kEOF));
    return *got;
  };
  auto header = readFull(kPNGSignature.size());
  if (!header) return std::unexpected(header.error());
  if (*header != kPNGSignature) return formatError("not a PNG file");

  enum Stage { Start, SeenIHDR, SeenPLTE };
  Stage stage = Start;
  bool paletted = false;
  int depth = 0, width = 0, height = 0;
  for (;;) {
    auto head = readFull(8);
    if (!head) return std::unexpected(head.error());
    std::uint32_t length = bigEndian(*head);
    std::string_view kind = std::string_view(*head).substr(4, 4);
    std::uint32_t crc = crc32Update(0, kind);
    // Reads the four bytes that follow the data and compares them with crc as it stands at the
    // call, so each branch must feed its data in first.
    auto checksum = [&]() -> std::expected<void, std::string> {
      auto sum = readFull(4);
      if (!sum) return std::unexpected(sum.error());
      if (bigEndian(*sum) != crc) return formatError("invalid checksum");
      return {};
    };
    if (kind == "IHDR") {
      if (stage != Start) return formatError("chunk out of order");
      stage = SeenIHDR;
      if (length != 13) return formatError("bad IHDR length");
      auto data = readFull(13);
      if (!data) return std::unexpected(data.error());
      crc = crc32Update(crc, *data);
      const std::string& d = *data;
      if (d[10] != 0) return unsupported("compression method");
      if (d[11] != 0) return unsupported("filter method");
      if (d[12] != 0 && d[12] != 1) return formatError("invalid interlace method");
      // A dimension of 2^31 or more turns negative here and is refused by the next test.
      auto w = static_cast<std::int32_t>(bigEndian(d.substr(0, 4)));
      auto h = static_cast<std::int32_t>(bigEndian(d.substr(4, 4)));
      if (w <= 0 || h <= 0) return formatError("non-positive dimension");
      // Up to 8 bytes a pixel must still count without overflow.
      std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
      // Multiplying and dividing back gives the same number only if nothing wrapped: 1920 x 1080
      // passes, while 2^30 x 2^30 is 2^60 pixels, and eight times that is negative as a signed
      // value.
      if (static_cast<std::int64_t>(pixels * 8) / 8 != static_cast<std::int64_t>(pixels)) {
        return unsupported("dimension overflow");
      }
      depth = static_cast<unsigned char>(d[8]);
      int colour = static_cast<unsigned char>(d[9]);
      bool valid = false;
      // Only these pairs of depth and colour type are legal. Type 3, the palette, stops at depth
      // 8, so the shift by depth in the PLTE branch gives at most 256.
      switch (depth) {
        case 1:
        case 2:
        case 4:
          valid = colour == 0 || colour == 3;
          break;
        case 8:
          valid = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
          break;
        case 16:
          valid = colour == 0 || colour == 2 || colour == 4 || colour == 6;
          break;
        default:
          break;
      }
      if (!valid) return unsupported("bit depth " + std::to_string(depth) + ", color type " + std::to_string(colour));
      paletted = colour == 3;
      width = w;
      height = h;
      if (auto ok = checksum(); !ok) return std::unexpected(ok.error());
    } else if (kind == "PLTE") {
      // Only reached for a paletted image: any other stops after its header.
      if (stage != SeenIHDR) return formatError("chunk out of order");
      stage = SeenPLTE;
      // Three bytes an entry, and no more entries than the depth can index: at depth 2, length 12
      // gives 4 and passes, 15 gives 5 and fails.
      std::uint32_t entries = length / 3;
      if (length % 3 != 0 || entries == 0 || entries > 256 || entries > (1u << depth)) {
        return formatError("bad PLTE length");
      }
      auto data = readFull(3 * entries);
      if (!data) return std::unexpected(data.error());
      crc = crc32Update(crc, *data);
      if (auto ok = checksum(); !ok) return std::unexpected(ok.error());
    } else if (kind == "tRNS" || kind == "IDAT" || kind == "IEND") {
      // Before the palette (or the header) each of these is out of place.
      return formatError("chunk out of order");
    } else {
      if (length > 0x7fffffff) return formatError("Bad chunk length: " + std::to_string(length));
      // Other chunks matter only for their checksum. Reading them in pieces of at most 4096 bytes
      // keeps a large claimed length from being allocated at once.
      while (length > 0) {
        std::uint32_t n = std::min<std::uint32_t>(length, 4096);
        auto data = readFull(n);
        if (!data) return std::unexpected(data.error());
        crc = crc32Update(crc, *data);
        length -= n;
      }
      if (auto ok = checksum(); !ok) return std::unexpected(ok.error());
    }
    if (stage == SeenIHDR && !paletted) break;
    if (stage == SeenPLTE && paletted) break;
  }
  return std::pair{width, height};
}

}  // namespace detail

// Options count only up to the first other word, which starts the text: `--primary a --type b`
// copies "a --type b". After `--` even a leading dash is text. An error ends parsing early, so
// callers must look at error before the rest.
ClipboardRequest parseClipboard(Args words) {
  ClipboardRequest req;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--primary") {
      req.primary = true;
    } else if (w == "--screen") {
      req.screen = true;
    } else if (w == "--type") {
      if (i + 1 >= words.size() || words[i + 1].empty()) {
        req.error = "missing clipboard MIME type";
        return req;
      }
      req.type = words[++i];
    } else if (w.starts_with("--type=")) {
      // Unlike the two-word form, an empty value is accepted here and means the same as no type.
      req.type = w.substr(7);
    } else if (w == "--") {
      req.words.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    } else {
      req.words.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
  }
  if (req.screen) {
    if (!req.words.empty() || (!req.type.empty() && req.type != "image/png")) {
      req.error = "screen capture accepts only PNG data";
      return req;
    }
    req.type = "image/png";
  }
  return req;
}

std::string clipboardMIME(std::string_view b) {
  if (b.size() >= 8 && b.starts_with(kPNGSignature)) return "image/png";
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // The four bytes skipped between the two names are the RIFF size. This test reaches furthest,
  // which is why twelve bytes are enough to sniff.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 4 && b.starts_with("GIF8")) return "image/gif";
  return "";
}

namespace {

// The display and wl-copy are checked before anything is staged, so those failures leave no file.
// Once `staged` exists it removes the file on each return, and the clipboard isn't touched until
// the data is complete and, for a capture, checked.
std::expected<void, std::string> copyToClipboard(const ClipboardRequest& req, int input) {
  session::Env env = session::NewEnv(base::proc::Environment());
  std::string runtime = base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str());
  if (runtime.empty()) runtime = session::systemPath("/run/user/" + std::to_string(getuid()));
  std::string display = env.Get("WAYLAND_DISPLAY");
  if (display.empty()) return std::unexpected("missing Wayland display");
  std::string socketPath = display.starts_with('/') ? display : runtime + "/" + display;
  struct stat st {};
  if (stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return std::unexpected("Wayland socket unavailable: " + socketPath);
  }
  env.Set("XDG_RUNTIME_DIR", runtime);
  // This variable names an already connected descriptor, which libwayland would prefer to
  // WAYLAND_DISPLAY; the children must connect by the display checked above.
  env.Unset("WAYLAND_SOCKET");
  std::vector<std::string> childEnv = env.List();

  auto wlCopy = session::detail::lookPath("wl-copy");
  if (!wlCopy) return std::unexpected(wlCopy.error());

  std::string stagingDir = runtime + "/nexil-clipboard";
  if (auto made = mkdirAll(stagingDir, 0700); !made) return made;
  auto created = createTemp(stagingDir, "copy.");
  if (!created) return std::unexpected(created.error());
  Staged staged{*created};
  int fd = staged.file.fd;

  if (req.screen) {
    auto grim = session::detail::lookPath("grim");
    if (!grim) return std::unexpected("screen capture: " + grim.error());
    base::proc::Spec spec{.path = *grim,
                          .argv = {"grim", "-"},
                          .env = childEnv,
                          .in = base::proc::Input::Null,
                          .out_fd = fd,
                          .out = base::proc::Output::Fd,
                          .err = base::proc::Output::Inherit,
                          .timeout = base::actionLimit(kCaptureLimit),
                          .session = true};
    base::proc::Result run = base::proc::Run(spec);
    if (!base::proc::Succeeded(run)) return std::unexpected("screen capture: " + runError(run));
  } else if (!req.words.empty()) {
    std::string text;
    for (std::size_t i = 0; i < req.words.size(); ++i) {
      if (i) text += ' ';
      text += req.words[i];
    }
    if (int e = base::write_all(fd, text); e != 0) {
      return std::unexpected("write " + staged.file.path + ": " + ErrnoText(e));
    }
  } else if (auto copied = copyAll(input, fd, staged.file.path); !copied) {
    return copied;
  }

  // Writing left the offset at the end, also when grim wrote, since its descriptor shares ours.
  if (lseek(fd, 0, SEEK_SET) < 0) return std::unexpected("seek " + staged.file.path + ": " + ErrnoText(errno));
  auto first = readUpTo(fd, 12);
  if (!first) return std::unexpected("read " + staged.file.path + ": " + ErrnoText(first.error()));
  std::string sniffed = clipboardMIME(*first);
  if (req.screen) {
    if (sniffed != "image/png") return std::unexpected("capture did not return a PNG");
    if (lseek(fd, 0, SEEK_SET) < 0) return std::unexpected("seek " + staged.file.path + ": " + ErrnoText(errno));
    // The signature alone would let through a capture cut short in its header.
    if (auto png = detail::pngConfig(fd); !png) return std::unexpected("invalid captured PNG: " + png.error());
  }
  // A named type wins over the sniffed one. When both are empty, as for plain text on its own, no
  // `--type` is passed and wl-copy chooses.
  std::string type = req.type.empty() ? sniffed : req.type;
  // Sniffing moved the offset again, and the direct wl-copy below reads from where it stands.
  if (lseek(fd, 0, SEEK_SET) < 0) return std::unexpected("seek " + staged.file.path + ": " + ErrnoText(errno));
  std::vector<std::string> copyWords;
  if (req.primary) copyWords.push_back("--primary");
  if (!type.empty()) {
    copyWords.push_back("--type");
    copyWords.push_back(type);
  }

  // A unit of the user manager is separate from the caller's own, so the owner isn't killed when
  // that one stops.
  session::Systemd manager(runtime);
  if (manager.Usable()) {
    auto systemdRun = session::detail::lookPath("systemd-run");
    if (!systemdRun) return std::unexpected("clipboard owner: " + systemdRun.error());
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The pid and time keep unit names apart. With type exec, systemd-run returns once wl-copy has
    // been executed, its input already open, so the staged file may then go. `--foreground` keeps
    // wl-copy as the unit's main process; if it forked away, the unit would lose it.
    std::vector<std::string> argv = {"systemd-run",
                                     "--user",
                                     "--quiet",
                                     "--unit=nexil-clipboard-owner-" + std::to_string(getpid()) + "-" +
                                         std::to_string(now),
                                     "--collect",
                                     "--service-type=exec",
                                     "--property=StandardInput=file:" + staged.file.path,
                                     "--setenv=WAYLAND_DISPLAY=" + display,
                                     "--setenv=XDG_RUNTIME_DIR=" + runtime,
                                     "--property=UnsetEnvironment=WAYLAND_SOCKET",
                                     *wlCopy,
                                     "--foreground"};
    argv.insert(argv.end(), copyWords.begin(), copyWords.end());
    base::proc::Spec spec{.path = *systemdRun,
                          .argv = argv,
                          .env = childEnv,
                          .in = base::proc::Input::Null,
                          .out = base::proc::Output::Inherit,
                          .err = base::proc::Output::Inherit,
                          .timeout = base::actionLimit(kOwnerLimit),
                          .session = true};
    base::proc::Result run = base::proc::Run(spec);
    if (!base::proc::Succeeded(run)) return std::unexpected("clipboard owner: " + runError(run));
    return {};
  }
  // The manager's socket exists though the manager isn't usable, so this is an error; only where
  // there is no such socket does the direct start below take over.
  if (stat((runtime + "/systemd/private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    return std::unexpected("systemd user manager is unavailable");
  }
  std::vector<std::string> argv = {"wl-copy"};
  argv.insert(argv.end(), copyWords.begin(), copyWords.end());
  // wl-copy serves the clipboard from a process of its own in the
  // background; what is waited for here is only the one that forks it,
  // with nothing of ours held open, so the server does not keep us.
  base::proc::Spec spec{.path = *wlCopy,
                        .argv = argv,
                        .env = childEnv,
                        .in = base::proc::Input::Fd,
                        .in_fd = fd,
                        .out = base::proc::Output::Inherit,
                        .err = base::proc::Output::Inherit,
                        .timeout = base::actionLimit(kOwnerLimit),
                        .keep_at_limit = false,
                        .session = true};
  base::proc::Result run = base::proc::Run(spec);
  if (!base::proc::Succeeded(run)) return std::unexpected(runError(run));
  return {};
}

}  // namespace

int runClipboardInput(Args words, int input) {
  ClipboardRequest req = parseClipboard(words);
  std::expected<void, std::string> done =
      req.error.empty() ? copyToClipboard(req, input) : std::unexpected(req.error);
  if (!done) {
    base::proc::Stderr().write("nexil clipboard: " + done.error() + "\n");
    return 1;
  }
  return 0;
}

std::expected<void, std::string> storeClipboardImage(int input, const std::string& runtimeDir, uid_t uid) {
  std::string marker = windowPreviewMarker(runtimeDir, uid);
  // Only a marker of the user's own counts, and only that is ever
  // removed: in a shared /tmp anyone could plant one naming a live pid.
  int fd = open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // No marker, or one that won't open, such as a symlink, sends the image straight to cliphist.
  if (fd >= 0) {
    struct stat st {};
    bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
    std::optional<std::string> text;
    if (own) {
      // If the file isn't the user's or can't be read, text stays empty and the marker is neither
      // obeyed nor removed.
      if (auto got = base::read_all(fd, {.regular_only = true, .max_bytes = 4096})) text = *got;
    }
    close(fd);
    if (text) {
      std::string_view t = *text;
      constexpr std::string_view kSpace = " \t\n\r\v\f";
      std::size_t b = t.find_first_not_of(kSpace), e = t.find_last_not_of(kSpace);
      t = b == std::string_view::npos ? std::string_view() : t.substr(b, e - b + 1);
      long long pid = 0;
      bool parsed = false;
      if (!t.empty()) {
        std::string_view digits = t;
        bool negative = false;
        if (digits[0] == '+' || digits[0] == '-') {
          negative = digits[0] == '-';
          digits.remove_prefix(1);
        }
        // Eighteen digits stay below the long long limit, so stoll can't overflow. With the space
        // trimmed, "+1234" gives 1234, while "12a" isn't a number.
        parsed = !digits.empty() && digits.size() <= 18 &&
                 digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (parsed) {
          pid = std::stoll(std::string(digits));
          if (negative) pid = -pid;
        }
      }
      // Signal 0 only asks whether the process exists. The range matters: 0 and negative numbers
      // address process groups, and a larger one would be cut by the cast.
      if (parsed && pid > 0 && pid <= INT32_MAX && kill(static_cast<pid_t>(pid), 0) == 0) {
        char buf[65536];
        // The image is dropped, but read to its end so that the writer can finish without a broken
        // pipe.
        for (;;) {
          ssize_t got = read(input, buf, sizeof buf);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return std::unexpected("read /dev/stdin: " + ErrnoText(errno));
          if (got == 0) return {};
        }
      }
      // Reached when the marker names no process that can be signalled, or holds no number at all.
      // Left in place, it could come to match an unrelated later process with the same pid.
      unlink(marker.c_str());
    }
  }
  auto cliphist = session::detail::lookPath("cliphist");
  if (!cliphist) return std::unexpected(cliphist.error());
  base::proc::Spec spec{.path = *cliphist,
                        .argv = {"cliphist", "store"},
                        .in = base::proc::Input::Fd,
                        .in_fd = input,
                        .out = base::proc::Output::Inherit,
                        .err = base::proc::Output::Inherit,
                        .timeout = base::actionLimit(kStoreLimit),
                        .session = true};
  base::proc::Result run = base::proc::Run(spec);
  if (!base::proc::Succeeded(run)) return std::unexpected(runError(run));
  return {};
}

int runClipboardImageStore() {
  if (auto done = storeClipboardImage(STDIN_FILENO, previewRuntimeDir(), getuid()); !done) {
    base::proc::Stderr().write("nexil clipboard image: " + done.error() + "\n");
    return 1;
  }
  return 0;
}

std::optional<int> clipboardCopyWord(Args words) { return runClipboardInput(words.subspan(1), STDIN_FILENO); }

std::optional<int> clipboardImageStoreWord(Args) { return runClipboardImageStore(); }

}  // namespace nexil::cmd
