// The bind sync's readers on any bytes: the shipped niri and Umbriel
// defaults, the keyboard file and the reader's bind records. Sections are
// cut at NUL bytes: a kind byte (even for Hyprland, odd for Umbriel), the
// binds one a line (key, action, options, category, description between
// tabs; a category of "-" is none, a key starting with "#" commented), then
// the three texts. The render never fails for a known kind, and the file
// keeps its shape: the header first, a newline last, the sections of its
// kind in place. An Umbriel key is the bind's key with "WheelScroll" made
// "Wheel" in one pass from the left, as Python's str.replace does, so what
// the pass leaves may spell it again ("WheelScrollScrollUp" becomes
// "WheelScrollUp"), and a check that it is gone would be wrong.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/bind_sync.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

std::vector<std::string_view> cut(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Written as a scan by position rather than the renderer's find loop, so
// that a slip in one does not hide in the other.
std::string wheelScrollReplaced(std::string_view key) {
  constexpr std::string_view from = "WheelScroll";
  std::string out;
  for (std::size_t i = 0; i < key.size();) {
    if (key.substr(i, from.size()) == from) {
      out += "Wheel";
      i += from.size();
    } else {
      out += key[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nexil::session;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = cut(all, '\0');
  parts.resize(5);
  const bool umbriel = !parts[0].empty() && (static_cast<unsigned char>(parts[0][0]) & 1);
  const std::string kind = umbriel ? "umbriel" : "hyprland";

  std::vector<niriBind> binds;
  for (std::string_view line : cut(parts[1], '\n')) {
    if (line.empty()) continue;
    std::vector<std::string_view> f = cut(line, '\t');
    f.resize(5);
    niriBind b;
    b.Commented = f[0].starts_with('#');
    b.Key = std::string(b.Commented ? f[0].substr(1) : f[0]);
    b.Action = std::string(f[1]);
    b.Options = std::string(f[2]);
    if (f[3] != "-") b.Category = std::string(f[3]);
    b.Description = std::string(f[4]);
    binds.push_back(std::move(b));
    if (umbriel) {
      const std::string& key = binds.back().Key;
      const std::string translated = translatedCombo(kind, key);
      if (translated != wheelScrollReplaced(key)) fail("wheel translation", key + " -> " + translated);
    }
  }

  auto got = renderNiriSync(kind, binds, parts[2], parts[3], parts[4]);
  if (!got) fail("render failed", got.error());
  const std::string& text = *got;
  if (text.empty() || text.back() != '\n') fail("no final newline", text);
  const std::string_view head =
      umbriel ? "# Written by nexil from your Niri config" : "-- Written by nexil from your Niri config";
  if (!text.starts_with(head)) fail("header", text);
  if (umbriel) {
    if (text.find("\n[keybinds]\n") == std::string::npos) fail("no keybinds table", text);
    if (text.find("\n\n[input.keyboard]\n") == std::string::npos) fail("no keyboard table", text);
  } else if (text.find("\nhl.config({ input = { ") == std::string::npos ||
             text.find("numlock_by_default = ") == std::string::npos) {
    fail("no keyboard settings", text);
  }
  return 0;
}
