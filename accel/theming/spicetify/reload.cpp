#include <charconv>
#include <string>

#include "accel/runtime/build_settings/build_settings.h"
#include "accel/runtime/cdp/session.h"
#include "accel/runtime/cdp/targets.h"
#include "accel/runtime/py/json.h"
#include "accel/theming/spicetify/spicetify.h"
#include "base/output.h"

namespace accel::spicetify {

namespace {

// Re-points every user.css link at its own file with a fresh query, so the
// page fetches the sheet again; gives how many links it changed.
constexpr std::string_view kRepoint =
    "(() => {"
    " const links = document.querySelectorAll('link.userCSS, link[href^=\"user.css\"]');"
    " let changed = 0;"
    " for (const link of links) {"
    " const address = new URL(link.href, location.href);"
    " const last = address.pathname.split('/').pop();"
    " link.href = last + '?nexil=' + Date.now();"
    " changed += 1;"
    " }"
    " return changed;"
    " })()";

bool truthy(const py::Json* v) {
  if (!v) return false;
  switch (v->kind()) {
    case py::Json::Kind::Null: return false;
    case py::Json::Kind::Bool: return v->boolean();
    case py::Json::Kind::Int: return v->integer() != 0;
    case py::Json::Kind::Float: return v->number() != 0.0;
    case py::Json::Kind::Str: return !v->str().empty();
    case py::Json::Kind::List: return !v->items().empty();
    case py::Json::Kind::Object: return !v->entries().empty();
  }
  return false;
}

const py::Json* at(const py::Json& v, std::initializer_list<std::string_view> keys) {
  const py::Json* cur = &v;
  for (auto k : keys) {
    if (!cur->is_object()) return nullptr;
    cur = cur->get(k);
    if (!cur) return nullptr;
  }
  return cur;
}

}  // namespace

namespace detail {

std::optional<unsigned short> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

}  // namespace detail

int run_reload(std::span<const std::string> args) {
  std::optional<unsigned short> port;
  if (args.size() == 1) port = detail::parse_port(args[0]);
  if (!port) {
    base::err("usage: nexil-accel spicetify-reload <port>\n");
    return 2;
  }
  auto list = cdp::targets(*port, "json/list");
  if (!list || !list->is_list()) return 1;

  const std::string domain = build_settings::get("spotify-domain");
  const py::Json* page = nullptr;
  for (const py::Json& item : list->items()) {
    if (!item.is_object()) continue;
    const py::Json* type = item.get("type");
    const py::Json* url = item.get("url");
    if (!type || !type->is_str() || type->str() != "page") continue;
    std::string_view address = url && url->is_str() ? std::string_view(url->str()) : std::string_view();
    if (address.find(domain) == std::string_view::npos) continue;
    page = &item;
    break;
  }
  if (!page) return 1;
  const py::Json* debugger = page->get("webSocketDebuggerUrl");
  if (!debugger || !debugger->is_str()) return 1;
  auto session = cdp::Session::open(debugger->str());
  if (!session) return 1;

  py::Json params = py::Json::object();
  params.set("expression", std::string(kRepoint));
  params.set("returnByValue", true);
  auto reply = session->call(params);
  if (!reply) return 1;
  if (truthy(at(*reply, {"result", "result", "value"}))) return 0;

  py::Json reload = py::Json::object();
  reload.set("ignoreCache", true);
  (void)session->send(2, "Page.reload", reload);
  return 0;
}

}  // namespace accel::spicetify
