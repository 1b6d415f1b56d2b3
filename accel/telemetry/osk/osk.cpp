/*
 * Turns a layout's description into one line of JSON with the labels of its keys. The command
 * binds libxkbcommon, looks the description up in the rules listings on the library's include
 * paths, and compiles the layout and variant found into a keymap. Two states of that keymap, one
 * with Shift held, are then asked for every key's label and dead-key name, and the answers become
 * the printed object. The function pointers are null until the library has been loaded, so loading
 * comes before every other call. Once the library is loaded, failures are printed as a JSON error
 * on standard output with status 1.
 */
#include "accel/telemetry/osk/osk.h"

#include <dlfcn.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "accel/runtime/unitext/text.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::osk {

namespace {

using jsonvalue::Number;
using jsonvalue::Value;

constexpr auto kLossy = base::utf8::Replace::MaximalSubpart;
// U+25CC, the base put before a label made only of combining marks. The command strips it again
// before it tests whether a key is a letter.
constexpr std::string_view kDottedCircle = "\xe2\x97\x8c";
// xkb-data's listing is some hundred kilobytes.
constexpr std::size_t kListingCap = 32 << 20;

// The name is the keysym's without `dead_`. An empty combining text means that the key has a label
// but adds nothing to the `combine` object.
struct DeadKey {
  std::string_view name, spacing, combining;
};

// `hook` and `horn` use the combining mark itself as their label. The last four have no combining
// mark.
constexpr std::array<DeadKey, 20> kDeadKeys = {{
    {"grave", "`", "\xcc\x80"},
    {"acute", "\xc2\xb4", "\xcc\x81"},
    {"circumflex", "^", "\xcc\x82"},
    {"tilde", "~", "\xcc\x83"},
    {"macron", "\xc2\xaf", "\xcc\x84"},
    {"breve", "\xcb\x98", "\xcc\x86"},
    {"abovedot", "\xcb\x99", "\xcc\x87"},
    {"diaeresis", "\xc2\xa8", "\xcc\x88"},
    {"hook", "\xcc\x89", "\xcc\x89"},
    {"abovering", "\xcb\x9a", "\xcc\x8a"},
    {"doubleacute", "\xcb\x9d", "\xcc\x8b"},
    {"caron", "\xcb\x87", "\xcc\x8c"},
    {"horn", "\xcc\x9b", "\xcc\x9b"},
    {"belowdot", ".", "\xcc\xa3"},
    {"cedilla", "\xc2\xb8", "\xcc\xa7"},
    {"ogonek", "\xcb\x9b", "\xcc\xa8"},
    {"iota", "\xcd\xba", ""},
    {"greek", "\xce\xb1", ""},
    {"currency", "\xc2\xa4", ""},
    {"stroke", "/", ""},
}};

// Exact, case-sensitive match. The result points into the constant table, so the views taken from
// it stay valid for the whole run.
const DeadKey* dead_key(std::string_view name) {
  for (const auto& d : kDeadKeys)
    if (d.name == name) return &d;
  return nullptr;
}

// Neither pattern holds \s, so Python's spelling of it changes nothing.
const pyrt::Regex& unprintable() {
  // Matches control, format, unassigned and separator characters except the plain space, which the
  // lookahead lets through. A no-break space thus makes a label unprintable, while a space inside
  // a text does not.
  static const pyrt::Regex re = pyrt::re(R"((?!\x20)[\p{C}\p{Z}])");
  return re;
}
const pyrt::Regex& letter() {
  // Looks at the first character only; a mark counts as well, for labels that are a lone vowel
  // sign.
  static const pyrt::Regex re = pyrt::re(R"(^[\p{L}\p{M}])");
  return re;
}

// The 48 keys as Linux input event codes: KEY_1..KEY_EQUAL, KEY_Q..
// KEY_RIGHTBRACE, KEY_A..KEY_GRAVE, KEY_BACKSLASH..KEY_SLASH, KEY_102ND.
std::vector<std::uint32_t> key_set() {
  // The ranges include both ends: 12 + 12 + 12 + 11 + 1 = 48 keys.
  std::vector<std::uint32_t> keys;
  for (auto [from, to] : std::array<std::pair<std::uint32_t, std::uint32_t>, 5>{
           {{2, 13}, {16, 27}, {30, 41}, {43, 53}, {86, 86}}})
    for (std::uint32_t k = from; k <= to; ++k) keys.push_back(k);
  return keys;
}

// A text libxkbcommon wrote into a 64-byte buffer.
std::string buffer_text(const std::array<char, 64>& buf) {
  // Stops one short of the end, so a missing terminator cannot lead past the buffer. A text cut
  // off by the buffer may end inside a character, hence the lossy decoding.
  std::size_t n = 0;
  while (n < buf.size() - 1 && buf[n] != '\0') ++n;
  return base::utf8::lossy(std::string_view(buf.data(), n), kLossy);
}

std::string keysym_name(const Xkb& xkb, State* state, std::uint32_t key) {
  std::array<char, 64> buf{};
  // A key without exactly one keysym gives NoSymbol, whose name lacks the `dead_` prefix, so
  // callers treat the key as not dead.
  const std::uint32_t sym = xkb.xkb_state_key_get_one_sym(state, key);
  if (xkb.xkb_keysym_get_name(sym, buf.data(), buf.size()) < 0) return {};
  return buffer_text(buf);
}

const char* soname() {
  if constexpr (base::kTestHooks) {
    if (const char* s = std::getenv("NEXIL_TEST_XKB_SONAME"); s != nullptr) return s;
  }
  return "libxkbcommon.so.0";
}

// The context, keymap and states live until the process ends, right
// after the output: nothing is released, so the leak checker of sanitizer
// builds is told not to count what libxkbcommon allocates.
struct KeptForTheRun {
#if defined(__SANITIZE_ADDRESS__)
  KeptForTheRun() { __lsan_disable(); }
  ~KeptForTheRun() { __lsan_enable(); }
#endif
};

// Goes through the JSON writer because the message can contain the user's own text, with quotes or
// backslashes to escape.
std::string error_object(const std::string& message) {
  Value::Object o;
  o["error"] = message;
  return jsonvalue::compact(Value(std::move(o)));
}

// Tries the include paths in the library's order, and the first listing with a match wins. A
// listing that cannot be read, is not UTF-8 or lacks the description only moves the search on to
// the next directory.
std::optional<Resolved> resolve(const Xkb& xkb, Context* ctx, std::string_view description) {
  const unsigned n = xkb.xkb_context_num_include_paths(ctx);
  for (unsigned i = 0; i < n; ++i) {
    const char* dir = xkb.xkb_context_include_path_get(ctx, i);
    if (dir == nullptr) continue;
    base::ReadOptions opts;
    opts.follow_link = true;
    opts.regular_only = true;
    opts.max_bytes = kListingCap;
    auto text = base::read_file(std::string(dir) + "/rules/evdev.lst", opts);
    if (!text || !base::utf8::valid(*text)) continue;
    if (auto found = resolve_in_listing(*text, description)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Xkb> Xkb::load() {
  // The handle is not closed, even when a symbol is missing; the bound pointers are usable only
  // while the library stays mapped.
  void* lib = ::dlopen(soname(), RTLD_NOW);
  if (lib == nullptr) return std::nullopt;
  Xkb x;
  bool ok = true;
  // The pointer type comes from the member being bound. dlsym knows no types, so the signatures
  // declared in the struct must match the library's by hand.
  auto bind = [&](auto& fn, const char* name) {
    void* sym = ::dlsym(lib, name);
    if (sym == nullptr) ok = false;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(x.xkb_context_new, "xkb_context_new");
  bind(x.xkb_context_num_include_paths, "xkb_context_num_include_paths");
  bind(x.xkb_context_include_path_get, "xkb_context_include_path_get");
  bind(x.xkb_keymap_new_from_names, "xkb_keymap_new_from_names");
  bind(x.xkb_keymap_mod_get_index, "xkb_keymap_mod_get_index");
  bind(x.xkb_state_new, "xkb_state_new");
  bind(x.xkb_state_update_mask, "xkb_state_update_mask");
  bind(x.xkb_state_key_get_utf8, "xkb_state_key_get_utf8");
  bind(x.xkb_state_key_get_one_sym, "xkb_state_key_get_one_sym");
  bind(x.xkb_keysym_get_name, "xkb_keysym_get_name");
  if (!ok) return std::nullopt;
  return x;
}

// A key that produces text is labelled by it; only a key without text is looked up as a dead key.
// A dead key that the table does not know gets an empty label.
std::string Xkb::label(State* state, std::uint32_t key) const {
  std::array<char, 64> buf{};
  xkb_state_key_get_utf8(state, key, buf.data(), buf.size());
  const std::string text = buffer_text(buf);
  if (text.empty()) {
    const std::string name = keysym_name(*this, state, key);
    if (!name.starts_with("dead_")) return {};
    return std::string(dead_spacing(std::string_view(name).substr(5)));
  }
  if (unprintable().search(text)) return {};
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; })) return {};
  // One character that is not a combining mark is enough to leave the text as it is. A lone fatha,
  // U+064E, becomes U+25CC U+064E.
  bool all_combining = true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = base::utf8::decode_at(text, i, cp);
    // A length of 0 must end the loop, since the index would otherwise stay where it is.
    if (n == 0 || !is_combining(cp)) {
      all_combining = false;
      break;
    }
    i += n;
  }
  return all_combining ? std::string(kDottedCircle) + text : text;
}

std::string Xkb::dead_name(State* state, std::uint32_t key) const {
  const std::string name = keysym_name(*this, state, key);
  return name.starts_with("dead_") ? name.substr(5) : std::string();
}

// Empty both for an unknown name and for a known one without a mark; callers cannot tell the two
// apart.
std::string_view dead_combining(std::string_view name) {
  const DeadKey* d = dead_key(name);
  return d ? d->combining : std::string_view();
}

std::string_view dead_spacing(std::string_view name) {
  const DeadKey* d = dead_key(name);
  return d ? d->spacing : std::string_view();
}

bool is_combining(char32_t cp) {
  // The range is checked before the cast to a signed type. Some marks have class 0, such as
  // U+034F, and do not count.
  return cp <= 0x10FFFF && utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->combining_class != 0;
}

// One pass that remembers the current section; the first match in file order is returned.
// Descriptions are compared exactly, including case.
std::optional<Resolved> resolve_in_listing(std::string_view listing, std::string_view description) {
  std::string section;
  for (std::string_view line : pyrt::splitlines(listing)) {
    // Tested on the unstripped line, so an indented `! ` does not open a section.
    if (base::utf8::count(line, kLossy) >= 2 && line.starts_with("! ")) {
      section = std::string(unitext::strip(line.substr(2)));
      continue;
    }
    // The name runs to the next white space; the description is the rest.
    std::string_view rest = unitext::strip(line);
    // Walks by code point because white space can take several bytes. An undecodable byte is
    // stepped over singly so that the loop moves on.
    std::size_t i = 0, name_end = std::string_view::npos;
    while (i < rest.size()) {
      char32_t cp = 0;
      std::size_t n = base::utf8::decode_at(rest, i, cp);
      if (n == 0) n = 1;
      if (unitext::is_white_space(cp)) {
        name_end = i;
        break;
      }
      i += n;
    }
    if (rest.empty() || name_end == std::string_view::npos) continue;
    const std::string_view name = rest.substr(0, name_end);
    const std::string_view desc = unitext::strip(rest.substr(name_end));
    if (desc.empty()) continue;
    if (section == "layout" && desc == description) return Resolved{std::string(name), ""};
    if (section == "variant") {
      // A variant's description begins with its layout: `azerty  ara: Arabic (AZERTY)` gives
      // layout `ara` and variant `azerty`. Only the first colon divides, so later ones stay in the
      // description.
      const std::size_t colon = desc.find(':');
      if (colon == std::string_view::npos) continue;
      if (unitext::strip(desc.substr(colon + 1)) == description)
        return Resolved{std::string(unitext::strip(desc.substr(0, colon))), std::string(name)};
    }
  }
  return std::nullopt;
}

// Status 2 is for wrong usage and 1 for any other failure.
int run_cli(std::span<const std::string> args) {
  if (args.size() != 1) {
    base::err(
        "Key labels for the on-screen keyboard, straight from xkbcommon.\n\n"
        "Usage: nexil-accel osk-layout-labels \"<layout description>\"   (as niri/Hyprland report it, e.g. "
        "\"Arabic\")\n");
    return 2;
  }
  const std::string& description = args.front();
  auto xkb = Xkb::load();
  if (!xkb) {
    base::err("OSError: libxkbcommon.so.0: cannot open shared object file\n");
    return 1;
  }
  auto fail_compile = [](const std::string& layout, const std::string& variant) {
    base::out(error_object("xkbcommon could not compile " + layout + "(" + variant + ")") + "\n");
    return 1;
  };
  // Must stand before the first call that allocates in the library, or the context would be
  // counted as a leak.
  [[maybe_unused]] KeptForTheRun kept;
  Context* ctx = xkb->xkb_context_new(0);
  if (ctx == nullptr) return fail_compile("", "");
  auto resolved = resolve(*xkb, ctx, description);
  if (!resolved) {
    base::out(error_object("unknown layout: " + description) + "\n");
    return 1;
  }
  // The library takes C strings, which would end at an embedded NUL; such a text is passed as
  // empty instead of cut short.
  auto c_text = [](const std::string& s) { return s.find('\0') == std::string::npos ? s : std::string(); };
  const std::string layout = c_text(resolved->layout), variant = c_text(resolved->variant);
  // Borrows the two strings above, which must outlive the call. Empty options mean none, where a
  // null pointer would ask for the defaults.
  const RuleNames names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  Keymap* keymap = xkb->xkb_keymap_new_from_names(ctx, &names, 0);
  if (keymap == nullptr) return fail_compile(resolved->layout, resolved->variant);
  State* plain_state = xkb->xkb_state_new(keymap);
  State* shift_state = xkb->xkb_state_new(keymap);
  if (plain_state == nullptr || shift_state == nullptr) return fail_compile(resolved->layout, resolved->variant);
  const std::uint32_t shift = xkb->xkb_keymap_mod_get_index(keymap, "Shift");
  // Turns the modifier's index into its bit: index 0 gives mask 1. The library reports a missing
  // modifier as the largest 32-bit value, and shifting by that would be undefined, so the mask is
  // then 0.
  xkb->xkb_state_update_mask(shift_state, shift < 32 ? 1u << shift : 0u, 0, 0, 0, 0, 0);

  Value::Object combine, keys;
  Value::Array letters;
  struct Row {
    std::uint32_t code;
    std::string plain, shifted;
  };
  std::vector<Row> rows;
  for (std::uint32_t code : key_set()) {
    // XKB key codes are the Linux codes plus 8: KEY_Q is 16 and becomes 24.
    const std::uint32_t xkb_code = code + 8;
    std::string plain = xkb->label(plain_state, xkb_code);
    std::string shifted = xkb->label(shift_state, xkb_code);
    const std::string_view cp = dead_combining(xkb->dead_name(plain_state, xkb_code));
    const std::string_view cs = dead_combining(xkb->dead_name(shift_state, xkb_code));
    const std::string name = std::to_string(code);
    // An entry appears when either level has a combining mark, with an empty text for a level that
    // has none.
    if (!cp.empty() || !cs.empty()) combine[name] = Value::Array{std::string(cp), std::string(cs)};
    // The plain label alone decides whether the key is a letter. Without the circle, a lone mark
    // is the first character and matches.
    std::string bare = plain;
    for (std::size_t at; (at = bare.find(kDottedCircle)) != std::string::npos;) bare.erase(at, kDottedCircle.size());
    if (letter().search(bare)) letters.emplace_back(Number::of_unsigned(code));
    keys[name] = Value::Array{plain, shifted};
    // The strings are moved away here, so this stays the last use of them in the loop.
    rows.push_back({code, std::move(plain), std::move(shifted)});
  }
  std::vector<std::string> others;
  // Points into the rows, which must not grow from here on.
  const Row* iso_row = nullptr;
  for (const auto& r : rows) {
    if (r.code == 86) {
      iso_row = &r;
      continue;
    }
    others.push_back(r.plain);
    others.push_back(r.shifted);
  }
  auto unique = [&](const std::string& l) {
    return !l.empty() && std::find(others.begin(), others.end(), l) == others.end();
  };
  // The extra key counts only if it offers a label found on none of the other 47 keys; an empty
  // label does not count.
  const bool iso = iso_row && (unique(iso_row->plain) || unique(iso_row->shifted));

  Value::Object doc;
  doc["combine"] = std::move(combine);
  doc["iso"] = iso;
  doc["keys"] = std::move(keys);
  doc["layout"] = resolved->layout;
  doc["letters"] = std::move(letters);
  doc["variant"] = resolved->variant;
  base::out(jsonvalue::compact(Value(std::move(doc))) + "\n");
  return 0;
}

}  // namespace accel::osk
