// The plugin files the hub reads from a plugin's tree, from one input.
//
// The input as a module's plugin.json: the probe never crashes, and where
// the input is a JSON object whose keys are distinct and in lower case
// (no two of them name the same member), the probe says yes exactly when
// `id` is the module's id and `kind` a plugin kind, both texts.
//
// The input as a QML file: its qmldir line is always one line naming the
// file's type, with at most the two pragma words in front in their order.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "nexil/hub/env.h"
#include "nexil/hub/qmldir.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "plugin files: %s for input %s\n", what, nlohmann::json(input).dump(-1, ' ', true).c_str());
  std::abort();
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "nexil-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    fs::create_directories(fs::path(tmpl) / "modules/clock");
    std::atexit([] { fs::remove_all(scratch()); });
    return fs::path(tmpl);
  }();
  return dir;
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What the probe must say when the object has no two keys for one member.
std::optional<bool> expected(const std::string& input) {
  std::size_t keys = 0;
  nlohmann::json::parser_callback_t count = [&keys](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) ++keys;
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(input, count, false);
  if (doc.is_discarded() || !doc.is_object() || input.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Keys given twice collapse in the parse: the tests have those.
  if (keys != doc.size()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    for (char c : key) {
      if (c >= 'A' && c <= 'Z') return std::nullopt;
    }
    if (key.find("\xE2\x84\xAA") != std::string::npos) return std::nullopt;
  }
  const auto id = doc.find("id");
  const auto kind = doc.find("kind");
  for (const auto& member : {id, kind}) {
    if (member != doc.end() && !member->is_string() && !member->is_null()) return false;
  }
  if (id == doc.end() || kind == doc.end() || !id->is_string() || !kind->is_string()) return false;
  return id->get<std::string>() == "clock" && nexil::hub::findKind(kind->get<std::string>()).Plugin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = scratch();

  put(dir / "modules/clock/plugin.json", input);
  nexil::hub::Env env;
  env.Shell = dir.string();
  const bool got = env.builtIn("clock");
  if (auto want = expected(input); want && *want != got) fail(got ? "probe said yes" : "probe said no", input);

  put(dir / "Face.qml", input);
  const std::string text = nexil::hub::synthQmldir("", {(dir / "Face.qml").string()});
  if (text != "Face 1.0 Face.qml\n" && text != "internal Face 1.0 Face.qml\n" &&
      text != "singleton Face 1.0 Face.qml\n" && text != "internal singleton Face 1.0 Face.qml\n") {
    fail("bad qmldir line", input);
  }
  return 0;
}
