/*
 * Writes the current palette into each found Firefox-family profile as a marked block of ui.*
 * preferences in user.js, keeping the lines outside the block. The command line entry prepares the
 * paths and configuration, then run_with_config takes a lock, turns the palette into colour slots,
 * renders one block and applies it to the profiles in turn. For each profile the old text is read,
 * split by detail::walk, joined with the new block and swapped in by rename. One failing profile
 * is logged and does not stop the others, but the run as a whole then reports failure.
 */
#include "accel/theming/app_theming/firefox_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "accel/palette/publication/reading.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/runtime/quote/quote.h"
#include "accel/theming/app_theming/paths.h"
#include "base/abandoned.h"
#include "base/fault.h"
#include "base/fd.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::firefox {

namespace {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

// detail::walk finds an existing block by comparing whole lines with these two strings. Changing
// either text would make blocks already on disk look like the user's own lines, and a second block
// would be added after them.
constexpr std::string_view kBegin = "// nexil colours: begin (rewritten by nexil on every wallpaper change)";
constexpr std::string_view kEnd = "// nexil colours: end";
constexpr unsigned kLockWait = 15;
constexpr std::size_t kMaxText = 16u << 20;

// Null unless set through detail::set_recheck_hook. It runs between writing the temporary and
// checking user.js again, which lets a caller alter the file at exactly that moment.
void (*recheck_hook)(const std::string&) = nullptr;

// A place to look for profiles.ini: rel is joined to paths.config when config_home is true, and to
// paths.home otherwise.
struct Root {
  bool config_home;
  std::string_view rel;
};
constexpr Root kRoots[] = {
    {true, "mozilla/firefox"},
    {false, ".mozilla/firefox"},
    {false, ".var/app/org.mozilla.firefox/config/mozilla/firefox"},
    {false, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
    {false, ".librewolf"},
    {true, "librewolf/librewolf"},
    {false, ".var/app/io.gitlab.librewolf-community/.librewolf"},
    {false, ".floorp"},
    {false, ".var/app/one.ablaze.floorp/.floorp"},
    {false, ".waterfox"},
    {false, ".var/app/net.waterfox.waterfox/.waterfox"},
    {false, ".zen"},
    {true, "zen"},
    {false, ".var/app/app.zen_browser.zen/.zen"},
};

// The order carries meaning. Header to ElevActive index kSlotKeys, and the slots before Window are
// filled by a plain loop in run_with_config, so a new slot needs its key row at the same position.
// Darker, Lighter and Dialog have no keys because they are computed from other slots.
enum Slot { Header, Popup, Fg, Sub, PopupText, Sel, SelText, Accent, Border, Window, AccentText, Elev, ElevHover, ElevActive,
            Darker, Lighter, Dialog, kSlots };

// Palette keys for a slot, tried in order. An empty second key means the fallback is a computed
// slot instead of another palette entry.
struct SlotKeys {
  std::string_view first, second;
};
constexpr SlotKeys kSlotKeys[] = {
    {"app_headerbar_bg", "surface"},
    {"app_surface_popup", "surface_container_high"},
    {"app_foreground", "on_surface"},
    {"app_subtext", "on_surface_variant"},
    {"app_on_surface_popup", "on_surface"},
    {"app_selection", "secondary_container"},
    {"app_on_selection", "on_secondary_container"},
    {"app_accent", "primary"},
    {"app_border_subtle", "outline_variant"},
    {"app_window_bg", ""},
    {"app_on_accent", "on_primary"},
    {"app_surface_elevated", ""},
    {"app_surface_elevated_hover", ""},
    {"app_surface_elevated_active", ""},
};

// Ties one preference, written as "ui." plus name, to the slot that colours it; many rows share a
// slot.
struct Row {
  std::string_view name;
  Slot slot;
};
constexpr Row kRows[] = {
    {"-moz-headerbar", Darker},          {"-moz-headerbartext", Fg},         {"-moz-headerbarinactive", Darker},
    {"-moz-headerbarinactivetext", Sub}, {"activecaption", Darker},          {"captiontext", Fg},
    {"inactivecaption", Darker},         {"inactivecaptiontext", Sub},       {"-moz-dialog", Dialog},
    {"-moz-dialogtext", PopupText},      {"window", Window},                 {"windowtext", Fg},
    {"-moz-field", Lighter},             {"-moz-fieldtext", PopupText},      {"menu", Lighter},
    {"menutext", PopupText},             {"infobackground", Lighter},        {"infotext", PopupText},
    {"-moz_menuhover", Sel},             {"-moz_menuhovertext", SelText},    {"-moz_menubarhovertext", SelText},
    {"selecteditem", Sel},               {"selecteditemtext", SelText},      {"-moz-cellhighlight", Sel},
    {"-moz_cellhighlighttext", SelText}, {"highlight", Sel},                 {"highlighttext", SelText},
    {"accentcolor", Accent},             {"accentcolortext", AccentText},    {"-moz-hyperlinktext", Accent},
    {"-moz-activehyperlinktext", Accent}, {"-moz-visitedhyperlinktext", Accent}, {"-moz-sidebar", Darker},
    {"-moz-sidebartext", Fg},            {"-moz-sidebarborder", Border},     {"buttonface", Elev},
    {"buttontext", Fg},                  {"-moz-buttonhoverface", ElevHover}, {"-moz_buttonhovertext", Fg},
    {"-moz-buttonactiveface", ElevActive}, {"-moz-buttonactivetext", Fg},    {"buttonborder", Border},
    {"graytext", Sub},
};
static_assert(std::size(kRows) == 43);

// Weighted brightness on the 0 to 255 scale, used just to rank two colours. Text that is not a
// colour counts as 0, the same as black.
double luminance(std::string_view text) {
  auto c = rgb(text);
  return c ? (0.2126 * (*c)[0] + 0.7152 * (*c)[1]) + 0.0722 * (*c)[2] : 0.0;
}

// Derives the dialog colour by inverting a blend that keeps 85% of a channel and adds 38.25. For
// "#1e1e2e" the channels are 30, 30, 46 and the lift is 9, so they become 0.88, 0.88 and 19.7,
// which round to "#010114". An invalid input gives an empty string, which block then rejects.
std::string dialog_colour(std::string_view lighter) {
  auto c = rgb(lighter);
  if (!c) return "";
  double m = std::min({(*c)[0], (*c)[1], (*c)[2]});
  // Raises all channels equally until the smallest reaches 39, so the subtraction below cannot go
  // negative; the hue differences are kept.
  double lift = std::max(39.0 - m, 0.0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (double v : *c) {
    double x = std::clamp((v + lift - 38.25) / 0.85, 0.0, 255.0);
    int n = static_cast<int>(std::clamp(std::round(x), 0.0, 255.0));
    out.push_back(kHex[n >> 4]);
    out.push_back(kHex[n & 15]);
  }
  return out;
}

// Renders the whole block, markers included, with one preference per row. When theming is disabled
// the slots are empty, so the rows are written with empty values instead of being left out. On a
// bad colour it sets bad and returns nothing usable, so callers must test bad first.
std::string block(const std::array<std::string, kSlots>& slots, bool enabled, Result<void>& bad) {
  std::string out(kBegin);
  out.push_back('\n');
  for (const Row& row : kRows) {
    const std::string& colour = slots[row.slot];
    // An accepted value is "#" and six hex digits, so it can go between the quotes without
    // escaping.
    if (enabled && !rgb(colour)) {
      bad = fail(ErrorKind::Other, "bad colour for " + std::string(row.name));
      return "";
    }
    out += "user_pref(\"ui." + std::string(row.name) + "\", \"" + colour + "\");\n";
  }
  out += std::string(kEnd) + "\n";
  return out;
}

void log_line(const Paths& paths, const std::string& text) { app_theming::log(paths.generated, text); }

// The temporaries that runs killed during a write left in the profile
// (each a whole copy of user.js): removed once their process is gone,
// while a live run's stays. A dead owner can no longer be between making
// its temporary and writing it, so no age has to pass first.
void sweep_temporaries(const std::string& profile) {
  base::Fd dir(::open(profile.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Sweeping is housekeeping: a profile that cannot be opened here is left for the later steps to
  // report.
  if (dir.fd < 0) return;
  auto left = [](std::string_view name) { return base::abandoned::writer_gone(name, ".theme-"); };
  base::abandoned::sweep(dir.fd, left, std::chrono::seconds(0));
}

// The bytes of user.js, or none when it is missing; a link is refused.
Result<std::optional<std::string>> read_user_js(const std::string& path) {
  base::ReadOptions options;
  options.regular_only = true;
  options.max_bytes = kMaxText;
  auto r = base::read_file(path, options);
  if (r) return std::optional<std::string>(std::move(*r));
  // A missing file is a successful read holding no value, which callers can tell apart from an
  // existing empty file.
  if (r.error().step == base::ReadError::Step::Open && r.error().code == ENOENT) return std::optional<std::string>();
  if (r.error().step == base::ReadError::Step::NotRegular)
    return fail(ErrorKind::Other, "profile preferences are no longer a regular file");
  return fail_os(r.error().code);
}

// The replacement protocol: a fresh temporary beside user.js, the old
// mode, flushed; replaced only while user.js still is what was read.
Result<void> replace(const std::string& path, const std::optional<std::string>& was, const std::string& text) {
  auto dir = app_theming::parent(path);
  if (!dir) return fail(ErrorKind::Other, "missing parent");
  // Used when user.js does not exist yet; an existing file passes on its own permission bits
  // instead.
  mode_t mode = 0644;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Other, "refusing nonregular theme output");
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return fail_os(errno);
  }
  // The ".theme-" prefix is what sweep_temporaries looks for, so the two must change together.
  // Being in the same directory keeps the later rename within one file system, which rename
  // requires.
  const std::string temp = join(*dir, ".theme-" + std::to_string(::getpid()) + "-" + std::to_string(base::abandoned::now_ns()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_os(errno);
  // The error argument is built from errno before this body runs, so unlink and close cannot
  // overwrite the cause.
  auto give_up = [&](app_theming::Error e) {
    ::unlink(temp.c_str());
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  // The mode passed to open is reduced by the umask, while fchmod sets the bits exactly.
  if (::fchmod(fd, mode) != 0) return give_up(app_theming::os_error(errno));
  // write may accept fewer bytes than asked, so the loop continues from done. An interrupted call
  // is retried, and a zero-byte result is reported as EIO instead of looping forever.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(app_theming::os_error(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename: a crash right after never leaves the
  // profile's preferences empty.
  if (::fsync(fd) != 0) return give_up(app_theming::os_error(errno));
  // Tests: a kill with the temporary complete and not yet renamed.
  base::fault::stop("firefox_user_js");
  if (recheck_hook) recheck_hook(path);
  struct stat now{};
  // The file must match the earlier read in existence as well as in bytes. One that vanished,
  // appeared or was edited meanwhile makes the update give up, so a change made by the browser or
  // the user is not overwritten with stale text.
  if (::lstat(path.c_str(), &now) != 0) {
    if (errno != ENOENT) return give_up(app_theming::os_error(errno));
    if (was) return give_up(app_theming::error(ErrorKind::Other, "profile preferences changed during update"));
  } else if (!S_ISREG(now.st_mode)) {
    return give_up(app_theming::error(ErrorKind::Other, "profile preferences are no longer a regular file"));
  } else {
    auto current = read_user_js(path);
    if (!current) return give_up(current.error());
    if (!was || !*current || **current != *was)
      return give_up(app_theming::error(ErrorKind::Other, "profile preferences changed during update"));
  }
  // rename swaps the name in one step, so a reader opening user.js gets the old text or the new,
  // never a partial one.
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(app_theming::os_error(errno));
  ::close(fd);
  return {};
}

// One profile: false when it failed (logged).
bool update_profile(const Paths& paths, const std::string& profile, const std::string& managed, bool enabled) {
  const std::string path = join(profile, "user.js");
  const std::string shown = quote::path(path);
  sweep_temporaries(profile);
  struct stat st{};
  // A user.js that is a link or another special file is deliberately passed over and counts as
  // success, so it does not fail the run.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    log_line(paths, "firefox: left " + shown + " alone (not a regular file)");
    return true;
  }
  auto read = read_user_js(path);
  if (!read) {
    log_line(paths, "firefox: " + shown + ": " + read.error().text);
    return false;
  }
  const std::string old = read->value_or("");
  if (!base::utf8::valid(old)) {
    log_line(paths, "firefox: " + shown + ": stream did not contain valid UTF-8");
    return false;
  }
  auto w = detail::walk(old);
  if (!w) {
    log_line(paths, "firefox: " + shown + ": " + w.error().text);
    return false;
  }
  // With theming off, a profile that has no block is left untouched; one that has it gets the
  // block with empty values.
  if (!enabled && !w->found) return true;
  // The block always goes last. Lines the user added after it end up before it on the next write.
  std::string text = w->kept + managed;
  // Running again with the same palette produces identical text, so the file and its modification
  // time stay as they are.
  if (*read && text == old) return true;
  if (auto r = replace(path, *read, text); !r) {
    log_line(paths, "firefox: " + shown + ": " + r.error().text);
    return false;
  }
  log_line(paths, "firefox: wrote " + shown);
  return true;
}

}  // namespace

namespace detail {

// Collects the text after "Path=" from each line that starts with it, whatever section the line is
// in. An empty value is kept, because firefox_profiles gives it a meaning.
std::vector<std::string> path_values(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // A carriage return is dropped only as part of a line ending: "Path=abc\r\n" gives "abc",
    // while one at the very end of the text stays in the value.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Path=")) out.emplace_back(line.substr(5));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Splits the text into the lines to keep and notes whether a block was found. "a", begin, "x",
// end, "b" leaves "a\nb\n" with found set. Nested, unmatched or unterminated markers are errors,
// because guessing where the block ends could delete the user's own preferences.
Result<Walk> walk(std::string_view text) {
  Walk out;
  bool inside = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (line == kBegin) {
      out.found = true;
      if (inside) return fail(ErrorKind::Other, "nested nexil block");
      inside = true;
    } else if (line == kEnd) {
      if (!inside) return fail(ErrorKind::Other, "unmatched nexil block end");
      inside = false;
    } else if (!inside) {
      out.kept.append(line);
      // A final line without a newline gains one here, so the block appended afterwards starts on
      // its own line.
      out.kept.push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (inside) return fail(ErrorKind::Other, "unterminated nexil block");
  return out;
}

void set_recheck_hook(void (*hook)(const std::string&)) { recheck_hook = hook; }

}  // namespace detail

// Accepts exactly "#" and six hex digits in either case: "#112233" gives 17, 34, 51, while the
// short form "#fff" gives nothing.
std::optional<std::array<double, 3>> rgb(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int j = 1; j <= 2; ++j) {
      char c = text[static_cast<std::size_t>(i * 2 + j)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    out[static_cast<std::size_t>(i)] = v;
  }
  return out;
}

// Returns the existing profile directories under the known roots, without repeats. A root whose
// profiles.ini cannot be read or is not UTF-8 is skipped, so an absent browser is no error. The
// fingerprint uses the same list, so both agree on which profiles exist.
std::vector<std::string> firefox_profiles(const Paths& paths) {
  std::vector<std::string> found;
  for (const Root& root : kRoots) {
    const std::string dir = join(root.config_home ? paths.config : paths.home, root.rel);
    auto text = app_theming::read_input(join(dir, "profiles.ini"), 1u << 20);
    if (!text || !base::utf8::valid(*text)) continue;
    for (const std::string& value : detail::path_values(*text)) {
      // An empty path names the directory that holds profiles.ini.
      std::string p = value.empty() ? dir : join(dir, value);
      if (app_theming::is_dir(p)) found.push_back(std::move(p));
    }
  }
  auto less = [](const std::string& a, const std::string& b) {
    auto ca = app_theming::components(a), cb = app_theming::components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  };
  // std::unique drops only neighbouring repeats, so equal paths must first be brought together;
  // ordering by components does this where raw text might not.
  std::sort(found.begin(), found.end(), less);
  found.erase(std::unique(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
                return app_theming::same_path(a, b);
              }),
              found.end());
  return found;
}

Result<void> run_with_config(const Paths& paths, const Json& config) {
  // Held in a local until the function returns, so it spans both reading the palette and writing
  // the profiles.
  auto held = app_theming::lock_for(join(paths.generated, ".firefox-theme.lock"), kLockWait);
  if (!held) return std::unexpected(held.error());
  const Json* switch_value = config.pointer("/appearance/wallpaperTheming/enableFirefox");
  // Only an explicit false turns theming off; a missing switch or one of another type leaves it
  // on.
  const bool enabled = !(switch_value && switch_value->kind() == Json::Kind::Bool && !switch_value->boolean());

  std::array<std::string, kSlots> slots{};
  if (enabled) {
    const std::string palette_path = join(paths.generated, "app-palette.json");
    auto bytes = app_theming::read_input(palette_path, kMaxText);
    if (!bytes) {
      // No palette yet, or an empty one, is a quiet success that leaves the profiles as they are.
      if (bytes.error().step == base::ReadError::Step::Open && bytes.error().code == ENOENT) return {};
      return fail_os(bytes.error().os_code());
    }
    if (bytes->empty()) return {};
    auto palette = jsonvalue::parse(*bytes);
    if (!palette) return std::unexpected(palette.error());
    auto text_of = [&](std::string_view key) -> std::optional<std::string> {
      if (key.empty() || !palette->is_object()) return std::nullopt;
      const Json* v = palette->get(key);
      if (v && v->is_string()) return v->str();
      return std::nullopt;
    };
    // Covers Header to Border. Window and the slots after it have fallbacks of their own, and
    // Window needs Darker to be worked out first.
    for (int s = 0; s < Window; ++s) {
      auto v = text_of(kSlotKeys[s].first);
      if (!v) v = text_of(kSlotKeys[s].second);
      slots[static_cast<std::size_t>(s)] = v.value_or("");
    }
    slots[AccentText] = text_of(kSlotKeys[AccentText].first).value_or(text_of(kSlotKeys[AccentText].second).value_or(""));
    // In a dark theme the popup is usually the lighter of the two, in a light theme often the
    // reverse, so the pair is ordered by brightness. On a tie Header becomes Darker and Popup
    // becomes Lighter.
    bool popup_darker = luminance(slots[Popup]) < luminance(slots[Header]);
    slots[Darker] = popup_darker ? slots[Popup] : slots[Header];
    slots[Lighter] = popup_darker ? slots[Header] : slots[Popup];
    slots[Window] = text_of(kSlotKeys[Window].first).value_or(slots[Darker]);
    for (Slot s : {Elev, ElevHover, ElevActive}) slots[s] = text_of(kSlotKeys[s].first).value_or(slots[Lighter]);
    slots[Dialog] = dialog_colour(slots[Lighter]);
  }
  Result<void> bad;
  const std::string managed = block(slots, enabled, bad);
  // Checked before any profile is touched, so one bad colour leaves them all unchanged.
  if (!bad) return bad;

  bool failed = false;
  // The update stands on the left of the || so that it still runs after an earlier profile has
  // failed.
  for (const std::string& profile : firefox_profiles(paths))
    failed = !update_profile(paths, profile, managed, enabled) || failed;
  if (failed) return fail(ErrorKind::Other, "one or more Firefox profiles could not be updated");
  return {};
}

// Returns 2 for a wrong number of arguments, 1 for a reported failure and 0 for success. The
// capability query is answered before any path is created or read.
int firefox_cli(std::span<const std::string> args) {
  if (args.size() != 1) return 2;
  if (args[0] == "--capability") {
    base::out("firefox-theme-native-v1\n");
    return 0;
  }
  auto report = [](const app_theming::Error& e) {
    base::err("firefox-theme: " + e.text + "\n");
    return 1;
  };
  auto paths = Paths::create(args[0]);
  if (!paths) return report(paths.error());
  std::error_code ec;
  std::filesystem::create_directories(paths->generated, ec);
  if (ec) return report(app_theming::os_error(ec.value()));
  // Themed from one run's whole set, never from a killed publication's
  // mix.
  if (auto ready = publication::finish_before_reading(paths->generated); !ready) return report(ready.error());
  auto config = app_theming::config(paths->config_file);
  if (!config) return report(config.error());
  if (auto r = run_with_config(*paths, *config); !r) return report(r.error());
  return 0;
}

}  // namespace accel::firefox
