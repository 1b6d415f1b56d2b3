/*
 * Runs one colour generation from the parsed options to the files on disk. flow() settles a seed
 * and a scheme name, builds the scheme, and passes one Dict of roles through a chain of steps that
 * each read what the former left: finish, accent tones, success colours, surface seed, hand-off,
 * terminal colours. The order of that chain decides the result. Texts are then rendered and added
 * to a batch before the first commit, and templates come last. A step that fails ends the run with
 * exit code 1, and files committed before that stay in place.
 */
#include "accel/palette/material/flow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/palette/material/app_palette.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/dict.h"
#include "accel/palette/material/files.h"
#include "accel/palette/material/handoff.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/script_text.h"
#include "accel/palette/material/templates.h"
#include "accel/palette/material/terminal_colors.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/stdout.h"
#include "accel/palette/scheme/role.h"
#include "accel/palette/scheme/scheme.h"
#include "accel/palette/scheme/variant.h"
#include "base/file_writer.h"
#include "base/output.h"

namespace accel::material::script {

using colour::Hct;
using colour::Palette;
using scheme::Role;
using scheme::Scheme;
using scheme::all_colors;
using scheme::kRoleCount;
using scheme::role_name;
using scheme::variant_from_scheme_name;

namespace {

// The JSON files a generation writes after the scss file, in their order.
constexpr std::optional<std::string> Args::* kJsonOutputs[] = {
    &Args::json_output, &Args::palette_output, &Args::app_palette_output, &Args::terminal_output, &Args::meta_output,
};

// The last touch every generated role gets: softened chroma, then the
// --color-strength multiplier.
struct Finish {
  // soften is the outcome of soften_rule, not the bare option.
  bool soften;
  double strength;

  // Softening comes first, and the multiplier's limit of 2.0 is tested on the softened chroma. At
  // strength 2, a chroma of 10 softens to about 6 and doubles to about 12, while 3 softens to
  // about 1.8 and is left there.
  Hct operator()(Hct h) const {
    if (soften) h = Hct::from_hct(h.hue, h.chroma * 0.6, h.tone);
    // A strength within 1e-6 of 1 skips the rebuild, so the colour is not put through another
    // conversion for nothing.
    if (std::fabs(strength - 1.0) > 1e-6 && h.chroma > 2.0) h = Hct::from_hct(h.hue, h.chroma * strength, h.tone);
    return h;
  }
};

std::string hex_of(const Hct& h) { return rgb_hex(h.argb); }

// Takes the scheme name in effect, which an image can change, so it must be asked after the name
// is settled.
bool soften_rule(const Args& args, std::string_view scheme) {
  return args.soften && scheme != "scheme-neutral" && scheme != "scheme-tonal-spot" && scheme != "scheme-monochrome";
}

// Keeps primary, secondary and tertiary (and their containers) in the tone
// bands the shell's widgets are drawn for, and their chroma within bounds.
bool accent_tones(Dict& roles, const Scheme& scheme, bool dark, const Finish& finish, double strength,
                  std::string_view scheme_name) {
  struct Accent {
    std::string_view name, container, on_container;
    const Palette& palette;
  };
  const Accent accents[] = {
      {"primary", "primaryContainer", "onPrimaryContainer", scheme.primary},
      {"secondary", "secondaryContainer", "onSecondaryContainer", scheme.secondary},
      {"tertiary", "tertiaryContainer", "onTertiaryContainer", scheme.tertiary},
  };
  // Replacement colours pass through the same finish as the generated roles, so a role swapped
  // here is softened and strengthened like its neighbours.
  auto at = [&](const Palette& p, double tone) { return hex_of(finish(Hct::from_int(p.get_hct(tone).argb))); };
  for (const Accent& a : accents) {
    auto role = hct_of(roles.get_or(a.name));
    if (!role) return false;
    double t = role->tone;
    // Both ends of the band are accepted. In dark mode a tone of 85 stays, while 90 is replaced by
    // the palette's tone 80; in light mode the band is 25 to 50 and the substitute 40.
    if (dark ? !(70 <= t && t <= 85) : !(25 <= t && t <= 50)) roles.set(a.name, at(a.palette, dark ? 80 : 40));

    auto container = hct_of(roles.get_or(a.container));
    if (!container) return false;
    t = container->tone;
    // The container and the colour on it are replaced as a pair, 30 with 90 in dark mode and 90
    // with 10 in light mode. If the container stays, its partner is not touched either.
    if (dark ? !(20 <= t && t <= 40) : !(80 <= t && t <= 95)) {
      roles.set(a.container, at(a.palette, dark ? 30 : 90));
      roles.set(a.on_container, at(a.palette, dark ? 90 : 10));
    }

    // The cap is 60 up to strength 1, 72 at 1.2, and 90 from 1.5 on. The role is read again
    // because the tone step above may just have replaced it.
    double cap = std::min(60 * std::max(strength, 1.0), 90.0);
    auto now = hct_of(roles.get_or(a.name));
    if (!now) return false;
    if (now->chroma > cap) roles.set(a.name, hex_of(Hct::from_hct(now->hue, cap, now->tone)));

    if (a.name != "primary") continue;
    // The floors shrink with the strength but not below 0.3 of their size: at strength 0.5 they
    // are 13 and 9 for a scheme other than neutral.
    double m = std::max(strength, 0.3);
    bool neutral = scheme_name == "scheme-neutral";
    const std::pair<std::string_view, double> floors[] = {
        {a.name, (neutral ? 16 : 26) * m},
        {a.container, (neutral ? 10 : 18) * m},
    };
    for (const auto& [key, floor] : floors) {
      auto h = hct_of(roles.get_or(key));
      if (!h) return false;
      // Chroma below 4 is left as the grey it is. At strength 1 and outside the neutral scheme, a
      // primary of chroma 10 is raised towards 26, while one of chroma 3 stays.
      if (4 <= h->chroma && h->chroma < floor) roles.set(key, hex_of(Hct::from_hct(h->hue, floor, h->tone)));
    }
  }
  return true;
}

// The roles that are shifted together and then searched for the one hardest to read on.
constexpr std::string_view kSurfaces[] = {
    "background",           "surface",           "surfaceDim",       "surfaceBright",        "surfaceVariant",
    "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh",
    "surfaceContainerHighest",
};

// Re-anchors the neutral surfaces on the --surface-seed colour, keeping
// their tone steps, then repairs the text and accent roles against the
// surface they now read worst on.
bool surface_seed(Dict& roles, std::string_view digits, bool dark) {
  auto seed = hex_to_argb("#" + std::string(digits));
  if (!seed) return false;
  Hct s = Hct::from_int(*seed);
  // A seed on the wrong side of the mode is ignored, not refused: the roles stay as they are and
  // the run goes on. Dark takes tones below 50, light takes 50 and up.
  if ((dark ? !(s.tone < 50) : !(s.tone >= 50)) || roles.empty()) return true;

  auto bg = hct_of(roles.get_or("background"));
  if (!bg) return false;
  // Limits how far the background may go: a dark seed of tone 45 gives 30, and a light seed of
  // tone 55 gives 64.
  double target = dark ? (s.tone < 30 ? s.tone : 30) : (s.tone > 64 ? s.tone : 64);
  double chroma = std::min(dark ? 10.0 : 8.0, s.chroma);
  for (std::string_view key : kSurfaces) {
    const std::string* value = roles.get(key);
    if (!value) continue;
    auto h = hct_of(*value);
    if (!h) return false;
    // Keeps each surface's distance from the old background. With a background of 6 and a target
    // of 12, a surface of 20 moves to 26. bg was read before the loop, so rewriting the background
    // itself does not disturb the later steps.
    double tone = std::clamp(h->tone - bg->tone + target, 0.0, 100.0);
    roles.set(key, hex_of(Hct::from_hct(s.hue, chroma, tone)));
  }

  // The lightest surface in dark mode, the darkest in light mode. It is used below without a test,
  // so at least one surface role must be present.
  std::optional<Hct> worst;
  for (std::string_view key : kSurfaces) {
    const std::string* value = roles.get(key);
    if (!value) continue;
    auto h = hct_of(*value);
    if (!h) return false;
    if (!worst || (dark ? h->tone > worst->tone : h->tone < worst->tone)) worst = h;
  }
  double goal = dark ? 94.0 : 8.0;
  const std::pair<std::string_view, double> texts[] = {
      {"onSurface", 7.0}, {"onBackground", 7.0}, {"onSurfaceVariant", 4.5}, {"error", 4.5}, {"outline", 3.0},
  };
  for (const auto& [key, ratio] : texts)
    if (!ensure_role_contrast(roles, key, worst->argb, dark, goal, ratio)) return false;

  const std::string* base = roles.get("background");
  if (!base) base = roles.get("surface");
  // Reads the background after the shift, since that is the one the accents will stand on.
  auto bg2 = hex_to_argb(base ? *base : std::string());
  if (!bg2) return false;
  for (std::string_view key : {"primary", "secondary", "tertiary"}) {
    const std::string* value = roles.get(key);
    if (!value) continue;
    auto c = hex_to_argb(*value);
    if (!c) return false;
    // The second call starts from the result of the first: 3.0 against the worst surface, then 4.5
    // against the background.
    std::uint32_t c1 = ensure_contrast(*c, worst->argb, dark, goal, 3.0);
    roles.set(key, rgb_hex(ensure_contrast(c1, *bg2, dark, goal, 4.5)));
  }
  return true;
}

// nexil-seeds.json beside the --kozra-roles file, rewritten only when its
// content changes. It is a hint for the next run: failing to write it
// costs nothing, so write failures stay silent.
bool seeds_file(const std::string& roles_path, const Dict& roles, const std::string& generated_bg) {
  std::string path = py::join(py::dirname(roles_path), "nexil-seeds.json");
  std::string text =
      seeds_text(roles.get_or("primary"), roles.get_or("secondary"), roles.get_or("tertiary"), generated_bg);
  auto current = read_text(path);
  if (current && *current == text) return true;
  // Text that is not UTF-8 stops the run with a report; another read failure, such as an absent
  // file, simply leads to the write.
  if (!current && current.error().not_utf8) {
    read_error(current.error(), path);
    return false;
  }
  // The file takes the name by a rename, so a link at the name is replaced
  // rather than written through; the temporary is the writer's own, so
  // neither a link planted beside the file nor a second run can reach it.
  (void)base::write_file(path, text, {.replace_link = true});
  return true;
}

}  // namespace

int run_prepared(const Args& args, const std::optional<PreparedImage>& image, const std::optional<py::Json>& handoff,
                 const Context& context) {
  // An accent seed counts as a source only if seed_flag accepts it; a malformed one does not
  // rescue the run.
  if (!image && !args.color && !seed_flag(args.accent_seed)) {
    // Empties the stdio buffer first, so earlier output comes out ahead of the message.
    std::fflush(stdout);
    (void)base::err("generate_colors_material.py: error: no colour source: give --path, --color or --accent-seed\n");
    return 1;
  }
  return flow(args, image, handoff, context);
}

// The conditions must stay in step with the add() calls in flow(), which look reservations up by
// path. An empty JSON path means no file; the scss path is tested only for presence, here as
// there.
void reserve_outputs(const Args& args, GeneratedBatch& batch) {
  if (args.scss_output) batch.reserve(*args.scss_output);
  for (const auto member : kJsonOutputs)
    if (const auto& path = args.*member; path && !path->empty()) batch.reserve(*path);
}

int flow(const Args& args, const std::optional<PreparedImage>& image, const std::optional<py::Json>& handoff,
         const Context& context) {
  const bool dark = args.mode == "dark";
  const bool transparent = args.transparency == "transparent";

  std::optional<std::string> marker;
  // An empty generation counts as no marker. The marker matters twice below: it can hold back the
  // accent seed, and it switches the surface seed off.
  if (std::string g = handoff ? field(*handoff, "generation") : std::string(); !g.empty()) marker = std::move(g);

  std::string scheme_name = args.scheme;
  std::optional<std::uint32_t> seed;
  if (image) {
    if (image->scheme) scheme_name = *image->scheme;
    seed = image->seed;
    // Comes after the image's own scheme, so a low-chroma image ends up neutral whatever scheme it
    // brought.
    if (args.smart && image->low_chroma) scheme_name = "scheme-neutral";
  } else if (args.color) {
    seed = hex_to_argb(*args.color);
    if (!seed) return 1;
  }

  // Overrides the seed of the image or colour, except when a marked hand-off is present and a seed
  // is already known. With no seed yet, it is used even then.
  if (auto digits = seed_flag(args.accent_seed); digits && !(marker && seed)) {
    seed = hex_to_argb("#" + *digits);
    if (!seed) return 1;
  }
  // run_prepared turns such a run away earlier, so this is met only when flow() is called
  // directly.
  if (!seed) {
    raise("NameError", "name 'hct' is not defined");
    return 1;
  }
  // Kept apart from source, which may be inverted next; the metadata and the templates receive
  // this value.
  const std::uint32_t seed_argb = *seed;

  Hct source = Hct::from_int(seed_argb);
  if (args.invert_hue) {
    // A hue of 270 becomes 450 and wraps to 90. fmod keeps the sign of its operand, hence the test
    // for a negative result.
    double hue = std::fmod(source.hue + 180.0, 360.0);
    if (hue < 0) hue += 360.0;
    source = Hct::from_hct(hue, source.chroma, source.tone);
  }

  const Scheme scheme = Scheme::create(source, variant_from_scheme_name(scheme_name), dark);
  const bool soften = soften_rule(args, scheme_name);
  const Finish finish{soften, args.color_strength};

  Dict roles;
  const auto colours = all_colors(scheme);
  for (int i = 0; i < kRoleCount; ++i) roles.set(role_name(static_cast<Role>(i)), hex_of(finish(colours[i])));

  if (scheme_name != "scheme-monochrome" && !accent_tones(roles, scheme, dark, finish, args.color_strength, scheme_name))
    return 1;

  success_colours(roles, dark);
  // Copied before the surface seed can move it, so the seeds file records the background the
  // scheme produced.
  const std::string generated_bg = roles.get_or("background");

  if (auto digits = seed_flag(args.surface_seed); digits && !marker)
    if (!surface_seed(roles, *digits, dark)) return 1;

  // Must stay ahead of apply_handoff, so that the accents stored are those from before the
  // hand-off gets the roles.
  if (args.kozra_roles && !seeds_file(*args.kozra_roles, roles, generated_bg)) return 1;

  auto kozra_generation = apply_handoff(roles, dark, args, handoff);
  if (!kozra_generation) return 1;

  auto terminal = terminal_colors(args, roles, dark, soften);
  if (!terminal) return 1;

  const std::string scss = scss_text(dark, transparent, roles, *terminal);
  // The scss file goes first and alone, as the script writes it before it
  // builds the rest; its temporary is made with theirs, so that all of
  // them reach the disk in one sync instead of the scss file in one of
  // its own.
  GeneratedBatch own;
  // A batch that came with the image may hold reservations, and only that same batch can fill
  // them. own serves the other runs.
  GeneratedBatch& batch = image && image->files ? *image->files : own;
  std::optional<std::size_t> scss_file;
  if (args.scss_output) scss_file = batch.add(*args.scss_output, scss);

  const Dict palette = palette_dict(roles);
  const auto app = build_app_palette(palette);
  // The pointers refer to the paths inside args, which outlives this list; they are kept for the
  // error messages.
  std::vector<std::pair<std::size_t, const std::string*>> written;
  // Without an app palette no JSON file is added, but the scss file is still committed and echoed
  // before the run returns 1.
  if (app) {
    const Dict colors = colours_dict(palette, *terminal);
    const py::Json meta = theme_meta(args, MetaFacts{seed_argb, scheme_name, *kozra_generation});
    // Matched to kJsonOutputs by position. The assertion below compares only the lengths, so a
    // reordering has to be made in both lists.
    const py::Json docs[] = {colors.json(), palette.json(), app->json(), terminal->json(), meta};
    static_assert(std::size(docs) == std::size(kJsonOutputs));
    for (std::size_t i = 0; i < std::size(docs); ++i) {
      const std::optional<std::string>& path = args.*kJsonOutputs[i];
      if (!path || path->empty()) continue;
      written.emplace_back(batch.add(*path, json_text(docs[i])), &*path);
    }
  }

  if (scss_file) {
    if (auto done = batch.commit(*scss_file); !done) {
      os_error(done.error(), *args.scss_output);
      return 1;
    }
  }
  // The script ignores errors of this echo; its interpreter reports them,
  // if at all, as it exits.
  if (context.print_scss) pyrt::stdout_write(scss);
  if (!app) return 1;
  // Commits in the order of the list and stops at the first failure, leaving the later files
  // uncommitted.
  for (const auto& [file, path] : written) {
    if (auto done = batch.commit(file); !done) {
      os_error(done.error(), *path);
      return 1;
    }
  }

  // Runs only once the files are in place, and its result becomes the exit code.
  if (args.render_templates && !args.render_templates->empty())
    return render_templates(args, context, *args.render_templates, scheme, scheme_name, source, seed_argb, dark, roles,
                            *app);
  return 0;
}

}  // namespace accel::material::script
