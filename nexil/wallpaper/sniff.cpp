// The content sniffing of Go's net/http (the WHATWG MIME Sniffing
// algorithm as Go implements it), so that a provider's bytes get the type
// the former program gave them.
#include <cstdint>
#include <string>
#include <string_view>

#include "nexil/wallpaper/wallpaper.h"

namespace nexil::wallpaper::detail {

namespace {

using namespace std::string_view_literals;

// Signatures see no further than this many bytes, so a control byte at offset 600 does not stop a
// body from counting as text.
constexpr std::size_t kSniffLen = 512;

bool isWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// One row of the signature table. The kind selects the test in matches: mask and skipWS matter
// only for Masked, Mp4 and Text carry no pattern, and ct is the type reported on a match.
struct Sig {
  enum Kind { Html, Masked, Exact, Mp4, Text } kind;
  std::string_view pat;
  std::string_view mask;
  bool skipWS = false;
  std::string_view ct;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Tried from top to bottom with the first match winning, so order matters: Text must stay last
// because it accepts plain ASCII such as "GIF89a" as well. The sv suffix keeps the full length of
// patterns that contain zero bytes, and some literals are split so that a following letter like A
// is not read as part of the hex escape.
const Sig kSigs[] = {
    {Sig::Html, "<!DOCTYPE HTML"sv, {}, false, kHtml},
    {Sig::Html, "<HTML"sv, {}, false, kHtml},
    {Sig::Html, "<HEAD"sv, {}, false, kHtml},
    {Sig::Html, "<SCRIPT"sv, {}, false, kHtml},
    {Sig::Html, "<IFRAME"sv, {}, false, kHtml},
    {Sig::Html, "<H1"sv, {}, false, kHtml},
    {Sig::Html, "<DIV"sv, {}, false, kHtml},
    {Sig::Html, "<FONT"sv, {}, false, kHtml},
    {Sig::Html, "<TABLE"sv, {}, false, kHtml},
    {Sig::Html, "<A"sv, {}, false, kHtml},
    {Sig::Html, "<STYLE"sv, {}, false, kHtml},
    {Sig::Html, "<TITLE"sv, {}, false, kHtml},
    {Sig::Html, "<B"sv, {}, false, kHtml},
    {Sig::Html, "<BODY"sv, {}, false, kHtml},
    {Sig::Html, "<BR"sv, {}, false, kHtml},
    {Sig::Html, "<P"sv, {}, false, kHtml},
    {Sig::Html, "<!--"sv, {}, false, kHtml},
    {Sig::Masked, "<?xml"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, "text/xml; charset=utf-8"},
    {Sig::Exact, "%PDF-"sv, {}, false, "application/pdf"},
    {Sig::Exact, "%!PS-Adobe-"sv, {}, false, "application/postscript"},
    {Sig::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Sig::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Sig::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    {Sig::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Sig::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Sig::Exact, "BM"sv, {}, false, "image/bmp"},
    {Sig::Exact, "GIF87a"sv, {}, false, "image/gif"},
    {Sig::Exact, "GIF89a"sv, {}, false, "image/gif"},
    {Sig::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Sig::Exact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    {Sig::Exact, "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
    {Sig::Masked, ".snd"sv, "\xFF\xFF\xFF\xFF"sv, false, "audio/basic"},
    {Sig::Masked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {Sig::Masked, "ID3"sv, "\xFF\xFF\xFF"sv, false, "audio/mpeg"},
    {Sig::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, "application/ogg"},
    {Sig::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "audio/midi"},
    {Sig::Masked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Sig::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
    {Sig::Mp4, {}, {}, false, "video/mp4"},
    {Sig::Exact, "\x1A\x45\xDF\xA3"sv, {}, false, "video/webm"},
    {Sig::Masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Sig::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Sig::Exact, "OTTO"sv, {}, false, "font/otf"},
    {Sig::Exact, "ttcf"sv, {}, false, "font/collection"},
    {Sig::Exact, "wOFF"sv, {}, false, "font/woff"},
    {Sig::Exact, "wOF2"sv, {}, false, "font/woff2"},
    {Sig::Exact, "\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    {Sig::Exact, "PK\x03\x04"sv, {}, false, "application/zip"},
    {Sig::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Sig::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Sig::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Sig::Text, {}, {}, false, "text/plain; charset=utf-8"},
};

// Tests one signature against the clipped data. firstNonWS must not exceed data.size(), since it
// is used to remove a prefix; detectContentType guarantees that.
bool matches(const Sig& s, std::string_view data, std::size_t firstNonWS) {
  switch (s.kind) {
    case Sig::Exact: return data.starts_with(s.pat);
    case Sig::Masked: {
      if (s.skipWS) data.remove_prefix(firstNonWS);
      if (s.pat.size() != s.mask.size() || data.size() < s.pat.size()) return false;
      // Only the data is masked, so a pattern must hold zero wherever its mask does. In the RIFF
      // rows this lets the four bytes after "RIFF" take any value.
      for (std::size_t i = 0; i < s.pat.size(); ++i)
        if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
            static_cast<unsigned char>(s.pat[i]))
          return false;
      return true;
    }
    case Sig::Html: {
      data.remove_prefix(firstNonWS);
      // One byte beyond the pattern is required, because the tag has to be followed by a
      // terminator.
      if (data.size() < s.pat.size() + 1) return false;
      for (std::size_t i = 0; i < s.pat.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(s.pat[i]);
        unsigned char db = static_cast<unsigned char>(data[i]);
        // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the pattern
        // has a letter, as '<' (0x3C) would become 0x1C and fail to match.
        if (b >= 'A' && b <= 'Z') db &= 0xDF;
        if (b != db) return false;
      }
      char tt = data[s.pat.size()];
      // The terminator keeps short tags from matching longer ones: for "<body>" the pattern "<B"
      // is followed by 'o' and fails, while "<BODY" is followed by '>' and matches.
      return tt == ' ' || tt == '>';
    }
    case Sig::Mp4: {
      if (data.size() < 12) return false;
      auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
      // The first four bytes are the box length in big-endian order. The box must lie wholly
      // within the clipped data, which also keeps the substr calls below in range.
      std::uint32_t box = u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
      if (data.size() < box || box % 4 != 0) return false;
      if (data.substr(4, 4) != "ftyp") return false;
      // Walks the four-byte brands. A box length of 24 tests offsets 8, 16 and 20, and any brand
      // starting with "mp4", such as "mp42", is enough.
      for (std::size_t st = 8; st < box; st += 4) {
        if (st == 12) continue;  // the minor version
        if (data.substr(st, 3) == "mp4") return true;
      }
      return false;
    }
    case Sig::Text:
      // Rejects control bytes apart from tab, line feed, form feed, carriage return and escape
      // (0x1B). Bytes from 0x80 up pass, so UTF-8 text is accepted, and so is empty data.
      for (unsigned char b : data.substr(firstNonWS))
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
      return true;
  }
  return false;
}

}  // namespace

// Clips the data, counts the leading whitespace once for all signatures and returns the type of
// the first match. Empty input matches only the Text row and gives text/plain, so imageExtension
// turns away an empty download.
std::string detectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  std::size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(static_cast<unsigned char>(data[firstNonWS]))) ++firstNonWS;
  for (const Sig& s : kSigs)
    if (matches(s, data, firstNonWS)) return std::string(s.ct);
  // Reached when no signature fits and a control byte rules out text.
  return "application/octet-stream";
}

}  // namespace nexil::wallpaper::detail
