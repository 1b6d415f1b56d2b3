#include "accel/music/ytmusic_auth/detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>

#include "accel/niri/keybinds/text.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::ytmusic_auth {

namespace fs = std::filesystem;

namespace {

struct Browser {
  std::string_view id, name;
  Family family;
  std::vector<std::string_view> roots;
};

const std::vector<Browser>& browsers() {
  static const std::vector<Browser> table = {
      {"zen", "Zen", Family::Firefox, {".zen", ".config/zen", ".var/app/app.zen_browser.zen/.zen"}},
      {"librewolf", "LibreWolf", Family::Firefox, {".librewolf", ".var/app/io.gitlab.librewolf-community/.librewolf"}},
      {"floorp", "Floorp", Family::Firefox, {".floorp", ".var/app/one.ablaze.floorp/.floorp"}},
      {"waterfox", "Waterfox", Family::Firefox, {".waterfox"}},
      {"firefox", "Firefox", Family::Firefox,
       {".config/mozilla/firefox", ".mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox",
        ".var/app/org.mozilla.firefox/config/mozilla/firefox"}},
      {"brave", "Brave", Family::Chromium,
       {".config/BraveSoftware/Brave-Browser", ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"}},
      {"chrome", "Chrome", Family::Chromium, {".config/google-chrome", ".var/app/com.google.Chrome/config/google-chrome"}},
      {"chromium", "Chromium", Family::Chromium, {".config/chromium", ".var/app/org.chromium.Chromium/config/chromium"}},
      {"vivaldi", "Vivaldi", Family::Chromium, {".config/vivaldi", ".var/app/com.vivaldi.Vivaldi/config/vivaldi"}},
      {"edge", "Edge", Family::Chromium, {".config/microsoft-edge", ".var/app/com.microsoft.Edge/config/microsoft-edge"}},
      {"opera", "Opera", Family::Chromium, {".config/opera", ".var/app/com.opera.Opera/config/opera"}},
      {"thorium", "Thorium", Family::Chromium, {".config/thorium"}},
  };
  return table;
}

// A settings file of a browser: small, read without blocking.
constexpr std::size_t kMaxSettings = 4u << 20;

bool regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_text(const fs::path& p) {
  base::ReadOptions o;
  o.regular_only = true;
  o.follow_link = true;
  o.max_bytes = kMaxSettings;
  auto bytes = base::read_file(p.string(), o);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct Section {
  std::string name;
  std::map<std::string, std::string> keys;
};

std::vector<Section> parse_ini(std::string_view text) {
  std::vector<Section> sections;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = keybinds::strip(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos || sections.empty()) continue;
    sections.back().keys[std::string(keybinds::strip(line.substr(0, eq)))] =
        std::string(keybinds::strip(line.substr(eq + 1)));
  }
  return sections;
}

const std::string* key(const Section& s, const char* k) {
  auto it = s.keys.find(k);
  return it == s.keys.end() ? nullptr : &it->second;
}

std::string home_variable() { return base::need_home(); }

bool has_cookies_db(const fs::path& dir) { return regular(dir / "cookies.sqlite"); }

std::optional<fs::path> firefox_profile(const fs::path& base) {
  if (auto text = read_text(base / "profiles.ini"); text && base::utf8::valid(*text)) {
    auto sections = parse_ini(*text);
    for (const Section& s : sections) {
      if (!s.name.starts_with("Install")) continue;
      if (const std::string* d = key(s, "Default")) {
        fs::path candidate = base / *d;
        if (has_cookies_db(candidate)) return candidate;
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (const Section& s : sections) {
        if (!s.name.starts_with("Profile")) continue;
        const std::string* d = key(s, "Default");
        if (pass == 0 && !(d && *d == "1")) continue;
        const std::string* path = key(s, "Path");
        if (!path) continue;
        const std::string* rel = key(s, "IsRelative");
        fs::path candidate;
        if (rel && *rel == "0") {
          candidate = path->starts_with("~/") ? fs::path(home_variable()) / path->substr(2) : fs::path(*path);
        } else {
          candidate = base / *path;
        }
        if (has_cookies_db(candidate)) return candidate;
      }
    }
  }
  auto entries = children(base);
  auto name_of = [](const fs::path& p) { return p.filename().string(); };
  for (const char* suffix : {".default-release", ".default"}) {
    for (const fs::path& e : entries) {
      std::string n = name_of(e);
      if (base::utf8::valid(n) && n.ends_with(suffix) && has_cookies_db(e)) return e;
    }
  }
  for (const fs::path& e : entries) {
    std::string n = name_of(e);
    if (n.ends_with("-backup") || n == "Crash Reports") continue;
    if (has_cookies_db(e)) return e;
  }
  return std::nullopt;
}

std::optional<fs::path> chromium_profile(const fs::path& base) {
  std::vector<fs::path> candidates;
  if (auto text = read_text(base / "Local State")) {
    try {
      auto doc = nlohmann::json::parse(*text);
      if (doc.is_object() && doc.contains("profile") && doc["profile"].is_object() &&
          doc["profile"].contains("last_used") && doc["profile"]["last_used"].is_string()) {
        std::string last = doc["profile"]["last_used"].get<std::string>();
        fs::path p(last);
        if (!last.empty() && std::distance(p.begin(), p.end()) == 1 && last.find('/') == std::string::npos)
          candidates.push_back(base / last);
      }
    } catch (const nlohmann::json::exception&) {
    }
  }
  candidates.push_back(base / "Default");
  candidates.push_back(base / "Profile 1");
  for (const fs::path& e : children(base)) {
    std::string n = e.filename().string();
    if (base::utf8::valid(n) && n.starts_with("Profile ")) candidates.push_back(e);
  }
  for (const fs::path& c : candidates)
    if (regular(c / "Cookies") || regular(c / "Network" / "Cookies")) return c;
  return std::nullopt;
}

std::optional<std::string> default_browser() {
  auto timeout = base::proc::LookPath("timeout", base::proc::PathVar());
  if (!timeout) return std::nullopt;
  base::proc::Spec spec{.path = *timeout,
                        .argv = {"timeout", "5s", "xdg-settings", "get", "default-web-browser"},
                        .in = base::proc::Input::Null,
                        // timeout stops xdg-settings at 5 s; this limit only guards against
                        // a timeout that does not.
                        .timeout = std::chrono::milliseconds(15000),
                        .session = true};
  base::proc::Result r = base::proc::Run(spec);
  if (!r.started) return std::nullopt;
  std::string text = keybinds::lower(
      std::string(keybinds::strip(base::utf8::lossy(r.out, base::utf8::Replace::MaximalSubpart))));
  if (text.size() >= 8 && text.ends_with(".desktop")) text.resize(text.size() - 8);
  static const std::map<std::string_view, std::string_view> kAnswers = {
      {"zen", "zen"},
      {"zen-browser", "zen"},
      {"app.zen_browser.zen", "zen"},
      {"librewolf", "librewolf"},
      {"io.gitlab.librewolf-community", "librewolf"},
      {"floorp", "floorp"},
      {"one.ablaze.floorp", "floorp"},
      {"waterfox", "waterfox"},
      {"firefox", "firefox"},
      {"firefox-esr", "firefox"},
      {"org.mozilla.firefox", "firefox"},
      {"brave", "brave"},
      {"brave-browser", "brave"},
      {"com.brave.browser", "brave"},
      {"google-chrome", "chrome"},
      {"com.google.chrome", "chrome"},
      {"chromium", "chromium"},
      {"chromium-browser", "chromium"},
      {"org.chromium.chromium", "chromium"},
      {"vivaldi", "vivaldi"},
      {"vivaldi-stable", "vivaldi"},
      {"com.vivaldi.vivaldi", "vivaldi"},
      {"microsoft-edge", "edge"},
      {"com.microsoft.edge", "edge"},
      {"opera", "opera"},
      {"com.opera.opera", "opera"},
      {"thorium", "thorium"},
      {"thorium-browser", "thorium"},
  };
  auto it = kAnswers.find(text);
  if (it == kAnswers.end()) return std::nullopt;
  return std::string(it->second);
}

}  // namespace

std::vector<fs::path> children(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Profile> profile_for(const fs::path& home, const std::string& id_in) {
  const std::string id = id_in == "google-chrome" ? "chrome" : id_in;
  for (const Browser& b : browsers()) {
    if (b.id != id) continue;
    for (std::string_view root : b.roots) {
      fs::path base = home / root;
      auto dir = b.family == Family::Firefox ? firefox_profile(base) : chromium_profile(base);
      if (dir) return Profile{b.family, *dir};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

nlohmann::json detect() {
  const fs::path home = home_variable();
  nlohmann::json list = nlohmann::json::array();
  for (const Browser& b : browsers()) {
    auto p = profile_for(home, std::string(b.id));
    if (!p) continue;
    nlohmann::json entry = nlohmann::json::object();
    entry["id"] = std::string(b.id);
    entry["name"] = std::string(b.name);
    entry["kind"] = p->family == Family::Firefox ? "firefox" : "chromium";
    entry["profile"] = p->family == Family::Firefox
                           ? base::utf8::lossy(p->dir.string(), base::utf8::Replace::MaximalSubpart)
                           : std::string();
    list.push_back(std::move(entry));
  }
  nlohmann::json out = nlohmann::json::object();
  nlohmann::json def;
  if (auto d = default_browser()) {
    for (const auto& e : list)
      if (e["id"] == *d) def = *d;
  }
  out["browsers"] = std::move(list);
  out["default"] = std::move(def);
  return out;
}

}  // namespace accel::ytmusic_auth
