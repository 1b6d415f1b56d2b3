/*
 * Checks, by table, which language a request resolves to and which one takes over a single scheme.
 * The expected values are addresses inside langs(), so a copy with equal contents would fail. Many
 * rows hold near misses such as other letter case or a missing variant, which pin the fallbacks.
 */
#include "accel/palette/kozra/lookup.h"

#include <gtest/gtest.h>

namespace accel::kozra {
namespace {

TEST(Lookup, LanguageOfARequest) {
  const Languages& t = langs();
  // The full key beats the variant: "material:fidelity" with "vibrant" gives index 3, since
  // language_of reads the variant only when the language is the bare word "material".
  struct Case {
    const char* language;
    const char* variant;
    const Language* want;
  } cases[] = {
      {"kozra", "", &t.kozra},
      {"", "", &t.kozra},
      {"Kozra", "", &t.kozra},
      {"NEXIL", "", &t.kozra},
      {"nexil", "", &t.nexil},
      {"olvena", "vibrant", &t.olvena},
      {"material", "vibrant", &t.material[1]},
      {"material", "", &t.material[0]},
      {"material", "Vibrant", &t.material[0]},
      {"material", "monochrome", &t.material[4]},
      {"material:fidelity", "vibrant", &t.material[3]},
      {"material:", "", &t.kozra},
      {"material:Fidelity", "", &t.kozra},
  };
  for (const auto& k : cases) {
    Request r;
    r.language = k.language;
    r.variant = k.variant;
    EXPECT_EQ(&language_of(r), k.want) << k.language << " / " << k.variant;
  }
  EXPECT_EQ(lang_by_key("material:expressive"), &t.material[2]);
  // The bare word has no entry of its own; language_of catches it before it asks lang_by_key.
  EXPECT_EQ(lang_by_key("material"), nullptr);
  EXPECT_EQ(lang_by_key(" kozra"), nullptr);
}

TEST(Lookup, SchemeLanguage) {
  const Languages& t = langs();
  // Both olvena rows stay with olvena, which holds only while its keepsInkSchemes is set.
  struct Case {
    const char* language;
    const char* ink;
    const char* dark;
    const char* scheme;
    const Language* want;
  } cases[] = {
      {"nexil", "", "", "ink", &t.kozra},
      {"nexil", "style", "", "ink", &t.nexil},
      {"nexil", "Style", "", "ink", &t.kozra},
      {"nexil", "", "", "dark", &t.nexil},
      {"nexil", "", "", "light", &t.nexil},
      {"nexil", "", "ink", "dark", &t.kozra},
      {"nexil", "", "style", "dark", &t.nexil},
      {"material:vibrant", "", "ink", "dark", &t.kozra},
      {"material:vibrant", "style", "", "ink", &t.material[1]},
      {"olvena", "", "ink", "dark", &t.olvena},
      {"olvena", "", "", "ink", &t.olvena},
      {"kozra", "", "ink", "light", &t.kozra},
  };
  for (const auto& k : cases) {
    Request r;
    r.language = k.language;
    r.inkStyle = k.ink;
    r.darkStyle = k.dark;
    EXPECT_EQ(&scheme_language(r, k.scheme), k.want) << k.language << " " << k.scheme;
  }
}

}  // namespace
}  // namespace accel::kozra
