/*
 * Reads standard input whole, reduces it to plain text when it looks like a browser's HTML, and
 * then prints it or pipes it to cliphist. The markup goes in a fixed order: script blocks, style
 * blocks, comments, the other tags, entities, and last the spare white space. Entities are decoded
 * after the tags are gone, so an escaped less-than sign comes out as text and cannot open a tag.
 * Blocks are found in a lower-cased copy and cut from the original, which works only while both
 * have the same byte offsets.
 */
#include "accel/media/helpers/clipboard_store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "accel/niri/keybinds/text.h"
#include "base/output.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/utf8.h"

namespace accel::helpers {
namespace {

// cliphist stores at once; one that hangs must not keep the copy waiting.
constexpr std::chrono::seconds kCliphistLimit{60};

// Changes ASCII letters only, one byte for one byte, so an offset found in the result is valid in
// the original. A Unicode lower-casing could change lengths and break drop_blocks.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Tells whether a tag name goes on at i. Because of it "<scripts" does not open a script block,
// nor does "<script" followed by an accented letter, while a space, an em space or ">" ends the
// name. The end of the text and bytes that do not decode count as no word character.
bool word_char_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  const char c = s[i];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
  char32_t cp = 0;
  if (static_cast<unsigned char>(c) < 0x80 || base::utf8::decode_at(s, i, cp) == 0) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

// Every block of the tag `name` removed from `text`, whose lower-cased copy
// is `low`, in one pass: a removal joins the text before the block to the
// text behind it, and the search goes on at the join, so what lies behind
// is the original text and the blocks can be found in it directly. The
// result's lower-cased copy goes to `low_out` when it is given.
std::string drop_blocks(std::string_view text, std::string_view low, std::string_view name, std::string* low_out) {
  const std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
  std::string out;
  std::size_t copied = 0, from = 0;
  auto keep = [&](std::size_t end) {
    out.append(text.substr(copied, end - copied));
    if (low_out) low_out->append(low.substr(copied, end - copied));
  };
  for (;;) {
    const std::size_t at = low.find(open, from);
    if (at == std::string_view::npos) break;
    if (word_char_at(text, at + open.size())) {
      // This is a longer name. Only the search moves on; copied stays, so the skipped text is
      // still kept later.
      from = at + open.size();
      continue;
    }
    const std::size_t end = low.find(close, at);
    // A block without its closing tag stays in the text, with all that follows it.
    if (end == std::string_view::npos) break;
    keep(at);
    copied = from = end + close.size();
  }
  keep(text.size());
  return out;
}

// Comments removed in one pass. The first "<!--" of the text as it stands
// is searched behind the last removal, or across the join it made: the
// output never holds a whole "<!--", but its last bytes may begin one that
// the text behind the removed comment completes.
std::string drop_comments(std::string_view text) {
  constexpr std::string_view kOpen = "<!--";
  std::string out;
  std::size_t i = 0;
  for (;;) {
    std::size_t joined = 0;  // bytes of the "<!--" already in the output
    // The longest overlap is tried first. In "<!<!--x-->--y-->z" the first removal leaves "<!" in
    // the output and "--y-->z" ahead, so joined becomes 2 and the comment opens across the join.
    // Those two bytes are then taken back from the output.
    for (std::size_t n = 3; n >= 1 && joined == 0; --n)
      if (out.ends_with(kOpen.substr(0, n)) && text.substr(i).starts_with(kOpen.substr(n))) joined = n;
    const std::size_t open = joined ? i : text.find(kOpen, i);
    if (open == std::string_view::npos) break;
    // The end is searched behind all four opening bytes, of which the joined ones are already in
    // the output. So "<!-->" does not close itself.
    const std::size_t close = text.find("-->", open + kOpen.size() - joined);
    if (close == std::string_view::npos) break;
    if (joined)
      out.resize(out.size() - joined);
    else
      out.append(text.substr(i, open - i));
    i = close + 3;
  }
  out.append(text.substr(i));
  return out;
}

// Expects the tag lower-cased and stripped. Only br may carry more behind its name, after a space
// or a slash; the closing tags must match whole.
bool line_feed_tag(std::string_view t) {
  static constexpr std::string_view kTags[] = {"br", "/p", "/li", "/tr", "/h1", "/h2", "/h3", "/h4", "/h5", "/h6",
                                               "/div", "/pre", "/blockquote"};
  for (std::string_view k : kTags)
    if (t == k) return true;
  return t.size() > 2 && t.starts_with("br") && (t[2] == ' ' || t[2] == '/');
}

std::optional<std::uint32_t> number(std::string_view digits, int radix) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (radix == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Checked after each digit: v fits 32 bits before the next step, so the 64-bit product cannot
    // overflow however many digits come.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string entities(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      out += t[i++];
      continue;
    }
    // The window of 12 bytes includes the ampersand and the semicolon, which leaves at most 10 for
    // the name. A longer one stays as it was written.
    const std::size_t semi = t.substr(i, 12).find(';');
    std::optional<std::string> rep;
    if (semi != std::string_view::npos) {
      const std::string_view name = t.substr(i + 1, semi - 1);
      if (name == "lt") rep = "<";
      else if (name == "gt") rep = ">";
      else if (name == "amp") rep = "&";
      else if (name == "quot") rep = "\"";
      else if (name == "apos" || name == "#39" || name == "#x27") rep = "'";
      else if (name == "nbsp" || name == "#160" || name == "#xa0") rep = "\xC2\xA0";
      else if (name.size() >= 2 && name[0] == '#') {
        std::optional<std::uint32_t> cp;
        if ((name[1] == 'x' || name[1] == 'X') && name.size() > 2) cp = number(name.substr(2), 16);
        else if (name[1] != 'x' && name[1] != 'X') cp = number(name.substr(1), 10);
        // Surrogates and values above 0x10FFFF are no characters UTF-8 can encode, so such a
        // reference stays in the text.
        if (cp && *cp <= 0x10FFFF && !(*cp >= 0xD800 && *cp <= 0xDFFF)) {
          std::string s;
          base::utf8::append(s, *cp);
          rep = s;
        }
      }
    }
    // Only the ampersand is passed on, so a real reference that starts a few bytes later is still
    // decoded.
    if (!rep) {
      out += '&';
      ++i;
      continue;
    }
    out += *rep;
    i += semi + 1;
  }
  return out;
}

}  // namespace

std::string strip_browser_markup(std::string_view html) {
  std::string text(html);
  if (text.starts_with("<meta")) {
    const std::size_t gt = text.find('>');
    if (gt != std::string::npos) text.erase(0, gt + 1);
  }
  std::string low;
  // Lower-casing is done once: the first pass hands on the shortened copy for the style search.
  // Comments go last, so a "<!--" inside a script leaves with its block and cannot swallow text
  // behind it.
  const std::string scripts_gone = drop_blocks(text, ascii_lower(text), "script", &low);
  text = drop_comments(drop_blocks(scripts_gone, low, "style", nullptr));

  std::string walked;
  // Once a '<' finds no '>' behind it, no later one does.
  bool closing_left = true;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      const std::size_t next = std::min(text.find('<', i), text.size());
      walked.append(text, i, next - i);
      i = next;
      continue;
    }
    const std::size_t gt = closing_left ? text.find('>', i + 1) : std::string::npos;
    if (gt == std::string::npos) {
      closing_left = false;
      walked += text[i++];
      continue;
    }
    const std::string tag(keybinds::strip(std::string_view(text).substr(i + 1, gt - i - 1)));
    const std::string low = ascii_lower(tag);
    if (line_feed_tag(low)) {
      walked += '\n';
    } else if (low.starts_with("img")) {
      if (const std::size_t src = low.find("src="); src != std::string::npos) {
        std::size_t k = src + 4;
        while (k < tag.size()) {
          char32_t cp = 0;
          const std::size_t n = base::utf8::decode_at(tag, k, cp);
          if (n == 0 || !keybinds::is_white_space(cp)) break;
          k += n;
        }
        // The offset comes from the lower-cased tag but reads the original, which keeps the case
        // of the address. A value without quotes adds nothing.
        if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
          const std::size_t end = tag.find(tag[k], k + 1);
          if (end != std::string::npos) walked += tag.substr(k + 1, end - k - 1);
        }
      }
    }
    i = gt + 1;
  }

  const std::string decoded = entities(walked);
  // Line ends are trimmed before the line feeds are counted, so a line of blanks counts as an
  // empty one.
  std::string trimmed;
  for (std::size_t from = 0;;) {
    const std::size_t nl = decoded.find('\n', from);
    std::string_view line = std::string_view(decoded).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    trimmed += line;
    if (nl == std::string::npos) break;
    trimmed += '\n';
    from = nl + 1;
  }
  std::string squeezed;
  int run = 0;
  for (char c : trimmed) {
    run = c == '\n' ? run + 1 : 0;
    // Two line feeds in a row pass and further ones are dropped: "x\n\n\n\nz" keeps one blank
    // line.
    if (run <= 2) squeezed += c;
  }
  return std::string(keybinds::strip(squeezed));
}

int run_clipboard_store_cli(std::span<const std::string> args) {
  bool filter = false;
  for (const std::string& a : args) filter = filter || a == "--filter";
  auto input = base::read_all(STDIN_FILENO);
  if (!input) return 1;
  std::string bytes = std::move(*input);
  constexpr std::string_view kMeta = "<meta http-equiv=\"content-type\" content=\"text/html";
  // Input that matches neither sign goes on byte for byte, which matters for images: the lossy
  // conversion below would damage them.
  const bool html = (bytes.size() >= 50 && std::string_view(bytes).starts_with(kMeta)) ||
                    (bytes.size() >= 20 && bytes.find("<!--StartFragment-->") != std::string::npos);
  if (html) {
    bytes = strip_browser_markup(base::utf8::lossy(bytes, base::utf8::Replace::MaximalSubpart));
    // A copy that held nothing but markup ends as a success without starting cliphist.
    if (bytes.empty()) return 0;
  }
  if (filter) {
    base::out(bytes);
    return 0;
  }
  auto path = base::proc::LookPath("cliphist", base::proc::PathVar());
  if (!path) return 1;
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = {"cliphist", "store"};
  spec.in = base::proc::Input::Text;
  spec.in_text = std::move(bytes);
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.timeout = kCliphistLimit;
  spec.session = true;
  const base::proc::Result r = base::proc::Run(spec);
  // The child's own code is passed on only when it ran and exited by itself in time; otherwise the
  // result is 1.
  if (!r.started || !r.exited || r.timed_out || r.wait_error) return 1;
  return r.code;
}

}  // namespace accel::helpers
