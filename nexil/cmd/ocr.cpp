#include "nexil/cmd/ocr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/fd.h"
#include "base/hooks.h"
#include "base/interrupt.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/shell/dirs.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto kListLimit = 10s;
constexpr auto kImageLimit = 120s;
constexpr auto kTesseractLimit = 300s;
// curl bounds each attempt itself (--max-time 60, two retries); this only
// catches one that hangs past all of them.
constexpr auto kDownloadLimit = 240s;
constexpr long long kEnlargeBelow = 140;

// The two model sources: the forge's raw files and a CDN's mirror of it.
constexpr std::string_view kForgeHost = "raw.githubusercontent.com";
constexpr std::string_view kMirrorHost = "cdn.jsdelivr.net";
constexpr std::string_view kForgePath = "/tesseract-ocr/tessdata_fast/main/";
constexpr std::string_view kMirrorPath = "/gh/tesseract-ocr/tessdata_fast@main/";

std::vector<std::string> modelSources() {
  std::string forge(kForgeHost), mirror(kMirrorHost);
  if constexpr (base::kTestHooks) {
    if (std::string h = shell::Getenv("NEXIL_TEST_OCR_FORGE_HOST"); !h.empty()) forge = h;
    if (std::string h = shell::Getenv("NEXIL_TEST_OCR_MIRROR_HOST"); !h.empty()) mirror = h;
  }
  return {"https://" + forge + std::string(kForgePath), "https://" + mirror + std::string(kMirrorPath)};
}

bool validCode(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> splitPlus(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t plus = list.find('+', start);
    if (plus == std::string_view::npos) plus = list.size();
    if (plus > start) out.emplace_back(list.substr(start, plus - start));
    start = plus + 1;
  }
  return out;
}

std::string joinPlus(const std::vector<std::string>& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : "+") + c;
  return out;
}

std::optional<std::string> lookPath(const std::string& name) { return base::proc::LookPath(name, base::proc::PathVar()); }

std::string dataDirectory() {
  if (std::string dir = shell::Getenv("NEXIL_TESSDATA_DIR"); !dir.empty()) return dir;
  std::string data = base::xdg_absolute(shell::Getenv("XDG_DATA_HOME").c_str());
  if (data.empty()) {
    std::string home = base::home_dir(shell::Getenv("HOME").c_str());
    if (home.empty()) return "";
    data = base::join_path(home, ".local/share");
  }
  return base::join_path(data, "nexil/tessdata");
}

bool makeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  for (const auto& part : std::filesystem::path(dir)) {
    path = path.empty() ? part.string() : base::join_path(path, part.string());
    if (path == "/" || part.empty()) continue;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory named on the first line of `tesseract --list-langs`:
// between its first two double quotes (to the line's end without a second).
std::string systemModelDir(const std::string& tesseract) {
  auto r = base::proc::Run({.path = tesseract,
                            .argv = {"tesseract", "--list-langs"},
                            .in = base::proc::Input::Null,
                            .err = base::proc::Output::ToOut,
                            .timeout = kListLimit,
                            .session = true});
  std::string_view line(r.out);
  line = line.substr(0, line.find('\n'));
  std::size_t open = line.find('"');
  if (open == std::string_view::npos) return "";
  line.remove_prefix(open + 1);
  return std::string(line.substr(0, line.find('"')));
}

// A new empty file `<dir>/<prefix>XXXXXX<suffix>`, closed; empty on failure.
std::string tempFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::string tmpl = base::join_path(dir, prefix + "XXXXXX" + suffix);
  int fd = mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return "";
  close(fd);
  return tmpl;
}

struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) unlink(path.c_str());
  }
};

std::uint32_t bigEndian(const unsigned char* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The frame size of a JPEG from its first start-of-frame segment.
std::optional<std::pair<long long, long long>> jpegSize(int fd) {
  off_t at = 2;
  for (int segments = 0; segments < 10000; ++segments) {
    unsigned char m[2];
    if (pread(fd, m, 2, at) != 2 || m[0] != 0xFF) return std::nullopt;
    if (m[1] == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    std::uint8_t marker = m[1];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    unsigned char seg[7];
    if (pread(fd, seg, 2, at) != 2) return std::nullopt;
    std::uint32_t length = bigEndian(seg, 2);
    if (length < 2) return std::nullopt;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || pread(fd, seg, 7, at) != 7) return std::nullopt;
      return std::pair<long long, long long>{bigEndian(seg + 5, 2), bigEndian(seg + 3, 2)};
    }
    at += static_cast<off_t>(length);
  }
  return std::nullopt;
}

std::optional<std::pair<long long, long long>> headerSize(const std::string& image) {
  int fd = open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  base::Fd closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  unsigned char head[24];
  ssize_t n = pread(fd, head, sizeof head, 0);
  static constexpr unsigned char kPNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 24 && std::equal(std::begin(kPNG), std::end(kPNG), head) && std::string_view(
                                                                             reinterpret_cast<char*>(head + 12), 4) ==
                                                                             "IHDR") {
    return std::pair<long long, long long>{bigEndian(head + 16, 4), bigEndian(head + 20, 4)};
  }
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return jpegSize(fd);
  return std::nullopt;
}

bool decimalField(std::string_view s, long long& out) {
  if (s.empty()) return false;
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  out = std::stoll(std::string(s));
  if (negative) out = -out;
  return true;
}

}  // namespace

std::string ocrLocale(std::string_view locale) {
  const std::string l = text::lowerASCII(locale);
  if (l.starts_with("ja")) return "jpn";
  if (l.starts_with("ru")) return "rus";
  if (l.starts_with("zh_tw") || l.starts_with("zh_hk") || l.starts_with("zh_mo")) return "chi_tra";
  if (l.starts_with("zh")) return "chi_sim";
  if (l.starts_with("es")) return "spa";
  return "eng";
}

int ocrPageMode(std::string_view langs, long long width, long long height) {
  for (const auto& code : splitPlus(langs)) {
    if (code == "jpn_vert" || code == "chi_sim_vert" || code == "chi_tra_vert") return 5;
  }
  if (height > 0 && width > 3 * height) return 7;
  return 6;
}

bool nonemptyOCRFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool ensureOCRLanguage(const std::string& dataDir, const std::string& systemDir, const std::string& code) {
  if (!validCode(code)) return false;
  const std::string target = base::join_path(dataDir, code + ".traineddata");
  if (nonemptyOCRFile(target)) return true;
  RemoveOnExit part{tempFile(dataDir, "." + code + "-", ".part")};
  if (part.path.empty()) return false;

  if (!systemDir.empty()) {
    std::string model = base::join_path(systemDir, code + ".traineddata");
    if (nonemptyOCRFile(model)) {
      unlink(part.path.c_str());
      int rc;
      do rc = symlink(model.c_str(), part.path.c_str());
      while (rc != 0 && errno == EINTR);
      if (rc != 0) return false;
      if (rename(part.path.c_str(), target.c_str()) != 0) return false;
      part.path.clear();
      return true;
    }
  }

  auto curl = lookPath("curl");
  if (!curl) return false;
  for (const auto& source : modelSources()) {
    if (base::proc::Interrupted()) return false;
    unlink(part.path.c_str());
    auto r = base::proc::Run({.path = *curl,
                              .argv = {"curl", "-fL", "--proto", "=https", "--proto-redir", "=https",
                                       "--connect-timeout", "8", "--max-time", "60", "--retry", "2", "--retry-delay",
                                       "1", "-o", part.path, source + code + ".traineddata"},
                              .in = base::proc::Input::Null,
                              .out = base::proc::Output::Discard,
                              .err = base::proc::Output::Discard,
                              .timeout = kDownloadLimit,
                              .session = true,
                              .die_with_parent = true});
    bool fetched = r.started && r.exited && r.code == 0 && !r.timed_out;
    if (fetched && nonemptyOCRFile(part.path) && rename(part.path.c_str(), target.c_str()) == 0) {
      part.path.clear();
      return true;
    }
  }
  return false;
}

std::pair<long long, long long> ocrDimensions(const std::string& image) {
  if (auto size = headerSize(image)) return *size;
  auto magick = lookPath("magick");
  if (!magick) return {0, 0};
  auto r = base::proc::Run({.path = *magick,
                            .argv = {"magick", "identify", "-format", "%w %h", image + "[0]"},
                            .in = base::proc::Input::Null,
                            .err = base::proc::Output::Discard,
                            .timeout = kImageLimit,
                            .session = true});
  if (!r.started || !r.exited || r.code != 0 || r.timed_out) return {0, 0};
  // Two decimal fields between blanks, as a scan for "%d %d" reads them.
  std::string_view s(r.out);
  auto field = [&s](long long& out) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    std::size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    bool ok = decimalField(s.substr(0, end), out);
    s.remove_prefix(end);
    return ok;
  };
  long long w = 0, h = 0;
  if (!field(w) || !field(h)) return {0, 0};
  return {w, h};
}

int runOCR(Args args) {
  auto& err = base::proc::Stderr();
  bool absolute = false;
  std::string image = args.empty() || args.size() > 2 ? "" : absPath(args[0], &absolute);
  if (!absolute || !nonemptyOCRFile(image)) {
    err.write("OCR input image is missing\n");
    return 2;
  }
  auto tesseract = lookPath("tesseract");
  if (!tesseract) {
    err.write("tesseract is not installed\n");
    return 127;
  }
  std::string langs = args.size() > 1 ? args[1] : "auto";
  bool fromLocale = false;
  if (langs == "auto" || langs.empty()) {
    fromLocale = true;
    langs = "eng";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (std::string v = shell::Getenv(name); !v.empty()) {
        langs = ocrLocale(v);
        break;
      }
    }
  }
  const std::string dataDir = dataDirectory();
  if (!makeDirectories(dataDir)) {
    err.write("Could not create nexil OCR data directory: " + dataDir + "\n");
    return 5;
  }

  // A stop signal from here on ends the running child and unwinds, so the
  // temporary files go; the signal then ends this program.
  base::proc::InterruptScope interrupts;
  const std::string systemDir = systemModelDir(*tesseract);
  std::vector<std::string> usable, failed;
  for (const auto& code : splitPlus(langs)) {
    if (base::proc::Interrupted()) return 1;
    (ensureOCRLanguage(dataDir, systemDir, code) ? usable : failed).push_back(code);
  }
  if (base::proc::Interrupted()) return 1;
  if (fromLocale && usable.empty() && ensureOCRLanguage(dataDir, systemDir, "eng")) usable = {"eng"};
  if (!fromLocale && !failed.empty()) {
    err.write("Could not provision Tesseract language data: " + joinPlus(failed) +
              ". Check the network or install the distro language pack.\n");
    return 4;
  }
  if (usable.empty()) {
    err.write("No usable Tesseract language data is available\n");
    return 3;
  }
  const std::string languages = joinPlus(usable);
  auto [width, height] = ocrDimensions(image);
  const int mode = ocrPageMode(languages, width, height);

  std::string input = image;
  RemoveOnExit enlarged;
  if (height >= 1 && height < kEnlargeBelow) {
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    enlarged.path = ec ? "" : tempFile(tmp, "nexil-ocr-", ".png");
    auto magick = lookPath("magick");
    if (!enlarged.path.empty() && magick) {
      auto r = base::proc::Run({.path = *magick,
                                .argv = {"magick", image, "-filter", "Lanczos", "-resize", "200%", "-colorspace",
                                         "Gray", "-contrast-stretch", "0x4%", "-sharpen", "0x0.55", enlarged.path},
                                .in = base::proc::Input::Null,
                                .out = base::proc::Output::Discard,
                                .err = base::proc::Output::Discard,
                                .timeout = kImageLimit,
                                .session = true});
      if (r.started && r.exited && r.code == 0 && !r.timed_out) input = enlarged.path;
    }
  }
  if (base::proc::Interrupted()) return 1;

  auto r = base::proc::Run({.path = *tesseract,
                            .argv = {"tesseract", input, "stdout", "--tessdata-dir", dataDir, "-l", languages, "--psm",
                                     std::to_string(mode)},
                            .in = base::proc::Input::Null,
                            .out = base::proc::Output::Inherit,
                            .err = base::proc::Output::Inherit,
                            .timeout = kTesseractLimit,
                            .session = true});
  if (r.timed_out) {
    err.write("tesseract did not finish within 300 s\n");
    return 1;
  }
  if (r.started && r.exited) return r.code;
  return 1;
}

std::optional<int> ocrWord(Args words) { return runOCR(words.subspan(1)); }

}  // namespace nexil::cmd
