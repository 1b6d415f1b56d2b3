/*
 * Holds strip_browser_markup to a table of HTML fragments and the exact plain text each must give:
 * tags, line breaks, character references, image sources and trimming.
 */
#include "accel/helpers/clipboard_store.h"

#include <gtest/gtest.h>

namespace accel::helpers {
namespace {

// Five breaks in a row leave one blank line, and references that name no character, such as
// &#xD800; or &bogus;, stay as written.
TEST(ClipboardStore, BrowserMarkupToText) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<!--StartFragment--><b>Tom &amp; Jerry</b><br>Hi<!--EndFragment-->", "Tom & Jerry\nHi"},
      {"<meta charset='utf-8'><p>one</p><p>two</p>", "one\ntwo"},
      {"a<br><br/><br /><BR><br>b", "a\n\nb"},
      {"&nbsp;x&nbsp;y&nbsp;", "x\xc2\xa0y"},
      {"&#x1F600; &#xD800; &bogus; & x &#+65; &#X41; &#x; &lt;&gt;&quot;&apos;&#39;&#x27;&#160;&#xa0;",
       "\xf0\x9f\x98\x80 &#xD800; &bogus; & x A A &#x; <>\"'''"},  // trailing no-break spaces trimmed
      {"a < b", "a < b"},
      {"<img src='x.png'> <IMG SRC=\"Y.png\" alt=z> <img src=u.png>", "x.png Y.png"},
      {"<SCRIPT>var a = '<b>';</script><scripts>kept</scripts><style2>s</style2><Style>x{}</STYLE>t",
       "keptst"},
      {"<!-- c -->a<!-- unclosed", "a<!-- unclosed"},
      {"<script>only</script>", ""},
      {"x  \t\ny \n\n\n\nz", "x\ny\n\nz"},
      {"&verylongname1234;", "&verylongname1234;"},
  };
  // The HTML is streamed so that a failing row names itself, and EXPECT_EQ goes on to the
  // remaining rows.
  for (const Case& c : cases) EXPECT_EQ(strip_browser_markup(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace accel::helpers
