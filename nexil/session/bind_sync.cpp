/*
 * Turns the user's niri binds and keyboard settings into one generated file for another
 * compositor. SyncCompositor runs the accelerator as a child process, decodes the JSON it prints
 * into niriBind records, and gathers the shipped defaults and the user's input settings.
 * renderNiriSync makes the text from these, and publishing it is the last step, so an earlier
 * failure never gets as far as the target file. Errors travel up as plain text through
 * std::expected.
 */
#include "nexil/session/bind_sync.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/niri_config.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;

constexpr auto kReaderLimit = std::chrono::seconds(10);

// The kind of a JSON value as Go's decoder names it in its type errors.
std::string_view kindOf(const nlohmann::ordered_json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_null()) return "null";
  return "number";
}

// For a number where the list belongs this gives "json: cannot unmarshal number into Go struct
// field .binds of type []session.niriBind".
std::string typeError(const nlohmann::ordered_json& v, std::string_view field, std::string_view type) {
  return "json: cannot unmarshal " + std::string(kindOf(v)) + " into Go struct field " + std::string(field) +
         " of type " + std::string(type);
}

// The reader's document as the bind records: members matched without
// regard to ASCII case, the last of them in the document winning, null
// leaving a field as it was, any other value of the wrong kind an error.
std::expected<std::optional<std::vector<niriBind>>, std::string> decodeBinds(std::string_view out) {
  // The ordered type keeps members in document order. A sorted object would let byte order decide
  // between "Binds" and "binds", not which came last.
  nlohmann::ordered_json doc;
  try {
    doc = gofmt::Parse<nlohmann::ordered_json>(out);
  } catch (const nlohmann::ordered_json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at …": the part a user reads.
    if (std::size_t cut = what.find("] "); cut != std::string::npos) what.erase(0, cut + 2);
    return Fail(what);
  }
  // No list at all is nullopt, which the caller turns into an error; an empty array is an empty
  // vector and goes on to rendering.
  if (doc.is_null()) return std::nullopt;
  if (!doc.is_object()) {
    return Fail("json: cannot unmarshal " + std::string(kindOf(doc)) + " into Go value of type session.niriBinds");
  }
  const nlohmann::ordered_json* list = nullptr;
  // The scan runs to the end on purpose, so a later match replaces an earlier one, even when the
  // later one is null.
  for (const auto& [name, value] : doc.items()) {
    if (text::lowerASCII(name) == "binds") list = &value;
  }
  if (list == nullptr || list->is_null()) return std::nullopt;
  if (!list->is_array()) return Fail(typeError(*list, ".binds", "[]session.niriBind"));

  std::vector<niriBind> binds;
  for (const auto& element : *list) {
    // The record is added before the null check, so a null element still counts as a bind with
    // default fields. The reference holds only until the next emplace_back.
    niriBind& b = binds.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return Fail(typeError(element, ".binds", "session.niriBind"));
    for (const auto& [name, value] : element.items()) {
      const std::string key = text::lowerASCII(name);
      std::string* target = key == "key_combo" ? &b.Key
                            : key == "action"  ? &b.Action
                            : key == "options" ? &b.Options
                            : key == "description" ? &b.Description
                                                   : nullptr;
      // Null is handled before the type checks. After {"action": "x", "Action": null} the action
      // is still "x", while a null category clears one set earlier.
      if (value.is_null()) {
        if (key == "category") b.Category.reset();
        continue;
      }
      if (target != nullptr) {
        if (!value.is_string()) return Fail(typeError(value, "niriBind.binds." + key, "string"));
        *target = value.get<std::string>();
      } else if (key == "category") {
        if (!value.is_string()) return Fail(typeError(value, "niriBind.binds.category", "string"));
        b.Category = value.get<std::string>();
      } else if (key == "commented") {
        // Members with other names fall through all branches and are ignored whatever their type.
        if (!value.is_boolean()) return Fail(typeError(value, "niriBind.binds.commented", "bool"));
        b.Commented = value.get<bool>();
      }
    }
  }
  return binds;
}

std::string joined(const std::string& dir, std::string_view rel) { return cleanPath(dir + "/" + std::string(rel)); }

// Keeps only the error's text; callers that must tell a missing file from other failures use
// readBytes directly.
std::expected<std::string, std::string> readFile(const std::string& path) {
  auto data = detail::readBytes(path, true);
  if (!data) return Fail(data.error().text);
  return std::move(*data);
}

}  // namespace

std::expected<void, std::string> SyncCompositor(Env& env, const std::string& kind, const std::string& payload,
                                                const std::string& config) {
  if (kind != "umbriel" && kind != "hyprland") return Fail("unsupported compositor " + gofmt::Quote(kind));
  if (!payload.starts_with('/') || !config.starts_with('/')) {
    return Fail("expected absolute payload and config paths");
  }
  const std::string configHome = env.home("XDG_CONFIG_HOME", ".config");
  std::string accel = env.Get("NEXIL_ACCEL");
  if (accel.empty()) accel = joined(env.home("XDG_DATA_HOME", ".local/share"), "nexil/accel/current/nexil-accel");

  // Has to come before env.List() below, or the reader would start without it. It stays set in the
  // caller's environment, also when a later step fails.
  env.Set("NEXIL_SHELL", payload);
  base::proc::Spec spec;
  spec.path = accel;
  if (accel.find('/') == std::string::npos) {
    // A bare name is a program on the search path, as for any command.
    auto found = detail::lookPath(accel);
    if (!found) return Fail("read Niri bindings: " + found.error());
    spec.path = *found;
  }
  // The first argument stays as configured, even when spec.path was resolved through the search
  // path.
  spec.argv = {accel, "niri-config", "get-binds"};
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kReaderLimit;
  const base::proc::Result run = base::proc::Run(spec);
  // All three are needed: the exit code means something only for a program that started and ended
  // by itself.
  if (!run.started || !run.exited || run.code != 0) return Fail("read Niri bindings: " + detail::failureText(run));

  auto binds = decodeBinds(run.out);
  if (!binds) return Fail(binds.error());
  if (!*binds) return Fail("Niri reader did not return binds");

  auto niriText = readFile(joined(payload, "defaults/niri/config.d/70-binds.kdl"));
  if (!niriText) return Fail(niriText.error());
  // Stays empty for Hyprland, which has no shipped text to read here.
  std::string umbrielText;
  if (kind == "umbriel") {
    auto shipped = readFile(joined(payload, "defaults/umbriel/config.d/70-binds.toml"));
    if (!shipped) return Fail(shipped.error());
    umbrielText = std::move(*shipped);
  }
  auto input = detail::readBytes(base::niri::file_in(configHome, "config.d/10-input-and-cursor.kdl"), true);
  // Only a missing file falls back to the main configuration. Any other read error is kept and
  // reported below, so that settings are not quietly taken from the wrong file.
  if (!input && input.error().missing) {
    auto main = readFile(base::niri::file_in(configHome, base::niri::kMain));
    if (!main) return Fail(main.error());
    input = std::move(*main);
  }
  if (!input) return Fail(input.error().text);

  // The double star unwraps the expected and then the optional, both checked above.
  auto text = renderNiriSync(kind, **binds, *niriText, umbrielText, *input);
  if (!text) return Fail(text.error());
  const std::string target =
      joined(config, kind == "umbriel" ? "config.d/60-from-niri.toml" : "config.d/60-from-niri.lua");
  return publishCompositorFileChecked(target, *text, "", false, std::nullopt);
}

}  // namespace nexil::session
