// The layer surfaces the shell's compositor reports: the bars, panels and
// backgrounds mapped now, by namespace and by the shell's own surfaces.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "base/proc.h"
#include "nexil/doctor/perf.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/gofmt/verbs.h"

namespace nexil::doctor {

namespace {

// Each compositor's way of listing its layers; none for the others.
std::vector<std::string> layerQuery(std::string_view compositor) {
  if (compositor == "niri") return {"niri", "msg", "-j", "layers"};
  if (compositor == "hyprland") return {"hyprctl", "-j", "layers"};
  if (compositor == "umbriel") return {"umbriel", "layers", "--json"};
  if (compositor == "jay") return {"jay", "--json", "tree", "query", "-r", "--all-clients", "root"};
  return {};
}

// This process's environment with the shell's session variables, so the
// query reaches the compositor the shell runs on.
std::vector<std::string> queryEnvironment(const session::Env& shell) {
  static constexpr std::string_view kSession[] = {"XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",   "WAYLAND_DISPLAY",
                                                  "NIRI_SOCKET",     "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"};
  std::vector<std::string> env;
  for (std::string& entry : base::proc::Environment()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (std::find(std::begin(kSession), std::end(kSession), name) == std::end(kSession)) env.push_back(std::move(entry));
  }
  for (std::string_view name : kSession) env.push_back(std::string(name) + "=" + shell.Get(name));
  return env;
}

// A JSON value as fmt's %v prints what encoding/json decoded it to.
std::string valueV(const nlohmann::json* v) {
  if (!v || v->is_null()) return "<nil>";
  if (v->is_number()) return gofmt::FloatV(v->get<double>());
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  return v->dump();
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Every object of the document, depth first with a stack of its own: a
// compositor's tree may nest deeper than a call stack should.
std::vector<std::string> described(const nlohmann::json& doc, double pid) {
  std::vector<std::string> found;
  std::vector<const nlohmann::json*> pending = {&doc};
  while (!pending.empty()) {
    const nlohmann::json& v = *pending.back();
    pending.pop_back();
    if (!v.is_structured()) continue;
    for (const auto& child : v) pending.push_back(&child);
    if (!v.is_object()) continue;
    if (const auto* ns = member(v, "namespace"); ns && ns->is_string() && !ns->get<std::string>().empty())
      found.push_back(ns->get<std::string>());
    const auto* type = member(v, "type");
    const auto* client = member(v, "client");
    const auto* owner = client ? member(*client, "pid") : nullptr;
    // The owner is compared as a number: a seven-digit id in %v's exponent
    // form would never equal its decimal text.
    if (type && *type == "layer-surface" && owner && owner->is_number() && owner->get<double>() == pid) {
      const auto* position = member(v, "position");
      found.push_back("layer-surface (" + valueV(position ? member(*position, "width") : nullptr) + "x" +
                      valueV(position ? member(*position, "height") : nullptr) + ")");
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::string> perfLayers(const std::string& pid, const session::Env& shell) {
  std::vector<std::string> query = layerQuery(session::Compositor(shell));
  if (query.empty()) return {};
  auto path = base::proc::LookPath(query.front(), base::proc::PathVar());
  if (!path) return {};
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = std::move(query);
  spec.env = queryEnvironment(shell);
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = std::chrono::seconds(5);
  spec.session = true;
  const base::proc::Result run = base::proc::Run(spec);
  if (!run.exited || run.code != 0 || run.timed_out) return {};
  const nlohmann::json doc = gofmt::Decode<nlohmann::json>(run.out);
  if (doc.is_discarded()) return {};
  return described(doc, static_cast<double>(detail::atoi(pid).value_or(-1)));
}

}  // namespace nexil::doctor
