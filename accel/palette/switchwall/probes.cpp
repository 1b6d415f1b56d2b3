/*
 * Asks the session's own tools what the wallpaper switch needs to know and reduces each answer to
 * a plain string or nothing. The JSON queries run through output(), which wraps the program in
 * `timeout`, then compositor_json(), which parses the text. compositor() reads only the
 * environment, and its result is the key focused_output() uses to pick the tool and the shape of
 * its reply. A tool that is absent, hangs, fails or answers in another shape ends as an empty
 * result, not an error.
 */
#include "accel/palette/switchwall/probes.h"

#include <cstdlib>

#include "base/proc.h"
#include "base/utf8.h"

namespace accel::switchwall {

namespace {

// Unset and empty give the same empty string, so a socket variable set to "" counts as absent.
std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first object element whose `focused` is true: its text `name`.
std::string focused_in(const Value* list) {
  // A null list is accepted so that callers can pass the result of a lookup straight in.
  if (!list || !list->is_array()) return {};
  for (const auto& item : list->items()) {
    if (!item.is_object()) continue;
    const Value* focused = item.get("focused");
    if (!focused || focused->kind() != Value::Kind::Bool || !focused->boolean()) continue;
    const Value* name = item.get("name");
    // The search ends at the first focused element even when it has no text name; the answer is
    // then "".
    return name && name->is_string() ? name->str() : std::string();
  }
  return {};
}

}  // namespace

// The result is a view into the argument, so the caller's text must outlive it or be copied at
// once, as output() does.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> output(const std::string& program, const std::vector<std::string>& args,
                                  std::string_view limit_seconds) {
  // Without `timeout` nothing is run at all, since the time limit could not be kept.
  auto timeout = base::proc::LookPath("timeout", base::proc::PathVar());
  if (!timeout) return std::nullopt;
  base::proc::Spec spec;
  spec.path = *timeout;
  // With program "kelbo", arguments msg and outputs, and limit 3 this runs `timeout -k 2 3 kelbo
  // msg outputs`: a terminate signal after 3 s, a kill 2 s later if that is ignored.
  spec.argv = {"timeout", "-k", "2", std::string(limit_seconds), program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  auto r = base::proc::Run(spec);
  // `timeout` itself exits with 124 when the limit is hit and 127 when the program is not found,
  // so the test for 0 covers both.
  if (!r.started || !r.exited || r.code != 0) return std::nullopt;
  return std::string(trim(base::utf8::lossy(r.out, base::utf8::Replace::MaximalSubpart)));
}

std::optional<Value> compositor_json(const std::string& program, const std::vector<std::string>& args) {
  auto text = output(program, args, "3");
  if (!text) return std::nullopt;
  auto v = jsonvalue::parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string compositor() {
  std::string desktop = env_text("XDG_CURRENT_DESKTOP");
  // Text that is not valid UTF-8 is treated like an unset variable, which leaves the decision to
  // the sockets below.
  if (!base::utf8::valid(desktop)) desktop.clear();
  for (char& c : desktop) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!desktop.empty()) {
    std::size_t start = 0;
    while (true) {
      // Whole pieces between colons are compared, and the first known one wins: "GNOME:Jay" is
      // lowered to "gnome:jay", "gnome" matches nothing, "jay" is returned.
      std::size_t colon = desktop.find(':', start);
      std::string_view piece = std::string_view(desktop).substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      for (const char* known : {"kelbo", "jay", "niri", "umbriel", "hyprland"}) {
        if (piece == known) return known;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // A desktop that is named but unknown settles the matter; a socket variable left in the
    // environment is not consulted.
    return {};
  }
  // The order decides when several are set: KELBO_SOCKET beats NIRI_SOCKET. There is no entry for
  // jay, which is recognised by desktop name alone.
  const struct {
    const char* var;
    const char* name;
  } sockets[] = {{"KELBO_SOCKET", "kelbo"},
                 {"UMBRIEL_SOCKET", "umbriel"},
                 {"NIRI_SOCKET", "niri"},
                 {"HYPRLAND_INSTANCE_SIGNATURE", "hyprland"}};
  for (const auto& s : sockets) {
    if (!env_text(s.var).empty()) return s.name;
  }
  return {};
}

std::string focused_output(std::string_view compositor) {
  if (compositor == "niri") {
    auto v = compositor_json("niri", {"msg", "-j", "focused-output"});
    if (!v) return {};
    const Value* name = v->get("name");
    return name && name->is_string() ? name->str() : std::string();
  }
  if (compositor == "hyprland") {
    auto v = compositor_json("hyprctl", {"monitors", "-j"});
    return v ? focused_in(&*v) : std::string();
  }
  if (compositor == "umbriel") {
    auto v = compositor_json("umbriel", {"outputs", "--json"});
    return v ? focused_in(&*v) : std::string();
  }
  if (compositor == "kelbo") {
    auto v = compositor_json("kelbo", {"msg", "outputs"});
    // Here the list of outputs sits under "ok" instead of being the document itself.
    return v ? focused_in(v->get("ok")) : std::string();
  }
  if (compositor == "jay") {
    auto v = compositor_json("jay", {"--json", "randr", "show"});
    if (!v) return {};
    const Value* devices = v->get("drm_devices");
    if (!devices || !devices->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& device : devices->items()) {
      const Value* connectors = device.get("connectors");
      if (!connectors || !connectors->is_array()) continue;
      for (const auto& c : connectors->items()) {
        const Value* out = c.get("output");
        const Value* name = c.get("name");
        if (out && !out->is_null() && name && name->is_string()) names.push_back(name->str());
      }
    }
    // No focus flag is read from this reply, so a name is given only when exactly one connector
    // has an output; with two the answer is "".
    return names.size() == 1 ? names.front() : std::string();
  }
  return {};
}

}  // namespace accel::switchwall
