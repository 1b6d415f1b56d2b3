/*
 * Records sound with parec and, at intervals, turns the recording so far into an MP3 with ffmpeg
 * and asks songrec to recognise it, until a match, a signal or the end of the time. Options, tools
 * and the PulseAudio source are checked first, and nothing is created before they pass. From then
 * on local guard objects own the temporary directory, the raw file's descriptor and the recorder,
 * and clean up on every return. A match is printed as songrec's JSON; status 0 also covers a run
 * that ends without one.
 */
#include "nexil/cmd/songrec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/cmd/held_signals.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto kToolLimit = 30s;
// An answer of this many bytes or fewer is not taken for a match.
constexpr std::size_t kMatchOver = 300;

constexpr std::string_view kUsage =
    "Usage of song recognition:\n"
    "  -i int\n"
    "    \tsample interval (default 2)\n"
    "  -s string\n"
    "    \tsource (default \"monitor\")\n"
    "  -t int\n"
    "    \ttotal duration (default 30)\n";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above any base used here, so the caller's comparison with the base rejects the character.
  return 99;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// strconv's check that underscores only separate digits (or follow a base
// prefix).
bool underscoreOK(std::string_view s) {
  // The kind of the last character: ^ at the start, 0 for a digit or base prefix, _ for an
  // underscore, ! for anything else. So `1_000` and `0x_1f` pass, while `_1`, `1__0` and `1_`
  // fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseInt(s, 0, 64), with its error words.
std::expected<long long, std::string> parseInt(std::string_view s0) {
  std::string_view s = s0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(std::string("parse error"));
  unsigned base = 10;
  // A leading zero picks the base: `0x1F` is 31 and `010` is 8. The size tests leave a bare `0x`
  // to the octal branch, where x is no digit; a lone `0` leaves nothing to read and stays 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') base = 2, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'o') base = 8, s.remove_prefix(2);
    else if (s.size() >= 3 && lower(s[1]) == 'x') base = 16, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  unsigned long long v = 0;
  bool underscores = false, overflow = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= static_cast<int>(base)) return std::unexpected(std::string("parse error"));
    // Tested before the multiplication, which would wrap round: v * base + d fits exactly when v
    // is at most this quotient.
    if (v > (ULLONG_MAX - static_cast<unsigned>(d)) / base) overflow = true;
    else v = v * base + static_cast<unsigned>(d);
  }
  // Takes s0 and not s, because an underscore may follow the prefix that s has lost.
  if (underscores && !underscoreOK(s0)) return std::unexpected(std::string("parse error"));
  // The negative side reaches one further, 2^63 against 2^63 - 1. Negating while still unsigned
  // keeps the lowest value from overflowing.
  unsigned long long limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
  if (overflow || v > limit) return std::unexpected(std::string("value out of range"));
  return negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
}

std::optional<std::string> lookPath(const std::string& name) { return base::proc::LookPath(name, base::proc::PathVar()); }

struct Ran {
  bool ok = false;
  std::string out;
  std::string error;
};

Ran runTool(const std::string& path, std::vector<std::string> argv, std::optional<std::vector<std::string>> env = {}) {
  auto r = base::proc::Run({.path = path,
                            .argv = std::move(argv),
                            .env = std::move(env),
                            .in = base::proc::Input::Null,
                            .err = base::proc::Output::Discard,
                            .timeout = kToolLimit,
                            .session = true,
                            .die_with_parent = true});
  Ran out;
  out.ok = r.started && r.exited && r.code == 0 && !r.timed_out;
  out.out = std::move(r.out);
  if (!r.started) out.error = "fork/exec " + path + ": " + base::proc::ErrnoText(r.error_code);
  else if (!out.ok) out.error = base::proc::ExitText(r);
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

SongRecParse parseSongRecOptions(Args words) {
  SongRecOptions o;
  SongRecParse p;
  std::size_t i = 0;
  auto fail = [&](const std::string& line) {
    p.text = line + "\n" + std::string(kUsage);
    return p;
  };
  // Parsing ends at the first word without a dash, at a lone `-`, or after `--`; the remaining
  // words become rest, which runSongRec accepts only when empty.
  while (i < words.size()) {
    const std::string& s = words[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // `-i=5` splits into i and 5. `-i=` has a value too, the empty one, which parseInt then
    // refuses.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "i" && name != "t" && name != "s") {
      if (name == "help" || name == "h") {
        p.text = std::string(kUsage);
        return p;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // The next word is taken even if it looks like a flag: `-i -t` gives -i the value `-t`, which
    // is no number.
    if (!hasValue && i < words.size()) {
      value = words[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    if (name == "s") {
      o.source = value;
      continue;
    }
    auto v = parseInt(value);
    if (!v) return fail("invalid value " + gofmt::Quote(value) + " for flag -" + name + ": " + v.error());
    (name == "i" ? o.interval : o.total) = *v;
  }
  o.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  p.options = std::move(o);
  return p;
}

std::expected<std::string, std::string> songrecSource(const std::string& type) {
  auto pactl = lookPath("pactl");
  std::string source;
  if (type == "input") {
    if (!pactl) return std::unexpected(std::string("exec: \"pactl\": executable file not found in $PATH"));
    std::vector<std::string> env = base::proc::Environment();
    // pactl translates its labels, and the loop below looks for the English one.
    env.push_back("LC_ALL=C");
    Ran r = runTool(*pactl, {"pactl", "info"}, env);
    if (!r.ok) return std::unexpected(r.error);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Default Source:")) {
        source = trim(std::string_view(line).substr(std::string_view("Default Source:").size()));
        break;
      }
    }
  } else if (type == "monitor") {
    Ran r = pactl ? runTool(*pactl, {"pactl", "get-default-sink"}) : Ran{};
    std::string sink = trim(r.out);
    if (!r.ok || sink.empty()) return std::unexpected(std::string("no default sink"));
    // PulseAudio names the source that carries a sink's output after the sink, with .monitor
    // added.
    source = sink + ".monitor";
  } else {
    return std::unexpected(std::string("invalid source type"));
  }
  if (source.empty() || !pactl) return std::unexpected(std::string("source unavailable"));
  Ran list = runTool(*pactl, {"pactl", "list", "short", "sources"});
  if (!list.ok) return std::unexpected(std::string("source unavailable"));
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, second;
    // The second column is the name. The source has to be listed under exactly that name, or the
    // run stops before recording.
    if (fields >> first >> second && second == source) return source;
  }
  return std::unexpected(std::string("source unavailable"));
}

bool songrecMatch(std::string_view answer) {
  // Size comes first, so short answers are not parsed. The array's contents are not looked at:
  // `{"matches": []}` fails by its length alone.
  if (answer.size() <= kMatchOver) return false;
  auto doc = gofmt::Decode<nlohmann::json>(answer);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find("matches");
  return it != doc.end() && it->is_array();
}

int runSongRec(Args words) {
  SongRecParse parsed = parseSongRecOptions(words);
  if (!parsed.options) {
    base::proc::Stderr().write(parsed.text);
    return 1;
  }
  const SongRecOptions& o = *parsed.options;
  if (!o.rest.empty() || o.interval <= 0 || o.total <= 0) return 1;
  HeldSignals held{SIGINT, SIGTERM, SIGCHLD};
  auto songrec = lookPath("songrec");
  // Each lookup depends on the one before, so ffmpeg is set only when all three tools were found.
  auto parec = songrec ? lookPath("parec") : std::nullopt;
  auto ffmpeg = parec ? lookPath("ffmpeg") : std::nullopt;
  if (!ffmpeg) return 1;
  auto source = songrecSource(o.source);
  if (!source) {
    base::proc::Stderr().write("nexil song recognition: " + source.error() + "\n");
    return 1;
  }
  std::error_code ec;
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "nexil-songrec-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so tmpl names the directory from here on.
  if (!mkdtemp(tmpl.data())) return 1;
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code e;
      std::filesystem::remove_all(path, e);
    }
  } remove{tmpl};
  const std::string raw = tmpl + "/recording.raw", mp3 = tmpl + "/recording.mp3";
  int rawFd = open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (rawFd < 0) return 1;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{rawFd};

  // Raw samples carry no header, so these settings must equal the ones ffmpeg is given below. They
  // make 44100 * 2 channels * 2 bytes = 176400 bytes a second.
  pid_t pid = startTiedChild(*parec, {"parec", "--device=" + *source, "--format=s16le", "--rate=44100", "--channels=2"},
                             rawFd);
  if (pid < 0) return 1;
  bool reaped = false;
  // Shares reaped with ended(): once waitpid has collected the child, its pid may belong to
  // another process and must not be signalled. Declared after the other guards, so the recorder is
  // stopped before its file is closed and the directory removed.
  struct Stop {
    pid_t pid;
    bool& reaped;
    ~Stop() {
      if (reaped) return;
      kill(pid, SIGTERM);
      int st = 0;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }
  } stop{pid, reaped};
  auto ended = [&] {
    if (reaped) return true;
    int st = 0;
    reaped = waitpid(pid, &st, WNOHANG) == pid;
    return reaped;
  };

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.total);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The last wait is cut to what is left: with -i 2 -t 5 the waits are about 2 s, 2 s and at
    // most 1 s. A negative value means the conversions used up the time.
    auto wait = std::min(left, std::chrono::milliseconds(o.interval * 1000));
    if (wait.count() < 0) return 0;
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (ended()) return 1;
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (rest.count() <= 0) break;
      // At most 200 ms at a time, so ended() is asked again even if no signal comes.
      int sig = held.wait(std::min(rest, std::chrono::milliseconds(200)));
      if (sig == SIGINT || sig == SIGTERM) return 0;
    }
    // Converts the whole recording so far, so the sample grows from round to round; -y lets it
    // replace the previous MP3. A failed conversion is not final, as the next round tries again
    // while time is left.
    Ran conv = runTool(*ffmpeg, {"ffmpeg", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", raw, "-acodec", "libmp3lame",
                                 "-y", "-hide_banner", "-loglevel", "error", mp3});
    if (conv.ok) {
      Ran answer = runTool(*songrec, {"songrec", "recognize", "-j", mp3});
      if (songrecMatch(answer.out)) {
        base::proc::Stdout().write(trim(answer.out) + "\n");
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

// words must not be empty: its first element is dropped before the options are parsed.
std::optional<int> recognizeMusicWord(Args words) { return runSongRec(words.subspan(1)); }

}  // namespace nexil::cmd
