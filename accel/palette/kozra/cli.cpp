/*
 * Turns command-line arguments into a request, solves it and prints the palette document.
 * run_command settles the warm-neutrals option from the environment or the options file, strips
 * its own flag and hands the rest to run_cli, which parses with parse_flags, picks the default or
 * the given request and passes it to solve_all_with. Errors in flags or request end with status 2
 * before anything is solved, while a failed -out write is only reported. No state is kept between
 * calls.
 */
#include "accel/palette/kozra/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "accel/runtime/gojson/reader.h"
#include "accel/palette/kozra/request.h"
#include "accel/palette/kozra/solve_all.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "base/xdg.h"

namespace accel::kozra {

const std::string_view kUsage =
    "Usage of nexil-kozra:\n"
    "  -default\n"
    "    \tsolve a fresh install's palette\n"
    "  -out string\n"
    "    \twrite the palette here (atomically) as well as to stdout\n"
    "  -request string\n"
    "    \trequest as JSON\n";

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Valid UTF-8 without white space at either end.
std::string trim(std::string_view s) {
  // Each character is kept with its byte offset so that the cut falls on character boundaries. The
  // input must be valid UTF-8: decode_at gives 0 for a bad byte and this loop would then never
  // advance, which is why from_env validates first.
  std::vector<std::pair<std::size_t, char32_t>> chars;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, i, cp);
    chars.emplace_back(i, cp);
    i += n;
  }
  std::size_t lo = 0, hi = chars.size();
  while (lo < hi && white_space(chars[lo].second)) ++lo;
  while (hi > lo && white_space(chars[hi - 1].second)) --hi;
  if (lo == hi) return {};
  const std::size_t begin = chars[lo].first;
  // For a space, "on" and a tab the offsets are 0 to 3, lo is 1 and hi is 3, so bytes 1 up to 3
  // give "on". With nothing cut at the back there is no chars[hi], and the end of the text serves.
  const std::size_t end = hi == chars.size() ? s.size() : chars[hi].first;
  return std::string(s.substr(begin, end - begin));
}

bool options_file_says_on() {
  const std::string dir = base::xdg_dir("XDG_CONFIG_HOME");
  const auto text =
      base::read_file(dir + "/nexil-accel/options.json", {.regular_only = true, .follow_link = true, .max_bytes = 1u << 20});
  if (!text || !base::utf8::valid(*text)) return false;
  const auto doc = gojson::parse(*text);
  if (!doc || doc->kind != gojson::Value::Object) return false;
  // A key that occurs twice counts with its last value, and its name is matched case-sensitively.
  // Only a JSON true turns the option on, not the string "true".
  const gojson::Value* last = nullptr;
  for (const auto& [k, v] : doc->members) {
    if (k == "warmNeutrals") last = &v;
  }
  return last && last->kind == gojson::Value::Bool && last->boolean;
}

// The value as the former program quoted it: Go's %q of a string.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, i, cp);
    // A byte that is not valid UTF-8 is written as \xNN and stepped over singly, so decoding
    // resumes at the very next byte.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp < 0xA0) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  return out + "\"";
}

FlagExit usage_error(const std::string& line) { return {line + "\n" + std::string(kUsage), 2}; }

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The document into the -out file through a sibling and a rename; the
// error text when that fails.
std::optional<std::string> write_out(const std::string& path, const std::string& doc) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(path).parent_path();
  // A bare file name has no parent path, so the current directory stands in for it.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return os_error(ec.value());
  const auto w = base::write_file(path, doc);
  if (!w) return os_error(w.error().code);
  return std::nullopt;
}

}  // namespace

Options Options::from_env() {
  // A variable that is set and valid UTF-8 decides alone: an empty value or 0 means off without a
  // look at the file. Invalid text falls through to the file.
  if (const char* v = std::getenv("NEXIL_ACCEL_WARM_NEUTRALS"); v && base::utf8::valid(v)) {
    const std::string t = trim(v);
    return {t == "1" || t == "on" || t == "yes" || t == "true"};
  }
  return {options_file_says_on()};
}

std::variant<Flags, FlagExit> parse_flags(std::span<const std::string> args) {
  Flags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first argument that is no flag ends the parse, and the rest is ignored without an error,
    // so `extra --default` leaves use_default false.
    if (a.empty() || a == "-" || a[0] != '-' || a.starts_with("---")) break;
    if (a == "--") break;
    std::string_view rest = std::string_view(a).substr(a.starts_with("--") ? 2 : 1);
    std::string_view name = rest;
    std::optional<std::string_view> value;
    if (const auto eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    }
    if (name == "h" || name == "help") return FlagExit{std::string(kUsage), 0};
    if (name == "out" || name == "request") {
      std::string v;
      if (value) {
        v = *value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: `-request -default` sets the request
        // to `-default`.
        v = args[++i];
      } else {
        return usage_error(fmt::format("flag needs an argument: -{}", name));
      }
      if (name == "out") {
        flags.out = std::move(v);
      } else {
        flags.request = std::move(v);
      }
      continue;
    }
    if (name == "default") {
      // A bare -default never consumes the next argument; in `-default true` the word true is a
      // positional that ends the parse.
      if (!value) {
        flags.use_default = true;
        continue;
      }
      static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
      static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
      if (std::find(std::begin(yes), std::end(yes), *value) != std::end(yes)) {
        flags.use_default = true;
      } else if (std::find(std::begin(no), std::end(no), *value) != std::end(no)) {
        flags.use_default = false;
      } else {
        return usage_error(fmt::format("invalid boolean value {} for -default: parse error", quote(*value)));
      }
      continue;
    }
    return usage_error(fmt::format("flag provided but not defined: -{}", name));
  }
  return flags;
}

int run_cli(std::span<const std::string> args, bool warm_neutrals) {
  auto parsed = parse_flags(args);
  if (auto* stop = std::get_if<FlagExit>(&parsed)) {
    base::err(stop->err);
    return stop->status;
  }
  const Flags& flags = std::get<Flags>(parsed);
  Request request;
  std::string text;
  // -default wins over -request, whose text is then not even decoded. An empty request counts as
  // none.
  if (flags.use_default) {
    request = default_request();
    text = encode_request(request);
  } else if (flags.request && !flags.request->empty()) {
    auto decoded = decode_request(*flags.request);
    if (!decoded) {
      base::err(fmt::format("nexil-kozra: {}\n", decoded.error()));
      return 2;
    }
    request = std::move(*decoded);
    text = *flags.request;
  } else {
    base::err("nexil-kozra: --request or --default\n");
    return 2;
  }
  const std::string doc = solve_all_with(request, text, warm_neutrals).to_json();
  if (!flags.out.empty()) {
    // A failed write only adds a message; the document is still printed and the status stays 0.
    if (const auto e = write_out(flags.out, doc)) base::err(fmt::format("nexil-kozra: {}\n", *e));
  }
  base::out(doc);
  return 0;
}

int run_command(std::span<const std::string> args) {
  bool warm = Options::from_env().warmNeutrals;
  std::vector<std::string> rest;
  for (const auto& a : args) {
    // Only this exact spelling is taken out, and it must go before parsing because parse_flags
    // would refuse it as undefined. It can turn the option on, never off.
    if (a == "--warm-neutrals") {
      warm = true;
    } else {
      rest.push_back(a);
    }
  }
  return run_cli(rest, warm);
}

}  // namespace accel::kozra
