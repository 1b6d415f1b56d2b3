#include "accel/session/family_switch/family_switch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/niri/keybinds/text.h"
#include "accel/palette/publication/config.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/session/apps/config_dir.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::family_switch {
namespace {

constexpr std::string_view kUsage = "usage: nexil-accel switch-family <family> <base-panels-json> [fallback-launcher]";
// `nexil service stop` waits for the shell to go; a launcher that never
// returns must not leave the switch hanging with the shell down.
constexpr std::chrono::seconds kServiceLimit{120};
constexpr std::size_t kMaxConfig = std::size_t{64} << 20;
// Reads, switches and re-checks before the switch gives up on a file that
// keeps changing under it.
constexpr int kWriteTries = 5;

std::string os_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

void say(std::string_view line) { base::err(std::string(line) + "\n"); }

bool valid_family(std::string_view f) {
  if (f.size() < 2 || f.size() > 48 || f.front() == '-' || f.back() == '-') return false;
  for (char c : f)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// One value with only JSON white space around it.
std::optional<py::Json> one_value(std::string_view text) {
  py::Parser p(text);
  p.skip_ws();
  auto v = p.value();
  if (!v) return std::nullopt;
  p.skip_ws();
  if (!p.at_end()) return std::nullopt;
  return v;
}

const char* env(const char* name) { return std::getenv(name); }

// A joined path where an empty base leaves the rest relative, as a path
// joined onto nothing does.
std::string join(const std::string& base, std::string_view rest) {
  if (base.empty()) return std::string(rest);
  std::string out = base;
  if (out.back() != '/') out += '/';
  out += rest;
  return out;
}

// The file every other command edits, found by the shell's one rule.
std::string config_path() { return join(apps::shell_config_dir(), "config.json"); }

// The file's bytes, links followed, within the configuration's cap.
auto config_bytes(const std::string& path) {
  return base::read_file(path, {.follow_link = true, .max_bytes = kMaxConfig});
}

// The configuration object, or the message of steps that refuse it; the
// bytes it was read from in `read` when asked.
std::expected<py::Json, std::string> read_config(const std::string& path, std::string* read = nullptr) {
  auto bytes = config_bytes(path);
  if (!bytes) {
    return std::unexpected("cannot read config: " + os_text(bytes.error().os_code()));
  }
  if (read) *read = *bytes;
  if (!base::utf8::valid(*bytes)) return std::unexpected("cannot read config: stream did not contain valid UTF-8");
  auto doc = one_value(*bytes);
  if (!doc) return std::unexpected("cannot read config: not JSON");
  if (!doc->is_object()) return std::unexpected("config root is not an object");
  return std::move(*doc);
}

bool executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> find_launcher(std::span<const std::string> args) {
  if (const char* forced = env("NEXIL_FAMILY_SWITCH_NEXIL")) {
    std::string_view t = keybinds::strip(forced);
    if (!t.empty()) return std::string(t);
  }
  // The user's own copy is looked for only by an absolute path: without a
  // home there is none, and nothing below the working directory is run.
  if (std::string bin = base::xdg_dir_if_home("XDG_BIN_HOME"); !bin.empty())
    if (std::string own = join(bin, "nexil"); executable_file(own)) return own;
  if (auto found = pyrt::which("nexil"); found && executable_file(*found)) return found;
  if (args.size() == 3 && executable_file(args[2])) return args[2];
  return std::nullopt;
}

std::string int_text(py::Json::Int v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u) {
    digits += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 4, ' '); }

}  // namespace

ServiceRun service(const std::string& launcher, std::string_view action) {
  base::proc::Spec spec;
  spec.path = launcher;
  spec.argv = {launcher, "service", std::string(action)};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kServiceLimit;
  base::proc::Result r = base::proc::Run(spec);
  ServiceRun out;
  if (!r.started) {
    out.error = os_text(r.error_code ? r.error_code : ENOENT);
    return out;
  }
  out.started = true;
  out.ok = r.exited && r.code == 0 && !r.timed_out;
  return out;
}

void set(py::Json& object, std::string_view key, py::Json value) { object.set(std::string(key), std::move(value)); }

py::Json merged(const py::Json* existing, const py::Json& base) {
  if (!existing || !existing->is_list() || existing->items().empty()) return base;
  py::Json out = *existing;
  for (const py::Json& panel : base.items()) {
    bool present = false;
    for (const py::Json& have : out.items())
      if (have.is_str() && have.str() == panel.str()) {
        present = true;
        break;
      }
    if (!present) out.push(panel);
  }
  return out;
}

void qt_json(std::string& out, const py::Json& value, int depth) {
  using Kind = py::Json::Kind;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.boolean() ? "true" : "false"; return;
    case Kind::Int: out += int_text(value.integer()); return;
    case Kind::Float: {
      double f = value.number();
      if (f != f)
        out += "NaN";
      else if (f == HUGE_VAL)
        out += "Infinity";
      else if (f == -HUGE_VAL)
        out += "-Infinity";
      else
        out += py::float_repr(f);
      return;
    }
    case Kind::Str: jsonvalue::write_string(value.str(), out); return;
    case Kind::List: {
      out += "[\n";
      bool first = true;
      for (const py::Json& item : value.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        qt_json(out, item, depth + 1);
      }
      if (!first) out += '\n';
      indent(out, depth);
      out += ']';
      return;
    }
    case Kind::Object: {
      out += "{\n";
      bool first = true;
      for (const py::Entry& e : value.entries()) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        jsonvalue::write_string(e.key, out);
        out += ": ";
        qt_json(out, e.value, depth + 1);
      }
      if (!first) out += '\n';
      indent(out, depth);
      out += '}';
      return;
    }
  }
}

// Written only while the file still holds `read`, checked just before
// the rename (the shell writes it without the lock); `moved` tells that
// refusal from the write's own failures.
std::optional<std::string> write_atomic(const std::string& path, const py::Json& value, const std::string& read,
                                        bool& moved) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return os_text(ec.value());
  }
  struct stat st{};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  std::string name = target.filename().string();
  if (!base::utf8::valid(name)) name = "config.json";
  const std::string stem = "." + name + "." + std::to_string(::getpid()) + ".";
  int n = 0;
  base::WriteOptions o;
  o.durable = true;
  o.replace_link = true;
  o.file_mode = mode;
  o.temp_name = [&] { return stem + std::to_string(n++); };
  moved = false;
  o.verify = [&]() -> std::expected<void, std::string> {
    auto now = config_bytes(path);
    if (now && *now == read) return {};
    moved = true;
    return std::unexpected(std::string("config changed during family switch"));
  };
  std::string text;
  qt_json(text, value, 0);
  text += '\n';
  if (auto w = base::write_file(path, text, o); !w) {
    if (moved) return w.error().reason;
    return os_text(w.error().code ? w.error().code : EIO);
  }
  return std::nullopt;
}

// The family set in the file under its lock; what went wrong otherwise.
// The shell writes the file without the lock: a change it made after the
// read is read again and the switch made on it, a few times.
std::optional<std::string> switch_config(const std::string& path, const std::string& family, const py::Json& base) {
  auto held = publication::lock_config(path);
  if (!held) return held.error().text;
  for (int attempt = 1;; ++attempt) {
    std::string read;
    auto fresh = read_config(path, &read);
    if (!fresh) return fresh.error();
    py::Json& object = *fresh;
    std::optional<py::Json> enabled;
    if (const py::Json* e = object.get("enabledPanels")) enabled = *e;
    set(object, "panelFamily", py::Json(family));
    set(object, "enabledPanels", merged(enabled ? &*enabled : nullptr, base));
    if (enabled && enabled->is_list() && !enabled->items().empty()) {
      const py::Json* known = object.get("knownPanels");
      py::Json next = merged(known, base);
      set(object, "knownPanels", std::move(next));
    }
    bool moved = false;
    auto failed = write_atomic(path, object, read, moved);
    if (!failed) return std::nullopt;
    if (!moved || attempt == kWriteTries) return failed;
  }
}

int run_cli(std::span<const std::string> args) {
  if (args.size() != 2 && args.size() != 3) {
    say(kUsage);
    return 2;
  }
  const std::string& family = args[0];
  if (!valid_family(family)) {
    say("invalid panel family: " + family);
    return 2;
  }
  auto base = one_value(args[1]);
  if (!base) {
    say("invalid panel list: not JSON");
    return 2;
  }
  bool strings = base->is_list();
  if (strings)
    for (const py::Json& p : base->items()) strings = strings && p.is_str();
  if (!strings) {
    say("base panels must be a JSON string array");
    return 2;
  }
  const std::string path = config_path();
  auto config = read_config(path);
  if (!config) {
    say(config.error());
    return 3;
  }
  auto launcher = find_launcher(args);
  if (!launcher) {
    say("family switch failed: nexil launcher not found");
    return 1;
  }

  ServiceRun stop = service(*launcher, "stop");
  if (!stop.started) {
    say("family switch failed: " + stop.error);
    return 5;
  }
  if (!stop.ok) {
    say("could not stop supervised nexil service");
    return 4;
  }

  // Whatever the stopping shell, a look or a wallpaper change wrote since
  // the first read must survive: the change is made on the file as it is
  // now, under the lock every other writer of it takes.
  int code = 0;
  if (auto failed = switch_config(path, family, *base)) {
    say("family switch failed: " + *failed);
    code = 5;
  }

  if (!service(*launcher, "start").ok) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!service(*launcher, "start").ok) {
      say("could not restart supervised nexil service");
      if (code == 0) code = 6;
    }
  }
  return code;
}

}  // namespace accel::family_switch
