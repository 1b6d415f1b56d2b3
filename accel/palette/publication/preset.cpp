/*
 * Turns a JSON request into seven texts and publishes them as one set if the configuration still
 * selects the preset they belong to. Control runs from preset_cli through decode_preset to
 * publish, which validates the texts, takes the lock, fills a stage and hands it over. The
 * selection is checked twice under the lock, before staging and just before publication. Failures
 * travel up as errors, while a lost selection is a plain false.
 */
#include "accel/palette/publication/preset.h"

#include <array>
#include <cstdio>
#include <optional>

#include "accel/palette/publication/internal/fs.h"
#include "accel/palette/publication/json_names.h"
#include "accel/palette/publication/lock.h"
#include "accel/palette/publication/object.h"
#include "accel/palette/publication/stage.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::publication {

namespace {

// The order is shared with field() and is also the element order of the array form: index 3 is
// "terminal" here, &p.terminal there and the fourth array element. Change them together.
constexpr std::array<std::string_view, 7> kFields = {"colors", "palette", "apps", "terminal",
                                                     "scss",   "meta",    "chromium"};

std::string* field(Preset& p, std::size_t i) {
  std::string* all[] = {&p.colors, &p.palette, &p.apps, &p.terminal, &p.scss, &p.meta, &p.chromium};
  return all[i];
}

// Reads the members in any order and marks the known ones in `seen`, which serves both the
// duplicate and the missing check. Unknown keys are skipped without being remembered, so they may
// repeat.
Result<Preset> decode_object(jsonvalue::Reader& r) {
  if (auto e = r.enter(); !e) return std::unexpected(e.error());
  r.eat();
  Preset p;
  std::array<bool, 7> seen{};
  bool first = true;
  while (true) {
    auto more = r.next_key(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    r.eat();
    auto key = r.string_body();
    if (!key) return std::unexpected(key.error());
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i] == *key) at = i;
    }
    // Tested before the colon is read. Skipping the blanks first makes the reported column count
    // them: a second "colors" ending at column 23 with two blanks after it is reported at 25.
    if (at && seen[*at]) {
      (void)r.peek_ws();
      return std::unexpected(r.error_here("duplicate field `" + *key + "`"));
    }
    if (auto c = r.colon(); !c) return std::unexpected(c.error());
    if (!at) {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
      continue;
    }
    auto text = r.string_value("a string");
    if (!text) return std::unexpected(text.error());
    *field(p, *at) = std::move(*text);
    seen[*at] = true;
  }
  r.leave();
  if (auto e = r.end_object(); !e) return std::unexpected(e.error());
  // Runs only after the closing brace was read, so a syntax error wins over a missing field. The
  // first absent name in kFields order is reported, which is `colors` for an empty object.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) return std::unexpected(r.error_here("missing field `" + std::string(kFields[i]) + "`"));
  }
  return p;
}

Result<Preset> decode_array(jsonvalue::Reader& r) {
  if (auto e = r.enter(); !e) return std::unexpected(e.error());
  r.eat();
  Preset p;
  bool first = true;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    // The closing bracket is consumed first so that the error points at it: ["c","p"] gives length
    // 2 at column 9.
    if (!*more) {
      (void)r.end_array();
      return std::unexpected(
          r.error_here("invalid length " + std::to_string(i) + ", expected struct Preset with 7 elements"));
    }
    auto text = r.string_value("a string");
    if (!text) return std::unexpected(text.error());
    *field(p, i) = std::move(*text);
  }
  r.leave();
  // An eighth element is refused here, because the loop stops asking for elements after the
  // seventh.
  if (auto e = r.end_array(); !e) return std::unexpected(e.error());
  return p;
}

// Checks the encoding before any parsing, and adds the path to read errors only.
Result<std::string> read_text(const std::string& path) {
  auto bytes = detail::read_settings(path);
  if (!bytes) return fail_os(bytes.error().os_code(), path);
  if (!base::utf8::valid(*bytes)) return fail(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Null stands for both an absent member and one that is not a string. The pointer reaches into
// `object`, which has to outlive it.
const std::string* text_member(const Value& object, std::string_view key) {
  const Value* v = object.get(key);
  return v && v->is_string() ? &v->str() : nullptr;
}

// Steps 3 to 10 of a publication; the request is decoded.
Result<bool> publish(const std::string& config, const std::string& generated, const Preset& preset) {
  // The scss and chromium texts are left out because they are not JSON.
  const std::string* validated[] = {&preset.colors, &preset.palette, &preset.apps, &preset.terminal, &preset.meta};
  std::optional<Value> meta;
  for (const std::string* text : validated) {
    auto parsed = object(*text);
    if (!parsed) return std::unexpected(parsed.error());
    // Compares addresses, not contents, so another text equal to the metadata cannot be taken for
    // it.
    if (text == &preset.meta) meta = std::move(*parsed);
  }
  const std::string* identity = text_member(*meta, "preset");
  // "auto" in the configuration means that no preset is selected, so it cannot serve as an
  // identity.
  if (!identity || identity->empty() || *identity == "auto") {
    return fail(ErrorKind::InvalidData, "missing preset identity");
  }
  const std::string* source = text_member(*meta, "source");
  const std::string* mode = text_member(*meta, "mode");
  if (!source || *source != "preset" || !mode || (*mode != "light" && *mode != "dark")) {
    return fail(ErrorKind::InvalidData, "invalid preset metadata");
  }

  // Taken only after validation, so a malformed request neither waits nor creates the directory.
  // The stage is declared later and therefore destroyed first, while the lock is still held.
  auto held = lock(generated);
  if (!held) return std::unexpected(held.error());
  // Read after the wait for the lock, during which the selection may have changed. Returning
  // `current` passes on either the error or the false.
  auto current = preset_still_current(config, *identity);
  if (!current || !*current) return current;

  auto stage = Stage::create(generated);
  if (!stage) return std::unexpected(stage.error());
  const std::pair<std::string_view, const std::string*> files[] = {
      {"palette.json", &preset.palette},         {"app-palette.json", &preset.apps},
      {"terminal.json", &preset.terminal},       {"material_colors.scss", &preset.scss},
      {"colors.json", &preset.colors},           {"theme-meta.json", &preset.meta},
  };
  for (const auto& [name, text] : files) {
    if (auto w = stage->write(name, *text); !w) return std::unexpected(w.error());
  }
  // An empty text means no such file, and publish() is told which of the two cases the stage
  // holds.
  const bool chromium = !preset.chromium.empty();
  if (chromium) {
    if (auto w = stage->write("chromium.theme", preset.chromium); !w) return std::unexpected(w.error());
  }
  // The user may have picked another theme while the stage was written.
  current = preset_still_current(config, *identity);
  if (!current || !*current) return current;
  if (auto p = stage->publish(generated, chromium); !p) return std::unexpected(p.error());
  return true;
}

}  // namespace

// The first character after blanks picks the form, and anything but an object or array is a type
// error. Text after the complete value is refused at the end.
Result<Preset> decode_preset(std::string_view text) {
  jsonvalue::Reader r(text);
  auto c = r.peek_ws();
  Result<Preset> p = !c           ? Result<Preset>(std::unexpected(r.error_peek("EOF while parsing a value")))
                     : *c == '{' ? decode_object(r)
                     : *c == '[' ? decode_array(r)
                                 : Result<Preset>(std::unexpected(r.invalid_type("struct Preset")));
  if (!p) return p;
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return p;
}

Result<bool> preset_still_current(const std::string& config_path, std::string_view identity) {
  auto text = read_text(config_path);
  if (!text) return std::unexpected(text.error());
  auto config = object(*text);
  if (!config) return std::unexpected(config.error());
  const Value* theme = config->pointer("/appearance/theme");
  // The comparison is exact, so "Nord" does not match "nord".
  if (!theme || !theme->is_string() || theme->str() != identity) return false;
  const Value* type = config->pointer("/appearance/palette/type");
  // A type that is not a string counts as absent: 3 keeps the preset current, "scheme-vibrant"
  // does not.
  return !type || !type->is_string() || type->str() == "auto";
}

// Exit status 2 means a wrong argument count and 1 a failure. Both published and superseded give
// 0, so a caller has to read the output to tell them apart.
int preset_cli(std::span<const std::string> args) {
  if (args.size() != 3) {
    (void)base::err("usage: preset-publish CONFIG GENERATED REQUEST_JSON\n");
    return 2;
  }
  auto outcome = [&]() -> Result<bool> {
    auto preset = decode_preset(args[2]);
    if (!preset) return std::unexpected(preset.error());
    return publish(args[0], args[1], *preset);
  }();
  if (!outcome) {
    (void)base::err("preset-publish: " + outcome.error().text + "\n");
    return 1;
  }
  (void)base::out(*outcome ? "published\n" : "superseded\n");
  return 0;
}

}  // namespace accel::publication
