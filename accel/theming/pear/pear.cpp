#include "accel/theming/pear/pear.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/runtime/cdp/session.h"
#include "accel/runtime/cdp/targets.h"
#include "accel/runtime/jsonvalue/error.h"
#include "accel/runtime/jsonvalue/json.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/quote/quote.h"
#include "accel/theming/spicetify/spicetify.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::pear {

namespace {

enum class Outcome { Injected, Unchanged, Failed };

constexpr std::uint16_t kDefaultPort = 9223;
constexpr std::size_t kMaxCss = 64u << 20;

int usage() {
  base::err("usage: nexil-accel pear-css-inject <css-file> [--port PORT]\n");
  return 2;
}

std::string script_for(std::string_view literal) {
  std::string s;
  s += "(() => {";
  s += " const css = ";
  s += literal;
  s += ";";
  s += " const existing = document.getElementById('nexil-pear-theme');";
  s += " if (existing && existing.textContent === css) return 'same';";
  s += " if (existing) existing.remove();";
  s += " const style = document.createElement('style');";
  s += " style.id = 'nexil-pear-theme';";
  s += " style.textContent = css;";
  s += " if (document.head) document.head.appendChild(style);";
  s += " return !!document.head;";
  s += " })()";
  return s;
}

Outcome inject_page(const std::string& debugger, const std::string& script) {
  auto session = cdp::Session::open(debugger);
  if (!session) return Outcome::Failed;
  py::Json params = py::Json::object();
  params.set("expression", script);
  params.set("returnByValue", true);
  auto reply = session->call(params);
  session.reset();  // closed right after the call, whatever it gave
  if (!reply) return Outcome::Failed;
  const py::Json* v = &*reply;
  for (std::string_view key : {"result", "result", "value"}) {
    if (!v->is_object() || !(v = v->get(key))) return Outcome::Failed;
  }
  if (v->is_str() && v->str() == "same") return Outcome::Unchanged;
  if (v->is_bool() && v->boolean()) return Outcome::Injected;
  return Outcome::Failed;
}

std::optional<std::string> read_css(const std::string& path, std::string& error) {
  base::ReadOptions options;
  options.regular_only = true;
  options.follow_link = true;
  options.max_bytes = kMaxCss;
  auto bytes = base::read_file(path, options);
  if (!bytes) {
    int code = bytes.error().code;
    if (bytes.error().step == base::ReadError::Step::NotRegular && bytes.error().directory) code = EISDIR;
    error = jsonvalue::os_error(code).text;
    return std::nullopt;
  }
  if (!base::utf8::valid(*bytes)) {
    error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(*bytes);
}

bool chosen(const py::Json& item, const std::string& host) {
  if (!item.is_object()) return false;
  const py::Json* url_value = item.get("url");
  std::string url = url_value && url_value->is_str() ? url_value->str() : std::string();
  std::string lower = url;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool matches = url.find(host) != std::string::npos || lower.find("youtube-music") != std::string::npos ||
                 url.starts_with("about:blank");
  const py::Json* debugger = item.get("webSocketDebuggerUrl");
  return matches && debugger && debugger->is_str() && !debugger->str().empty();
}

}  // namespace

namespace detail {

std::string js_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  jsonvalue::write_string(text, out);
  return out;
}

}  // namespace detail

int run_cli(std::span<const std::string> args) {
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) return usage();
      auto parsed = spicetify::detail::parse_port(args[i + 1]);
      if (!parsed) return usage();
      port = *parsed;
      ++i;
    } else if (path) {
      return usage();
    } else {
      path = args[i];
    }
  }
  if (!path) return usage();

  std::string error;
  auto css = read_css(*path, error);
  if (!css) {
    base::err("Cannot read CSS file " + accel::quote::path(*path) + ": " + error + "\n");
    return 1;
  }

  auto list = cdp::targets(port, "json");
  if (!list || !list->is_list()) return 1;
  const std::string host = build_settings::get("music-host");
  std::vector<std::string> pages;
  for (const py::Json& item : list->items())
    if (chosen(item, host)) pages.push_back(item.get("webSocketDebuggerUrl")->str());
  if (pages.empty()) return 1;

  const std::string script = script_for(detail::js_literal(*css));
  std::vector<Outcome> outcomes(pages.size(), Outcome::Failed);
  std::vector<std::thread> threads;
  threads.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    try {
      threads.emplace_back([&, i] { outcomes[i] = inject_page(pages[i], script); });
    } catch (const std::system_error&) {
      // A page whose thread cannot start counts as failed; the others go on.
      threads.emplace_back();
    }
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();

  bool any_injected = false, any_unchanged = false;
  for (Outcome o : outcomes) {
    any_injected = any_injected || o == Outcome::Injected;
    any_unchanged = any_unchanged || o == Outcome::Unchanged;
  }
  std::string_view word = any_injected ? "injected" : any_unchanged ? "unchanged" : "failed";
  base::out(std::string(word) + "\n");
  return word == "failed" ? 1 : 0;
}

}  // namespace accel::pear
