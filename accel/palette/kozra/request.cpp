/*
 * Reads a request from JSON, writes one back, and parses the hex texts of seed colours.
 * decode_request starts from the default request and lets the field helpers overwrite what the
 * document supplies; problems with single fields are collected in Errors and turned into a failure
 * only at the end. encode_request writes members that the same helpers can read again. parse_hex
 * and seed_lch stand apart from the JSON code and report unreadable text as an empty optional.
 */
#include "accel/palette/kozra/request.h"

#include "accel/runtime/gojson/reader.h"
#include "accel/runtime/gojson/writer.h"
#include "base/utf8.h"

namespace accel::kozra {

namespace {

using gojson::Value;

const char* kind_name(const Value& v) {
  switch (v.kind) {
    case Value::Bool:
      return "bool";
    case Value::Number:
      return "number";
    case Value::String:
      return "string";
    case Value::Array:
      return "array";
    case Value::Object:
      return "object";
    case Value::Null:
      break;
  }
  return "null";
}

// Words the error as Go's encoding/json does, for example "json: cannot unmarshal number into Go
// value of type string".
std::string unmarshal(const Value& v, std::string_view into) {
  return std::string("json: cannot unmarshal ") + kind_name(v) + " into " + std::string(into);
}

// Decoding carries on after an error; the first one is what the caller
// sees.
struct Errors {
  // First means first in the order decode_request asks for the fields, not in the order of the
  // text: a bad language is reported before a bad accent wherever they stand.
  std::optional<std::string> first;
  void add(std::string e) {
    if (!first) first = std::move(e);
  }
};

// If several values match the key, the last string wins. Null leaves the field as it was, and a
// value of another kind is recorded as an error without touching it.
void text_field(const gojson::Members& m, std::string_view key, std::string& into, Errors& errs) {
  for (const Value* v : gojson::fields(m, key)) {
    if (v->kind == Value::String) {
      into = v->text;
    } else if (v->kind != Value::Null) {
      errs.add(unmarshal(*v, "Go value of type string"));
    }
  }
}

void bool_field(const gojson::Members& m, std::string_view key, bool& into, Errors& errs) {
  for (const Value* v : gojson::fields(m, key)) {
    if (v->kind == Value::Bool) {
      into = v->boolean;
    } else if (v->kind != Value::Null) {
      errs.add(unmarshal(*v, "Go value of type bool"));
    }
  }
}

void float_field(const gojson::Members& m, std::string_view key, double& into, Errors& errs) {
  for (const Value* v : gojson::fields(m, key)) {
    auto n = gojson::number(*v);
    // There are three outcomes: an error, an empty optional that leaves the field alone, and a
    // number.
    if (!n) {
      errs.add(std::move(n.error()));
    } else if (*n) {
      into = **n;
    }
  }
}

void optional_float_field(const gojson::Members& m, std::string_view key, std::optional<double>& into, Errors& errs) {
  for (const Value* v : gojson::fields(m, key)) {
    auto n = gojson::number(*v);
    if (!n) {
      errs.add(std::move(n.error()));
    } else {
      into = *n;  // null makes it absent
    }
  }
}

// Null removes the tune altogether, whereas an object is merged by name, so schemes it does not
// mention keep the entries they already have.
void decode_tune(const Value& v, Request& req, Errors& errs) {
  if (v.kind == Value::Null) {
    req.tune.reset();
    return;
  }
  if (v.kind != Value::Object) {
    errs.add(unmarshal(v, "Go struct field Request.tune"));
    return;
  }
  // The tune may have been removed by an earlier null.
  if (!req.tune) req.tune.emplace();
  for (const auto& [name, value] : v.members) {
    // Each name starts from a fresh Tune, so fields left out take their defaults and not the
    // values of the entry being replaced. A null value stores such a default entry as well.
    Tune t;
    if (value.kind == Value::Object) {
      float_field(value.members, "tone", t.tone, errs);
      optional_float_field(value.members, "colour", t.colour, errs);
      optional_float_field(value.members, "widgets", t.widgets, errs);
      optional_float_field(value.members, "warmth", t.warmth, errs);
    } else if (value.kind != Value::Null) {
      errs.add(unmarshal(value, "Go value of type main.Tune"));
    }
    (*req.tune)[name] = t;
  }
}

void decode_seeds(const Value& v, Seeds& seeds, Errors& errs) {
  // Null keeps the seeds as they are, and an object changes only the members it contains.
  if (v.kind == Value::Null) return;
  if (v.kind != Value::Object) {
    errs.add(unmarshal(v, "Go struct field Request.seeds"));
    return;
  }
  text_field(v.members, "wallpaper", seeds.wallpaper, errs);
  text_field(v.members, "primary", seeds.primary, errs);
  text_field(v.members, "secondary", seeds.secondary, errs);
  text_field(v.members, "tertiary", seeds.tertiary, errs);
  text_field(v.members, "background", seeds.background, errs);
  for (const Value* c : gojson::fields(v.members, "colours")) {
    if (c->kind == Value::Null) {
      seeds.colours.reset();
    } else if (c->kind == Value::Array) {
      // A new array replaces the old list as a whole. Items that are not strings are left out
      // without an error, so the list can be shorter than the array.
      std::vector<std::string> list;
      for (const Value& item : c->items) {
        if (item.kind == Value::String) list.push_back(item.text);
      }
      seeds.colours = std::move(list);
    } else {
      errs.add(unmarshal(*c, "Go struct field Seeds.seeds.colours of type []string"));
    }
  }
}

void put_key(std::string& out, std::string_view key) {
  gojson::write_str(out, key);
  out += ':';
}

// An absent value is written as null, which optional_float_field reads back as absent.
void put_optional(std::string& out, const std::optional<double>& v) {
  if (v) {
    gojson::write_f64(out, *v);
  } else {
    out += "null";
  }
}

// The characters with the Unicode White_Space property. No-break spaces such as U+00A0 count; the
// zero-width space U+200B does not.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading: decode forward. Trailing: step back over the last character.
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, 0, cp);
    if (n == 0 || !unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes, at most three, to the start of the last character.
    // U+3000 is E3 80 80, so two steps reach E3.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(s, start, cp);
    // The character must end exactly at the end of the text; otherwise the tail is malformed and
    // stays.
    if (n == 0 || start + n != s.size() || !unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Request default_request() { return Request{}; }

std::expected<Request, std::string> decode_request(std::string_view text) {
  auto doc = gojson::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Request req;
  // A bare null document is valid and yields the defaults.
  if (doc->kind == Value::Null) return req;
  if (doc->kind != Value::Object) return std::unexpected(unmarshal(*doc, "Go value of type main.Request"));
  const gojson::Members& m = doc->members;
  Errors errs;
  text_field(m, "language", req.language, errs);
  text_field(m, "variant", req.variant, errs);
  text_field(m, "material", req.material, errs);
  bool_field(m, "pureBlackApps", req.pureBlackApps, errs);
  bool_field(m, "glass", req.glass, errs);
  text_field(m, "inkStyle", req.inkStyle, errs);
  text_field(m, "darkStyle", req.darkStyle, errs);
  text_field(m, "accent", req.accent, errs);
  float_field(m, "accentHue", req.accentHue, errs);
  text_field(m, "highlight", req.highlight, errs);
  float_field(m, "highlightHue", req.highlightHue, errs);
  float_field(m, "vibrance", req.vibrance, errs);
  // Both decoders work on req in place, so a repeated member builds on the result of the earlier
  // one.
  for (const Value* v : gojson::fields(m, "tune")) decode_tune(*v, req, errs);
  for (const Value* v : gojson::fields(m, "seeds")) decode_seeds(*v, req.seeds, errs);
  // One bad field fails the whole request, even though the remaining fields were decoded.
  if (errs.first) return std::unexpected(*errs.first);
  return req;
}

// The text and number helpers leave a comma behind each member, so the last member of an object
// must be written without them. At the top level the tune and the seeds take that place.
std::string encode_request(const Request& r) {
  std::string out = "{";
  auto text = [&](std::string_view key, const std::string& value) {
    put_key(out, key);
    gojson::write_str(out, value);
    out += ',';
  };
  auto number = [&](std::string_view key, double value) {
    put_key(out, key);
    gojson::write_f64(out, value);
    out += ',';
  };
  // Language, variant and the two styles are left out when empty; the other texts are always
  // written.
  if (!r.language.empty()) text("language", r.language);
  if (!r.variant.empty()) text("variant", r.variant);
  text("material", r.material);
  if (r.pureBlackApps) out += "\"pureBlackApps\":true,";
  if (r.glass) out += "\"glass\":true,";
  if (!r.inkStyle.empty()) text("inkStyle", r.inkStyle);
  if (!r.darkStyle.empty()) text("darkStyle", r.darkStyle);
  text("accent", r.accent);
  number("accentHue", r.accentHue);
  text("highlight", r.highlight);
  number("highlightHue", r.highlightHue);
  number("vibrance", r.vibrance);
  put_key(out, "tune");
  // Null is not the same as leaving the member out: on decoding, null removes the tune, while a
  // missing member keeps the default one.
  if (!r.tune) {
    out += "null";
  } else {
    out += '{';
    bool first = true;
    for (const auto& [name, t] : *r.tune) {
      if (!first) out += ',';
      first = false;
      put_key(out, name);
      out += "{\"tone\":";
      gojson::write_f64(out, t.tone);
      out += ",\"colour\":";
      put_optional(out, t.colour);
      out += ",\"widgets\":";
      put_optional(out, t.widgets);
      out += ",\"warmth\":";
      put_optional(out, t.warmth);
      out += '}';
    }
    out += '}';
  }
  out += ",\"seeds\":{";
  text("wallpaper", r.seeds.wallpaper);
  text("primary", r.seeds.primary);
  text("secondary", r.seeds.secondary);
  text("tertiary", r.seeds.tertiary);
  // Written by hand to avoid a trailing comma, since the colours after it are optional and bring
  // their own leading one.
  put_key(out, "background");
  gojson::write_str(out, r.seeds.background);
  if (r.seeds.colours) {
    out += ",\"colours\":[";
    bool first = true;
    for (const auto& c : *r.seeds.colours) {
      if (!first) out += ',';
      first = false;
      gojson::write_str(out, c);
    }
    out += ']';
  }
  out += "}}";
  return out;
}

// Takes six hex digits, or eight characters of which the first two are dropped, after trimming and
// an optional single #. "#1e90ff" and "#ff1e90ff" both give 30, 144 and 255, each divided by 255.
std::optional<RGB> parse_hex(std::string_view text) {
  std::string_view s = trim_unicode(text);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() == 8) {
    // Two characters skipped: a multi-byte one leaves too few digits.
    if ((static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1])) & 0x80) return std::nullopt;
    s.remove_prefix(2);
  } else if (s.size() != 6) {
    return std::nullopt;
  }
  // Six digits fill 24 bits, so v cannot overflow; red ends up in the top byte and blue in the
  // lowest.
  unsigned v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return RGB{static_cast<double>((v >> 16) & 0xFF) / 255, static_cast<double>((v >> 8) & 0xFF) / 255,
             static_cast<double>(v & 0xFF) / 255};
}

// Empty only when the text cannot be read. A grey still gives a colour with chroma near zero, so
// callers that need a hue must check the chroma themselves.
std::optional<LCH> seed_lch(std::string_view text) {
  const auto c = parse_hex(text);
  if (!c) return std::nullopt;
  return c->lch();
}

}  // namespace accel::kozra
