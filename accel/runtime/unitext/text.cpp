#include "accel/runtime/unitext/text.h"

#include <dlfcn.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/utf8.h"

namespace accel::unitext {

namespace {

constexpr auto kPolicy = base::utf8::Replace::MaximalSubpart;

#define NEXIL_TEXT(x) #x
#define NEXIL_NAME(x) NEXIL_TEXT(x)

// ICU's case mapping, opened on first need. The names carry the version
// suffix of the headers, as a linked call would.
struct CaseMapping {
  decltype(&ucasemap_utf8ToLower) to_lower = nullptr;
  decltype(&ucasemap_utf8ToUpper) to_upper = nullptr;
  const UCaseMap* root = nullptr;
};

constexpr const char* kLibrary = "libicuuc.so." NEXIL_NAME(U_ICU_VERSION_MAJOR_NUM);

void* icu_library() {
  static void* const lib = [] {
    void* l = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (l == nullptr) throw std::runtime_error(std::string("cannot open ") + kLibrary + ": " + ::dlerror());
    return l;
  }();
  return lib;
}

const CaseMapping& case_mapping() {
  static const CaseMapping mapping = [] {
    void* lib = icu_library();
    CaseMapping m;
    auto open = reinterpret_cast<decltype(&ucasemap_open)>(::dlsym(lib, NEXIL_NAME(ucasemap_open)));
    m.to_lower = reinterpret_cast<decltype(&ucasemap_utf8ToLower)>(::dlsym(lib, NEXIL_NAME(ucasemap_utf8ToLower)));
    m.to_upper = reinterpret_cast<decltype(&ucasemap_utf8ToUpper)>(::dlsym(lib, NEXIL_NAME(ucasemap_utf8ToUpper)));
    if (open == nullptr || m.to_lower == nullptr || m.to_upper == nullptr) throw std::runtime_error(std::string(kLibrary) + " lacks case mapping");
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: Python's lower-casing knows no Turkish or
    // Lithuanian rules, whatever the user's locale.
    m.root = open("", 0, &status);
    if (U_FAILURE(status) || m.root == nullptr) throw std::runtime_error("cannot open ICU's root case mapping");
    return m;
  }();
  return mapping;
}

// White_Space from Unicode's PropList, which has changed once (U+180E left
// it in 6.3); the tests hold it against ICU's property.
constexpr std::array<std::pair<char32_t, char32_t>, 10> kWhiteSpace = {{
    {0x09, 0x0D},
    {0x20, 0x20},
    {0x85, 0x85},
    {0xA0, 0xA0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace {

// One of ICU's full mappings over a text already known not to be ASCII.
template <class Map>
std::string icu_map(std::string_view text, Map map, const char* what) {
  std::string valid;
  if (!base::utf8::valid(text)) {
    valid = base::utf8::lossy(text, kPolicy);
    text = valid;
  }
  const CaseMapping& icu = case_mapping();
  // Room for the few mappings that grow a text; ICU names the size it
  // needs when even that is short.
  std::string out(text.size() * 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = (icu.*map)(icu.root, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU's ") + what + " failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw std::runtime_error(std::string("ICU's ") + what + " failed");
}

}  // namespace

std::string lower(std::string_view text) {
  // Binds are nearly always ASCII, and the cheatsheets lower every one.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return icu_map(text, &CaseMapping::to_lower, "lower-casing");
}

std::string upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return icu_map(text, &CaseMapping::to_upper, "upper-casing");
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  static const auto has_property = [] {
    auto f = reinterpret_cast<decltype(&u_hasBinaryProperty)>(::dlsym(icu_library(), NEXIL_NAME(u_hasBinaryProperty)));
    if (f == nullptr) throw std::runtime_error(std::string(kLibrary) + " lacks character properties");
    return f;
  }();
  return has_property(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_white_space(char32_t cp) {
  return std::any_of(kWhiteSpace.begin(), kWhiteSpace.end(),
                     [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

std::string_view strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the lead byte of the last character.
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
    char32_t cp = 0;
    const std::size_t n = base::utf8::decode_at(text, at, cp);
    if (n == 0 || at + n != end || !is_white_space(cp)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

std::size_t length(std::string_view text) { return base::utf8::count(text, kPolicy); }

std::string_view prefix(std::string_view text, std::size_t n) {
  return text.substr(0, base::utf8::offset_of(text, n, kPolicy));
}

}  // namespace accel::unitext
