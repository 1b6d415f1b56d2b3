#include "nexil/cmd/media_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/path.h"
#include "base/proc.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/catalog_services.h"
#include "nexil/cmd/runtime_actions.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto kHelpLimit = 15s;
constexpr auto kKeyLimit = 5s;
constexpr auto kProxyLimit = 10s;

constexpr const char* kBrowserDirs[] = {
    ".mozilla/firefox", ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
    ".config/vivaldi",  ".config/opera",         ".config/microsoft-edge", ".zen",
    ".librewolf",       ".floorp",               ".waterfox",
};

std::string home() { return base::home_dir(); }

std::optional<std::string> lookPath(const std::string& name) { return base::proc::LookPath(name, base::proc::PathVar()); }

base::proc::Result runUnder(const std::string& path, std::vector<std::string> argv, std::chrono::milliseconds limit,
                            base::proc::Output out, base::proc::Output err) {
  return base::proc::Run({.path = path,
                          .argv = std::move(argv),
                          .in = base::proc::Input::Null,
                          .out = out,
                          .err = err,
                          .timeout = limit,
                          .session = true});
}

bool unsignedDecimal(const std::string& s) {
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  std::string_view digits = s;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.size() < 20 || digits <= "18446744073709551615";
}

int probeYtMusic() {
  std::vector<std::string> missing;
  auto ytdlp = ytDlpExecutable();
  bool recent = false;
  if (ytdlp) {
    auto r = runUnder(*ytdlp, {*ytdlp, "--help"}, kHelpLimit, base::proc::Output::Capture, base::proc::Output::Discard);
    recent = base::proc::Succeeded(r) && r.out.find("--js-runtimes") != std::string::npos;
  }
  if (!recent) missing.push_back("yt-dlp>=2025.11.12");
  for (const char* p : {"mpv", "deno"})
    if (!hasExecutable(p)) missing.push_back(p);
  if (missing.empty()) {
    base::proc::Stdout().write(*ytdlp + "\n");
    return 0;
  }
  std::string text;
  for (const auto& m : missing) text += (text.empty() ? "" : " ") + m;
  base::proc::Stderr().write(text + "\n");
  return 1;
}

}  // namespace

int runMediaProbe(Args words) {
  if (words.size() != 1) return 2;
  const std::string& what = words[0];
  if (what == "browser") {
    return (hasExecutable("plasma-browser-integration-host") ? 0 : 1) + (hasExecutable("wtype") ? 0 : 10);
  }
  if (what == "ytmusic") return probeYtMusic();
  if (what == "browsers") {
    std::string h = home();
    if (h.empty()) return 1;
    std::string out;
    for (const char* d : kBrowserDirs) {
      std::string p = base::join_path(h, d);
      struct stat st {};
      if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out += p + "\n";
    }
    base::proc::Stdout().write(out);
    return 0;
  }
  if (what == "mpv-mpris") {
    std::string h = home();
    if (h.empty()) return 1;
    struct stat st {};
    if (stat(session::systemPath("/usr/lib/mpv-mpris/mpris.so").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    for (const std::string& place :
         {session::systemPath("/etc/mpv/scripts/mpris.so"), base::join_path(h, ".config/mpv/scripts/mpris.so")}) {
      // Present, or not examinable: mpv may load it on its own.
      if (stat(place.c_str(), &st) == 0 || errno != ENOENT) return 1;
    }
    return 0;
  }
  return 2;
}

int runMediaBrowserKey(Args words) {
  if (words.size() != 3 || !unsignedDecimal(words[0]) || (words[1] != "p" && words[1] != "n") ||
      (words[2] != "niri" && words[2] != "socket")) {
    return 2;
  }
  auto wtype = lookPath("wtype");
  if (!wtype) return 1;
  base::proc::LimitScope limit(std::chrono::steady_clock::now() + kKeyLimit);
  if (words[2] == "niri") {
    auto niri = lookPath("niri");
    if (!niri) return 1;
    auto r = runUnder(*niri, {"niri", "msg", "action", "focus-window", "--id", words[0]}, kKeyLimit,
                      base::proc::Output::Discard, base::proc::Output::Discard);
    if (!base::proc::Succeeded(r)) return 1;
  }
  std::this_thread::sleep_for(80ms);
  auto r = runUnder(*wtype, {"wtype", "-M", "shift", "-k", words[1]}, kKeyLimit, base::proc::Output::Discard,
                    base::proc::Output::Discard);
  std::this_thread::sleep_for(50ms);
  return base::proc::Succeeded(r) ? 0 : 1;
}

int runMediaWithCookies(Args words) {
  if (words.size() < 3 || words[2] != "mpv") return 2;
  auto install = lookPath("install");
  std::string error;
  if (!install) {
    error = "exec: \"install\": executable file not found in $PATH";
  } else {
    auto r = runUnder(*install, {"install", "-Dm600", "--", words[0], words[1]}, std::chrono::seconds(30),
                      base::proc::Output::Inherit, base::proc::Output::Inherit);
    if (!r.started) error = "fork/exec " + *install + ": " + base::proc::ErrnoText(r.error_code);
    else if (!base::proc::Succeeded(r)) error = base::proc::ExitText(r);
  }
  if (!error.empty()) {
    base::proc::Stderr().write("nexil media cookies: " + error + "\n");
    return 1;
  }
  auto mpv = lookPath("mpv");
  if (!mpv) {
    base::proc::Stderr().write("nexil media: exec: \"mpv\": executable file not found in $PATH\n");
    return 1;
  }
  std::vector<std::string> argv(words.begin() + 2, words.end());
  std::string why = base::proc::ReplaceProcess(*mpv, argv, base::proc::Environment());
  base::proc::Stderr().write("nexil media: " + why + "\n");
  return 1;
}

int runXembedProxy(Args words) {
  if (words.size() != 1) return 2;
  auto proxy = lookPath("xembedsniproxy");
  if (!proxy) return 0;
  session::Systemd manager(base::xdg_dir("XDG_RUNTIME_DIR"));
  std::string name;
  std::vector<std::string> argv;
  if (manager.Usable()) {
    name = "systemd-run";
    argv = {"systemd-run", "--user", "--quiet", "--collect", "--unit=nexil-xembedsniproxy", "--service-type=exec",
            "--property=BindsTo=nexil.service", "--property=After=nexil.service", "--property=Restart=on-failure",
            "--property=RestartSec=1s", "--setenv=QT_NO_XDG_DESKTOP_PORTAL=1", "--setenv=QT_QPA_PLATFORM=xcb", *proxy};
  } else {
    name = "sv";
    argv = {"sv", "up", words[0]};
  }
  auto path = lookPath(name);
  if (!path) return 1;
  auto r = runUnder(*path, argv, kProxyLimit, base::proc::Output::Inherit, base::proc::Output::Inherit);
  return base::proc::Succeeded(r) ? 0 : 1;
}

std::optional<int> mediaProbeWord(Args words) { return runMediaProbe(words.subspan(1)); }
std::optional<int> mediaBrowserKeyWord(Args words) { return runMediaBrowserKey(words.subspan(1)); }
std::optional<int> mediaWithCookiesWord(Args words) { return runMediaWithCookies(words.subspan(1)); }
std::optional<int> xembedProxyWord(Args words) { return runXembedProxy(words.subspan(1)); }

}  // namespace nexil::cmd
