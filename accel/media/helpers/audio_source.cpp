/*
 * Picks the audio source to record so that a wanted player is heard. pactl is run for server info,
 * clients, streams and sinks, and the parsers turn its text into records, a stream borrowing
 * missing names from its client. The desktop entry becomes a set of likely binary names, streams
 * are scored against that set and the block list, and the best one that passes the mixing checks
 * yields its sink's monitor or its own serial. Matching relies on lower case: the parser lowers
 * most names and the word lists are written that way.
 */
#include "accel/media/helpers/audio_source.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "accel/theming/app_theming/files.h"
#include "accel/runtime/build_settings/build_settings.h"
#include "accel/niri/keybinds/text.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/utf8.h"

// POSIX leaves it to the program to declare this null-terminated array of "NAME=value" strings;
// run_limited copies it for the child.
extern char** environ;

namespace accel::helpers {
namespace {

// pactl answers at once; a sound server that hangs must not hang the
// visualiser's start with it.
constexpr std::chrono::milliseconds kPactlLimit{30000};

std::string lower(std::string_view s) { return keybinds::lower(s); }
std::string trim(std::string_view s) { return std::string(keybinds::strip(s)); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(s, p); });
}

bool equals_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s == w; });
}

// The views point into the text, so the caller's string must outlive them. Stripping removes
// pactl's indentation, which lets the parsers test how a line starts without caring how deep it is
// nested.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // Reaching size() is allowed, so text that ends in a newline gives one last empty line, which
  // the parsers ignore.
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t nl = text.find('\n', from);
    out.push_back(keybinds::strip(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from)));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

// "<prefix><digits>" exactly: the digits.
std::optional<std::string_view> numbered(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = line.substr(prefix.size());
  // "Client #47" gives "47", but "Client #x" or a bare "Client #" gives none and so does not open
  // a new block.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return digits;
}

// Splits a line such as application.name = "Firefox" at the first ` = "` and at the closing quote.
// Quotes and backslashes inside the value stay as pactl wrote them, and a line without the closing
// quote is refused with key and value untouched.
bool property(std::string_view line, std::string& key, std::string& value) {
  const std::size_t at = line.find(" = \"");
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + 4);
  if (!rest.ends_with('"')) return false;
  rest.remove_suffix(1);
  key = std::string(line.substr(0, at));
  value = std::string(rest);
  return true;
}

using Props = std::map<std::string, std::string>;

// A missing key and an empty value look the same here, so callers that must tell them apart also
// ask contains().
std::string get(const Props& p, const std::string& key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

// The media name does not count: a title says what is playing, not which program plays it.
bool no_identity(const SinkInput& s) {
  return s.node_name.empty() && s.app_name.empty() && s.app_id.empty() && s.binary.empty();
}

// Best score first, and for equal scores the higher id first. The result points into the vector of
// streams, which must stay alive and unchanged while the result is used.
std::vector<std::pair<std::int32_t, const SinkInput*>> ordered(const std::vector<SinkInput>& streams,
                                                               const std::set<std::string>& preferred,
                                                               const std::vector<std::string>& blocked) {
  std::vector<std::pair<std::int32_t, const SinkInput*>> out;
  for (const SinkInput& s : streams) out.emplace_back(score_stream(s, preferred, blocked), &s);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->id > b.second->id;
  });
  return out;
}

}  // namespace

// Maps a desktop entry or Flatpak id to binary names its streams may report. preferred_identities
// matches the keys loosely in either direction, while matches_blocked wants the whole key, so
// adding a row affects both choosing and blocking.
const std::vector<EntryBinaries>& desktop_entry_binaries() {
  // Built on the first call and kept, so the build settings are read once and the returned
  // reference stays valid.
  static const std::vector<EntryBinaries> table = {
      {"spotify", {"spotify"}},
      {"mpv", {"mpv"}},
      {"vlc", {"vlc"}},
      {"firefox", {"firefox", "zen"}},
      {"chromium", {"chromium", "chrome", "brave", "google-chrome", "google-chrome-stable"}},
      {"chrome", {"chrome", "google-chrome", "google-chrome-stable", "brave"}},
      {"brave", {"brave"}},
      {"org.chromium.Chromium", {"chromium", "chrome"}},
      {"com.google.Chrome", {"chrome", "google-chrome", "google-chrome-stable"}},
      {"org.mozilla.firefox", {"firefox"}},
      {"strawberry", {"strawberry"}},
      {"audacious", {"audacious"}},
      {"deadbeef", {"deadbeef"}},
      {"rhythmbox", {"rhythmbox"}},
      {"clementine", {"clementine"}},
      {"haruna", {"haruna"}},
      {build_settings::get("mooz-flatpak-id"), {"mooz"}},
      {"youtube-music", {"youtube-music", "youtube_music", "ytmusic", "mpv"}},
      {"youtube_music", {"youtube-music", "youtube_music", "ytmusic", "mpv"}},
      {"ytmusic", {"youtube-music", "youtube_music", "ytmusic", "mpv"}},
      {"ncspot", {"ncspot"}},
      {build_settings::get("youtube-music-flatpak-id"), {"youtube-music", "youtube_music", "ytmusic"}},
  };
  return table;
}

namespace {

// pactl's output, none for a failed run, or the error of a run stopped at
// its limit.
std::expected<std::optional<std::string>, std::string> run_limited(const std::vector<std::string>& argv) {
  // argv[0] is read next, so an empty command has to leave here.
  if (argv.empty()) return std::nullopt;
  auto path = base::proc::LookPath(argv[0], base::proc::PathVar());
  if (!path) return std::nullopt;
  std::vector<std::string> env;
  // The inherited LC_ALL is dropped before ours is added, so the child does not get two. The C
  // locale matters because the parsers look for pactl's English headings, such as "Sink Input #",
  // which it would otherwise translate.
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("LC_ALL=")) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = std::move(env);
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.timeout = app_theming::child_limit(kPactlLimit);
  spec.session = true;
  const base::proc::Result r = base::proc::Run(spec);
  // Tested before the exit status, otherwise a run stopped at its limit would pass for an ordinary
  // failure and the caller would go on to the next query.
  if (r.timed_out) return std::unexpected(app_theming::timed_out(argv[0], spec.timeout).text);
  if (!r.started || !r.exited || r.code != 0) return std::nullopt;
  return base::utf8::lossy(r.out, base::utf8::Replace::MaximalSubpart);
}

}  // namespace

// Folds a timeout into the same empty result as a program that is not found or fails.
std::optional<std::string> run_cmd(const std::vector<std::string>& argv) { return run_limited(argv).value_or(std::nullopt); }

std::map<std::string, PulseClient> parse_clients(std::string_view text) {
  std::map<std::string, PulseClient> out;
  std::optional<std::string> index;
  Props props;
  // Stores the block read so far. It has to run at the next header, before the index is replaced,
  // and once more after the loop, or the last client would be lost.
  auto end = [&] {
    if (index && !index->empty()) out[*index] = PulseClient{get(props, "application.name"), get(props, "application.process.binary")};
    props.clear();
  };
  for (std::string_view line : lines(text)) {
    if (auto n = numbered(line, "Client #")) {
      end();
      index = std::string(*n);
      continue;
    }
    std::string k, v;
    // Properties ahead of the first numbered header belong to no client and are skipped.
    if (index && property(line, k, v)) props[k] = v;
  }
  end();
  return out;
}

// Reads each block into one property map, in which the header lines "Corked:", "Client:" and
// "Sink:" are kept beside the quoted properties, and builds the record when the block ends.
// Clients must be parsed first, as they fill in names the stream lacks.
std::vector<SinkInput> parse_streams(std::string_view text, const std::map<std::string, PulseClient>& clients) {
  std::vector<SinkInput> out;
  std::optional<std::string> index;
  Props props;
  auto end = [&] {
    if (!index) return;
    SinkInput s;
    const PulseClient* client = nullptr;
    // The client.id property is tried first, and the "Client:" line serves when that property is
    // absent or names an unknown client. The listings come from separate pactl runs, so a client
    // may be missing; the stream then keeps just its own names.
    if (auto it = clients.find(get(props, "client.id")); props.contains("client.id") && it != clients.end()) {
      client = &it->second;
    } else if (auto c = clients.find(get(props, "Client")); props.contains("Client") && c != clients.end()) {
      client = &c->second;
    }
    // Kept in its original case, unlike the names below; score_stream lowers it before comparing.
    s.node_name = get(props, "node.name");
    s.media_role = lower(get(props, "media.role"));
    s.media_name = lower(get(props, "media.name"));
    std::string app = get(props, "application.name");
    if (app.empty() && client) app = client->name;
    s.app_name = lower(app);
    s.app_id = lower(get(props, "application.id"));
    std::string binary = get(props, "application.process.binary");
    if (binary.empty() && client) binary = client->binary;
    s.binary = lower(binary);
    s.sink = get(props, "Sink");
    s.object_serial = get(props, "object.serial");
    std::int64_t id = 0;
    for (char c : *index) {
      id = id * 10 + (c - '0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
      // An id above INT32_MAX becomes 0, which sorts last among equal scores.
      if (id > INT32_MAX) {
        id = 0;
        break;
      }
    }
    s.id = static_cast<std::int32_t>(id);
    // The "Corked:" line wins over the pulse.corked property, which is read when that line is
    // absent. An unknown or missing value counts as playing.
    const std::string corked = lower(props.contains("Corked") ? get(props, "Corked") : get(props, "pulse.corked"));
    s.corked = corked == "1" || corked == "true" || corked == "yes";
    out.push_back(std::move(s));
    props.clear();
  };
  for (std::string_view line : lines(text)) {
    if (auto n = numbered(line, "Sink Input #")) {
      end();
      index = std::string(*n);
      continue;
    }
    if (!index) continue;
    std::string k, v;
    // The header lines are unquoted and are tested before property(), which accepts quoted values.
    // The numbers passed to substr are the lengths of the labels.
    if (line.starts_with("Corked:")) {
      props["Corked"] = trim(line.substr(7));
    } else if (line.starts_with("Client:")) {
      props["Client"] = trim(line.substr(7));
    } else if (line.starts_with("Sink:")) {
      props["Sink"] = trim(line.substr(5));
    } else if (property(line, k, v)) {
      props[k] = v;
    }
  }
  end();
  return out;
}

Sinks parse_sinks(std::string_view text) {
  Sinks out;
  std::optional<std::string> index;
  std::string monitor;
  auto end = [&] {
    // A sink without a monitor is left out, so finding an index in the map means there is
    // something to record.
    if (index && !index->empty() && !monitor.empty()) out[*index] = monitor;
  };
  for (std::string_view line : lines(text)) {
    if (auto n = numbered(line, "Sink #")) {
      end();
      index = std::string(*n);
      // Without this, a sink that lists no monitor would inherit the one of the sink before it.
      monitor.clear();
      continue;
    }
    if (index && line.starts_with("Monitor Source:")) monitor = trim(line.substr(15));
  }
  end();
  return out;
}

// An empty result means no preference, and score_stream then accepts any player. Table rows, the
// last dotted part and the browser and YouTube families all add to the set.
std::set<std::string> preferred_identities(std::string_view desktop_entry) {
  std::set<std::string> out;
  const std::string d = lower(keybinds::strip(desktop_entry));
  if (d.empty() || d == "__nexil_music_player__") return out;
  for (const EntryBinaries& row : desktop_entry_binaries()) {
    const std::string key = lower(row.key);
    // Either text may contain the other: "com.spotify.client" contains the key "spotify", and
    // "mozilla" is contained in "org.mozilla.firefox".
    if (contains(key, d) || contains(d, key)) out.insert(row.binaries.begin(), row.binaries.end());
  }
  const std::size_t dot = d.rfind('.');
  const std::string segment = dot == std::string::npos ? d : d.substr(dot + 1);
  // "client" and "desktop" are too general to name a player; as by_text looks for substrings, they
  // would match unrelated streams.
  if (!segment.empty() && segment != "client" && segment != "desktop") out.insert(segment);
  if (contains_any(d, {"chrom", "brave"}))
    out.insert({"chromium", "chrome", "google-chrome", "google-chrome-stable", "brave", "electron"});
  if (contains_any(d, {"firefox", "zen"})) out.insert({"firefox", "zen"});
  if (contains_any(d, {"youtube", "ytmusic", "yt-music"}))
    out.insert({"youtube-music", "youtube_music", "ytmusic", "mpv", "electron"});
  return out;
}

// Keeps ASCII letters and digits and drops the rest, so "YouTube Music", "youtube-music" and
// "youtube_music" all become "youtubemusic".
std::string normalize_identity(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

// Compares in two ways: each blocked name as a substring of all the stream's names joined, and the
// binaries of a blocked application id as whole names.
bool matches_blocked(const SinkInput& s, const std::vector<std::string>& blocked) {
  if (blocked.empty()) return false;
  std::set<std::string> nb, bb;
  for (const std::string& b : blocked) {
    // An empty needle is found in every text, so one such entry would block every stream.
    if (std::string n = normalize_identity(b); !n.empty()) nb.insert(std::move(n));
    std::string e = lower(keybinds::strip(b));
    if (e.ends_with(".desktop")) e.resize(e.size() - 8);
    // The table is consulted for dotted ids alone. A plain "firefox" therefore does not bring in
    // "zen" from its row, while "org.mozilla.firefox.desktop" loses its suffix and blocks the
    // binary "firefox".
    if (e.find('.') == std::string::npos) continue;
    for (const EntryBinaries& row : desktop_entry_binaries())
      if (lower(row.key) == e) {
        bb.insert(row.binaries.begin(), row.binaries.end());
        break;
      }
  }
  const std::string h =
      normalize_identity(lower(s.node_name + " " + s.media_name + " " + s.app_name + " " + s.app_id + " " + s.binary));
  for (const std::string& n : nb)
    if (contains(h, n)) return true;
  std::set<std::string> ids;
  // The media name is left out, so a title equal to a binary's name does not block through the
  // table.
  for (const std::string* f : {&s.node_name, &s.app_name, &s.app_id, &s.binary})
    if (!f->empty()) ids.insert(normalize_identity(*f));
  for (const std::string& b : bb)
    if (ids.contains(normalize_identity(b))) return true;
  return false;
}

// A result of zero or less rules the stream out in pick_capture_source. Names must already be
// lower case, except the node name. Exclusions come first, so no bonus can bring back a voice
// chat, a paused stream or a blocked one.
std::int32_t score_stream(const SinkInput& s, const std::set<std::string>& preferred,
                          const std::vector<std::string>& blocked) {
  if (contains_any(s.app_name, {"quickshell", "discord", "vesktop", "webrtc", "teams", "zoom", "slack",
                                "telegram-desktop", "element", "speech-dispatcher", "speech-dispatcher-dummy",
                                "steam voice"}))
    return -10000;
  if (equals_any(s.binary, {"zoom", "teams", "slack", "discord", "vesktop", "sd_dummy", "quickshell"})) return -10000;
  if (equals_any(s.media_role, {"game", "phone", "alert", "production", "notification", "communication"})) return -10000;
  if (contains(s.app_name, "steam") && contains(s.app_name, "voice")) return -10000;
  if (s.corked) return -5000;
  if (matches_blocked(s, blocked)) return -10000;
  std::int32_t score = s.media_role == "music"                                  ? 300
                       : s.media_role == "video" || s.media_role == "multimedia" ? 230
                       : s.media_role.empty()                                    ? 180
                                                                                 : 160;
  const std::string node = lower(s.node_name);
  const std::string t = node + " " + s.media_name + " " + s.app_name + " " + s.app_id + " " + s.binary;
  if (!preferred.empty()) {
    const bool by_binary = preferred.contains(s.binary);
    const bool by_node = preferred.contains(node) || preferred.contains(s.app_id);
    const bool by_text = std::any_of(preferred.begin(), preferred.end(), [&](const std::string& p) { return contains(t, p); });
    // With a preference set, a stream matching it in no way is refused rather than ranked low; the
    // resolver may later score again without the preference.
    if (!by_binary && !by_node && !by_text) return -1000;
    // The bonuses add up: a music stream whose binary is the preferred "spotify" gets 300 + 500 +
    // 260, and 40 below for a known name, 1100 in all.
    if (by_binary) score += 500;
    if (by_node) score += 420;
    if (by_text) score += 260;
  }
  // A small bonus that works without a preference too: a known player with no role reaches 220,
  // still behind an unknown one playing video at 230.
  if (contains_any(t, {"spotify", "chromium", "chrome", "brave", "firefox", "zen", "mpv", "vlc", "strawberry",
                       "audacious", "rhythmbox", "clementine", "haruna", "youtube music", "youtube-music",
                       "youtube_music", "ytmusic", "ncspot"}))
    score += 40;
  return score;
}

// Walks the streams from best to worst and returns the first that can be recorded. A monitor
// carries everything mixed into its sink, so with a block list the other streams on that sink
// matter as well.
std::optional<std::string> pick_capture_source(const std::vector<std::pair<std::int32_t, const SinkInput*>>& ordered,
                                               const std::vector<SinkInput>& streams, const Sinks& sinks,
                                               const std::vector<std::string>& blocked, bool pipewire) {
  for (const auto& [score, sp] : ordered) {
    const SinkInput& s = *sp;
    if (score <= 0 || s.sink.empty()) continue;
    if (!blocked.empty()) {
      // A stream without any name cannot be checked against the block list, so it is passed over.
      if (no_identity(s)) continue;
      bool conflict = false;
      for (const SinkInput& o : streams) {
        // Paused streams make no sound and other sinks do not mix in. A stream whose sink is
        // unknown might be on this one, so it is checked too.
        if (o.id == s.id || o.corked || !(o.sink == s.sink || o.sink.empty())) continue;
        if (matches_blocked(o, blocked) || no_identity(o)) {
          conflict = true;
          break;
        }
      }
      if (conflict) {
        // On PipeWire the serial lets the one stream be recorded apart from the mix. Elsewhere the
        // whole sink is unusable and the next stream gets its turn.
        if (pipewire && !s.object_serial.empty()) return s.object_serial;
        continue;
      }
    }
    if (auto it = sinks.find(s.sink); it != sinks.end() && !it->second.empty()) return it->second;
  }
  return std::nullopt;
}

std::expected<std::optional<ResolvedSource>, std::string> resolve_audio_source_checked(const std::string& desktop_entry,
                                                                                      const std::string& blocked_apps_json) {
  std::vector<std::string> blocked;
  {
    // Parsing without exceptions gives a discarded value for bad JSON. A malformed list, or one
    // with an entry that is not a string, ends in no source, since going on would ignore what the
    // user blocked.
    const nlohmann::json v = nlohmann::json::parse(blocked_apps_json, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return std::nullopt;
    for (const auto& e : v) {
      if (!e.is_string()) return std::nullopt;
      if (std::string t = trim(e.get<std::string>()); !t.empty()) blocked.push_back(std::move(t));
    }
  }
  auto info_run = run_limited({"pactl", "info"});
  // A timeout leaves at once here and after each query below, so a hung server costs one wait and
  // not several.
  if (!info_run) return std::unexpected(info_run.error());
  auto info = std::move(*info_run);
  if (!info) return std::nullopt;
  auto clients_text_run = run_limited({"pactl", "list", "clients"});
  if (!clients_text_run) return std::unexpected(clients_text_run.error());
  auto clients_text = std::move(*clients_text_run);
  if (!clients_text) return std::nullopt;
  auto streams_text_run = run_limited({"pactl", "list", "sink-inputs"});
  if (!streams_text_run) return std::unexpected(streams_text_run.error());
  auto streams_text = std::move(*streams_text_run);
  if (!streams_text) return std::nullopt;
  auto sinks_text_run = run_limited({"pactl", "list", "sinks"});
  if (!sinks_text_run) return std::unexpected(sinks_text_run.error());
  auto sinks_text = std::move(*sinks_text_run);
  if (!sinks_text) return std::nullopt;
  const bool pipewire = contains(*info, "PipeWire");
  const auto clients = parse_clients(*clients_text);
  const auto streams = parse_streams(*streams_text, clients);
  const Sinks sinks = parse_sinks(*sinks_text);
  const std::set<std::string> preferred = preferred_identities(desktop_entry);
  if (auto s = pick_capture_source(ordered(streams, preferred, blocked), streams, sinks, blocked, pipewire))
    return ResolvedSource{pipewire, *s};
  // The first pass refused all streams outside the preference, so they are scored again without
  // it. With no preference the second pass would equal the first.
  if (!blocked.empty() && !preferred.empty())
    if (auto s = pick_capture_source(ordered(streams, {}, blocked), streams, sinks, blocked, pipewire))
      return ResolvedSource{pipewire, *s};
  // The default sink's monitor could carry a blocked application, so the fallback below is for an
  // empty block list.
  if (!blocked.empty()) return std::nullopt;
  auto def_run = run_limited({"pactl", "get-default-sink"});
  if (!def_run) return std::unexpected(def_run.error());
  auto def = std::move(*def_run);
  if (!def) return std::nullopt;
  // PulseAudio names a sink's monitor after the sink with ".monitor" added. The name is used only
  // if the sinks listing showed it.
  const std::string monitor = trim(*def) + ".monitor";
  for (const auto& [index, name] : sinks)
    if (name == monitor) return ResolvedSource{pipewire, monitor};
  return std::nullopt;
}

std::optional<ResolvedSource> resolve_audio_source(const std::string& desktop_entry, const std::string& blocked_apps_json) {
  return resolve_audio_source_checked(desktop_entry, blocked_apps_json).value_or(std::nullopt);
}

// Prints the source and returns 0, or prints nothing and returns 3 when there is none. Unknown
// arguments and an option lacking its value are ignored, and a repeated option takes its last
// value.
int run_resolve_audio_source_cli(std::span<const std::string> args) {
  // The default has to be an empty JSON array, because an empty string does not parse and would
  // end in no source.
  std::string entry, blocked = "[]";
  bool verified = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verified-source") {
      verified = true;
    } else if (args[i] == "--desktop-entry" && i + 1 < args.size()) {
      entry = args[++i];
    } else if (args[i] == "--blocked-apps-json" && i + 1 < args.size()) {
      blocked = args[++i];
    }
  }
  auto r = resolve_audio_source(entry, blocked);
  if (!r) return 3;
  base::out((verified ? "verified:" : "") + r->source + "\n");
  return 0;
}

}  // namespace accel::helpers
