#include "accel/media/helpers/clipboard_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace accel::helpers {
namespace {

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
  for (const Case& c : cases) EXPECT_EQ(strip_browser_markup(c.html), c.text) << c.html;
}

// A removal joins the text on its two sides, and what the join spells is
// searched again: a comment can start in front of a removed one, a block's
// closing tag is searched from its opening one, and script removal comes
// before style removal.
TEST(ClipboardStore, RemovalsJoinTheirSides) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<!<!--x-->--y-->z", "z"},
      {"<<!--x-->!--y-->z", "z"},
      {"<!-<!--x-->-y-->z", "z"},
      {"<!-<!--x-->->z", "z"},  // the join "<!-->" is a tag
      {"<!--x--->a-->b", "a-->b"},
      {"<!-->a-->b", "b"},
      {"<!---->a", "a"},
      {"a<!--b<!--c-->d-->e", "ad-->e"},
      {"<scr<script></script>ipt>x</script>y", "xy"},  // the join is searched from the removal
      {"<sty<script></script>le>x</style>y", "y"},
      {"<scri<style>a</style>pt>b</script>c", "bc"},
      {"<script\xc3\xa9>a</script>b<script>c</script>d", "abd"},
      {"<script\xe2\x80\x83>a</script>b", "b"},
      {"<scriptx<script>a</script>b", "<scriptxb"},
      {"<script>a</SCRIPT><script>b", "b"},
      {"<script><!--</script>-->x", "-->x"},
      {"<!--<script>-->a</script>b", "<!--b"},
      {"<style>a<script>b</style>c</script>d", "ad"},
      {"a<b<c<d", "a<b<c<d"},
      {"a<b>c<d", "ac<d"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_browser_markup(c.html), c.text) << c.html;
}

// A page decides what a copy puts on the clipboard: every stage reads the
// text once, however many blocks, comments or unclosed '<' it holds.
TEST(ClipboardStore, ManyBlocksTakeOnePass) {
  std::string blocks, comments, opens, want;
  for (int i = 0; i < 50000; ++i) {
    blocks += "a<script></script>";
    comments += "a<!---->";
    want += 'a';
  }
  opens = std::string(500000, '<');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(strip_browser_markup(blocks), want);
  EXPECT_EQ(strip_browser_markup(comments), want);
  EXPECT_EQ(strip_browser_markup("a" + opens), "a" + opens);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace accel::helpers
