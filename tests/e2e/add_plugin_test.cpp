// add-plugin through the built accelerator against the scripted HTTP peer:
// the title, the favicon (re-encoded, or its bytes kept), the manifest as
// Python writes it, and what a page may not make it fetch or overwrite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/testkit/http_server.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// A sandbox with a scripted server and the folder where the plugin lands. The server starts last,
// after its routes are written, and as members are destroyed in reverse order it goes before the
// sandbox holding its files. Tests rewrite the script while the server runs, and the new routes
// apply to the next run.
struct Site {
  testkit::Sandbox box;
  fs::path files = box.root / "files";
  fs::path script = box.root / "routes.json";
  fs::path log = box.root / "requests.jsonl";
  std::unique_ptr<testkit::HttpServer> server;
  fs::path folder = box.config / "nexil/plugins/127";

  explicit Site(const std::string& routes) {
    fs::create_directories(files);
    testkit::write_file(script, routes);
    server = std::make_unique<testkit::HttpServer>(
        testkit::HttpServerOptions{.root = files, .script = script, .jsonlog = log});
  }
  std::string base() const { return server->url("/"); }
  testkit::Result run(std::vector<std::string> args) const {
    args.insert(args.begin(), "add-plugin");
    return box.run("nexil-accel", args);
  }
  // The requested paths in order, one per line, with Python reading each log entry. Empty if no
  // request has made a log yet.
  std::string paths() const {
    std::string out;
    if (!fs::exists(log)) return out;
    for (const auto& line : testkit::split_lines(testkit::read_file(log)))
      out += testkit::python("import json,sys\nprint(json.loads(sys.stdin.read())['path'])", line);
    return out;
  }
};

TEST(AddPluginE2E, TitleFaviconAndManifest) {
  // Starts without routes, because the page must name the server's port, which is known only once
  // it runs.
  Site s("");
  // Alpha differs from column to column, so an icon that lost or premultiplied its transparency
  // would not compare equal.
  testkit::python("from PIL import Image\nim = Image.new('RGBA', (5, 3))\n"
                  "im.putdata([(x * 40, y * 80, 7, 255 - x) for y in range(3) for x in range(5)])\n"
                  "im.save('" + (s.files / "i.png").string() + "')\n");
  const std::string port = std::to_string(s.server->port());
  // The 16 bytes at /favicon.ico are not accepted as an icon, which sends the search on to the
  // links in the page. The declared charset is what turns the page's \xe9 byte into é.
  testkit::write_file(s.script, R"({"routes": [
    {"path": "/", "headers": [["Content-Type", "text/html; charset=ISO-8859-1"]],
     "file": "page.html"},
    {"path": "/favicon.ico", "text": "sixteen bytes!!!"},
    {"path": "/secret", "text": "a local service's answer, long enough"},
    {"path": "/img/i.png", "file": "i.png"}]})");
  // The first link leads to another host name, localhost, and must not be followed. The second has
  // capitals in its names and spaces around its address, and still has to be found.
  testkit::write_file(s.files / "page.html",
                      "<html><head><title>Caf\xe9 &amp; Co</title>"
                      "<link rel=icon href=\"http://localhost:" + port + "/secret\">"
                      "<link rel=ICON HREF=\" /img/i.png \"></head></html>");
  auto r = s.run({"--url", "http://127.0.0.1:" + port + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string url = "http://127.0.0.1:" + port + "/";
  EXPECT_EQ(r.err, "[add-plugin] Fetching title from " + url + " ...\n[add-plugin] Title: Caf\xc3\xa9 & Co\n"
                   "[add-plugin] Fetching favicon ...\n[add-plugin] Favicon saved to " +
                       (s.folder / "icon.png").string() + "\n");
  const std::string want = testkit::python(
      "import json,sys\nprint(json.dumps({'id': '127', 'name': 'Caf\\u00e9 & Co', 'url': sys.stdin.read(), "
      "'icon': 'language', 'version': '1.0', 'display': 'tab', 'iconPath': 'icon.png'}, indent=2))",
      url);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(testkit::read_file(s.folder / "manifest.json"), want);
  // Compares pixels instead of bytes, as a re-encoded PNG may be packed differently.
  EXPECT_EQ(testkit::python("from PIL import Image\na = Image.open('" + (s.folder / "icon.png").string() +
                            "')\nb = Image.open('" + (s.files / "i.png").string() +
                            "')\nprint(a.format, a.mode, list(a.getdata()) == list(b.getdata()))"),
            "PNG RGBA True\n");
  // The page appears twice: once for the title, and again for its links after /favicon.ico was no
  // use.
  EXPECT_EQ(s.paths(), "/\n/favicon.ico\n/\n/img/i.png\n");  // never /secret

  // Again, named, with nothing to find: the old icon stays, no iconPath;
  // links standing at the two names are replaced, their targets untouched.
  testkit::write_file(s.script, R"({"routes": []})");
  const fs::path mine = s.box.root / "mine.txt";
  testkit::write_file(mine, "my own file");
  fs::remove(s.folder / "manifest.json");
  fs::create_symlink(mine, s.folder / "manifest.json");
  r = s.run({"--name", "First", "--url", "127.0.0.1:" + port, "--name", "Shop", "--icon", "store"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[add-plugin] Fetching favicon ...\n[add-plugin] No favicon found, using symbol fallback\n");
  EXPECT_EQ(r.out, "{\n  \"id\": \"127\",\n  \"name\": \"Shop\",\n  \"url\": \"https://127.0.0.1:" + port +
                       "\",\n  \"icon\": \"store\",\n  \"version\": \"1.0\",\n  \"display\": \"tab\"\n}\n");
  EXPECT_EQ(testkit::read_file(mine), "my own file");
  EXPECT_FALSE(fs::is_symlink(s.folder / "manifest.json"));
  EXPECT_TRUE(fs::exists(s.folder / "icon.png"));
}

TEST(AddPluginE2E, UnusableIconsAndFailures) {
  Site s(R"({"routes": [{"path": "/favicon.ico", "text": "<svg xmlns='http://www.w3.org/2000/svg'></svg>"}]})");
  const std::string port = std::to_string(s.server->port());
  auto r = s.run({"--url", "http://127.0.0.1:" + port});
  ASSERT_EQ(r.status, 0) << r.err;
  // No route answers the page itself, so the name falls back to the id.
  EXPECT_NE(r.err.find("[add-plugin] Could not fetch title, using '127'\n"), std::string::npos) << r.err;
  // The SVG's bytes are kept unchanged, though the file is still called icon.png.
  EXPECT_EQ(testkit::read_file(s.folder / "icon.png"), "<svg xmlns='http://www.w3.org/2000/svg'></svg>");

  // A PNG declaring 100000 x 100000 pixels is kept as it is, not decoded.
  const std::string huge = testkit::python(R"(
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 100000, 100000, 8, 6, 0, 0, 0))
                        + chunk(b'IDAT', zlib.compress(b'\0' * 64)) + chunk(b'IEND', b''))
)");
  testkit::write_file(s.files / "huge.png", huge);
  testkit::write_file(s.script, R"({"routes": [{"path": "/favicon.ico", "file": "huge.png"}]})");
  r = s.run({"--url", "http://127.0.0.1:" + port, "--name", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(s.folder / "icon.png"), huge);

  // No arguments, an option without its value, a missing URL and a stray word all end alike:
  // status 2 and the usage line.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--url"}, {"--name", "x"}, {"--url", "a", "b"}}) {
    r = s.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: nexil-accel add-plugin --url URL [--name NAME] [--icon ICON]\n");
  }
  fs::remove_all(s.box.config / "nexil");
  // A plain file stands where a directory is needed, so creating the folder below it fails with
  // ENOTDIR (20).
  testkit::write_file(s.box.config / "nexil/plugins", "a file");
  r = s.run({"--url", "http://127.0.0.1:" + port, "--name", "x"});
  EXPECT_EQ(r.status, 1);
  // Nothing else is on standard error, not even the favicon line, so the folder is made before the
  // icon is looked for.
  EXPECT_EQ(r.err, "[add-plugin] Cannot create " + s.folder.string() + ": Not a directory (os error 20)\n");
}

TEST(AddPluginE2E, PagesAndIconsPastTheirLimits) {
  Site s("");
  const std::string url = "http://127.0.0.1:" + std::to_string(s.server->port()) + "/";
  auto run = [&](std::vector<std::string> args, std::chrono::seconds timeout) {
    args.insert(args.begin(), "add-plugin");
    testkit::RunOptions o;
    o.timeout = timeout;
    return s.box.run("nexil-accel", args, o);
  };
  using Clock = std::chrono::steady_clock;
  // What the program itself takes, sanitizers and all.
  const long base_kb = run({}, std::chrono::seconds(20)).peak_kb;

  // A page and a favicon without end: the capitalised id and the symbol.
  testkit::write_file(s.script, R"({"routes": [{"path": "/", "text": "<title>", "endless": true},
    {"path": "/favicon.ico", "text": "ICO", "endless": true}]})");
  auto start = Clock::now();
  auto r = run({"--url", url}, std::chrono::seconds(20));
  // Well below the 10 s allowed for an icon, so the endless bodies must be cut off by size and not
  // by time.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[add-plugin] Fetching title from " + url + " ...\n[add-plugin] Could not fetch title, using '127'\n"
                   "[add-plugin] Fetching favicon ...\n[add-plugin] No favicon found, using symbol fallback\n");
  EXPECT_NE(r.out.find("\"name\": \"127\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("iconPath"), std::string::npos) << r.out;
  // Both sides are in KiB, so the limit is 64 MiB over the run without arguments.
  EXPECT_LT(r.peak_kb - base_kb, 64 * 1024) << "resident KiB beyond the program's own";

  // At their caps they are taken: a page of 4 MiB and, after a favicon a
  // byte over its cap, a linked icon of 1 MiB.
  constexpr std::size_t kPage = std::size_t{4} << 20, kIcon = std::size_t{1} << 20;
  testkit::python("from PIL import Image\nImage.new('RGBA', (2, 2), (9, 8, 7, 255)).save('" + (s.files / "i.png").string() + "')\n");
  std::string html = "<html><head><title>Capped</title><link rel=icon href=/i.png></head><body></body></html>";
  // "</body></html>" is 14 characters long, so the spaces go inside the body and bring the page to
  // exactly 4194304 bytes.
  html.insert(html.size() - 14, std::string(kPage - html.size(), ' '));
  testkit::write_file(s.files / "page.html", html);
  // Clears the log, so that paths() reports the coming run alone.
  fs::remove(s.log);
  // The favicon, at 1048577 bytes, is one too long and is dropped whole, not cut short. The linked
  // icon, at exactly 1048576, is still accepted.
  testkit::write_file(s.script, R"({"routes": [{"path": "/", "file": "page.html"},
    {"path": "/favicon.ico", "text": "ICO", "pad": )" + std::to_string(kIcon + 1) + R"(},
    {"path": "/i.png", "file": "i.png", "pad": )" + std::to_string(kIcon) + "}]}");
  r = run({"--url", url}, std::chrono::seconds(20));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[add-plugin] Fetching title from " + url + " ...\n[add-plugin] Title: Capped\n"
                   "[add-plugin] Fetching favicon ...\n[add-plugin] Favicon saved to " + (s.folder / "icon.png").string() + "\n");
  EXPECT_EQ(s.paths(), "/\n/favicon.ico\n/\n/i.png\n");
  // Reads a pixel back to show that the icon was really decoded and saved from i.png.
  EXPECT_EQ(testkit::python("from PIL import Image\nprint(Image.open('" + (s.folder / "icon.png").string() +
                            "').convert('RGBA').getpixel((1, 1)))"),
            "(9, 8, 7, 255)\n");

  // Trickling icons: each is given up at its 10 s, and the search at 30 s
  // in all, however many the page lists.
  fs::remove(s.log);
  // The favicon and four links at 10 s each would need 50 s, so only the limit on the whole search
  // can end it near 30 s.
  testkit::write_file(s.files / "page.html", "<link rel=icon href=/t1><link rel=icon href=/t2><link rel=icon href=/t3>"
                                             "<link rel=icon href=/t4>");
  testkit::write_file(s.script, R"({"routes": [{"path": "/", "file": "page.html"},
    {"path": "/favicon.ico", "text": "ICO", "trickle": 0.5}, {"path": "/t1", "text": "ICO", "trickle": 0.5},
    {"path": "/t2", "text": "ICO", "trickle": 0.5}, {"path": "/t3", "text": "ICO", "trickle": 0.5},
    {"path": "/t4", "text": "ICO", "trickle": 0.5}]})");
  start = Clock::now();
  // The name is given, so no time goes to a title. The outer 60 s lies far above the expected end,
  // so the program's own limit is what gets measured.
  r = run({"--url", url, "--name", "Slow"}, std::chrono::seconds(60));
  const auto took = Clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[add-plugin] Fetching favicon ...\n[add-plugin] No favicon found, using symbol fallback\n");
  EXPECT_GE(took, std::chrono::milliseconds(29500));
  EXPECT_LT(took, std::chrono::seconds(35));
  const std::string asked = s.paths();
  // The favicon, /t1 and /t2 use up about 30 s between them. Whether /t3 is still asked for in the
  // last moment depends on timing, so it is left open, while /t4 must not appear.
  EXPECT_TRUE(asked.starts_with("/favicon.ico\n/\n/t1\n/t2\n")) << asked;
  EXPECT_EQ(asked.find("/t4"), std::string::npos) << asked;
}

}  // namespace
