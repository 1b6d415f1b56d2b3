#include "nexil/tui/keys.h"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <optional>

namespace nexil::tui {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A paste whose end never comes is handed over once it is this large.
constexpr std::size_t kPasteLimit = 1 << 20;

// One step of decoding: a key (or nothing, for bytes that are dropped) and
// how many bytes it took; `incomplete` when more bytes are needed.
struct Step {
  bool incomplete = false;
  std::optional<Key> key;
  std::size_t used = 0;
};

constexpr Step incomplete() { return Step{true, std::nullopt, 0}; }

Step named(std::string name, std::size_t used) { return Step{false, Key{std::move(name), "", false}, used}; }

template <typename K, std::size_t N>
std::string_view lookup(const std::array<std::pair<K, std::string_view>, N>& table, K k) {
  for (const auto& [key, name] : table) {
    if (key == k) return name;
  }
  return "";
}

constexpr std::array<std::pair<unsigned char, std::string_view>, 8> kControls{{
    {0x00, "ctrl+@"},
    {0x09, "tab"},
    {0x0d, "enter"},
    {0x1c, "ctrl+\\"},
    {0x1d, "ctrl+]"},
    {0x1e, "ctrl+^"},
    {0x1f, "ctrl+_"},
    {0x7f, "backspace"},
}};

// Final bytes of CSI and SS3 sequences that name a key by themselves.
constexpr std::array<std::pair<char, std::string_view>, 10> kLetters{{
    {'A', "up"},
    {'B', "down"},
    {'C', "right"},
    {'D', "left"},
    {'H', "home"},
    {'F', "end"},
    {'P', "f1"},
    {'Q', "f2"},
    {'R', "f3"},
    {'S', "f4"},
}};

// The numbers of CSI <n> ~ sequences.
constexpr std::array<std::pair<int, std::string_view>, 20> kTildes{{
    {1, "home"}, {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"}, {6, "pgdown"}, {7, "home"},
    {8, "end"},  {11, "f1"},    {12, "f2"},    {13, "f3"},  {14, "f4"},  {15, "f5"},    {17, "f6"},
    {18, "f7"},  {19, "f8"},    {20, "f9"},    {21, "f10"}, {23, "f11"}, {24, "f12"},
}};

std::string controlName(unsigned char b) {
  std::string_view name = lookup(kControls, b);
  if (!name.empty()) return std::string(name);
  return std::string("ctrl+") + static_cast<char>('a' + b - 1);
}

// A key that is not an escape: a control byte, the space bar or one
// character. Bytes that are not UTF-8 are dropped.
Step plain(std::string_view s, bool final) {
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x20 || b == 0x7f) return named(controlName(b), 1);
  if (b == ' ') return Step{false, Key{"space", " ", false}, 1};
  if (b < 0x80) return Step{false, Key{std::string(1, s[0]), std::string(1, s[0]), false}, 1};
  std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (s.size() < len) return final ? Step{false, std::nullopt, 1} : incomplete();
  utf8proc_int32_t cp = -1;
  auto n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(len), &cp);
  if (n != static_cast<utf8proc_ssize_t>(len)) return Step{false, std::nullopt, 1};
  if (cp < 0xa0) return Step{false, std::nullopt, len};  // C1 controls type nothing
  std::string text(s.substr(0, len));
  return Step{false, Key{text, text, false}, len};
}

int number(std::string_view s, int fallback) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return fallback;
  return v;
}

// "ctrl+", "alt+" and "shift+" from an xterm modifier parameter.
std::string modifiers(int m) {
  if (m < 2) return "";
  int bits = m - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

std::string_view letterKey(char final) { return lookup(kLetters, final); }

std::string_view tildeKey(int n) { return lookup(kTildes, n); }

// The key of a CSI sequence with these parameters and final byte; nothing
// for sequences this decoder does not know (they are dropped whole).
std::optional<Key> csiKey(std::string_view params, char final) {
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return std::nullopt;  // private forms
  std::string_view first = params, second;
  if (auto semi = params.find(';'); semi != std::string_view::npos) {
    first = params.substr(0, semi);
    second = params.substr(semi + 1);
  }
  std::string mods = modifiers(number(second, 1));
  if (final == 'Z') return Key{"shift+tab", "", false};
  if (final == '~') {
    std::string_view k = tildeKey(number(first, 0));
    if (k.empty()) return std::nullopt;
    return Key{mods + std::string(k), "", false};
  }
  std::string_view k = letterKey(final);
  if (k.empty()) return std::nullopt;
  return Key{mods + std::string(k), "", false};
}

Step escape(std::string_view s, bool final) {
  if (s.size() == 1) return final ? named("esc", 1) : incomplete();
  char next = s[1];
  if (next == '[') {
    std::size_t j = 2;
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) <= 0x3f) ++j;
    if (j == s.size()) return final ? named("alt+[", 2) : incomplete();
    auto fb = static_cast<unsigned char>(s[j]);
    if (fb < 0x40 || fb > 0x7e) return named("alt+[", 2);
    if (s.substr(0, j + 1) == kPasteStart) {
      std::size_t end = s.find(kPasteEnd, j + 1);
      if (end == std::string_view::npos) {
        if (s.size() < kPasteLimit) return incomplete();
        return Step{false, Key{"paste", std::string(s.substr(j + 1)), true}, s.size()};
      }
      return Step{false, Key{"paste", std::string(s.substr(j + 1, end - j - 1)), true}, end + kPasteEnd.size()};
    }
    return Step{false, csiKey(s.substr(2, j - 2), static_cast<char>(fb)), j + 1};
  }
  if (next == 'O') {
    if (s.size() < 3) return final ? named("alt+O", 2) : incomplete();
    if (s[2] == 'M') return named("enter", 3);  // the keypad's Enter
    std::string_view k = letterKey(s[2]);
    if (k.empty()) return Step{false, std::nullopt, 3};
    return named(std::string(k), 3);
  }
  if (next == '\x1b') return named("esc", 1);
  Step inner = plain(s.substr(1), final);
  if (inner.incomplete) return inner;
  if (!inner.key) return named("esc", 1);
  return named("alt+" + inner.key->name, inner.used + 1);
}

}  // namespace

std::vector<Key> KeyDecoder::decode(bool final) {
  std::vector<Key> keys;
  std::string_view s = buf_;
  std::size_t i = 0;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    Step st = rest[0] == '\x1b' ? escape(rest, final) : plain(rest, final);
    if (st.incomplete) break;
    if (st.key) keys.push_back(std::move(*st.key));
    i += st.used;
  }
  buf_.erase(0, i);
  return keys;
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  return decode(false);
}

bool KeyDecoder::Pending() const { return !buf_.empty() && !std::string_view(buf_).starts_with(kPasteStart); }

std::vector<Key> KeyDecoder::Flush() { return decode(true); }

}  // namespace nexil::tui
