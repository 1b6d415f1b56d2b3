#include "nexil/hub/internal/plugin_manifest.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/internal/json_names.h"

namespace nexil::hub::detail {

namespace {

// plugin.json decoded into its four texts: the last key naming a member
// wins, a null leaves it as it was, and a value of another type, or a
// document that is neither an object nor null, fails.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  PluginManifest manifest;
  bool bad = false;

  bool null() override { return value(nullptr, true); }
  bool boolean(bool) override { return value(nullptr, false); }
  bool number_integer(number_integer_t) override { return value(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr, false); }
  bool binary(binary_t&) override { return value(nullptr, false); }
  bool string(string_t& text) override { return value(&text, false); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) bad = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& text) override {
    if (depth_ != 1) return true;
    const std::string folded = foldName(text);
    member_ = folded == "id"         ? &manifest.id
              : folded == "kind"     ? &manifest.kind
              : folded == "version"  ? &manifest.version
              : folded == "provides" ? &manifest.provides
                                     : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    bad = true;
    return false;
  }

 private:
  bool value(const std::string* text, bool isNull) {
    if (depth_ == 0) {
      if (!isNull) bad = true;
    } else if (depth_ == 1 && member_ != nullptr) {
      if (text != nullptr) {
        *member_ = *text;
      } else if (!isNull) {
        bad = true;
      }
    }
    return !bad;
  }
  bool open() {
    if (depth_ == 1 && member_ != nullptr) bad = true;
    // Go's decoder refuses a deeper document.
    if (++depth_ > 10000) bad = true;
    return !bad;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string* member_ = nullptr;
};

}  // namespace

std::optional<PluginManifest> readPluginManifest(const std::string& dir) {
  auto bytes = base::read_file(base::join_path(dir, "plugin.json"), bounded(kManifestCap));
  if (!bytes) return std::nullopt;
  // The decoder takes no byte order mark, though the parser would skip it.
  if (bytes->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::string text = base::utf8::lossy(*bytes, base::utf8::Replace::PerByte);
  ManifestReader reader;
  if (!nlohmann::json::sax_parse(text, &reader) || reader.bad) return std::nullopt;
  return reader.manifest;
}


}  // namespace nexil::hub::detail
