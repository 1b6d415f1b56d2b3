/*
 * Feeds fixed literals to the pure helpers behind add-plugin and compares the results exactly,
 * with no request sent. Most tests walk a table of cases and stream the input into the failure
 * message, so a broken row names itself. The tests share no state and need no order. Non-ASCII
 * input and output are spelled as UTF-8 bytes, so the source encoding doesn't matter.
 */
#include "accel/session/addplugin/addplugin.h"

#include <gtest/gtest.h>

namespace accel::addplugin {
namespace {

TEST(AddPlugin, Ids) {
  struct Case {
    const char* url;
    const char* id;
  } cases[] = {
      {"https://user:pw@www.sub.rest:8080/x", "sub"},
      {"https://[::1]:8080/", "__1"},
      {"https://www./", "plugin"},
      {"https://www.Example.co.uk/", "example"},
      {"https://youtube.com", "youtube"},
      {"https://\xc3\x89t\xc3\xa9.fr/", "_t_"},
      {"https://:80/", "_80"},
      {"https:///path", "plugin"},
      {"https://my-site_x.org", "my-site_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin_id(c.url), c.id) << c.url;
}

// A reference may lack its semicolon when no letter or digit follows: "&amp b" is decoded, "&ampx"
// is not. Surrogates such as D800 and numbers past the Unicode range stay as written.
TEST(AddPlugin, Unescape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &amp; b", "a & b"},          {"a &amp b", "a & b"},       {"&bogus; x", "&bogus; x"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"}, {"&#xD800;", "&#xD800;"}, {"&#99999999999;", "&#99999999999;"},
      {"&#65;&#x42;&#X43", "ABC"},     {"&#;&#x;&", "&#;&#x;&"},    {"&hellip;&nbsp;&trade;", "\xe2\x80\xa6\xc2\xa0\xe2\x84\xa2"},
      {"&ampx", "&ampx"},              {"&#12a;", "&#12a;"},        {"&lt;&gt;&quot;&apos;", "<>\"'"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(AddPlugin, TextByTheDeclaredCharset) {
  // A null type leaves the headers unset, which is the case of a server that declares nothing and
  // gets UTF-8.
  auto page = [](const char* type, std::string body) {
    net::Response r;
    if (type) r.headers = py::Json(py::Json::Object{{"content-type", py::Json(py::Json::List{py::Json(type)})}});
    r.body = std::move(body);
    return text(r);
  };
  EXPECT_EQ(page("text/html; charset=ISO-8859-1", "Caf\xe9"), "Caf\xc3\xa9");
  EXPECT_EQ(page("text/html;charset=\"Latin1\"", "\xff"), "\xc3\xbf");
  EXPECT_EQ(page("text/html; charset=l1; x=y", "\xe9"), "\xc3\xa9");
  EXPECT_EQ(page("text/html; charset=windows-1252", "Caf\xe9"), "Caf\xef\xbf\xbd");
  EXPECT_EQ(page("text/html; Charset=latin1", "\xe9"), "\xef\xbf\xbd");
  EXPECT_EQ(page(nullptr, "\xe2\x82\xac ok"), "\xe2\x82\xac ok");
}

// Titles inside comments and scripts don't count, while the SVG's title is appended with no
// separator but its own space. The unquoted href keeps its slash, giving "a.png/".
TEST(AddPlugin, Parse) {
  Page p = parse(
      "<!DOCTYPE html><html><head><!-- <title>no</title> --><TITLE>Caf&eacute; &amp; <3 Co</TITLE>"
      "<script>var t = '<title>not</title>';</script><style>x{}</style>"
      "<link rel=ICON HREF=\"  /img/i.png \"><link rel=\"stylesheet\" href=\"/s.css\">"
      "<link rel='apple-touch-icon' href=a.png/><link href=b.png rel=\"shortcut icon\"></head>"
      "<body><svg><title> SVG</title></svg><?pi x?></body>");
  EXPECT_EQ(p.title, "Caf&eacute; & <3 Co SVG");
  EXPECT_EQ(p.icons, (std::vector<std::string>{"/img/i.png", "a.png/", "b.png"}));
  EXPECT_EQ(parse("<title>unclosed &amp; more").title, "unclosed & more");
  EXPECT_EQ(parse("<link rel=icon href=\"").icons, std::vector<std::string>{});
}

TEST(AddPlugin, SplitAndResolve) {
  const UrlParts p = split("https://h:1/a/b?q=1#frag");
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.authority, "h:1");
  EXPECT_EQ(p.path, "/a/b");
  EXPECT_EQ(p.query, "q=1");
  // Against /a/b/page, "../img/i.png" first loses "page", then "b", and ends as /a/img/i.png.
  // Surplus ".." steps stop at the root, and an empty link gives the page's address with its
  // query.
  struct Case {
    const char* link;
    const char* want;
  } cases[] = {
      {"../img/i.png", "https://h/a/img/i.png"},
      {"?v=2", "https://h/a/b/page?v=2"},
      {"//cdn.example/i.png", "https://cdn.example/i.png"},
      {"#frag", "https://h/a/b/"},
      {"i.png#x", "https://h/a/b/i.png"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"http://other/x.ico", "http://other/x.ico"},
      {"", "https://h/a/b/page?z=1"},
      {"/top/./x/../i.png?s=1", "https://h/top/i.png?s=1"},
      {"..", "https://h/a/"},
      {"../../../../i", "https://h/i"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.link, "https://h/a/b/page?z=1"), c.want) << c.link;
}

TEST(AddPlugin, IconHostsStayOffTheUsersNetwork) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8/i.png", true},  // the page's own host
      {"http://localhost:8/i.png", false},  {"http://a.localhost/i", false}, {"http://LOCALHOST./i", false},
      {"http://127.0.0.2/i", false},        {"http://127.1/i", false},      {"http://2130706433/i", false},
      {"http://10.1.2.3/i", false},         {"http://172.16.0.1/i", false}, {"http://172.32.0.1/i", true},
      {"http://192.168.1.1/i", false},      {"http://169.254.1.1/i", false}, {"http://0.0.0.0/i", false},
      {"http://[::1]/i", false},            {"http://[::]/i", false},       {"http://[fd00::1]/i", false},
      {"http://[fe80::1]/i", false},        {"http://[::ffff:10.0.0.1]/i", false}, {"http://[2001:db8::1]/i", true},
      {"https://cdn.example.com/i", true},  {"http://8.8.8.8/i", true},
  };
  for (const Case& c : cases) EXPECT_EQ(icon_host_allowed(c.url, "127.0.0.1"), c.allowed) << c.url;
}

}  // namespace
}  // namespace accel::addplugin
