/*
 * Completes a process environment from that of the systemd user manager, and decodes values
 * printed in the shell's $'...' form. Resolve decides whether the manager's values may be
 * borrowed: when the process shows no sign of a session, or when its own session looks stale and
 * the manager describes the same one. sessionEnvironment then does the copying, filling empty
 * variables and merging PATH. managerValue stands apart from these two: it checks that a printed
 * word is whole before decodeBody reads it.
 */
#include "nexil/session/resolve.h"

#include <cstdint>
#include <set>

#include "nexil/text/text.h"

namespace nexil::session {

namespace {

// Apart from PATH, which is merged, these are the only variables taken from the manager.
constexpr const char* kSessionVars[] = {
    "WAYLAND_DISPLAY", "NIRI_SOCKET",     "UMBRIEL_SOCKET", "KELBO_SOCKET",   "HYPRLAND_INSTANCE_SIGNATURE",
    "DISPLAY",         "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
    "XCURSOR_THEME",   "XCURSOR_SIZE",    "LANG",           "LC_ALL",         "XDG_MENU_PREFIX",
    "ELECTRON_OZONE_PLATFORM_HINT", "QT_STYLE_OVERRIDE", "GDK_BACKEND",
};

std::string valueOf(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Gives -1 for anything but a hex digit; the loops below test for that before they consume a
// character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A code point in the UTF-8 form bash writes: surrogates and values past
// U+10FFFF included, up to six bytes; nothing past 0x7FFFFFFF.
void appendWide(std::string& out, std::uint32_t v) {
  auto put = [&out](std::uint32_t b) { out += static_cast<char>(b); };
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    // The lead byte holds the high bits and each following byte six more: U+00E9 gives 0xC0 | 3 =
    // 0xC3, then 0x80 | 0x29 = 0xA9.
    put(0xC0 | v >> 6);
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | v >> 12);
    put(0x80 | (v >> 6 & 0x3F));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x200000) {
    put(0xF0 | v >> 18);
    put(0x80 | (v >> 12 & 0x3F));
    put(0x80 | (v >> 6 & 0x3F));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x4000000) {
    put(0xF8 | v >> 24);
    for (int shift = 18; shift >= 0; shift -= 6) put(0x80 | (v >> shift & 0x3F));
  } else if (v <= 0x7FFFFFFF) {
    put(0xFC | v >> 30);
    for (int shift = 24; shift >= 0; shift -= 6) put(0x80 | (v >> shift & 0x3F));
  }
}

// The body between $' and the closing quote, escapes decoded.
std::string decodeBody(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // managerValue turns away a body whose last backslash has nothing after it, so this read stays
    // inside the view.
    const char e = s[i++];  // the body never ends in a lone backslash
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e':
      case 'E': out += '\x1b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\':
      case '\'':
      case '"':
      case '?': out += e; break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        // Takes two digits at most, so \x414 is the letter A followed by a 4. With no digit the
        // two characters \x are kept as text.
        for (; n < 2 && i < s.size() && hexValue(s[i]) >= 0; ++n) v = v * 16 + static_cast<unsigned>(hexValue(s[i++]));
        if (n == 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(v);
        }
        break;
      }
      case 'u':
      case 'U': {
        std::uint32_t v = 0;
        int n = 0;
        for (const int most = e == 'u' ? 4 : 8; n < most && i < s.size() && hexValue(s[i]) >= 0; ++n) {
          v = v * 16 + static_cast<std::uint32_t>(hexValue(s[i++]));
        }
        if (n == 0) {
          out += '\\';
          out += e;
        } else {
          appendWide(out, v);
        }
        break;
      }
      case 'c':
        // A control character: \c? is DEL, \cx the letter's control; a
        // doubled backslash after it counts as one.
        if (i < s.size()) {
          char x = s[i++];
          if (x == '\\' && i < s.size() && s[i] == '\\') ++i;
          // Letters are made upper case, then the low five bits are kept: \ca is 0x41 & 0x1F = 1,
          // and \c[ is 0x5B & 0x1F = 0x1B, escape.
          out += x == '?' ? '\x7f' : static_cast<char>((x >= 'a' && x <= 'z' ? x - 32 : x) & 0x1F);
        } else {
          out += "\\c";
        }
        break;
      default:
        if (isOctal(e)) {
          // Up to three digits in all, the value cut to a byte.
          unsigned v = static_cast<unsigned>(e - '0');
          for (int n = 0; n < 2 && i < s.size() && isOctal(s[i]); ++n) v = v * 8 + static_cast<unsigned>(s[i++] - '0');
          // \101 is 65, the letter A; \777 is 511 and is cut to 255.
          out += static_cast<char>(v & 0xFF);
        } else {
          out += '\\';
          out += e;
        }
    }
  }
  // bash's strings end at a NUL.
  if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

}  // namespace

// Text that is not one complete $'...' word comes back unchanged, so plain values can be passed in
// too.
std::string managerValue(std::string_view printed) {
  // The length test keeps $' alone from using its one quote as both the opening and the closing
  // one.
  if (!printed.starts_with("$'") || printed.size() < 3 || printed.back() != '\'') return std::string(printed);
  const std::string_view body = printed.substr(2, printed.size() - 3);
  // The closing quote must be the word's last character: an unescaped
  // quote inside ends the word early.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\'') return std::string(printed);
    if (body[i] == '\\') {
      // The backslash escapes what looked like the closing quote, as in $'a\', so the word is not
      // closed.
      if (i + 1 == body.size()) return std::string(printed);
      ++i;
    }
  }
  return decodeBody(body);
}

// A value the process already has wins over the manager's, but for PATH the manager's entries go
// first. If the manager's environment cannot be read or is empty, nothing changes.
void sessionEnvironment(Env& env, Systemd& manager) {
  const auto& menv = manager.Environment();
  if (!menv || menv->empty()) return;
  for (const char* name : kSessionVars) {
    std::string theirs = valueOf(*menv, name);
    if (env.Get(name).empty() && !theirs.empty()) env.Set(name, theirs);
  }
  std::string theirPath = valueOf(*menv, "PATH");
  std::string ourPath = env.Get("PATH");
  if (theirPath.empty() || theirPath == ourPath) return;
  std::set<std::string> seen;
  std::string joined;
  bool first = true;
  // A flag is used and not joined.empty(), because an empty first entry must still be followed by
  // its colon: ":/bin" has to stay ":/bin".
  auto add = [&](const std::string& part) {
    if (!first) joined += ':';
    joined += part;
    first = false;
  };
  auto each = [](const std::string& text, auto&& fn) {
    size_t start = 0;
    for (;;) {
      size_t at = text.find(':', start);
      fn(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
  };
  // The manager's entries are kept as they are, empty and repeated ones included.
  each(theirPath, [&](const std::string& part) {
    add(part);
    seen.insert(part);
  });
  // Our entries follow if they are new and not empty, then the two system directories. Theirs
  // /a:/usr/bin with ours /b:/a gives /a:/usr/bin:/b:/usr/local/bin.
  each(ourPath + ":/usr/local/bin:/usr/bin", [&](const std::string& part) {
    if (part.empty() || seen.count(part)) return;
    seen.insert(part);
    add(part);
  });
  env.Set("PATH", joined);
}

// Changes env in place and returns the same object. With no sign of a session, the manager's
// values are taken without further checks; with a Wayland display set, they are taken only if the
// session is stale and matches.
Env& Resolve(Env& env, Systemd& manager) {
  if (env.Get("WAYLAND_DISPLAY").empty() && env.Get("DISPLAY").empty() && env.Get("XDG_CURRENT_DESKTOP").empty() &&
      Compositor(env).empty()) {
    sessionEnvironment(env, manager);
    return env;
  }
  if (env.Get("WAYLAND_DISPLAY").empty()) return env;
  std::string c = Compositor(env);
  // Stale means that the compositor is unknown, or that it is one of these three and the variable
  // for reaching it is empty. Other compositors are left as they are.
  bool stale = c.empty() || (c == "hyprland" && env.Get("HYPRLAND_INSTANCE_SIGNATURE").empty()) ||
               (c == "niri" && env.Get("NIRI_SOCKET").empty()) ||
               (c == "umbriel" && env.Get("UMBRIEL_SOCKET").empty());
  if (!stale) return env;
  const auto& menv = manager.Environment();
  std::map<std::string, std::string> none;
  // If the query failed, an empty map stands in; the display is not empty here, so the comparison
  // below fails and env stays as it is.
  const auto& m = menv ? *menv : none;
  std::string desktop = env.Get("XDG_CURRENT_DESKTOP");
  // The same display, and the same desktop if one is set, keep values of a different session from
  // being mixed in.
  if (env.Get("WAYLAND_DISPLAY") == valueOf(m, "WAYLAND_DISPLAY") &&
      (desktop.empty() || text::lowerASCII(desktop) == text::lowerASCII(valueOf(m, "XDG_CURRENT_DESKTOP")))) {
    sessionEnvironment(env, manager);
  }
  return env;
}

}  // namespace nexil::session
