/*
 * Encodes a video with two-pass ffmpeg until the result fits a byte target. run_cli parses the
 * words; compress resolves the paths, probes the input and returns early when it already fits.
 * Otherwise each attempt plans bit rates and a picture size, runs both passes into a temporary
 * file beside the output, and renames that file only when its size is within the target. Errors
 * travel as a thrown Exit, so destructors clean up before the program returns its exit code.
 */
#include "accel/media/discord_compress/compress.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/text.h"
#include "base/hooks.h"
#include "base/interrupt.h"
#include "base/proc.h"
#include "base/proc_ties.h"
#include "base/utf8.h"
#include "base/writer.h"

namespace accel::discord_compress {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "usage: nexil-accel compress-discord --input <video> [--output <mp4>] [--target-mb N] [--json] ...";

constexpr std::array<std::string_view, 9> kPresets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                       "medium",    "slow",      "slower",   "veryslow"};

// A probe that hangs on a broken file, and a pass that would go on for
// ever, must not hold the recorder's copy lock without end.
constexpr std::chrono::milliseconds kProbeLimit = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kPassLimit = std::chrono::hours(4);

// Both the probe and the pass limit go through here, so in a build with test hooks one variable,
// in milliseconds, replaces either. Unset or empty, it leaves the normal limit in force.
std::chrono::milliseconds limit(std::chrono::milliseconds normal) {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv("NEXIL_TEST_DISCORD_LIMIT_MS"); v && *v) {
      return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
    }
  }
  return normal;
}

std::string lossy(std::string_view s) { return base::utf8::lossy(s, base::utf8::Replace::MaximalSubpart); }

// Float text: an optional sign, then inf, infinity or nan in any case, or
// digits with an optional point and exponent; no underscores.
std::optional<double> parse_float(std::string_view raw) {
  std::string_view t = py::strip(raw);
  std::string_view body = t;
  bool negative = false;
  // The sign is taken off first, so that "-inf" and "+nan" meet the same word checks as the bare
  // forms.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  // Only ASCII letters are folded, which keeps the result independent of the locale.
  for (char c : body) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  double v;
  if (lower == "inf" || lower == "infinity") {
    v = HUGE_VAL;
  } else if (lower == "nan") {
    v = std::nan("");
  } else if (!body.empty() && body.find('_') == std::string_view::npos && py::is_decimal_literal(body)) {
    v = py::detail::decimal_to_double(body);
  } else {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// A whole number: plain decimal digits with a sign, or any number text of
// the float syntax whose value is an integer of the signed 64-bit range,
// so that 1e+06 and 96.0 read as the integers they are.
std::optional<std::int64_t> parse_integer(std::string_view raw) {
  std::string_view t = py::strip(raw);
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (plain) {
    std::int64_t v = 0;
    // from_chars takes a leading minus but no plus, so "+5" is handed over as "5".
    std::string_view from = t[0] == '+' ? t.substr(1) : t;
    auto [end, ec] = std::from_chars(from.data(), from.data() + from.size(), v);
    // Digits too long for 64 bits fall through to the float path: 9223372036854775808 reads there
    // as 2^63 and is refused by the range check.
    if (ec == std::errc() && end == from.data() + from.size()) return v;
  }
  auto f = parse_float(t);
  // "96.5", "inf" and "nan" end here.
  if (!f || !std::isfinite(*f) || std::trunc(*f) != *f) return std::nullopt;
  // 2^63 is the first double above the range.
  if (*f < -9223372036854775808.0 || *f >= 9223372036854775808.0) return std::nullopt;
  // The range had to be checked first, since casting a double that does not fit is undefined
  // behaviour.
  return static_cast<std::int64_t>(*f);
}

// Rust's f64::max: NaN gives way to the other operand.
double fmax_(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// NaN and values outside the range are dealt with before the cast, which would be undefined for
// them. The fraction is cut towards zero, so 640.9 gives 640.
std::int64_t truncate_clamp(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// A JSON value read as a number: text trimmed and parsed (0 when it does
// not parse), a number as it is, anything else 0.
double number_of(const nlohmann::json* v) {
  // A null pointer counts as 0, so the answer of member() can be passed in without a check.
  if (!v) return 0;
  if (v->is_string()) return parse_float(v->get_ref<const std::string&>()).value_or(0);
  if (v->is_number()) return v->get<double>();
  return 0;
}

// Returns null for a missing key and also when `obj` is not an object, so lookups work on JSON of
// any shape. The pointer goes into `obj` and lives no longer than it does.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool text_is(const nlohmann::json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

// Empty for a path that ends in "/", "." or "..". Callers use that to tell a path without a file
// name.
std::string file_name(std::string_view path) {
  fs::path p{std::string(path)};
  std::string name = p.filename().string();
  return name == "." || name == ".." ? std::string() : name;
}

// Rust's Path::extension: after the last "." of the file name, none when
// the name has no "." or only a leading one.
std::optional<std::string> extension(std::string_view path) {
  std::string name = file_name(path);
  auto dot = name.rfind('.');
  // "clip.tar.gz" gives "gz", while "clip." gives an empty extension, which is not the same as
  // none.
  if (name.empty() || dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

// An empty directory gives the bare name, and a directory that ends in "/" gets no second one.
std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Removes the pass-log directory and the temporary output on every way
// out: success, failure and interruption alike.
struct Leftovers {
  // An empty field means there is nothing to remove, so each is filled in when its path is
  // settled.
  std::string passlog;
  std::string temporary;
  ~Leftovers() {
    // The error_code overloads keep the destructor from throwing while an Exit is already
    // unwinding. After a successful rename the temporary path is gone and its removal does
    // nothing.
    std::error_code ec;
    if (!temporary.empty()) fs::remove(temporary, ec);
    if (!passlog.empty()) fs::remove_all(passlog, ec);
  }
};

// Turns a noted interruption into an Exit. It runs straight after a child has ended and before the
// result is judged; otherwise a pass cut short by the signal would count as a failed attempt and
// the next one would start.
void check_interrupted() {
  if (base::proc::Interrupted() != 0) fail("interrupted");
}

Probe run_probe(const std::string& ffprobe, const std::string& input) {
  base::proc::Spec spec;
  spec.path = ffprobe;
  spec.argv = {ffprobe, "-v", "error", "-show_entries", "format=duration:stream=codec_type,width,height",
               "-of", "json", input};
  spec.in = base::proc::Input::Text;
  spec.session = true;
  spec.timeout = limit(kProbeLimit);
  base::proc::Result r = base::proc::Run(spec);
  check_interrupted();
  if (!r.started) fail(os_error(r.error_code));
  if (r.timed_out) fail("ffprobe timed out");
  // The message is the last eight lines ffprobe wrote to stderr, or a plain sentence when it wrote
  // none.
  if (!r.exited || r.code != 0) {
    std::string last = tail(r.err, 8);
    fail(last.empty() ? ffprobe + " failed" : last);
  }
  return read_probe(r.out);
}

// One ffmpeg pass; the error text, or nothing on success.
std::optional<std::string> run_ffmpeg(const std::vector<std::string>& argv, bool quiet) {
  base::proc::Spec spec;
  spec.path = argv[0];
  spec.argv = argv;
  spec.session = true;
  spec.timeout = limit(kPassLimit);
  // Quiet runs capture stderr so that its tail can become the error text. Otherwise ffmpeg writes
  // straight to the caller's own streams.
  if (quiet) {
    spec.in = base::proc::Input::Null;
    spec.out = base::proc::Output::Discard;
    spec.err = base::proc::Output::Capture;
  } else {
    spec.out = base::proc::Output::Inherit;
    spec.err = base::proc::Output::Inherit;
  }
  base::proc::Result r = base::proc::Run(spec);
  check_interrupted();
  // A returned text lets compress go on to its next attempt, while fail() ends the run at once.
  if (!r.started) return os_error(r.error_code);
  // Another attempt would run out of time the same way.
  if (r.timed_out) fail(argv[0] + " timed out");
  if (r.exited && r.code == 0) return std::nullopt;
  std::string last = tail(r.err, 12);
  if (!last.empty()) return last;
  // -1 stands for a process that did not end with an exit code.
  return argv[0] + " failed with exit code " + std::to_string(r.exited ? r.code : -1);
}

// Gives 0 both for an empty file and for one that cannot be read; a caller that must tell them
// apart needs its own stat.
std::uint64_t length_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// The usage line comes before the message, and the exit code is 2, against 1 for failures of the
// run itself.
void usage(std::string_view message) {
  throw Exit{std::string(kUsage) + "\n" + std::string(message), 2, true};
}

void fail(std::string_view message) { throw Exit{std::string(message), 1, false}; }

std::string os_error(int code) { return std::string(::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Reads the words from left to right, so a repeated option keeps its last value. The first bad
// word ends the parse by throwing, and the check for --input comes after the loop, so an unknown
// option is reported ahead of a missing input.
Args parse_args(std::span<const std::string> args) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      // Only the first "=" splits the word: "--output=a=b" has the value "a=b".
      if (auto eq = arg.find('=', 2); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    // Flags do not look at an inline value, so "--json=no" switches JSON on as well.
    if (name == "--json" || name == "--quiet" || name == "--force") {
      (name == "--json" ? out.json : name == "--quiet" ? out.quiet : out.force) = true;
      continue;
    }
    static constexpr std::array<std::string_view, 9> kValued = {
        "--preset", "--input", "--output", "--target-mb", "--safety-margin-mb",
        "--audio-kbps", "--max-dimension", "--retries", "--nice"};
    if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) usage("unrecognized arguments: " + name);
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, so "--output --quiet" names a file called
      // "--quiet". Advancing `i` keeps that word from being read again as an option.
      value = args[++i];
    } else {
      usage("argument " + name + ": expected one argument");
    }
    // usage() throws, so the dereferences that follow a call of this are reached only with a value
    // present.
    auto invalid = [&] { usage("argument " + name + ": invalid value: '" + value + "'"); };
    if (name == "--preset") {
      if (std::find(kPresets.begin(), kPresets.end(), value) == kPresets.end()) {
        usage("argument --preset: invalid choice: '" + value + "'");
      }
      out.preset = value;
    } else if (name == "--input") {
      out.input = value;
    } else if (name == "--output") {
      out.output = value;
    } else if (name == "--target-mb" || name == "--safety-margin-mb") {
      auto f = parse_float(value);
      if (!f) invalid();
      (name == "--target-mb" ? out.target_mb : out.safety_margin_mb) = *f;
    } else {
      // The four integer options share this branch, with --nice as the last case; a new option
      // added to kValued needs its own branch before it.
      auto n = parse_integer(value);
      if (!n) invalid();
      (name == "--audio-kbps"      ? out.audio_kbps
       : name == "--max-dimension" ? out.max_dimension
       : name == "--retries"       ? out.retries
                                   : out.nice) = *n;
    }
  }
  if (!out.input) usage("the following arguments are required: --input");
  return out;
}

std::string resolve(std::string_view raw) {
  std::string path = py::expanduser(raw);
  if (path.empty() || path[0] != '/') {
    // If the working directory cannot be read, the path stays relative and goes on as it is.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // Path::join of an empty name still adds the separator.
    if (!ec) path = cwd.string() + (cwd.string().ends_with('/') ? "" : "/") + path;
  }
  // realpath with a null buffer returns memory from malloc, which has to be freed once it is
  // copied.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out = real;
    std::free(real);
    return out;
  }
  // An output usually does not exist yet, so realpath fails on the full path and only its
  // directory is made canonical. With `link` pointing to `real`, "link/new.mp4" becomes
  // "real/new.mp4", the same form an existing file there gets.
  fs::path p{path};
  std::string name = p.filename().string();
  if (!name.empty() && name != "." && name != "..") {
    std::string parent = p.parent_path().string();
    if (!parent.empty()) {
      if (char* real = ::realpath(parent.c_str(), nullptr)) {
        std::string out = joined(real, name);
        std::free(real);
        return out;
      }
    }
  }
  return path;
}

std::optional<std::string> file_stem(std::string_view path) {
  std::string name = file_name(path);
  if (name.empty()) return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string tail(std::string_view bytes, std::size_t n) {
  std::string text = lossy(bytes);
  auto lines = pyrt::splitlines(text);
  // The size is compared before subtracting, because the unsigned difference would wrap when there
  // are fewer than `n` lines.
  std::size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

Probe read_probe(std::string_view text) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) fail("ffprobe returned invalid JSON");
  Probe p;
  const nlohmann::json* format = member(doc, "format");
  p.duration = number_of(format ? member(*format, "duration") : nullptr);
  if (const nlohmann::json* streams = member(doc, "streams"); streams && streams->is_array()) {
    for (const auto& s : *streams) {
      const nlohmann::json* type = member(s, "codec_type");
      // The first video stream with a positive width wins. One with width 0 does not block a later
      // stream, and width and height are read together, so they come from the same stream.
      if (text_is(type, "video") && p.width <= 0) {
        p.width = truncate_clamp(number_of(member(s, "width")));
        p.height = truncate_clamp(number_of(member(s, "height")));
      }
      if (text_is(type, "audio")) p.audio = true;
    }
  }
  // Written as a negation so that NaN is refused too; `duration <= 0` would be false for it.
  // plan_attempt divides by this value.
  if (!(p.duration > 0)) fail("Could not detect video duration");
  if (p.width <= 0 || p.height <= 0) fail("Could not detect video dimensions");
  return p;
}

std::int64_t megabytes(double mb) { return std::max<std::int64_t>(truncate_clamp(mb * 1000000.0), 1); }

std::pair<std::int64_t, std::int64_t> even_size(std::int64_t width, std::int64_t height) {
  // With yuv420p the colour planes have half the width and height, so both sides are rounded down
  // to even numbers: 1081 gives 1080. The lower bound of 2 keeps a side of 1 from becoming 0.
  auto even = [](std::int64_t v) { return std::max<std::int64_t>(v - v % 2, 2); };
  return {even(width), even(height)};
}

// Turns the byte budget into bit rates, then picks a picture size to suit the video rate. Each
// retry keeps 88 % of the budget before it: 9,500,000 bytes at attempt 0, 8,360,000 at attempt 1.
// Over 60 s the first gives about 1,266,667 bit/s; 96,000 go to audio, and the rest, rounded down,
// is 1170 kbit/s of video.
Plan plan_attempt(int attempt, std::int64_t budget, const Probe& probe, const Args& args) {
  Plan plan;
  std::int64_t bytes =
      std::max<std::int64_t>(truncate_clamp(static_cast<double>(budget) * std::pow(0.88, attempt)), 1);
  // At least 1000 bit/s, however long the video or small the budget.
  double total = fmax_(static_cast<double>(bytes) * 8.0 / probe.duration, 1000.0);
  double audio = 0;
  if (args.audio_kbps > 0 && probe.audio) {
    // The wish is first held to a quarter of the total, then lifted to a minimum that depends on
    // the total. Below 70,000 bit/s the wish no longer counts and audio gets 16 %. A total of
    // 100,000 gives 25,000 for a wish of 96 kbit/s, and 50,000 gives 8,000.
    audio = std::min(static_cast<double>(args.audio_kbps) * 1000.0, total * 0.25);
    if (total >= 140000) {
      audio = std::max(audio, 32000.0);
    } else if (total >= 70000) {
      audio = std::max(audio, 20000.0);
    } else {
      audio = std::max(total * 0.16, 0.0);
    }
    if (audio > total * 0.45) audio = total * 0.45;
  }
  double video = std::max(total - audio, 1000.0);
  plan.video_kbps = std::max<std::int64_t>(truncate_clamp(std::floor(video / 1000.0)), 1);
  // Audio below 1000 bit/s rounds down to 0, and pass_args then leaves the sound out.
  plan.audio_kbps = audio > 0 ? truncate_clamp(std::floor(audio / 1000.0)) : 0;
  if (plan.audio_kbps < 0) plan.audio_kbps = 0;

  // A --max-dimension below 240 counts as 240.
  std::int64_t size_limit = std::max<std::int64_t>(args.max_dimension, 240);
  // The less video bit rate there is, the smaller the picture: 75 kbit/s allows 540 pixels on the
  // longer side, 596 allows 960. From 1100 upwards only the user's limit applies.
  std::int64_t ladder = plan.video_kbps < 180    ? 540
                        : plan.video_kbps < 300  ? 720
                        : plan.video_kbps < 600  ? 960
                        : plan.video_kbps < 1100 ? 1280
                                                 : size_limit;
  std::int64_t cap = std::min(ladder, size_limit);
  double w = static_cast<double>(probe.width), h = static_cast<double>(probe.height);
  std::int64_t longer = std::max(probe.width, probe.height);
  // The longer side is what counts, so portrait and landscape are treated alike, and a picture is
  // never enlarged. 1080x1920 under a cap of 960 becomes 540x960.
  if (longer > cap) {
    double scale = static_cast<double>(cap) / static_cast<double>(longer);
    w = std::trunc(w * scale);
    h = std::trunc(h * scale);
  }
  std::tie(plan.width, plan.height) = even_size(truncate_clamp(w), truncate_clamp(h));
  return plan;
}

// Builds the command line of one pass. Both passes get the same leading arguments, because the
// second reads the statistics the first wrote under the pass-log prefix, and these hold only for
// the same picture and encoder settings.
std::vector<std::string> pass_args(int pass, const PassPaths& paths, const Plan& plan, const Probe& probe,
                                   const Args& args) {
  // The peak rate equals the average, and the buffer holds two seconds of it: 1170k goes with a
  // buffer of 2340k.
  std::string v = std::to_string(plan.video_kbps);
  std::vector<std::string> a = {paths.ffmpeg, "-hide_banner", "-nostdin", "-y", "-i", lossy(paths.input),
                                "-map", "0:v:0", "-sn", "-c:v", "libx264", "-preset", args.preset,
                                "-b:v", v + "k", "-maxrate", v + "k", "-bufsize",
                                std::to_string(2 * plan.video_kbps) + "k", "-pix_fmt", "yuv420p"};
  if (std::pair{plan.width, plan.height} != even_size(probe.width, probe.height)) {
    a.insert(a.end(), {"-vf", "scale=" + std::to_string(plan.width) + ":" + std::to_string(plan.height) +
                                  ":flags=lanczos"});
  }
  a.insert(a.end(), {"-pass", std::to_string(pass), "-passlogfile", lossy(paths.passlog)});
  // The first pass is wanted for its statistics alone, so it has no sound and its picture output
  // is thrown away.
  if (pass == 1) {
    a.insert(a.end(), {"-an", "-f", "null", "/dev/null"});
    return a;
  }
  if (probe.audio && plan.audio_kbps > 0) {
    // The "?" lets ffmpeg carry on if the stream turns out not to exist.
    a.insert(a.end(), {"-map", "0:a:0?", "-c:a", "aac", "-b:a", std::to_string(plan.audio_kbps) + "k", "-ac", "2"});
  } else {
    a.push_back("-an");
  }
  // The output path has to come last, after the options that apply to it.
  a.insert(a.end(), {"-map_metadata", "0", "-movflags", "+faststart", lossy(paths.temporary)});
  return a;
}

std::string to_json(const Report& report) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : report) {
    if (!first) out += ',';
    first = false;
    jsonvalue::write_string(key, out);
    out += ':';
    // A Value holds an integer or a text and nothing else, so the else branch can take the text
    // without asking.
    if (const auto* n = std::get_if<std::int64_t>(&value)) out += std::to_string(*n);
    else jsonvalue::write_string(std::get<std::string>(value), out);
  }
  return out + "}";
}

namespace {

// nice() adds its increment to the current niceness, so from an already
// niced caller a large one would wrap to a negative sum, which the kernel
// clamps to -20: a raise for root, a refused call for anyone else. The
// increment is therefore bounded by what is left up to 19.
void lower_priority(std::int64_t requested) {
  if (requested <= 0) return;
  // -1 is also a valid niceness, so errno has to be cleared first to tell it from a failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return;
  // At niceness 5 there are 14 steps left, so a request of 20 adds 14; at 19 nothing is done.
  const std::int64_t room = 19 - static_cast<std::int64_t>(current);
  const std::int64_t inc = std::min(requested, room);
  if (inc > 0) (void)::nice(static_cast<int>(inc));
}

}  // namespace

Report compress(const Args& args) {
  // Child processes inherit the niceness, so it is lowered before the first of them starts.
  lower_priority(args.nice);

  auto ffmpeg = pyrt::which("ffmpeg");
  if (!ffmpeg) fail("ffmpeg is required but was not found in PATH");
  auto ffprobe = pyrt::which("ffprobe");
  if (!ffprobe) fail("ffprobe is required but was not found in PATH");

  std::string input = resolve(*args.input);
  std::string output;
  // An empty --output counts as not given.
  if (args.output && !args.output->empty()) {
    output = resolve(*args.output);
  } else {
    // "/v/in.mkv" gets "/v/in.discord.mp4" as its output.
    std::string name = file_stem(input).transform(lossy).value_or("") + ".discord.mp4";
    output = joined(file_name(input).empty() ? input : parent_of(input), name);
  }
  struct stat st{};
  if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail("Input file does not exist: " + lossy(input));
  // Both paths went through resolve(), so the input reached through a symbolic link is recognised
  // as well.
  if (input == output) fail("Output path must be different from input path");

  // The encoder aims at the budget, but the result is measured against the target. The defaults
  // give 10,000,000 and, less the margin, 9,500,000 bytes. The budget is at least 0.1 MB unless
  // the target itself is smaller, and a negative margin counts as 0.
  std::int64_t target = megabytes(args.target_mb);
  std::int64_t budget =
      std::min(megabytes(fmax_(args.target_mb - fmax_(args.safety_margin_mb, 0.0), 0.1)), target);
  if (std::string dir = parent_of(output); !dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
  }

  Probe probe = run_probe(*ffprobe, input);
  probe.size = length_of(input);
  // The skipped report names the input as its output, so a caller finds a usable path under the
  // same key either way.
  if (!args.force && probe.size <= static_cast<std::uint64_t>(target)) {
    return {{"input", lossy(input)},
            {"output", lossy(input)},
            {"reason", std::string("already_under_target")},
            {"sizeBytes", static_cast<std::int64_t>(probe.size)},
            {"status", std::string("skipped")},
            {"targetBytes", target}};
  }

  // Declared before anything temporary exists, so that every way out below passes through its
  // destructor.
  Leftovers left;
  // A directory of our own: under a name known in advance another user
  // could plant links where ffmpeg writes its pass logs.
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nexil-discord-compress-" +
                      std::to_string(::getpid()) + "-XXXXXX";
  // mkdtemp writes the final name over the X's in the string's own buffer, so `templ` is the real
  // directory afterwards.
  if (::mkdtemp(templ.data()) == nullptr) fail(os_error(errno));
  left.passlog = templ;

  PassPaths paths;
  paths.ffmpeg = *ffmpeg;
  paths.input = input;
  std::string out_dir = parent_of(output);
  // Beside the output, so that the final rename stays within one directory and replaces the file
  // in a single step. The extension is kept at the end because ffmpeg picks the container by it.
  // For process 7, "/v/in.discord.mp4" is written as "/v/.in.discord.tmp-7.mp4".
  paths.temporary = joined(out_dir, "." + file_stem(output).transform(lossy).value_or("") + ".tmp-" +
                                        std::to_string(::getpid()) +
                                        "." + extension(output).transform(lossy).value_or("mp4"));
  left.temporary = paths.temporary;

  // Every child dies with this run, so a killed run leaves no encoder.
  base::proc::TieScope tie({});
  std::string last_error;
  // The first attempt is not a retry: the default of 3 allows four attempts, and a negative number
  // still allows one.
  std::int64_t attempts = std::max<std::int64_t>(args.retries, 0);
  for (std::int64_t n = 0; n <= attempts; ++n) {
    int attempt = static_cast<int>(std::min<std::int64_t>(n, INT_MAX));
    Plan plan = plan_attempt(attempt, budget, probe, args);
    // A prefix for each attempt keeps its statistics apart from those of the attempt before.
    paths.passlog = joined(left.passlog, "pass-" + std::to_string(n));
    std::error_code ec;
    fs::remove(paths.temporary, ec);
    std::optional<std::string> error = run_ffmpeg(pass_args(1, paths, plan, probe, args), args.quiet);
    // Without the first pass's statistics the second has nothing to work from, so it runs only
    // after a success.
    if (!error) error = run_ffmpeg(pass_args(2, paths, plan, probe, args), args.quiet);
    if (!error) {
      std::uint64_t length = length_of(paths.temporary);
      struct stat ts{};
      // length_of cannot tell a missing file from an empty one, hence a stat here; either way the
      // attempt has failed.
      if (::stat(paths.temporary.c_str(), &ts) != 0 || ts.st_size <= 0) {
        error = "ffmpeg did not create an output file";
      } else if (length > static_cast<std::uint64_t>(target)) {
        // Measured before the rename: an oversized copy never replaces
        // a file the user already has at the output path.
        error = "output exceeded target (" + std::to_string(length) + " > " + std::to_string(target) + ")";
      } else if (::rename(paths.temporary.c_str(), output.c_str()) != 0) {
        error = os_error(errno);
      } else {
        return {{"attempt", n + 1},
                {"audioKbps", plan.audio_kbps},
                {"height", plan.height},
                {"input", lossy(input)},
                {"output", lossy(output)},
                {"sizeBytes", static_cast<std::int64_t>(length_of(output))},
                {"status", std::string("compressed")},
                {"targetBytes", target},
                {"videoKbps", plan.video_kbps},
                {"width", plan.width}};
      }
    }
    // A file that was too large or only half written must not be taken for the next attempt's
    // result.
    fs::remove(paths.temporary, ec);
    // Success has already returned, so `error` holds a text here; only the last attempt's is
    // reported.
    last_error = *error;
  }
  fail(last_error);
}

// Stdout stays empty when the run fails; the message goes to stderr. With --json the report is
// printed whole, otherwise just the output path, which for a skipped run is the input's.
int run_cli(std::span<const std::string> args) {
  std::string report;
  {
    // An interruption kills the running pass's group and unwinds through
    // the clean-up; the signal then ends the program as it would have.
    base::proc::InterruptScope scope;
    try {
      Args parsed = parse_args(args);
      Report r = compress(parsed);
      if (parsed.json) {
        report = to_json(r) + "\n";
      } else {
        report = "\n";
        for (const auto& [key, value] : r) {
          if (key == "output" && std::holds_alternative<std::string>(value)) report = std::get<std::string>(value) + "\n";
        }
      }
    } catch (const Exit& e) {
      base::proc::Stderr().write(e.message + "\n");
      return e.code;
    }
  }
  // Written after the interrupt scope has closed, when all clean-up is done.
  base::proc::Stdout().write(report);
  return 0;
}

}  // namespace accel::discord_compress
