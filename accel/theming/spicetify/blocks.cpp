#include <array>
#include <cerrno>
#include <string>

#include "accel/runtime/jsonvalue/error.h"
#include "accel/theming/spicetify/spicetify.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::spicetify {

namespace {

struct Kind {
  std::string_view name;
  std::string_view begin;
  std::string_view end;
};

constexpr std::array<Kind, 4> kKinds = {{
    {"bridge", "/* === nexil CSS variable bridge - auto-generated, do not edit === */",
     "/* === end nexil CSS variable bridge === */"},
    {"playback", "/* === nexil playback controls fix - auto-generated === */",
     "/* === end nexil playback controls fix === */"},
    {"colors", "/* === nexil TUI color bridge - auto-generated === */", "/* === end nexil TUI color bridge === */"},
    {"tui", "/* === nexil TUI overrides - auto-generated === */", "/* === end nexil TUI overrides === */"},
}};

// The length of the white space (Unicode White_Space) that ends `text`.
std::size_t trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(text[end - 1]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      --end;
      continue;
    }
    // The multi-byte spaces: U+0085, U+00A0 (C2 xx), U+1680 (E1 9A 80),
    // U+2000-200A, U+2028, U+2029, U+202F, U+205F (E2 80/81 xx), U+3000 (E3 80 80).
    if (end >= 2 && static_cast<unsigned char>(text[end - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) {
      end -= 2;
      continue;
    }
    if (end >= 3) {
      auto b0 = static_cast<unsigned char>(text[end - 3]);
      auto b1 = static_cast<unsigned char>(text[end - 2]);
      bool space = (b0 == 0xE1 && b1 == 0x9A && c == 0x80) ||
                   (b0 == 0xE2 && b1 == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) ||
                   (b0 == 0xE2 && b1 == 0x81 && c == 0x9F) || (b0 == 0xE3 && b1 == 0x80 && c == 0x80);
      if (space) {
        end -= 3;
        continue;
      }
    }
    break;
  }
  return text.size() - end;
}

std::string squeeze_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (char c : text) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out.push_back(c);
  }
  return out;
}

void drop_leading_newlines(std::string& text) {
  std::size_t first = text.find_first_not_of('\n');
  text.erase(0, first == std::string::npos ? text.size() : first);
}

// Playback's first pass: every begin marker with what follows it up to the
// next end or begin marker (the text's end when neither comes).
std::string drop_openings(std::string text, std::string_view begin, std::string_view end) {
  std::size_t pos = 0;
  while (true) {
    std::size_t b = text.find(begin, pos);
    if (b == std::string::npos) break;
    std::size_t after = b + begin.size();
    std::size_t stop = std::min(text.find(end, after), text.find(begin, after));
    if (stop == std::string::npos) stop = text.size();
    text.erase(b, stop - b);
    pos = b;
  }
  return text;
}

std::string drop_end_markers(std::string text, std::string_view end) {
  std::size_t pos = 0;
  while ((pos = text.find(end, pos)) != std::string::npos) {
    std::size_t len = end.size();
    if (pos + len < text.size() && text[pos + len] == '\n') ++len;
    text.erase(pos, len);
  }
  return text;
}

std::string describe_read(const base::ReadError& e) {
  int code = e.code;
  if (e.step == base::ReadError::Step::NotRegular && e.directory) code = EISDIR;
  return jsonvalue::os_error(code).text;
}

}  // namespace

std::string strip_blocks(std::string_view text, std::string_view begin, std::string_view end) {
  std::string out(text);
  std::size_t pos = 0;
  while (true) {
    std::size_t b = out.find(begin, pos);
    if (b == std::string::npos) break;
    std::size_t e = out.find(end, b + begin.size());
    if (e == std::string::npos) break;
    std::size_t stop = e + end.size();
    if (stop < out.size() && out[stop] == '\n') ++stop;
    out.erase(b, stop - b);
    pos = b;
  }
  return out;
}

std::optional<std::string> place(std::string_view text, std::string_view kind, std::string_view block) {
  const Kind* k = nullptr;
  for (const Kind& candidate : kKinds)
    if (candidate.name == kind) k = &candidate;
  if (!k) return std::nullopt;

  std::string out;
  if (kind == "tui" || kind == "colors") {
    std::string rest = strip_blocks(text, k->begin, k->end);
    rest.resize(rest.size() - trailing_space(rest));
    out = rest + "\n\n" + std::string(block) + "\n";
  } else if (kind == "bridge") {
    std::string rest = strip_blocks(text, k->begin, k->end);
    drop_leading_newlines(rest);
    if (!rest.empty() && !rest.ends_with('\n')) rest.push_back('\n');
    out = rest + "\n" + std::string(block) + "\n";
  } else {
    std::string rest = drop_end_markers(drop_openings(std::string(text), k->begin, k->end), k->end);
    drop_leading_newlines(rest);
    out = std::string(block) + "\n" + rest;
  }
  return squeeze_newlines(out);
}

int run_block(std::span<const std::string> args) {
  if (args.size() != 3) {
    base::err("usage: nexil-accel spicetify-block <css-file> <bridge|playback|colors|tui> <block>\n");
    return 2;
  }
  const std::string& path = args[0];
  base::ReadOptions read_options;
  read_options.regular_only = true;
  read_options.follow_link = true;
  read_options.max_bytes = 64u << 20;
  auto bytes = base::read_file(path, read_options);
  if (!bytes) {
    base::err("spicetify-block: " + path + ": " + describe_read(bytes.error()) + "\n");
    return 1;
  }
  if (!base::utf8::valid(*bytes)) {
    base::err("spicetify-block: " + path + " is not UTF-8\n");
    return 1;
  }
  std::string text;
  text.reserve(bytes->size());
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    char c = (*bytes)[i];
    if (c == '\r') {
      text.push_back('\n');
      if (i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') ++i;
    } else {
      text.push_back(c);
    }
  }
  auto placed = place(text, args[1], args[2]);
  if (!placed) {
    base::err("spicetify-block: unknown block kind " + args[1] + "\n");
    return 2;
  }
  // Written whole through a sibling of the file a link leads to, so an
  // interrupted write never leaves the theme's CSS cut short.
  base::WriteOptions write_options;
  write_options.durable = true;
  auto written = base::write_file(path, *placed, write_options);
  if (!written) {
    base::err("spicetify-block: " + path + ": " + jsonvalue::os_error(written.error().code).text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::spicetify
