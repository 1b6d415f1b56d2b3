/*
 * Drives the equalizer of a running EasyEffects over its Unix socket and prints the resulting
 * state as JSON. `newEQClient` works out the socket, the settings files to consult and whether the
 * LSP plugins are installed; `runEasyEffects` then carries out one action and reports through
 * `state`. Requests go through `send`, which opens a connection per request and returns "" on
 * failure, so callers treat an empty reply as an error. `find` must settle the instance number
 * before properties are read or set, and the client keeps it once found. Time spent on a silent
 * server adds up across requests until `send` stops trying.
 */
#include "nexil/cmd/easyeffects.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/file_writer.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"

namespace nexil::cmd {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// EasyEffects' application id on Flathub.
constexpr std::string_view kFlatpakID = "com.github.wwmm.easyeffects";

// Connecting and exchanging have separate limits, so one request can take about two seconds.
constexpr auto kConnectLimit = std::chrono::seconds(1);
constexpr auto kExchangeLimit = std::chrono::seconds(1);
// A silent server costs a run at most this much waiting.
constexpr auto kSilenceBudget = std::chrono::seconds(5);
constexpr auto kPgrepLimit = std::chrono::seconds(5);
constexpr std::size_t kReplyCap = 65536;
// 16 MiB for the whole settings file; a single line in it is limited separately, below.
constexpr std::size_t kSettingsCap = 16 << 20;
constexpr std::size_t kLineCap = 64 * 1024;

constexpr std::array<std::string_view, 6> kLV2Dirs = {"/usr/lib/lv2",       "/usr/lib64/lv2", "/usr/local/lib/lv2",
                                                      "/usr/local/lib64/lv2", "/app/lib/lv2",   "/app/lib64/lv2"};

// Gains for the ten bands from lowest index to highest. Names are matched exactly, so "bass" is
// not found.
const std::map<std::string, std::array<int, 10>, std::less<>>& eqPresets() {
  static const std::map<std::string, std::array<int, 10>, std::less<>> presets = {
      {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},      {"Bass", {5, 7, 5, 2, 1, 0, 0, 0, 1, 2}},
      {"Treble", {-2, -1, 0, 1, 2, 3, 4, 5, 6, 6}},  {"Vocal", {-2, -1, 1, 3, 5, 5, 4, 2, 1, 0}},
      {"Pop", {2, 4, 2, 0, 1, 2, 4, 2, 1, 2}},       {"Rock", {5, 4, 2, -1, -2, -1, 2, 4, 5, 6}},
      {"Jazz", {3, 3, 1, 1, 1, 1, 2, 1, 2, 3}},      {"Classic", {0, 1, 2, 2, 2, 2, 1, 2, 3, 4}},
  };
  return presets;
}

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const std::string& otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : otherwise;
}

std::string withoutSpace(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// An empty reply is what `send` gives when it fails, so a transport failure and a refusal by the
// server look the same to callers.
bool errorReply(std::string_view reply) { return reply.empty() || reply.starts_with("error_"); }

// Whether `dir` holds an entry matching lsp*.lv2.
bool holdsLSP(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with("lsp") && name.ends_with(".lv2") && name.size() >= 7) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// Clamped at 0 because a negative timeout would make poll wait forever.
std::int64_t msLeft(Clock::time_point deadline) {
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

}  // namespace

// Accepts digits alone: no sign, no spaces. "04" gives 4; "" and "-1" give nothing.
std::optional<std::int64_t> eqInteger(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Both strings have 19 digits here, so comparing them as text orders them as numbers.
  // "9223372036854775807" passes and "9223372036854775808" does not, which keeps `stoll` below
  // from throwing.
  if (text.size() == 19 && text > "9223372036854775807") return std::nullopt;
  return std::stoll(std::string(text));
}

// Takes an optional minus, digits, and optionally a point with digits after it. "-2.5" leaves
// "2.5", finds the point at 1 and checks "5". "-", ".5", "5.", "+1" and "1e3" are refused, so the
// text is also fit to be sent on to the server.
std::optional<double> eqNumber(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('-')) rest.remove_prefix(1);
  std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || rest.empty()) return std::nullopt;
  if (digits != std::string_view::npos) {
    if (rest[digits] != '.') return std::nullopt;
    std::string_view frac = rest.substr(digits + 1);
    if (frac.empty() || frac.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  double v = std::strtod(std::string(text).c_str(), nullptr);
  // A long enough run of digits overflows to infinity.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Returns the value of the first "plugins=" line inside [StreamOutputs]. An existing section
// without that line gives an empty string, while a missing section is an error; `bootstrap` relies
// on the difference, as it acts just on a pipeline known to be empty.
std::expected<std::string, std::string> eqPlugins(const std::string& settingsFile) {
  auto bytes = base::read_file(settingsFile, {.regular_only = true, .follow_link = true, .max_bytes = kSettingsCap});
  if (!bytes) return std::unexpected("read " + settingsFile + ": " + base::proc::ErrnoText(bytes.error().code));
  std::string_view text = *bytes;
  bool inOutputs = false, seen = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() >= kLineCap) return std::unexpected("bufio.Scanner: token too long");
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Another section header ends the section, so a "plugins=" line under it is not taken.
      inOutputs = line == "[StreamOutputs]";
      seen = seen || inOutputs;
      continue;
    }
    if (inOutputs && line.starts_with("plugins=")) return std::string(line.substr(8));
  }
  if (seen) return std::string();
  return std::unexpected("output pipeline not found");
}

// Starts from what the environment says and refines it from the running process. Failing to find
// or inspect that process is not an error: the client is returned with what is known so far.
eqClient newEQClient() {
  eqClient c;
  std::string home = base::need_home(envOr("HOME", "").c_str());
  std::string flatpakRoot = home + "/.var/app/" + std::string(kFlatpakID);
  std::string native = base::xdg_dir(std::getenv("XDG_CONFIG_HOME"), home, ".config") + "/easyeffects/db/easyeffectsrc";
  std::string flatpak = flatpakRoot + "/config/easyeffects/db/easyeffectsrc";
  c.socket = envOr("EASYEFFECTS_SERVER_SOCKET", "");
  if (c.socket.empty()) {
    std::string runtime = base::xdg_dir("XDG_RUNTIME_DIR");
    if (runtime.empty()) runtime = session::systemPath("/run/user/" + std::to_string(getuid()));
    c.socket = runtime + "/EasyEffectsServer";
  }
  c.presetDir = base::xdg_dir(std::getenv("XDG_DATA_HOME"), home, ".local/share") + "/easyeffects/output";
  // Native settings come first until the process turns out to be the Flatpak. The order matters:
  // `find` reads the files in turn and `bootstrap` looks at the first alone.
  c.configs = {native, flatpak};
  c.forced = envOr("EASYEFFECTS_EQUALIZER_INSTANCE", "");

  auto pgrep = base::proc::LookPath("pgrep", base::proc::PathVar());
  if (!pgrep) return c;
  // Asks for the newest process with exactly this name.
  base::proc::Result run = base::proc::Run({.path = *pgrep,
                                            .argv = {"pgrep", "-n", "-x", "easyeffects"},
                                            .in = base::proc::Input::Null,
                                            .err = base::proc::Output::Discard,
                                            .timeout = kPgrepLimit,
                                            .session = true});
  if (!run.started || !run.exited || run.code != 0 || run.timed_out) return c;
  std::string_view pid = trimSpace(run.out);
  // The output becomes part of a path below, so it has to be a plain number.
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) return c;
  std::string proc = "/proc/" + std::string(pid);

  std::string environ;
  if (auto got = base::read_file(proc + "/environ", {.max_bytes = 4 << 20})) environ = *got;
  std::string extraPath;
  std::string flatpakEntry = "FLATPAK_ID=" + std::string(kFlatpakID);
  std::size_t start = 0;
  // Entries are separated by NUL bytes. An environment that could not be read is empty here, so
  // the loop sees one empty entry and changes nothing.
  while (start <= environ.size()) {
    std::size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    std::string_view entry = std::string_view(environ).substr(start, end - start);
    if (entry == flatpakEntry) {
      // The preset directory moves together with the settings order, so a preset is written where
      // the running program's own data lives.
      c.configs = {flatpak, native};
      c.presetDir = flatpakRoot + "/data/easyeffects/output";
    } else if (entry.starts_with("LV2_PATH=")) {
      extraPath = std::string(entry.substr(9));
    }
    start = end + 1;
  }

  char target[4096];
  // The link's target is not used, just whether it can be read. If it cannot, the function returns
  // before `lspAvailable` is set to false, so plugins are reported missing after an actual search
  // and not for lack of access.
  if (readlink((proc + "/exe").c_str(), target, sizeof target) < 0) return c;
  c.lspAvailable = false;
  std::vector<std::string> dirs;
  for (std::string_view d : kLV2Dirs) dirs.push_back(session::systemPath(d));
  // Splits LV2_PATH at colons; empty pieces are skipped in the search below.
  for (std::size_t b = 0; b <= extraPath.size();) {
    std::size_t e = extraPath.find(':', b);
    if (e == std::string::npos) e = extraPath.size();
    dirs.push_back(extraPath.substr(b, e - b));
    b = e + 1;
  }
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    // Through the process's own root, so plugins inside a Flatpak sandbox count.
    if (holdsLSP(proc + "/root/" + d)) {
      c.lspAvailable = true;
      break;
    }
  }
  return c;
}

// Sends one line and returns the last line of the reply, without carriage returns or trailing
// newlines. Failures give "".
std::string eqClient::send(const std::string& request) {
  // `find` may probe 32 numbers in its last stage; at about a second of silence each that would
  // take half a minute without this stop. The total is kept in the client, so it also covers the
  // requests that follow.
  if (silent >= kSilenceBudget) return "";
  auto started = Clock::now();
  // Nothing came back within the limits: it counts against the budget.
  auto silence = [&] { silent += Clock::now() - started; };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address supplies.
  if (socket.size() >= sizeof addr.sun_path) return "";
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "";
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return "";
    auto deadline = started + kConnectLimit;
    pollfd p{fd, POLLOUT, 0};
    int rc;
    while ((rc = poll(&p, 1, static_cast<int>(msLeft(deadline)))) < 0 && errno == EINTR) {
    }
    if (rc == 0) {
      silence();
      return "";
    }
    // Poll reports that the attempt ended, not that it succeeded; SO_ERROR tells which.
    int err = 0;
    socklen_t len = sizeof err;
    if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return "";
  }
  // One deadline covers writing and reading, so partial progress does not extend the wait.
  auto deadline = Clock::now() + kExchangeLimit;
  std::string line = request + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the program.
    ssize_t w = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (w > 0) {
      written += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      int rc = poll(&p, 1, static_cast<int>(msLeft(deadline)));
      if (rc == 0) {
        silence();
        return "";
      }
      if (rc > 0 || errno == EINTR) continue;
    }
    return "";
  }
  // Marks the end of the request for the server while the reading side stays open.
  shutdown(fd, SHUT_WR);
  std::string got;
  bool cut = false;
  // The size cap also ends the loop for a server that keeps sending, since data that is already
  // waiting is read even after the deadline.
  while (got.size() < kReplyCap) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(msLeft(deadline)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) {
      cut = true;
      break;
    }
    if (rc < 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, std::min(sizeof buf, kReplyCap - got.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // A reply cut by the deadline is still an answer; only nothing at all is silence.
  if (cut && got.empty()) silence();
  std::string text;
  for (char ch : got) {
    if (ch != '\r') text += ch;
  }
  while (text.ends_with('\n')) text.pop_back();
  // Keeps the text after the last newline: "a\nb\n" gives "b".
  std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string eqClient::get(std::string_view property) {
  return send("get_property:output:equalizer:" + std::to_string(instance) + ":" + std::string(property));
}

// True means the server acknowledged the request, not that the value took effect; callers that
// need this read it back.
bool eqClient::set(std::string_view property, std::string_view value) {
  std::string reply = send("set_property:output:equalizer:" + std::to_string(instance) + ":" + std::string(property) +
                           ":" + std::string(value));
  return !errorReply(reply);
}

// Tries the forced number, then the instances named in the settings files, then 0 to 31, and keeps
// the first that answers. A forced number that does not answer falls through to the rest.
bool eqClient::find() {
  if (instance >= 0) return true;
  // Local to the call, so a number that failed is asked again by a later call. The waiting loop in
  // `bootstrap` depends on that.
  std::set<std::int64_t> probed;
  auto probe = [&](std::string_view candidate) {
    auto n = eqInteger(candidate);
    // The number, not its text: "4" and "04" are one instance.
    if (!n || !probed.insert(*n).second) return false;
    std::string reply = send("get_property:output:equalizer:" + std::to_string(*n) + ":numBands");
    // An instance exists if its band count reads as a number; an error text or an empty reply does
    // not.
    if (!eqInteger(reply)) return false;
    instance = *n;
    return true;
  };
  if (probe(forced)) return true;
  for (const std::string& config : configs) {
    auto plugins = eqPlugins(config);
    if (!plugins) continue;
    std::string_view list = *plugins;
    for (std::size_t b = 0; b <= list.size();) {
      std::size_t e = list.find(',', b);
      if (e == std::string_view::npos) e = list.size();
      std::string item = withoutSpace(list.substr(b, e - b));
      // The prefix is ten characters long, so "equalizer#3" probes "3". Other plugins in the list
      // are passed over.
      if (item.starts_with("equalizer#") && probe(std::string_view(item).substr(10))) return true;
      b = e + 1;
    }
  }
  for (int n = 0; n <= 31; ++n) {
    if (probe(std::to_string(n))) return true;
  }
  return false;
}

// Turns the bypass off and reads it back, since both "false" and "0" occur as spellings of the
// answer.
bool eqClient::activate() {
  if (!find() || !set("bypass", "false")) return false;
  std::string bypass = get("bypass");
  return bypass == "false" || bypass == "0";
}

bool eqClient::tenBands() { return lspAvailable && find() && get("numBands") == "10"; }

// Writes the value to both channels, then reads the left one back and compares within the
// tolerance. With 0.051 a gain of 5 read back as 5.04 passes and 5.1 does not. Bad numbers and
// indexes outside 0 to 9 are refused before a request is sent.
bool eqClient::setPair(std::int64_t index, std::string_view suffix, std::string_view value, double tolerance) {
  auto wanted = eqNumber(value);
  if (!wanted || index >= 10 || index < 0) return false;
  std::string key = "band" + std::to_string(index) + std::string(suffix);
  if (!set("left:" + key, value) || !set("right:" + key, value)) return false;
  auto read = eqNumber(get("left:" + key));
  return read && std::fabs(*read - *wanted) <= tolerance;
}

// Activates first, so setting a band also ends a bypass.
bool eqClient::setBand(std::int64_t index, std::string_view gain) {
  return activate() && setPair(index, "Gain", gain, 0.051);
}

// The band count is set before the bands so that bands 0 to 9 exist when they are written. The
// first failure stops the work and leaves the earlier settings in place; the state printed
// afterwards shows how far it got.
void eqClient::configure() {
  if (lspAvailable && activate()) {
    if (!set("numBands", "10")) return;
  } else {
    return;
  }
  if (!set("splitChannels", "0")) return;
  for (int i = 0; i < 10; ++i) {
    if (!setPair(i, "Frequency", std::to_string(eqFrequencies[static_cast<std::size_t>(i)]), 0.51)) return;
    if (!setBand(i, "0")) return;
  }
}

// The checks run from the outside in, and the first that fails fixes the error word: plugins
// missing, no instance found, band count unreadable, band values unreadable.
eqState eqClient::state() {
  eqState s;
  if (!lspAvailable) {
    s.ServerAvailable = s.Supported = true;
    s.Error = "lsp_plugins_missing";
    return s;
  }
  if (!find()) {
    s.ServerAvailable = s.Supported = true;
    s.Error = "plugin_not_found";
    return s;
  }
  auto bands = eqInteger(get("numBands"));
  if (!bands) {
    s.ServerAvailable = true;
    s.Error = "server_api_unsupported";
    return s;
  }
  s.ServerAvailable = s.PluginAvailable = s.Supported = true;
  s.InstanceID = instance;
  s.NumBands = *bands;
  std::string bypass = get("bypass");
  s.Bypassed = bypass == "true" || bypass == "1";
  std::string split = get("splitChannels");
  s.SplitChannels = split == "true" || split == "1";
  // `NumBands` reports the real count, but at most ten bands are listed: with 32 bands the list
  // still ends at index 9.
  for (std::int64_t i = 0; i < *bands && i < 10; ++i) {
    std::string f = get("left:band" + std::to_string(i) + "Frequency");
    std::string g = get("left:band" + std::to_string(i) + "Gain");
    if (errorReply(f) || errorReply(g)) {
      // Starts again from an empty state, so bands already read are not reported beside the error.
      eqState unsupported;
      unsupported.ServerAvailable = unsupported.PluginAvailable = true;
      unsupported.Error = "band_api_unsupported";
      return unsupported;
    }
    // A reply that is neither an error nor a number falls back to the band's standard frequency,
    // or to a gain of 0.
    s.Bands.push_back({static_cast<int>(i), eqNumber(f).value_or(eqFrequencies[static_cast<std::size_t>(i)]),
                       eqNumber(g).value_or(0)});
  }
  return s;
}

// An unknown instance is left out, while an unknown bypass is written as null. Keys come out in
// the order they are set here.
std::string marshalState(const eqState& s) {
  ordered_json j = ordered_json::object();
  j["serverAvailable"] = s.ServerAvailable;
  j["pluginAvailable"] = s.PluginAvailable;
  j["supported"] = s.Supported;
  if (s.InstanceID) j["instanceId"] = *s.InstanceID;
  j["numBands"] = s.NumBands;
  j["splitChannels"] = s.SplitChannels;
  j["bypassed"] = s.Bypassed ? ordered_json(*s.Bypassed) : ordered_json(nullptr);
  ordered_json bands = ordered_json::array();
  for (const eqBand& b : s.Bands) {
    ordered_json band = ordered_json::object();
    band["index"] = b.Index;
    band["frequency"] = b.Frequency;
    band["gain"] = b.Gain;
    bands.push_back(std::move(band));
  }
  j["bands"] = std::move(bands);
  j["error"] = s.Error;
  return gofmt::Marshal(j);
}

// The object keeps insertion order, so a new key has to be inserted at its sorted place.
std::string neutralPreset() {
  // Keys in ascending order at every level, as EasyEffects' own presets are.
  ordered_json bandSet = ordered_json::object();
  for (std::size_t i = 0; i < eqFrequencies.size(); ++i) {
    ordered_json band = ordered_json::object();
    band["frequency"] = eqFrequencies[i];
    band["gain"] = 0;
    band["mode"] = "RLC (BT)";
    band["mute"] = false;
    band["q"] = 4.36;
    band["slope"] = "x1";
    band["solo"] = false;
    band["type"] = "Bell";
    band["width"] = 4;
    bandSet["band" + std::to_string(i)] = std::move(band);
  }
  ordered_json eq = ordered_json::object();
  eq["balance"] = 0;
  eq["bypass"] = false;
  eq["input-gain"] = 0;
  // Copied and not moved, because the right channel takes the same set below.
  eq["left"] = bandSet;
  eq["mode"] = "IIR";
  eq["num-bands"] = 10;
  eq["output-gain"] = 0;
  eq["pitch-left"] = 0;
  eq["pitch-right"] = 0;
  eq["right"] = bandSet;
  eq["split-channels"] = false;
  ordered_json output = ordered_json::object();
  output["blocklist"] = ordered_json::array();
  output["equalizer#0"] = std::move(eq);
  // Must name the same key as the equalizer object above.
  output["plugins_order"] = ordered_json::array({"equalizer#0"});
  ordered_json root = ordered_json::object();
  root["output"] = std::move(output);
  return gofmt::MarshalIndent(root, "", "  ") + "\n";
}

namespace {

// Works upwards until it meets an existing directory, then creates downwards. For "/a/b/c" with
// "/a" present it makes "/a/b" and then "/a/b/c", both with `mode`. The recursion ends before the
// root, as a slash at position 0 is not followed.
std::expected<void, std::string> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("mkdir " + path + ": " + base::proc::ErrnoText(ENOTDIR));
  }
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto up = mkdirAll(path.substr(0, slash), mode); !up) return up;
  }
  // Another process may have created the directory since the stat, so EEXIST is accepted.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return std::unexpected("mkdir " + path + ": " + base::proc::ErrnoText(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> eqClient::writeNeutralPreset() {
  std::string text = neutralPreset();
  if (auto made = mkdirAll(presetDir, 0700); !made) return made;
  // The name without ".json" is the one `bootstrap` asks the server to load, so the two must
  // change together.
  auto written = base::write_file(presetDir + "/nexil Equalizer.json", text,
                                  {.file_mode = 0600, .temp_prefix = ".nexil-equalizer-"});
  if (!written) return std::unexpected(base::describe(written.error()));
  return {};
}

// Adds an equalizer when there is none, but just to an empty pipeline: loading a preset would
// replace plugins the user has set up. Settings that cannot be read also stop it.
void eqClient::bootstrap() {
  if (find() || !lspAvailable) return;
  auto plugins = eqPlugins(configs[0]);
  if (!plugins || !withoutSpace(*plugins).empty()) return;
  if (!writeNeutralPreset()) return;
  if (errorReply(send("load_preset:output:nexil Equalizer"))) return;
  // The plugin may take a moment to appear after the load, so it is looked for up to 20 times with
  // 100 ms between, about two seconds plus the time of the requests.
  for (int i = 0; i < 20; ++i) {
    if (find()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Invalid arguments to a known action change nothing and still print the state with status 0;
// callers learn the outcome from the JSON. Status 2 is for an unknown action.
int runEasyEffects(Args args) {
  eqClient client = newEQClient();
  struct stat st {};
  // Comes before the action is looked at, so without a server even an unknown action gets this
  // answer and status 0.
  if (stat(client.socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    eqState down;
    down.Supported = true;
    down.Error = "server_unavailable";
    base::proc::Stdout().write(marshalState(down) + "\n");
    return 0;
  }
  std::string action = args.empty() ? "get" : args[0];
  std::size_t extra = args.empty() ? 0 : args.size() - 1;
  if (action == "get") {
  } else if (action == "bootstrap") {
    client.bootstrap();
  } else if (action == "configure") {
    client.configure();
  } else if (action == "set-band") {
    if (extra == 2) {
      auto index = eqInteger(args[1]);
      // The arguments are checked before `tenBands`, which already talks to the server.
      if (index && *index < 10 && eqNumber(args[2]) && client.tenBands()) client.setBand(*index, args[2]);
    }
  } else if (action == "preset") {
    if (extra == 1) {
      auto it = eqPresets().find(args[1]);
      if (it != eqPresets().end() && client.tenBands()) {
        for (std::size_t i = 0; i < it->second.size(); ++i) {
          // Stops at the first band that fails; the bands before it keep their new gains. "Bass"
          // sends "5" to band 0, then "7" to band 1.
          if (!client.setBand(static_cast<std::int64_t>(i), std::to_string(it->second[i]))) break;
        }
      }
    }
  } else {
    base::proc::Stderr().write(
        "Usage: nexil __easyeffects-eq <get|bootstrap|set-band INDEX GAIN|configure|preset NAME>\n");
    return 2;
  }
  // Read anew from the server, so it shows what took effect and not what was asked.
  base::proc::Stdout().write(marshalState(client.state()) + "\n");
  return 0;
}

// Drops the command word itself, so `words` must not be empty.
std::optional<int> easyEffectsWord(Args words) { return runEasyEffects(words.subspan(1)); }

}  // namespace nexil::cmd
