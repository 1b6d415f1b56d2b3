/*
 * Turns the user's recording settings and what the machine offers into arguments for
 * `gpu-screen-recorder`. `newRecorder` loads the settings, `detect` asks the recorder and `pactl`
 * for encoders, outputs and audio devices, and `audio` and `args` then choose values from both.
 * `detect` has to run before these two and before `probe`, as they read the sets it fills.
 * Settings that are missing or not accepted are replaced by defaults, and helper programs that
 * fail count as having printed nothing.
 */
#include "nexil/cmd/record.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/hooks.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/gofmt/verbs.h"

namespace nexil::cmd {

namespace {

using J = nlohmann::json;

// Go's field matching: ASCII letters in either case, and the two
// characters outside ASCII that fold onto them.
std::string folded(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 3) == "\xE2\x84\xAA") {  // Kelvin sign
      out += 'k';
      // Together with the loop's own step this passes all three bytes of the character; the
      // two-byte case below adds one.
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // long s
      out += 's';
      i += 1;
    } else {
      char c = name[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// The member Go would decode into a field named `name`: the last one that
// matches without regard to case.
const J* field(const J& obj, std::string_view name) {
  // A non-object gives null, as does a missing name, so callers need just one test.
  if (!obj.is_object()) return nullptr;
  const J* found = nullptr;
  std::string want = folded(name);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (folded(it.key()) == want) found = &it.value();
  }
  return found;
}

// A missing member and one of another type both read as empty text.
std::string text_of(const J* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// Text ending in a newline yields a last empty line, and empty text yields one empty line; the
// callers' tests pass over those.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool endsWith(const std::string& s, std::string_view suffix) { return s.ends_with(suffix); }

// The environment can change a limit only in builds where `base::kTestHooks` is true. Unset or
// empty, the variable leaves the normal value.
std::chrono::milliseconds testLimit(const char* name, std::chrono::milliseconds normal) {
  if constexpr (base::kTestHooks) {
    if (const char* v = std::getenv(name); v && *v) return std::chrono::milliseconds(std::strtoll(v, nullptr, 10));
  }
  return normal;
}

// Whether every number in the value fits a float64, as Go's decoder needs.
bool finiteNumbers(const J& value) {
  // The explicit stack keeps deeply nested input from using up the call stack.
  std::vector<const J*> stack{&value};
  while (!stack.empty()) {
    const J* v = stack.back();
    stack.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured()) {
      for (const auto& child : *v) stack.push_back(&child);
    }
  }
  return true;
}

}  // namespace

namespace detail {
std::string trimSpace(std::string_view s) {
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}
// Accepts these four words in either case. Anything else, the empty string included, means no.
bool yesWord(const std::string& s) {
  std::string l;
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return l == "1" || l == "on" || l == "yes" || l == "true";
}
std::chrono::milliseconds outputLimit() { return testLimit("NEXIL_TEST_RECORDER_OUTPUT_MS", std::chrono::seconds(10)); }
std::chrono::milliseconds stopPoll() { return testLimit("NEXIL_TEST_RECORDER_POLL_MS", std::chrono::milliseconds(250)); }
std::chrono::milliseconds compressLimit() { return testLimit("NEXIL_TEST_RECORDER_COMPRESS_MS", std::chrono::hours(1)); }
}  // namespace detail

// Returns the settings object, or an empty one when the text does not decode, is not an object or
// has no such member. The caller then sees no keys and each setting takes its default.
nlohmann::json screenRecordSettings(std::string_view configText) {
  J empty = J::object();
  J doc = gofmt::Decode<J>(configText);
  if (doc.is_discarded() || (!doc.is_object() && !doc.is_null())) return empty;
  if (doc.is_null()) return empty;
  // Every member whose name matches goes into the one map: an object adds
  // its members, null drops what was there, anything else fails the decode.
  std::optional<J> map;
  // Both sides are folded, so `ScreenRecord` and `screenRecord` name the same section.
  std::string want = folded("ScreenRecord");
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (folded(it.key()) != want) continue;
    const J& v = it.value();
    if (v.is_null()) {
      map.reset();
    } else if (v.is_object()) {
      if (!finiteNumbers(v)) return empty;
      if (!map) map = J::object();
      // Members are merged one by one: with `{"fps":30}` and then `{"fps":60,"videoCodec":"av1"}`,
      // `fps` ends as 60 and a key that only the first one had would stay.
      for (auto m = v.begin(); m != v.end(); ++m) (*map)[m.key()] = m.value();
    } else {
      return empty;
    }
  }
  return map ? *map : empty;
}

namespace {
// Nesting past this prints as "..."; no accepted value is nested at all.
constexpr int kPrintDepth = 32;
// Declared ahead because `nested` and `valueText` call each other.
std::string valueText(const J& value, int depth);
std::string nested(const J& e, int depth) { return depth >= kPrintDepth ? "..." : valueText(e, depth + 1); }

// Arrays print with spaces and no commas, so `[true,null]` becomes `[true <nil>]`; the object
// `{"b":"x","a":false}` becomes `map[a:false b:x]`.
std::string valueText(const J& value, int depth) {
  switch (value.type()) {
    case J::value_t::string: return value.get<std::string>();
    case J::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    // Integers go through double as well, so whole and fractional numbers share one formatter.
    case J::value_t::number_float: return gofmt::FloatV(value.get<double>());
    case J::value_t::null: return "<nil>";
    case J::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : value) {
        if (!first) out += ' ';
        first = false;
        out += nested(e, depth);
      }
      return out + "]";
    }
    case J::value_t::object: {
      // fmt prints a map's keys sorted.
      std::map<std::string, const J*> sorted;
      for (auto it = value.begin(); it != value.end(); ++it) sorted[it.key()] = &it.value();
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + nested(*e, depth);
      }
      return out + "]";
    }
    default: return "";
  }
}
}  // namespace

std::string goValueText(const J& value) { return valueText(value, 0); }

// Returns the number in plain decimal form, or the default if the text is not a whole number
// within the range. For 1 to 240 with default 60, `+30` gives `30`, `0050` gives `50`, while `300`
// and `29.97` give `60`.
std::string recorderNumber(const std::string& text, int def, long long low, long long high) {
  std::string_view t = text;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  long long n = 0;
  // The digit test comes first because `from_chars` takes a minus sign itself and would let `--5`
  // through.
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // A value too large for `long long` sets an error here and ends at the default.
    if (ec == std::errc() && end == t.data() + t.size()) {
      if (neg) n = -n;
      if (n >= low && n <= high) return std::to_string(n);
    }
  }
  return std::to_string(def);
}

recorder newRecorder() { return newRecorder(session::NewEnv(base::proc::Environment())); }

recorder newRecorder(session::Env e) {
  recorder r;
  // The environment has to be in place first: the state directory and the settings path are both
  // derived from `r.e`.
  r.e = std::move(e);
  r.state = r.e.home("XDG_STATE_HOME", ".local/state") + "/nexil";
  base::ReadOptions opts;
  opts.regular_only = true;
  opts.follow_link = true;
  // Eight MiB. If the file cannot be read, `cfg` is left as it was constructed and the defaults
  // apply.
  opts.max_bytes = 8 << 20;
  if (auto text = base::read_file(session::ConfigFile(r.e), opts)) r.cfg = screenRecordSettings(*text);
  return r;
}

// True even for a key whose value is null, whereas `v` treats null as missing. `resolveAudio`
// relies on the presence of a key, not on its value.
bool recorder::has(const std::string& key) const { return cfg.contains(key); }

std::string recorder::v(const std::string& key, const std::string& def) const {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return def;
  return goValueText(*it);
}

// Runs a helper and returns its trimmed standard output. A program that is not found, fails, is
// killed or exceeds the limit gives the empty string, so callers cannot tell failure from silence
// and handle both alike.
std::string recorder::output(const std::string& program, const std::vector<std::string>& args) const {
  auto path = base::proc::LookPath(program, e.Get("PATH"));
  if (!path) return "";
  base::proc::Spec spec;
  spec.path = *path;
  // The first argument is the program's name as given, not the path found for it.
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = e.List();
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = detail::outputLimit();
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started || r.timed_out || !r.exited || r.code != 0) return "";
  return detail::trimSpace(r.out);
}

void recorder::notify(const std::string& title, const std::string& body) const {
  if (!detail::yesWord(v("showNotifications", "true"))) return;
  // The result is dropped: a missing `notify-send` must not disturb the recording.
  output("notify-send", {title, body, "-a", "Recorder"});
}

void recorder::detect() {
  std::string section;
  for (const std::string& raw : lines(output("gpu-screen-recorder", {"--info"}))) {
    std::string line = detail::trimSpace(raw);
    // A header is `section=` plus a name, eight characters cut off; the lines after it belong to
    // that section until the next header.
    if (line.starts_with("section=")) {
      section = line.substr(8);
      continue;
    }
    if (section == "video_codecs") {
      // Other codecs in the list are ignored, so `encoders` holds nothing beyond these four names.
      if (line == "h264" || line == "hevc" || line == "av1" || line == "h264_software") encoders.insert(line);
    } else if (section == "capture_options") {
      // An output line such as `DP-1|1920x1080` is stored as `DP-1`; the word `region` stands
      // without a bar and sets a flag instead.
      if (auto bar = line.find('|'); bar != std::string::npos) outputs.insert(line.substr(0, bar));
      else if (line == "region") regionAvailable = true;
    }
  }
  sink = output("pactl", {"get-default-sink"});
  // The word `null` is treated as no default device, so that `resolveAudio` does not build
  // `null.monitor` from it.
  if (sink == "null") sink.clear();
  source = output("pactl", {"get-default-source"});
  if (source == "null") source.clear();
  sources.clear();
  for (const std::string& line : lines(output("gpu-screen-recorder", {"--list-audio-devices"}))) {
    auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    std::string name = line.substr(0, bar);
    // The two default aliases are skipped so that `sources` holds only named devices, which
    // settings and fallbacks are matched against.
    if (name.empty() || name == "default_output" || name == "default_input") continue;
    sources.push_back(name);
  }
  // Last on purpose, since it works from the sink, source and list collected above.
  resolveAudio();
}

// Settles the audio mode and the two devices. An explicit setting comes first, then `audioSource`,
// then the system default, then the first listed device of the right kind. A name ending in
// `.monitor` stands for played sound, any other for a microphone.
void recorder::resolveAudio() {
  std::string audioSource = v("audioSource", "");
  std::string requested = v("audioMode", "system");
  // Without `audioMode`, the kind of `audioSource` decides: `x.monitor` gives system sound, `x`
  // the microphone.
  if (!has("audioMode") && !audioSource.empty()) requested = endsWith(audioSource, ".monitor") ? "system" : "microphone";
  if (requested == "mic" || requested == "input" || requested == "microphone") audioMode = "microphone";
  else if (requested == "mix" || requested == "mixed" || requested == "both") audioMode = "both";
  else if (requested == "off" || requested == "silent" || requested == "none") audioMode = "none";
  else audioMode = "system";
  system = v("systemAudioSource", "");
  mic = v("microphoneSource", "");
  if (!has("systemAudioSource") && endsWith(audioSource, ".monitor")) system = audioSource;
  if (!has("microphoneSource") && !audioSource.empty() && !endsWith(audioSource, ".monitor")) mic = audioSource;
  if (system.empty()) {
    if (!sink.empty()) {
      // The sound played on a sink is captured from its monitor. Whether that device is really
      // listed is tested later, in `audio`.
      system = sink + ".monitor";
    } else {
      for (const auto& s : sources) {
        if (endsWith(s, ".monitor")) {
          system = s;
          break;
        }
      }
    }
  }
  if (mic.empty()) {
    // A default source can itself be a monitor, which would record played sound in place of a
    // voice.
    if (!source.empty() && !endsWith(source, ".monitor")) {
      mic = source;
    } else {
      for (const auto& s : sources) {
        if (!endsWith(s, ".monitor")) {
          mic = s;
          break;
        }
      }
    }
  }
}

// `h264_software` does not count here, which lets `args` tell a machine without GPU encoding.
bool recorder::gpuAvailable() const {
  return encoders.contains("h264") || encoders.contains("hevc") || encoders.contains("av1");
}

bool recorder::hasSource(const std::string& name) const {
  return std::find(sources.begin(), sources.end(), name) != sources.end();
}

// Takes the first available in this order. `h264` comes back even when nothing was detected, so
// callers always have a codec name.
std::string recorder::preferred() const {
  for (const char* c : {"av1", "hevc", "h264"}) {
    if (encoders.contains(c)) return c;
  }
  return "h264";
}

// Returns the value for `-a` and the mode it really gives. If `both` is set but only the system
// device is listed, the result is that one device with mode `system`, and the user is told. An
// empty first part means recording without sound.
std::pair<std::string, std::string> recorder::audio(bool sound) const {
  if (!sound || audioMode == "none") return {"", "none"};
  bool sys = hasSource(system) && audioMode != "microphone";
  bool mc = hasSource(mic) && audioMode != "system";
  std::pair<std::string, std::string> out;
  // The bar joins both devices into a single `-a` value.
  if (sys && mc) out = {"device:" + system + "|device:" + mic, "both"};
  else if (sys) out = {"device:" + system, "system"};
  else if (mc) out = {"device:" + mic, "microphone"};
  else out = {"", "none"};
  if (out.second != audioMode) {
    notify("Recorder audio fallback", "Selected audio is unavailable. Recording mode: " + out.second);
  }
  return out;
}

// Builds the argument list from settings, detected encoders and an audio value from `audio`. Each
// setting is reduced to a known word or a number in range before it is used, so no raw setting
// text reaches the recorder.
std::vector<std::string> recorder::args(const std::string& path, const std::string& audioSpec) const {
  std::string codec = v("videoCodec", "auto");
  if (codec == "libx264") {
    codec = "auto";
  } else if (codec == "libx265") {
    codec = "hevc";
  } else {
    // Encoder-style names lose their six-character suffix: `hevc_vaapi` becomes `hevc`.
    if (codec.size() >= 6 && endsWith(codec, "_vaapi")) codec.resize(codec.size() - 6);
    if (codec.size() >= 6 && endsWith(codec, "_nvenc")) codec.resize(codec.size() - 6);
  }
  std::string accel = v("accelerationMode", "auto");
  std::string encoder;
  if (accel == "cpu" || accel == "software") {
    encoder = "cpu";
    // CPU encoding always uses `h264`, whatever codec the settings name.
    codec = "h264";
  } else {
    encoder = "gpu";
    // A codec that was not detected, `vp9` for example, is replaced by the preferred one rather
    // than refused.
    if (codec == "auto" || !encoders.contains(codec)) codec = preferred();
  }
  std::string fallback = detail::yesWord(v("enableFallback", "true")) ? "yes" : "no";
  // The switch to the CPU needs all of this: no GPU codec found, fallback allowed and the software
  // encoder present. Otherwise `gpu` stays.
  if (encoder == "gpu" && !gpuAvailable() && fallback == "yes" && encoders.contains("h264_software")) {
    encoder = "cpu";
    codec = "h264";
  }
  std::string quality = v("videoQuality", "high");
  if (quality != "medium" && quality != "high" && quality != "very_high" && quality != "ultra") quality = "high";
  std::string preset = v("qualityPreset", "balanced");
  // A known preset overrides `videoQuality`. As the preset defaults to `balanced`, `videoQuality`
  // takes effect only when the preset is set to some other text.
  if (preset == "compact") quality = "medium";
  else if (preset == "balanced") quality = "high";
  else if (preset == "quality") quality = "very_high";
  else if (preset == "master") quality = "ultra";
  std::string bitrateMode = v("bitrateMode", "qp") == "cbr" ? "cbr" : "qp";
  // In `cbr` mode `-q` carries the bitrate in kbit/s, so the number takes the place of the quality
  // word.
  if (bitrateMode == "cbr") quality = recorderNumber(v("videoBitrateKbps", "12000"), 12000, 100, 200000);
  std::string pixfmt = v("pixelFormat", "yuv420p") == "yuv444p" ? "yuv444" : "yuv420";
  std::string fps = recorderNumber(v("fps", "60"), 60, 1, 240);
  std::string fm = v("frameRateMode", "vfr") == "cfr" ? "cfr" : "vfr";
  std::vector<std::string> out = {"-o",  path,    "-f",      fps,      "-k",  codec,   "-encoder", encoder,
                                  "-fallback-cpu-encoding", fallback, "-bm", bitrateMode, "-q", quality,
                                  "-fm", fm,      "-pixfmt", pixfmt};
  // Without an audio value the codec and bitrate options are left out as well.
  if (!audioSpec.empty()) {
    std::string ac = v("audioCodec", "aac");
    if (ac == "libopus") ac = "opus";
    if (ac != "aac" && ac != "opus") ac = "aac";
    out.insert(out.end(), {"-a", audioSpec, "-ac", ac, "-ab", recorderNumber(v("audioBitrateKbps", "192"), 192, 32, 512)});
  }
  return out;
}

// Names the output that has the focus, asking the running compositor through its own tool. An
// unknown compositor, failed tool, undecodable answer or missing name all give the empty string.
std::string recorder::focusedOutput() const {
  std::string compositor = session::Compositor(e);
  auto decode = [](const std::string& text) { return gofmt::Decode<J>(text); };
  auto focusedIn = [&](const J& list) -> std::string {
    if (!list.is_array()) return "";
    for (const auto& m : list) {
      const J* f = field(m, "focused");
      if (f && f->is_boolean() && f->get<bool>()) return text_of(field(m, "name"));
    }
    return "";
  };
  if (compositor == "niri") {
    J doc = decode(output("niri", {"msg", "-j", "focused-output"}));
    // `niri` answers with the one focused output, so there is no list to search as for the next
    // two.
    return doc.is_discarded() ? "" : text_of(field(doc, "name"));
  }
  if (compositor == "hyprland") {
    J doc = decode(output("hyprctl", {"monitors", "-j"}));
    return doc.is_discarded() ? "" : focusedIn(doc);
  }
  if (compositor == "umbriel") {
    J doc = decode(output("umbriel", {"outputs", "--json"}));
    return doc.is_discarded() ? "" : focusedIn(doc);
  }
  if (compositor == "jay") {
    J doc = decode(output("jay", {"--json", "randr", "show"}));
    if (doc.is_discarded()) return "";
    std::vector<std::string> names;
    const J* devices = field(doc, "drm_devices");
    if (!devices || !devices->is_array()) return "";
    for (const auto& d : *devices) {
      const J* connectors = field(d, "connectors");
      if (!connectors || !connectors->is_array()) continue;
      for (const auto& c : *connectors) {
        const J* out = field(c, "output");
        // A connector counts only if its `output` is present and not null.
        if (out && !out->is_null()) names.push_back(text_of(field(c, "name")));
      }
    }
    // No focus is read from this answer, so the name is certain only with exactly one output; with
    // two, the result is empty.
    return names.size() == 1 ? names[0] : "";
  }
  return "";
}

// Rearranges a selection into the recorder's form: `10,20 300x400` becomes `300x400+10+20`, and
// `-5,0 100x50` becomes `100x50+-5+0`. The position may be negative; width and height must be at
// least 1.
std::expected<std::string, std::string> gsrRegion(const std::string& selection) {
  static const RE2 kPattern(R"(^(-?[0-9]+),(-?[0-9]+) ([1-9][0-9]*)x([1-9][0-9]*)$)");
  std::string x, y, w, h;
  if (!RE2::FullMatch(selection, kPattern, &x, &y, &w, &h)) {
    return std::unexpected("selection cancelled or invalid geometry");
  }
  for (const std::string* n : {&x, &y, &w, &h}) {
    // The pattern allows any number of digits, so each part must also fit an `int`. The parsed
    // value is only a test; the text itself is reused.
    int value = 0;
    auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), value);
    if (ec != std::errc() || end != n->data() + n->size()) return std::unexpected("region out of range");
  }
  return w + "x" + h + "+" + x + "+" + y;
}

// Prints what `detect` found as one line of JSON on standard output. With no encoder found the
// document is still complete, with `available` false and empty codec lists.
std::expected<void, std::string> recorder::probe() const {
  std::vector<std::string> videoCodecs;
  for (const char* c : {"h264", "hevc", "av1"}) {
    // Software encoding produces `h264` too, so that codec is listed even where the GPU does not
    // offer it.
    if (encoders.contains(c) || (std::string_view(c) == "h264" && encoders.contains("h264_software"))) {
      videoCodecs.push_back(c);
    }
  }
  // The ordered type keeps the keys in the order of the assignments below, so moving a line
  // changes the output.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["audioCodecs"] = encoders.empty() ? nlohmann::ordered_json::array() : nlohmann::ordered_json::array({"aac", "opus"});
  // Mixing needs both resolved devices in the detected list, the same test `audio` makes.
  doc["audioMixAvailable"] = hasSource(system) && hasSource(mic);
  doc["audioSources"] = nlohmann::ordered_json::array();
  for (const auto& s : sources) doc["audioSources"].push_back(s);
  doc["available"] = !encoders.empty();
  doc["backend"] = "gpu-screen-recorder";
  doc["defaultSink"] = sink;
  doc["defaultSource"] = source;
  doc["gpuAvailable"] = gpuAvailable();
  doc["preferredCodec"] = preferred();
  doc["softwareAvailable"] = encoders.contains("h264_software");
  doc["videoCodecs"] = nlohmann::ordered_json::array();
  for (const auto& c : videoCodecs) doc["videoCodecs"].push_back(c);
  if (int e = base::out(gofmt::Marshal(doc) + "\n")) {
    base::stdout_error_reported();
    return std::unexpected("write /dev/stdout: " + base::proc::ErrnoText(e));
  }
  return {};
}

}  // namespace nexil::cmd
