/*
 * Builds cava's colour, input and output settings and keeps them in a marked block inside the
 * user's config, leaving the lines outside the block in place. run holds the Cava lock throughout:
 * it reads the config, strips the block when the toggle is off, or else gathers colours, audio
 * source and numbers and writes a new block. Colours come from the cached cover colours or the
 * palette; the audio source comes from a replaceable resolver, with pactl as the fallback. The
 * resolver and the cover extractor are globals guarded by seam_mutex.
 */
#include "accel/theming/app_theming/cava_target.h"

#include "accel/media/helpers/audio_source.h"
#include "accel/media/helpers/cover_colors.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/media_targets.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/vision/region/script.h"
#include "base/proc.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::cava_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

namespace {

constexpr std::string_view kBegin = "# BEGIN nexil-managed";
constexpr std::string_view kEnd = "# END nexil-managed";
// Begin and end markers pair up by index, so both arrays must keep the same order. Blocks with the
// second pair are still recognised, and the next write replaces them with one in the first pair.
constexpr std::array<std::string_view, 2> kBeginMarkers = {kBegin, "# BEGIN nexil-generated-colors"};
constexpr std::array<std::string_view, 2> kEndMarkers = {kEnd, "# END nexil-generated-colors"};
// Written as the source when the sound server has streams but the resolver chose none of them; see
// input().
constexpr std::string_view kNoMusic = "__nexil_no_music__";
// pactl answers at once; the limit only keeps a wedged sound server from
// holding the lock for ever.
constexpr std::chrono::seconds kPactlLimit{300};

// ---- seams --------------------------------------------------------------

Result<std::optional<Input>> audio_helpers_source(const std::string& entry, const std::string& blocked) {
  // An error from the helper is passed on as a timeout, whatever its text. Finding no source is
  // not an error: it gives an empty optional, which makes input() ask pactl.
  auto r = helpers::resolve_audio_source_checked(entry, blocked);
  if (!r) return fail(ErrorKind::TimedOut, r.error());
  if (!*r) return std::optional<Input>();
  return std::optional<Input>(Input{(*r)->pipewire, (*r)->source});
}

std::expected<std::vector<std::string>, std::string> cover_helpers_colors(const std::string& image, std::size_t count) {
  return helpers::extract_cover_colors(image, count);
}

// Guards the two function objects below, which the setters in detail may replace while another
// thread is about to call them.
std::mutex seam_mutex;
detail::ResolveAudioSource resolve_audio_source_fn = audio_helpers_source;
detail::ExtractCoverColors extract_cover_colors_fn = cover_helpers_colors;

Result<std::optional<Input>> resolve_audio_source(const std::string& entry, const std::string& blocked) {
  detail::ResolveAudioSource fn;
  {
    std::lock_guard g(seam_mutex);
    // Copied under the lock and called after it is released, so a slow query does not block a
    // setter or another caller.
    fn = resolve_audio_source_fn;
  }
  return fn(entry, blocked);
}

std::expected<std::vector<std::string>, std::string> extract_cover_colors(const std::string& image,
                                                                          std::size_t count) {
  detail::ExtractCoverColors fn;
  {
    std::lock_guard g(seam_mutex);
    fn = extract_cover_colors_fn;
  }
  return fn(image, count);
}

// ---- text ---------------------------------------------------------------

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// White space trimmed at both ends, in the Unicode sense.
std::string trim(std::string_view s) {
  // One forward pass: start is fixed at the first visible character and end moves past each later
  // one. " a b " ends with start 1 and end 4, giving "a b".
  std::size_t start = 0, end = 0, i = 0;
  bool seen = false;
  while (i < s.size()) {
    std::size_t at = i;
    // Whole characters are decoded because the byte values 0x85 and 0xA0 also occur inside longer
    // UTF-8 sequences, where they are no space.
    char32_t c = base::utf8::next(s, i, base::utf8::Replace::MaximalSubpart);
    if (unicode_space(c)) continue;
    if (!seen) start = at;
    seen = true;
    end = i;
  }
  return seen ? std::string(s.substr(start, end - start)) : std::string();
}

// The decoder's own wording, with where the text stops being UTF-8.
app_theming::Error utf8_error(std::string_view bytes, std::size_t at) {
  // Expects at to be the index of the first invalid byte, which must lie inside the text.
  std::size_t len = base::utf8::invalid_length(bytes, at, base::utf8::Replace::MaximalSubpart);
  auto lead = static_cast<unsigned char>(bytes[at]);
  // Called incomplete only when the bad bytes reach the end of the text and the first of them can
  // start a longer character. "ab" followed by E2 82 has at 2 and len 2, which reaches size 4, so
  // it is incomplete; a final FF is invalid.
  if (at + len == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
    return app_theming::error(ErrorKind::InvalidData,
                              "incomplete utf-8 byte sequence from index " + std::to_string(at));
  return app_theming::error(ErrorKind::InvalidData, "invalid utf-8 sequence of " + std::to_string(len) +
                                                        " bytes from index " + std::to_string(at));
}

std::string invalid(std::string_view key) { return "invalid Cava " + std::string(key); }

// ---- block --------------------------------------------------------------

std::string_view marker_text(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// media_targets::color looks colours up by key in an object, so a lone value is wrapped in one to
// pass through the same check.
Json single(std::string_view key, const Json& value) {
  Json::Object o;
  o.emplace(std::string(key), value);
  return Json(std::move(o));
}

// A colour given in the settings or the cover cache: "#" and six
// hexadecimal digits, kept as written.
Result<std::string> checked_colour(const Json& value) {
  return media_targets::color(single("value", value), {"value"}, "#000000");
}

// ---- gradient -----------------------------------------------------------

std::string boosted(std::string_view colour) {
  // Expects "#rrggbb", with the channels at offsets 1, 3 and 5. The colour goes through hue,
  // saturation and value: saturation is multiplied by 1.6 and value by 1.1, both capped at 1, and
  // the hue is kept. "#804020" has saturation 0.75, which is capped at 1, and becomes "#8c2e00".
  auto channel = [&](std::size_t at) {
    unsigned v = 0;
    std::from_chars(colour.data() + at, colour.data() + at + 2, v, 16);
    return static_cast<double>(v) / 255.0;
  };
  double r = channel(1), g = channel(3), b = channel(5);
  double max = std::max({r, g, b}), min = std::min({r, g, b});
  double delta = max - min;
  double v = std::min(max * 1.1, 1.0);
  double out[3] = {v, v, v};
  // A grey has no hue, and black would also divide by zero below, so greys are only brightened:
  // "#808080" becomes "#8c8c8c".
  if (std::abs(delta) >= 1e-9) {
    double gp = (max - g) / delta, bp = (max - b) / delta, rp = (max - r) / delta;
    double h;
    if (std::abs(r - max) < 1e-9)
      h = bp - gp;
    else if (std::abs(g - max) < 1e-9)
      h = rp + 2.0 - bp;
    else
      h = gp + 4.0 - rp;
    double s = std::min(delta / max * 1.6, 1.0);
    if (s > 0) {
      double x = std::fmod(h / 6.0, 1.0);
      // Reds that lean to blue have a negative hue and fmod keeps the sign, so it is wrapped
      // round: h = -0.5 gives x = 0.9167 and h6 = 5.5, the last sector.
      if (x < 0) x += 1.0;
      double h6 = x * 6.0;
      double fl = std::floor(h6);
      // A tiny negative x can round to exactly 1.0 above, making h6 equal to 6. The remainder
      // brings that back to row 0 instead of reading past the table.
      auto i = static_cast<long long>(fl) % 6;
      double f = h6 - fl;
      double p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
      const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
      for (int c = 0; c < 3; ++c) out[c] = table[i][c];
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  for (double c : out) {
    // The clamp keeps the byte within 0 to 255, so both hex digits stay inside kHex. The cast cuts
    // the fraction off: 140.8 becomes 140, or 8c.
    double scaled = std::clamp(c * 255.0, 0.0, 255.0);
    auto byte = static_cast<unsigned>(scaled);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

Result<std::vector<std::string>> palette_gradient(const Json& palette, std::string_view source, std::size_t count) {
  bool vibrant = source == "vibrant";
  // The order here is the order of the gradient, and a smaller count keeps the first roles. Any
  // source but "vibrant", including "cover" when it falls through from gradient(), gets the plain
  // colours.
  const std::array<std::string_view, 8> roles = {"primary",       "tertiary",      "secondary",
                                                 "error",         "success",       "primary_fixed",
                                                 "tertiary_fixed", vibrant ? "inverse_primary" : "primary_container"};
  std::vector<std::string> colours;
  if (palette.is_object()) {
    for (std::string_view role : roles) {
      if (colours.size() >= count) break;
      const Json* v = palette.get(role);
      // A missing or null role is skipped, not filled in, so the gradient may be shorter than
      // count. A role with a bad colour fails the whole gradient instead.
      if (!v || v->is_null()) continue;
      auto c = media_targets::color(palette, {std::string(role)}, "#000000");
      if (!c) return std::unexpected(c.error());
      colours.push_back(vibrant ? boosted(*c) : *c);
    }
  }
  // Also reached when the palette is not an object. Callers can therefore rely on at least one
  // colour after success.
  if (colours.empty()) return fail(ErrorKind::Other, "Cava palette has no gradient colours");
  return colours;
}

struct Stat {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};

bool image_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name that is nothing but a dot and an extension, such as ".png", is a hidden file and not an
  // image.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "webp";
}

// best is shared by the whole recursion, so each directory competes with everything seen so far.
// It stays empty when no image is found.
void newest_image(const std::string& dir, std::optional<std::pair<Stat, std::string>>& best) {
  for (const auto& entry : app_theming::entries(dir)) {
    struct stat st{};
    // lstat does not follow links, so linked files are ignored and a link back to a parent
    // directory cannot cause endless recursion.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      newest_image(entry, best);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !image_name(app_theming::file_name(entry))) continue;
    Stat when{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (best) {
      auto key = std::pair(when.sec, when.nsec);
      auto old = std::pair(best->first.sec, best->first.nsec);
      if (key < old) continue;
      // For equal times the greater path wins, which makes the result independent of the order in
      // which entries are visited.
      if (key == old && !(app_theming::components(entry) > app_theming::components(best->second))) continue;
    }
    best = std::pair(when, entry);
  }
}

bool regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> find_cover(const Paths& paths) {
  auto named = app_theming::read_input(join(paths.generated, "cava-active-cover.path"), app_theming::kSettingsCap);
  if (named && base::utf8::valid(*named)) {
    std::string path;
    // Only newlines are removed, wherever they stand; spaces are kept because they can belong to
    // the file name.
    for (char c : *named)
      if (c != '\n') path += c;
    // A path that no longer leads to a regular file is not an error; the search goes on to the
    // newest cached image.
    if (regular(path)) return path;
  }
  std::string root = base::xdg_absolute(std::getenv("XDG_CACHE_HOME"));
  if (root.empty()) root = join(paths.home, ".cache");
  std::optional<std::pair<Stat, std::string>> best;
  newest_image(join(root, "media/coverart"), best);
  if (!best) return std::nullopt;
  return best->second;
}

// Extracts the cover's colours into the cache unless the cache already
// holds them for this very file and count.
Result<void> refresh_cover_cache(const Paths& paths, const std::string& cover, std::size_t count) {
  // Taken before the cache is looked at and again after the extraction, so the colours are stored
  // only for a file that stayed the same throughout.
  auto stamp1 = stamp(cover, count);
  if (!stamp1) return std::unexpected(stamp1.error());
  std::string colours_path = join(paths.generated, "cover-colors.json");
  std::string inputs_path = join(paths.generated, "cover-colors.inputs");
  auto cached = app_theming::files::read(colours_path);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) {
    auto inputs = app_theming::files::read(inputs_path);
    // The inputs file holds the stamp and the SHA-1 of the colours file, each on a line. A changed
    // cover, a different count or edited colours all break the match and lead to a new extraction.
    if (inputs && *inputs && **inputs == *stamp1 + "\n" + region::script::sha1_hex(**cached) + "\n") return {};
  }
  if (!base::utf8::valid(cover)) return fail(ErrorKind::Other, "non-UTF-8 cover path");
  auto colours = extract_cover_colors(cover, count);
  if (!colours) return fail(ErrorKind::Other, colours.error());
  Json::Array list;
  for (auto& c : *colours) list.emplace_back(std::move(c));
  std::string bytes = jsonvalue::compact(Json(std::move(list)));
  auto stamp2 = stamp(cover, count);
  if (!stamp2) return std::unexpected(stamp2.error());
  // Nothing has been written yet, so the previous colours and their inputs file stay as they were.
  if (*stamp2 != *stamp1) return fail(ErrorKind::Other, "cover changed during extraction");
  // The colours go first and their inputs second. If the second write never happens, the old
  // inputs do not match the new colours, and the next run extracts again.
  if (auto w = app_theming::files::write(colours_path, *cached, bytes); !w) return std::unexpected(w.error());
  if (auto w = app_theming::files::put(inputs_path, *stamp1 + "\n" + region::script::sha1_hex(bytes) + "\n"); !w)
    return std::unexpected(w.error());
  return {};
}

Result<std::vector<std::string>> cover_gradient(const Paths& paths, std::size_t count) {
  if (auto cover = find_cover(paths)) {
    // A failed refresh is logged and not returned, so the colours cached earlier can still be used
    // below.
    if (auto done = refresh_cover_cache(paths, *cover, count); !done)
      app_theming::log(paths.generated, "Cava cover: " + done.error().text);
  }
  // Read even without a cover, so the last cover's colours stay in use.
  auto cached = app_theming::config(join(paths.generated, "cover-colors.json"));
  if (!cached) return std::unexpected(cached.error());
  std::vector<std::string> colours;
  // Anything but an array leaves the list empty, which sends gradient() to the palette.
  if (cached->is_array()) {
    const auto& items = cached->items();
    for (std::size_t i = 0; i < items.size() && i < count; ++i) {
      // A null entry is skipped but still uses up one of the count positions, so fewer colours may
      // come back.
      if (items[i].is_null()) continue;
      auto c = checked_colour(items[i]);
      if (!c) return std::unexpected(c.error());
      colours.push_back(std::move(*c));
    }
  }
  return colours;
}

// ---- input --------------------------------------------------------------

// The query's output; empty when pactl is missing or fails. One stopped at
// its limit fails the target: the sound server is wedged, and the next
// query would only wait as long again.
Result<std::string> pactl(const std::vector<std::string>& args) {
  auto program = base::proc::LookPath("pactl", base::proc::PathVar());
  if (!program) return std::string();
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {"pactl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  spec.timeout = app_theming::child_limit(kPactlLimit);
  auto r = base::proc::Run(spec);
  // Tested before the exit status, because a query stopped at its limit must fail the target while
  // other failures count as empty output.
  if (r.timed_out) return std::unexpected(app_theming::timed_out("pactl", spec.timeout));
  if (!r.started || !r.exited || r.code != 0) return std::string();
  return base::utf8::lossy(r.out, base::utf8::Replace::MaximalSubpart);
}

}  // namespace

namespace detail {

void set_resolve_audio_source(ResolveAudioSource fn) {
  std::lock_guard g(seam_mutex);
  // An empty function restores the built-in helper. The stored one is thus never empty, and
  // calling it needs no check.
  resolve_audio_source_fn = fn ? std::move(fn) : ResolveAudioSource(audio_helpers_source);
}

void set_extract_cover_colors(ExtractCoverColors fn) {
  std::lock_guard g(seam_mutex);
  extract_cover_colors_fn = fn ? std::move(fn) : ExtractCoverColors(cover_helpers_colors);
}

}  // namespace detail

Result<std::string> text_setting(const Json& settings, std::string_view key, std::string_view fallback) {
  const Json* v = settings.get(key);
  if (!v || v->is_null()) return std::string(fallback);
  // Control characters are refused because background and foreground are written into a single
  // config line, which a newline would split. An empty string is returned as it is, not replaced
  // by the fallback.
  if (!v->is_string() || app_theming::has_control(v->str())) return fail(ErrorKind::Other, invalid(key));
  return v->str();
}

// Accepts JSON integers and strings of decimal digits with an optional sign, so 60, "60" and "+60"
// all give 60. Absent or null gives the fallback, while fractions and other types are errors.
Result<std::int64_t> int_setting(const Json& settings, std::string_view key, std::int64_t fallback) {
  const Json* v = settings.get(key);
  if (!v || v->is_null()) return fallback;
  if (v->kind() == Json::Kind::Number) {
    const auto& n = v->number();
    if (n.form == jsonvalue::Number::Form::Signed) return n.i;
    if (n.form == jsonvalue::Number::Form::Unsigned &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(n.u);
    return fail(ErrorKind::Other, invalid(key));
  }
  if (v->is_string()) {
    std::string_view s = v->str();
    bool negative = false;
    // from_chars takes a leading minus but no plus, so the sign is removed here and only a minus
    // is put back.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    // Rejects the empty string and a lone sign, for which all_of on its own would be true.
    bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      // Parsed with its sign so that the most negative value fits.
      std::string text = (negative ? "-" : "") + std::string(s);
      std::int64_t out = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      // A value beyond 64 bits sets ec and falls through to the error; it is not clamped.
      if (ec == std::errc() && end == text.data() + text.size()) return out;
    }
    return fail(ErrorKind::Other, invalid(key));
  }
  return fail(ErrorKind::Other, invalid(key));
}

// Copies the text line by line and puts the block where the first marked block ends. Lines around
// it keep their place: a, an old block, then b gives a, the new block, b. Unbalanced markers are
// an error, since guessing where a block ends could delete the user's own lines. An empty block
// removes the old ones.
Result<std::string> replace_block(std::string_view text, std::string_view block) {
  std::string out;
  bool inside = false, written = false;
  std::string_view expected_end;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // The newline stays part of the line, so copied lines keep their ending and a last line
    // without one is kept too.
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    // The rest of the line must equal a marker exactly. Dropping the line end lets files with CRLF
    // match, while an indented marker is ordinary text.
    std::string_view bare = marker_text(line);
    auto begin = std::find(kBeginMarkers.begin(), kBeginMarkers.end(), bare);
    if (begin != kBeginMarkers.end()) {
      if (inside) return fail(ErrorKind::Other, "nested Cava theme markers");
      inside = true;
      expected_end = kEndMarkers[static_cast<std::size_t>(begin - kBeginMarkers.begin())];
      continue;
    }
    if (std::find(kEndMarkers.begin(), kEndMarkers.end(), bare) != kEndMarkers.end()) {
      if (!inside || bare != expected_end) return fail(ErrorKind::Other, "unmatched Cava theme marker");
      // Further marked blocks are removed without a replacement, so the result has the block at
      // most once.
      if (!written) {
        out += block;
        written = true;
      }
      inside = false;
      continue;
    }
    if (!inside) out += line;
  }
  if (inside) return fail(ErrorKind::Other, "unterminated Cava theme block");
  // No marked block was found, so the new one goes at the end after an empty line: "a" becomes
  // "a", a blank line, then the block. A file without other text gets the block alone.
  if (!block.empty() && !written) {
    if (out.empty()) return std::string(block);
    if (!out.ends_with('\n')) out += '\n';
    out += '\n';
    out += block;
  }
  return out;
}

Result<std::vector<std::string>> gradient(const Paths& paths, const Json& palette, std::string_view source,
                                          std::size_t count) {
  if (source == "cover") {
    auto colours = cover_gradient(paths, count);
    if (!colours) return std::unexpected(colours.error());
    // Only an empty result falls back to the palette; a cover cache that cannot be read or holds a
    // bad colour is an error.
    if (!colours->empty()) return colours;
  }
  return palette_gradient(palette, source, count);
}

Result<Input> input() {
  auto chosen = resolve_audio_source("", "[]");
  if (!chosen) return std::unexpected(chosen.error());
  // A choice by the resolver settles both fields, and pactl is not run at all.
  if (*chosen) return **chosen;
  Input in;
  auto asked = pactl({"info"});
  if (!asked) return std::unexpected(asked.error());
  std::string info = std::move(*asked);
  for (char& c : info)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The server's name is searched in lower-cased text. A missing or failing pactl gives an empty
  // text, which means pulse.
  in.pipewire = info.find("pipewire") != std::string::npos;
  auto inputs = pactl({"list", "sink-inputs"});
  if (!inputs) return std::unexpected(inputs.error());
  std::string_view rest = *inputs;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Streams exist, yet the resolver picked none of them, so the default sink is not used as a
    // substitute. It is asked for only when no stream is listed.
    if (line.starts_with("Sink Input #")) {
      in.source = kNoMusic;
      return in;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  auto sink_name = pactl({"get-default-sink"});
  if (!sink_name) return std::unexpected(sink_name.error());
  // pactl ends the name with a newline, which would otherwise land in front of ".monitor".
  std::string sink = trim(*sink_name);
  // PulseAudio names the source that records a sink after the sink itself: "speakers" is heard
  // through "speakers.monitor".
  in.source = sink.empty() ? "auto" : sink + ".monitor";
  return in;
}

// Identifies the file's content without reading it: device and inode notice a replaced file, size
// and times an altered one. The change time also catches an edit whose modification time was set
// back. The count is included because it alters the extracted list.
Result<std::string> stamp(const std::string& cover, std::size_t count) {
  struct stat st{};
  if (::stat(cover.c_str(), &st) != 0) return fail_os(errno);
  return "cover-v1:" + std::to_string(count) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
         ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + ":" +
         std::to_string(st.st_ctim.tv_nsec);
}

Result<void> run(const Paths& paths, const Json& config) {
  // The lock lives as long as this variable, so it covers everything from the read to the write.
  auto held = targets::lock(targets::Target::Cava, paths);
  if (!held) return std::unexpected(held.error());

  std::string config_path = join(paths.config, "cava/config");
  auto read = app_theming::files::read(config_path);
  if (!read) return std::unexpected(read.error());
  const app_theming::files::Expected& expected = *read;
  // A missing file is treated as empty text, while expected still tells the two apart for the
  // toggle branch and the writes.
  std::string text = expected.value_or("");
  if (auto bad = base::utf8::first_invalid(text)) return std::unexpected(utf8_error(text, *bad));

  auto on = editor_targets::toggle(config, "enableCava", true);
  if (!on) return std::unexpected(on.error());
  // Handled before the search for the cava program, so the block can still be removed once cava is
  // gone.
  if (!*on) {
    // Without a config there is no block to strip, and no empty file is created.
    if (!expected) return {};
    auto stripped = replace_block(text, "");
    if (!stripped) return std::unexpected(stripped.error());
    auto w = app_theming::files::write(config_path, expected, *stripped);
    if (!w) return std::unexpected(w.error());
    return {};
  }
  if (!app_theming::command_path("cava")) return {};

  auto palette = app_theming::config(join(paths.generated, "palette.json"));
  if (!palette) return std::unexpected(palette.error());
  // Without a palette there is nothing to build from, so the config stays as it is and this counts
  // as success.
  if (palette->is_null()) return {};
  static const Json kNoSettings;
  // Stands in for a palette without a cava section, so the lookups below need no null check on the
  // pointer.
  const Json* settings = palette->pointer("/appearance/cava");
  if (!settings) settings = &kNoSettings;

  auto source = text_setting(*settings, "colorSource", "theme");
  if (!source) return std::unexpected(source.error());
  auto wanted = int_setting(*settings, "gradientCount", 8);
  if (!wanted) return std::unexpected(wanted.error());
  // Clamped while still signed, since a negative number would turn into a huge size. 0 becomes 1
  // and 20 becomes 8, the number of roles in palette_gradient.
  auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(*wanted, 1, 8));
  auto colours = gradient(paths, *palette, *source, count);
  if (!colours) return std::unexpected(colours.error());

  auto background = text_setting(*settings, "background", "");
  if (!background) return std::unexpected(background.error());
  // An empty setting counts as not set, and the palette's colour is used. A given one only has to
  // pass the check and is written as it stands.
  if (background->empty()) {
    auto c = media_targets::color(*palette, {"background", "surface"}, "#000000");
    if (!c) return std::unexpected(c.error());
    *background = *c;
  } else if (auto c = checked_colour(Json(*background)); !c) {
    return std::unexpected(c.error());
  }
  auto foreground = text_setting(*settings, "foreground", "");
  if (!foreground) return std::unexpected(foreground.error());
  // Left empty when not set, which later selects the gradient.
  if (!foreground->empty())
    if (auto c = checked_colour(Json(*foreground)); !c) return std::unexpected(c.error());

  auto chosen = input();
  if (!chosen) return std::unexpected(chosen.error());
  const Input& audio = *chosen;
  // The name comes from the resolver or pactl and is written into one config line, where a newline
  // would add lines of its own.
  if (app_theming::has_control(audio.source)) return fail(ErrorKind::Other, "invalid Cava audio source");

  std::int64_t numbers[5];
  // The order is fixed: the block below reads numbers[0] to numbers[4] by these positions.
  const std::pair<std::string_view, std::int64_t> keys[5] = {
      {"framerate", 60}, {"sensitivity", 100}, {"bars", 0}, {"barWidth", 2}, {"barSpacing", 1}};
  for (std::size_t i = 0; i < 5; ++i) {
    auto n = int_setting(*settings, keys[i].first, keys[i].second);
    if (!n) return std::unexpected(n.error());
    numbers[i] = *n;
  }
  const Json* stereo = settings->get("stereo");
  // Only a JSON false or the string "false" means mono; a missing key or any other value gives
  // stereo.
  bool mono = stereo && ((stereo->kind() == Json::Kind::Bool && !stereo->boolean()) ||
                         (stereo->is_string() && stereo->str() == "false"));

  std::string block;
  auto line = [&](std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    block.append(a).append(b).append(c) += '\n';
  };
  // The block has to open with kBegin and close with kEnd, each alone on its line, or the next run
  // would not find it and would append a second one.
  line(kBegin);
  line("[general]");
  line("framerate = ", std::to_string(numbers[0]));
  line("sensitivity = ", std::to_string(numbers[1]));
  // Zero, the default, and negative values leave the line out, so cava uses its own setting.
  if (numbers[2] > 0) line("bars = ", std::to_string(numbers[2]));
  line("bar_width = ", std::to_string(numbers[3]));
  line("bar_spacing = ", std::to_string(numbers[4]));
  line("");
  line("[input]");
  line("method = ", audio.pipewire ? "pipewire" : "pulse");
  line("source = ", audio.source);
  line("");
  line("[output]");
  line("channels = ", mono ? "mono" : "stereo");
  line("");
  line("[color]");
  line("background = '", *background, "'");
  // A chosen foreground outranks the gradient, and a single colour cannot form one, so both cases
  // write a plain foreground. colours is never empty here, which makes front() valid.
  if (!foreground->empty() || colours->size() == 1) {
    line("foreground = '", foreground->empty() ? colours->front() : *foreground, "'");
    line("gradient = 0");
  } else {
    line("gradient = 1");
    // cava numbers the gradient colours from 1, so index 0 becomes gradient_color_1.
    for (std::size_t i = 0; i < colours->size(); ++i)
      line("gradient_color_" + std::to_string(i + 1) + " = '", (*colours)[i], "'");
  }
  line(kEnd);

  // Works on the text read under the lock at the start. Broken markers fail here, before anything
  // is written to the config.
  auto replaced = replace_block(text, block);
  if (!replaced) return std::unexpected(replaced.error());
  auto w = app_theming::files::write(config_path, expected, *replaced);
  if (!w) return std::unexpected(w.error());
  return {};
}

}  // namespace accel::cava_target
