// Which output has the focus and which workspaces it holds, asked of the
// running compositor. Any failure only means the wallpaper goes to every
// output.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/proc.h"
#include "nexil/wallpaper/wallpaper.h"

namespace nexil::wallpaper::detail {

namespace {

using nlohmann::json;

// Holds for one run of a program. Asking for the focus and then for the workspaces can take twice
// as long, unless the context's deadline is nearer.
constexpr std::chrono::milliseconds kQueryLimit{3000};

constexpr const char* kCompositorVars[] = {"WAYLAND_DISPLAY", "DISPLAY",        "XDG_CURRENT_DESKTOP",
                                           "NIRI_SOCKET",     "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE",
                                           "KELBO_SOCKET"};

// Changes ASCII letters only, whatever the locale, which is enough for the names compositorName
// compares with.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The process environment with the compositor's variables as the session
// has them.
std::vector<std::string> compositorCommandEnv(const doctor::Env* env) {
  std::vector<std::string> out = base::proc::Environment();
  for (const char* name : kCompositorVars) {
    std::string value = envValue(env, name);
    // A variable that is empty in the session leaves the process's own value in place.
    if (value.empty()) continue;
    const std::string prefix = std::string(name) + "=";
    // The old entry goes first: with two entries of one name it would be up to the started program
    // which of them it reads.
    std::erase_if(out, [&](const std::string& e) { return e.starts_with(prefix); });
    out.push_back(prefix + value);
  }
  return out;
}

// The program's answer as one JSON value, within 3 s and the deadline.
std::optional<json> commandJSON(const prebuilt::Context& ctx, const doctor::Env* env,
                                const std::vector<std::string>& argv) {
  auto limit = kQueryLimit;
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - base::clock::monotonic());
    // A deadline already past, or less than a millisecond away, starts no program. Otherwise the
    // nearer limit counts: 1200 ms left gives 1200 ms, 10 s left gives 3000 ms.
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    limit = std::min(limit, left);
  }
  auto env_list = compositorCommandEnv(env);
  std::string path_var;
  // The program is looked up on the PATH it will itself run with, taken from the list built above.
  for (const std::string& e : env_list)
    if (e.starts_with("PATH=")) path_var = e.substr(5);
  auto program = base::proc::LookPath(argv[0], path_var);
  if (!program) return std::nullopt;
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = argv;
  spec.env = std::move(env_list);
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.session = true;
  spec.timeout = limit;
  auto r = base::proc::Run(spec);
  // Output counts only after a normal exit with status 0, so the text of a failed query is dropped
  // even if it would parse.
  if (!r.started || !r.exited || r.code != 0) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into no answer.
  json doc = json::parse(r.out, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// A JSON number written as a decimal integer, or a string holding one.
std::optional<std::int64_t> intField(const json& v) {
  // A number with a fraction or an exponent, such as 3.0, is held as a float and gets no answer
  // here.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Eighteen digits stay below the int64 maximum of about 9.2e18, so the loop cannot overflow.
  // Longer strings are refused, even when the extra digits are leading zeros.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// The "name" of the first focused element.
std::optional<std::string> firstFocused(const json& list) {
  if (!list.is_array()) return std::nullopt;
  for (const json& e : list) {
    if (!e.is_object()) continue;
    auto f = e.find("focused");
    if (f == e.end() || !f->is_boolean() || !f->get<bool>()) continue;
    auto n = e.find("name");
    // The first focused element settles the answer: without a usable name the search ends, and no
    // later element is tried.
    if (n == e.end() || !n->is_string()) return std::nullopt;
    return n->get<std::string>();
  }
  return std::nullopt;
}

// Gives null both for a missing key and for a value that is no object, so callers need one check.
// The pointer leads into v and is good only while that document lives.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Walks the whole tree depth first and looks inside matching objects too, so workspaces are found
// at any depth. A number may be added twice; that does no harm, as workspaceRange uses only the
// smallest and the largest.
void walkJayWorkspaces(const json& v, const std::string& output, std::vector<std::int64_t>& out) {
  if (v.is_array()) {
    for (const json& e : v) walkJayWorkspaces(e, output, out);
    return;
  }
  if (!v.is_object()) return;
  const json* type = member(v, "type");
  const json* on = member(v, "output");
  const json* kind = member(v, "workspace_type");
  const json* number = member(v, "workspace");
  if (type && *type == "workspace" && on && on->is_string() && *on == output && kind && *kind == "normal" && number &&
      number->is_string()) {
    auto n = intField(*number);
    const std::string& text = number->get_ref<const std::string&>();
    // intField alone would let a sign through: "+3" parses as 3 but is not plain digits and is
    // left out, as is "0" by the test for a positive number.
    bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (plain && n && *n > 0) out.push_back(*n);
  }
  for (const auto& [key, child] : v.items()) walkJayWorkspaces(child, output, out);
}

}  // namespace

std::string envValue(const doctor::Env* env, std::string_view name) {
  // When the session's environment can be asked, its answer is final: a name it lacks is not
  // looked up in this process.
  if (env && env->Getenv) return env->Getenv(name);
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// The desktop variable decides alone when it is set: "Foo:Niri" is lowered and split into foo and
// niri and gives "niri", while a list without a known name gives an empty string and the sockets
// are not tried.
std::string compositorName(const Lookup& env) {
  const std::string desktop = env("XDG_CURRENT_DESKTOP");
  if (!desktop.empty()) {
    std::string all = lower(desktop);
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t colon = all.find(':', start);
      std::string entry = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      for (const char* known : {"jay", "kelbo", "niri", "umbriel", "hyprland"})
        if (entry == known) return entry;
      // After a trailing colon start equals the length, the last entry is empty and matches
      // nothing, and the loop ends here.
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return "";
  }
  // Asked in this order, so the first variable set wins when several are. Jay has no entry and is
  // recognised by the desktop variable alone.
  const std::pair<const char*, const char*> sockets[] = {{"KELBO_SOCKET", "kelbo"},
                                                         {"UMBRIEL_SOCKET", "umbriel"},
                                                         {"NIRI_SOCKET", "niri"},
                                                         {"HYPRLAND_INSTANCE_SIGNATURE", "hyprland"}};
  for (const auto& [var, name] : sockets)
    if (!env(var).empty()) return name;
  return "";
}

std::optional<std::string> focusedOutput(const prebuilt::Context& ctx, const doctor::Env* env,
                                         const std::string& compositor) {
  if (compositor == "niri") {
    auto doc = commandJSON(ctx, env, {"niri", "msg", "-j", "focused-output"});
    const json* name = doc ? member(*doc, "name") : nullptr;
    if (!name || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
  }
  if (compositor == "hyprland") {
    auto doc = commandJSON(ctx, env, {"hyprctl", "monitors", "-j"});
    return doc ? firstFocused(*doc) : std::nullopt;
  }
  if (compositor == "umbriel") {
    auto doc = commandJSON(ctx, env, {"umbriel", "outputs", "--json"});
    return doc ? firstFocused(*doc) : std::nullopt;
  }
  if (compositor == "kelbo") {
    auto doc = commandJSON(ctx, env, {"kelbo", "msg", "outputs"});
    // Kelbo wraps its list in an "ok" member, so a reply without one counts as no answer.
    const json* ok = doc ? member(*doc, "ok") : nullptr;
    return ok ? firstFocused(*ok) : std::nullopt;
  }
  if (compositor == "jay") {
    auto doc = commandJSON(ctx, env, {"jay", "--json", "randr", "show"});
    const json* devices = doc ? member(*doc, "drm_devices") : nullptr;
    if (!devices || !devices->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const json& device : *devices) {
      const json* connectors = member(device, "connectors");
      if (!connectors || !connectors->is_array()) continue;
      for (const json& c : *connectors) {
        const json* out = member(c, "output");
        const json* name = member(c, "name");
        if (!out || out->is_null() || !name || !name->is_string() || name->get_ref<const std::string&>().empty())
          continue;
        names.push_back(name->get<std::string>());
      }
    }
    // No focus mark is read from this reply, so a name is given only when a single connector with
    // an output remains. Two of them, or none, give no answer.
    if (names.size() != 1) return std::nullopt;
    return names.front();
  }
  return std::nullopt;
}

// Gives the lowest and highest number on the output without saying which lie between: workspaces
// 2, 5 and 3 give {2, 5}, although 4 is missing.
std::optional<std::pair<std::int64_t, std::int64_t>> workspaceRange(const prebuilt::Context& ctx,
                                                                    const doctor::Env* env,
                                                                    const std::string& compositor,
                                                                    const std::string& output) {
  std::vector<std::int64_t> found;
  if (compositor == "jay") {
    auto doc = commandJSON(ctx, env, {"jay", "--json", "tree", "query", "-r", "root"});
    if (!doc) return std::nullopt;
    walkJayWorkspaces(*doc, output, found);
  } else {
    // What differs between the compositors that answer with a flat list: the command, the keys for
    // output and number, and whether the list sits under "ok". Jay answers with a tree and is
    // handled above.
    struct Row {
      const char* name;
      std::vector<std::string> argv;
      const char* outputKey;
      const char* indexKey;
      bool inOk;
    };
    const Row rows[] = {
        {"niri", {"niri", "msg", "-j", "workspaces"}, "output", "idx", false},
        {"hyprland", {"hyprctl", "workspaces", "-j"}, "monitor", "id", false},
        {"umbriel", {"umbriel", "workspaces", "--json"}, "output", "index", false},
        {"kelbo", {"kelbo", "msg", "workspaces"}, "output", "index", true},
    };
    const Row* row = nullptr;
    for (const Row& r : rows)
      if (compositor == r.name) row = &r;
    if (!row) return std::nullopt;
    auto doc = commandJSON(ctx, env, row->argv);
    if (!doc) return std::nullopt;
    const json* list = row->inOk ? member(*doc, "ok") : &*doc;
    if (!list || !list->is_array()) return std::nullopt;
    for (const json& e : *list) {
      const json* on = member(e, row->outputKey);
      if (!on || !on->is_string() || *on != output) continue;
      const json* index = member(e, row->indexKey);
      auto n = index ? intField(*index) : std::nullopt;
      // An entry without a readable number is passed over, and the others still count.
      if (!n) continue;
      // Hyprland's special workspaces have ids below 1.
      if (compositor == "hyprland" && *n < 1) continue;
      found.push_back(*n);
    }
  }
  // Has to come before the search for the extremes: on an empty list that returns end iterators,
  // which must not be dereferenced.
  if (found.empty()) return std::nullopt;
  auto [lo, hi] = std::minmax_element(found.begin(), found.end());
  return std::pair{*lo, *hi};
}

}  // namespace nexil::wallpaper::detail
