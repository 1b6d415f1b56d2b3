/*
 * Offers to upscale a wallpaper that is smaller than the screen. The image is measured first, then
 * the running compositor is asked for its current modes, and those are reduced to one screen size
 * to compare against. If either side of the image falls short, a notification asks whether to open
 * the upscaler; when that cannot be started, a second one offers to install it in a terminal.
 * Output from other programs is parsed leniently, so a failed or odd answer drops a mode or ends
 * the run quietly instead of raising an error.
 */
#include "accel/palette/switchwall/upscale.h"

#include <sys/stat.h>

#include <charconv>

#include <fmt/format.h>

#include "accel/palette/pixels/pixels.h"
#include "accel/palette/switchwall/desktop.h"
#include "accel/palette/switchwall/probes.h"
#include "base/proc.h"

namespace accel::switchwall {

namespace {

using jsonvalue::Value;

// Fractional and negative numbers yield nothing, as do a null pointer and non-numbers, so callers
// can pass the result of a lookup straight in.
std::optional<std::uint64_t> unsigned_of(const Value* v) {
  if (!v || v->kind() != Value::Kind::Number) return std::nullopt;
  const auto& n = v->number();
  if (n.form == jsonvalue::Number::Form::Unsigned) return n.u;
  if (n.form == jsonvalue::Number::Form::Signed && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  return std::nullopt;
}

// Accepts digits with at most one leading plus, which from_chars itself would refuse. Blanks,
// signs and values beyond 64 bits all give nothing.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Tries the built-in loader first and falls back to ImageMagick for what it cannot open. The [0]
// picks the first frame: without it a two-frame 640x480 file would print 640 480640 480, whose
// second part is not a plain number.
std::optional<std::pair<std::uint64_t, std::uint64_t>> image_size(const std::string& path) {
  if (auto load = pixels::open(path)) return std::pair<std::uint64_t, std::uint64_t>{load->width, load->height};
  auto out = output("identify", {"-format", "%w %h", path + "[0]"}, "10");
  if (!out || out->empty()) return std::nullopt;
  auto space = out->find(' ');
  if (space == std::string::npos) return std::nullopt;
  auto w = decimal(std::string_view(*out).substr(0, space));
  auto h = decimal(std::string_view(*out).substr(space + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

// The first mode whose `current` is true, of each output in the list.
void current_of_each(const Value* outputs, std::vector<Value>& modes) {
  if (!outputs || !outputs->is_array()) return;
  for (const auto& o : outputs->items()) {
    const Value* list = o.get("modes");
    if (!list || !list->is_array()) continue;
    for (const auto& m : list->items()) {
      const Value* current = m.get("current");
      if (current && current->kind() == Value::Kind::Bool && current->boolean()) {
        modes.push_back(m);
        break;
      }
    }
  }
}

bool start_upscayl() {
  auto path = base::proc::LookPath("upscayl", base::proc::PathVar());
  return path && spawn_detached(*path, {"upscayl"});
}

}  // namespace

std::vector<Value> current_modes(std::string_view compositor) {
  std::vector<Value> modes;
  if (compositor == "hyprland") {
    auto v = compositor_json("hyprctl", {"monitors", "-j"});
    if (v && v->is_array()) modes = v->items();
  } else if (compositor == "niri") {
    // Here current_mode is an index into the output's own modes. An output without a usable index
    // is skipped, and the bound check keeps a stale index from reading past the list.
    auto v = compositor_json("niri", {"msg", "-j", "outputs"});
    if (v && v->is_object()) {
      for (const auto& [name, o] : v->members()) {
        const Value* list = o.get("modes");
        auto at = unsigned_of(o.get("current_mode"));
        if (list && list->is_array() && at && *at < list->items().size()) modes.push_back(list->items()[*at]);
      }
    }
  } else if (compositor == "jay") {
    auto v = compositor_json("jay", {"--json", "randr", "show"});
    const Value* devices = v ? v->get("drm_devices") : nullptr;
    if (devices && devices->is_array()) {
      for (const auto& d : devices->items()) {
        const Value* connectors = d.get("connectors");
        if (!connectors || !connectors->is_array()) continue;
        for (const auto& c : connectors->items()) {
          const Value* out = c.get("output");
          const Value* mode = out ? out->get("mode") : nullptr;
          if (mode) modes.push_back(*mode);
        }
      }
    }
  } else if (compositor == "umbriel") {
    auto v = compositor_json("umbriel", {"outputs", "--json"});
    if (v) current_of_each(&*v, modes);
  } else if (compositor == "kelbo") {
    auto v = compositor_json("kelbo", {"msg", "outputs"});
    if (v) current_of_each(v->get("ok"), modes);
  }
  return modes;
}

// Width alone decides, and the height comes from the same mode: 1920x1200 followed by 2560x1080
// gives 2560x1080, not a mix of both.
std::pair<std::uint64_t, std::uint64_t> screen_size(const std::vector<Value>& modes) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;
  for (const auto& m : modes) {
    auto w = unsigned_of(m.get("width"));
    auto h = unsigned_of(m.get("height"));
    if (!w || !h) continue;
    if (!best || *w >= best->first) best = std::pair{*w, *h};
  }
  return best.value_or(std::pair<std::uint64_t, std::uint64_t>{1920, 1080});
}

int upscale_cli(std::span<const std::string> args) {
  if (args.size() != 1) return 2;
  const std::string& image = args[0];
  struct stat st;
  // stat follows links, so a link to a regular image still counts. Videos stop here, before any
  // size is read.
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || video(image)) return 0;
  auto size = image_size(image);
  if (!size) return 0;
  auto [sw, sh] = screen_size(current_modes(compositor()));
  // Both sides must reach the screen: a 2560x1000 image on a 1920x1080 screen still brings up the
  // offer, because 1000 is below 1080.
  if (size->first >= sw && size->second >= sh) return 0;
  std::string body = fmt::format("Image resolution ({}x{}) is lower than screen resolution ({}x{})", size->first,
                                 size->second, sw, sh);
  auto answer = output("notify-send",
                       {"-t", "60000", "Upscale?", body, "-A", "open_upscayl=Open Upscayl", "-a", "Wallpaper switcher"},
                       "120");
  // notify-send prints the name of the chosen action, the part before the equals sign. A dismissed
  // or failed notification therefore compares unequal and ends the run.
  if (answer != "open_upscayl") return 0;
  if (start_upscayl()) return 0;
  std::string helper;
  // The first helper found wins, so yay is preferred when both are installed.
  for (const char* name : {"yay", "paru"}) {
    if (output("which", {name}, "3")) {
      helper = name;
      break;
    }
  }
  if (helper.empty()) {
    output("notify-send",
           {"-a", "Wallpaper switcher", "Upscayl is not installed", "Install Upscayl manually for this distribution."},
           "3");
    return 0;
  }
  auto install = output("notify-send",
                        {"-t", "60000", "-a", "Wallpaper switcher", "-c", "im.error", "-A",
                         "install_upscayl=Install Upscayl (Arch)", "Install Upscayl?", helper + " -S upscayl-bin"},
                        "120");
  if (install != "install_upscayl") return 0;
  auto kitty = base::proc::LookPath("kitty", base::proc::PathVar());
  if (!kitty) return 0;
  base::proc::Spec spec;
  spec.path = *kitty;
  spec.argv = {"kitty", "-1", helper, "-S", "upscayl-bin"};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.terminal = true;
  auto r = base::proc::Run(spec);
  // The upscaler is looked up again only after the terminal command ended normally with code 0.
  if (r.started && r.exited && r.code == 0) start_upscayl();
  return 0;
}

}  // namespace accel::switchwall
