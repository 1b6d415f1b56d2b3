/*
 * Finds a media type in two independent ways: from the leading bytes of the content and from a
 * name's extension. detectContentType walks a fixed signature table and lets matches() test one
 * entry at a time, so the table's order and the kind of each entry decide the result.
 * typeByExtension looks in two maps built on first use from a built-in list and the system's file;
 * pathExt supplies the extension in the form those maps use, dot included. The maps are the state
 * shared between calls and do not change once built.
 */
#include "nexil/cmd/sniff.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>

#include "base/read_file.h"
#include "nexil/session/launch.h"

namespace nexil::cmd {

namespace {

constexpr std::size_t kSniffLen = 512;

bool isWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// The byte that must follow a tag name, so `<b>` counts as a tag and `<bar>` does not.
bool isTT(unsigned char b) { return b == ' ' || b == '>'; }

enum class Kind { Exact, Masked, HTML, MP4, Text };

struct Sig {
  Kind kind;
  // A pattern with a zero byte needs the sv suffix in the table, because a view made from a plain
  // literal ends at the first zero. Where the mask is 0 the pattern must be 0 too, or the entry
  // could never match.
  std::string_view pat;
  std::string_view mask;  // Masked only
  bool skipWS = false;
  std::string_view type;
};

using namespace std::literals;

constexpr std::string_view kHTML = "text/html; charset=utf-8";

// The order is the algorithm's: the first match wins.
const Sig kSigs[] = {
    {Kind::HTML, "<!DOCTYPE HTML", {}, false, kHTML},
    {Kind::HTML, "<HTML", {}, false, kHTML},
    {Kind::HTML, "<HEAD", {}, false, kHTML},
    {Kind::HTML, "<SCRIPT", {}, false, kHTML},
    {Kind::HTML, "<IFRAME", {}, false, kHTML},
    {Kind::HTML, "<H1", {}, false, kHTML},
    {Kind::HTML, "<DIV", {}, false, kHTML},
    {Kind::HTML, "<FONT", {}, false, kHTML},
    {Kind::HTML, "<TABLE", {}, false, kHTML},
    {Kind::HTML, "<A", {}, false, kHTML},
    {Kind::HTML, "<STYLE", {}, false, kHTML},
    {Kind::HTML, "<TITLE", {}, false, kHTML},
    {Kind::HTML, "<B", {}, false, kHTML},
    {Kind::HTML, "<BODY", {}, false, kHTML},
    {Kind::HTML, "<BR", {}, false, kHTML},
    {Kind::HTML, "<P", {}, false, kHTML},
    {Kind::HTML, "<!--", {}, false, kHTML},
    {Kind::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-", {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    {Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Kind::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    {Kind::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM", {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a", {}, false, "image/gif"},
    {Kind::Exact, "GIF89a", {}, false, "image/gif"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    {Kind::Masked, ".snd", "\xFF\xFF\xFF\xFF", false, "audio/basic"},
    {Kind::Masked, "FORM\x00\x00\x00\x00AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Kind::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::MP4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    // 34 zero bytes (any value) and then "LP".
    {Kind::Masked, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv, false,
     "application/vnd.ms-fontobject"},
    {Kind::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO", {}, false, "font/otf"},
    {Kind::Exact, "ttcf", {}, false, "font/collection"},
    {Kind::Exact, "wOFF", {}, false, "font/woff"},
    {Kind::Exact, "wOF2", {}, false, "font/woff2"},
    {Kind::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Kind::Text, {}, {}, false, "text/plain; charset=utf-8"},
};

// Reads the first four bytes, which must be there. The inner casts keep a byte above 0x7F from
// being sign-extended into the higher ones.
std::uint32_t bigEndian(std::string_view b) {
  return std::uint32_t(static_cast<unsigned char>(b[0])) << 24 | std::uint32_t(static_cast<unsigned char>(b[1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[3]));
}

bool matches(const Sig& sig, std::string_view data, std::size_t firstNonWS) {
  switch (sig.kind) {
    case Kind::Exact:
      return data.starts_with(sig.pat);
    case Kind::Masked: {
      if (sig.skipWS) data.remove_prefix(firstNonWS);
      // Masked-out bytes must be present as well: a file of just FE FF is too short for the
      // four-byte UTF-16 entry and ends up at the text test.
      if (data.size() < sig.pat.size()) return false;
      for (std::size_t i = 0; i < sig.pat.size(); ++i) {
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(sig.mask[i])) !=
            static_cast<unsigned char>(sig.pat[i])) {
          return false;
        }
      }
      return true;
    }
    case Kind::HTML: {
      data.remove_prefix(firstNonWS);
      // One byte more than the pattern, for the terminator read at the end.
      if (data.size() < sig.pat.size() + 1) return false;
      for (std::size_t i = 0; i < sig.pat.size(); ++i) {
        auto b = static_cast<unsigned char>(sig.pat[i]);
        auto db = static_cast<unsigned char>(data[i]);
        // Clears the bit that separates the cases: 'a' 0x61 becomes 0x41. Pattern letters must
        // therefore be upper case, while `<`, `!` and spaces are compared as they are.
        if (b >= 'A' && b <= 'Z') db &= 0xDF;
        if (b != db) return false;
      }
      return isTT(static_cast<unsigned char>(data[sig.pat.size()]));
    }
    case Kind::MP4: {
      if (data.size() < 12) return false;
      // The box has to lie whole within the bytes given, at most 512. With a size of 24 the brands
      // at 8, 16 and 20 are compared; with a size of 0 the loop takes no step and there is no
      // match.
      std::size_t box = bigEndian(data.substr(0, 4));
      if (data.size() < box || box % 4 != 0) return false;
      if (data.substr(4, 4) != "ftyp") return false;
      for (std::size_t st = 8; st < box; st += 4) {
        if (st == 12) continue;  // the major brand's version
        if (data.substr(st, 3) == "mp4") return true;
      }
      return false;
    }
    case Kind::Text:
      // Control bytes rule text out, except tab, line feed, form feed, carriage return and escape
      // (0x1B). Bytes from 0x80 up pass, whatever their encoding. Empty or all-blank data leaves
      // nothing to reject and so is text.
      for (unsigned char b : data.substr(firstNonWS)) {
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
      }
      return true;
  }
  return false;
}

// Go's own table, which the system's file then adds to and overrides.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Types {
  // std::less<> lets find take a string_view without building a string. Where `.C` and `.c` both
  // occur they stay apart in exact, while in lowered the later one wins.
  std::map<std::string, std::string, std::less<>> exact, lowered;
  void set(const std::string& ext, std::string type) {
    // A text type without a character set is UTF-8.
    if (type.starts_with("text/") && lower(type).find("charset=") == std::string::npos) type += "; charset=utf-8";
    exact[ext] = type;
    lowered[lower(ext)] = type;
  }
};

const Types& types() {
  // A static local is initialised once even when threads arrive together; a later change of the
  // system's file goes unseen for the life of the process.
  static const Types t = [] {
    Types t;
    for (const auto& [ext, type] : kBuiltinTypes) t.set(std::string(ext), std::string(type));
    auto text = base::read_file(session::systemPath("/etc/mime.types"),
                                {.regular_only = true, .follow_link = true, .max_bytes = 4 << 20});
    if (text) {
      std::istringstream in(*text);
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string type;
        if (!(fields >> type) || type.starts_with('#')) continue;
        // A line `text/html html htm` sets `.html` and `.htm`; a type with no extension after it
        // adds nothing. set() overwrites, so later lines win.
        for (std::string ext; fields >> ext;) {
          if (ext.starts_with('#')) break;
          t.set("." + ext, type);
        }
      }
    }
    return t;
  }();
  return t;
}

}  // namespace

std::string detectContentType(std::string_view data) {
  // Cut before the blanks are counted, so a file that opens with 512 blanks is judged as text
  // whatever follows.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  std::size_t first = 0;
  while (first < data.size() && isWS(static_cast<unsigned char>(data[first]))) ++first;
  for (const Sig& sig : kSigs)
    if (matches(sig, data, first)) return std::string(sig.type);
  // Reached when no signature fits and the text test met a control byte.
  return "application/octet-stream";
}

std::string typeByExtension(std::string_view ext) {
  const Types& t = types();
  // Keys begin with a dot, so `png` finds nothing. `.PNG` without an entry of its own is found in
  // the second map as `.png`.
  if (auto it = t.exact.find(ext); it != t.exact.end()) return it->second;
  if (auto it = t.lowered.find(lower(ext)); it != t.lowered.end()) return it->second;
  return "";
}

std::string_view pathExt(std::string_view path) {
  // Stops at the last slash: `a.tar.gz` gives `.gz`, `dir.d/file` nothing and `.profile` the whole
  // name. The result is a view into path and is valid no longer than its text.
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace nexil::cmd
