/*
 * Finds out whether the session's compositor is alive by running its command-line client once and
 * checking the shape of what it prints. Probe picks a branch by compositor name and tests the
 * socket or variable first, so a plain miss fails without starting a process. It then passes a
 * command line and a check function to `answer`, which gets the output through `query`. Failures
 * travel back up as text.
 */
#include "nexil/session/probe.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

constexpr auto kLimit = std::chrono::seconds(5);

// stat follows links, so a link to a socket counts. An empty path fails too, which lets callers
// pass an unset variable straight in. No connection is tried here.
bool socketAt(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Joins with exactly one slash: `/run/x//` and `wayland-1` give `/run/x/wayland-1`, and `/` stays
// the root. An empty directory yields the bare name, a relative path.
std::string under(const std::string& dir, std::string_view name) {
  std::string out = dir;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// from_chars takes a minus but no plus, so one leading plus is stripped by hand. `+12` passes;
// `0`, `12x` and a number too large for 64 bits do not.
bool positiveInt(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && v > 0;
}

// Judges the outermost type alone: `{}` and `[]` pass as empty answers, while `null` is neither.
bool jsonOf(const std::string& out, bool object) {
  auto v = gofmt::Decode<nlohmann::json>(out);
  return object ? v.is_object() : v.is_array();
}

// The query's standard output, or its failure as it reads.
std::expected<std::string, std::string> query(const Env& session, const std::vector<std::string>& argv) {
  // The lookup receives just the name, so a PATH inside the session does not decide which program
  // is found, though the program runs with it.
  auto path = detail::lookPath(argv[0]);
  if (!path) return std::unexpected(path.error());
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = session.List();
  // With no input to wait for, a client that reads standard input sees its end at once.
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kLimit;
  base::proc::Result run = base::proc::Run(spec);
  // A run killed at the time limit has started but not exited, so checking the code alone would
  // not be enough.
  if (!run.started || !run.exited || run.code != 0) return std::unexpected(detail::failureText(run));
  return std::move(run.out);
}

std::expected<void, std::string> answer(const Env& session, const std::string& name,
                                        const std::vector<std::string>& argv, bool (*accepted)(const std::string&)) {
  auto out = query(session, argv);
  if (!out) return std::unexpected(out.error());
  if (!accepted(*out)) return std::unexpected("invalid " + name + " IPC response");
  return {};
}

// Trimming comes first because the client ends its line: ` 1234\n` is read as 1234.
bool isPid(const std::string& out) { return positiveInt(text::trimSpace(out)); }
bool isObject(const std::string& out) { return jsonOf(out, true); }
bool isArray(const std::string& out) { return jsonOf(out, false); }

}  // namespace

std::expected<void, std::string> Probe(Env& session) {
  std::string compositor = Compositor(session);
  if (compositor == "jay") {
    std::string display = session.Get("WAYLAND_DISPLAY");
    if (display.empty()) return std::unexpected("Jay display is missing");
    // An absolute display is used as it is; a plain name is looked up in the runtime directory.
    std::string path = display.starts_with('/') ? display : under(runtimeDirOf(session), display);
    if (!socketAt(path)) return std::unexpected("Jay display socket is missing");
    return answer(session, compositor, {"jay", "pid"}, isPid);
  }
  if (compositor == "niri") {
    if (!socketAt(session.Get("NIRI_SOCKET"))) return std::unexpected("Niri IPC socket is missing");
    return answer(session, compositor, {"niri", "msg", "-j", "outputs"}, isObject);
  }
  if (compositor == "umbriel") {
    if (session.Get("UMBRIEL_SOCKET").empty()) {
      std::string display = session.Get("WAYLAND_DISPLAY");
      if (display.empty()) return std::unexpected("Umbriel display is missing");
      // Just the last path component counts: `/x/wayland-4` gives `umbriel-wayland-4.sock`. It is
      // set before the socket check, so it remains in the session even when that check fails.
      session.Set("UMBRIEL_SOCKET", under(runtimeDirOf(session), "umbriel-" + base::base_name(display) + ".sock"));
    }
    if (!socketAt(session.Get("UMBRIEL_SOCKET"))) return std::unexpected("Umbriel IPC socket is missing");
    return answer(session, compositor, {"umbriel", "outputs", "--json"}, isArray);
  }
  if (compositor == "hyprland") {
    // No socket is tested here; hyprctl finds its instance by this signature, so without it the
    // query has no target.
    if (session.Get("HYPRLAND_INSTANCE_SIGNATURE").empty())
      return std::unexpected("Hyprland instance signature is missing");
    return answer(session, compositor, {"hyprctl", "-j", "monitors"}, isArray);
  }
  return std::unexpected("no supported compositor session detected");
}

}  // namespace nexil::session
