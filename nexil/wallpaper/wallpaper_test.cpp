/*
 * Runs the wallpaper helpers over tables of inputs and expected answers, going from host matching
 * and content sniffing to the choice of an image, the file names and the running compositor.
 * Neither Random nor fetchAllowed is called, so no wallpaper is fetched or applied. Where a helper
 * returns a Result, the loops fold value and error text into one string, so a single column of a
 * table can hold either. The sniffing test alone needs an outside program, the Go toolchain. No
 * state passes from one test to the next.
 */
#include "nexil/wallpaper/wallpaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/testkit/testkit.h"

namespace nexil::wallpaper::detail {
namespace {

namespace fs = std::filesystem;

TEST(WallpaperHosts, SubdomainsOnlyAcrossADot) {
  // The allowed names are normalised too: the capital and the leading dot of ".Example.org" do not
  // keep it from matching "example.org" itself.
  const std::vector<std::string> allowed = {"localhost", ".Example.org"};
  // A suffix counts only after a dot, so "img.localhost" passes and "evillocalhost" does not. Just
  // one trailing dot is dropped: "localhost.." becomes "localhost.", which matches nothing.
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"localhost", true},        {"LOCALHOST.", true},      {"img.localhost", true}, {"evillocalhost", false},
      {"localhost..", false},     {"example.org", true},     {"a.b.EXAMPLE.ORG", true}, {"xexample.org", false},
      {"", false},                {"org", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, allowed), c.ok) << c.host;
  EXPECT_FALSE(hostAllowed("localhost", {}));
}

TEST(WallpaperHosts, TheTwoRows) {
  auto k = sourceFor("konachan");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->listHosts.size(), 1u);
  EXPECT_EQ(k->imageHosts.size(), 2u);
  EXPECT_TRUE(k->listURL.starts_with("https://") && k->listURL.ends_with("/post.json")) << k->listURL;
  auto o = sourceFor("osu");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->listURL.ends_with("/api/v2/seasonal-backgrounds"));
  EXPECT_NE(o->listHosts, o->imageHosts) << "list and image hosts are kept apart";
  // The source word is matched with its exact case, unlike host names.
  EXPECT_FALSE(sourceFor("Konachan"));
  EXPECT_FALSE(sourceFor(""));
}

// Go's http.DetectContentType is the judge of the sniff.
TEST(WallpaperSniff, AgreesWithGo) {
  testkit::Sandbox box;
  // Samples holding NUL bytes give their length, since a plain literal would end at the first NUL.
  // The literal before "ftypmp42" is split because the f would otherwise be read as part of the
  // hex escape. In the sample of 600 letters the control byte stands at index 600, past the 512
  // bytes looked at, so it must not change the answer.
  const std::vector<std::string> samples = {
      "",
      std::string("\x89PNG\r\n\x1a\n", 8) + "rest",
      "\xFF\xD8\xFF\xE0",
      "GIF89a....",
      std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
      "BM1234",
      "  <!DOCTYPE html><html>",
      "<html>",
      "<htmlx",
      "\t<?xml version='1.0'?>",
      "%PDF-1.4",
      "plain text\n",
      std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24),
      std::string("\x1F\x8B\x08\0", 4),
      std::string("binary\x01\x02", 8),
      std::string("\xEF\xBB\xBFhi", 5),
      std::string(600, 'a') + "\x01",
      std::string("OggS\0", 5),
      std::string("\0\0\x01\0", 4),
      "<!-- c -->",
      "<P>",
      "<b",
  };
  // Prints one type per file in argument order, so output line i belongs to sample i.
  std::string program = "package main\nimport (\"fmt\"; \"net/http\"; \"os\")\nfunc main() {\n"
                        "for _, f := range os.Args[1:] { b, _ := os.ReadFile(f); fmt.Println(http.DetectContentType(b)) }\n}\n";
  testkit::write_file(box.root / "sniff.go", program);
  std::vector<std::string> args = {"run", (box.root / "sniff.go").string()};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The names have no .go ending: go run takes the leading .go arguments as source and hands the
    // rest to the program.
    fs::path p = box.root / ("s" + std::to_string(i));
    testkit::write_file(p, samples[i]);
    args.push_back(p.string());
  }
  testkit::RunOptions opts;
  // Cache and GOPATH lie in the sandbox, so the user's own are left alone. The cache starts empty,
  // and Go may have to build net/http first, hence the long timeout.
  opts.env["GOCACHE"] = (box.root / "gocache").string();
  opts.env["GOPATH"] = (box.root / "gopath").string();
  opts.env["GOFLAGS"] = "-mod=mod";
  opts.env["GO111MODULE"] = "off";
  opts.timeout = std::chrono::milliseconds(120000);
  auto r = box.run("/usr/bin/go", args, opts);
  ASSERT_EQ(r.status, 0) << "Go (golang-go) is the oracle here: " << r.err;
  auto want = testkit::split_lines(r.out);
  // Must stop the test on a mismatch, because the loop below indexes want by sample number.
  ASSERT_EQ(want.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(detectContentType(samples[i]), want[i]) << i;
}

TEST(WallpaperSniff, TheExtension) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  const std::string jpeg = "\xFF\xD8\xFF\xE0";
  // An empty or octet-stream declaration leaves the decision to the bytes, while a declared
  // text/html is refused even over JPEG bytes. The URL's extension is kept, in lower case, only if
  // it fits the type: ".JPEG" stays ".jpeg", but ".png" over a JPEG becomes ".jpg". Dots in a
  // directory name or the query do not count.
  struct Case {
    const char* url;
    const char* declared;
    std::string bytes;
    const char* want;  // ".ext" or the error
  } cases[] = {
      {"https://h/a.png", "application/octet-stream", png, ".png"},
      {"https://h/a", "", png, ".png"},
      {"https://h/a.jpg", "text/html; charset=utf-8", jpeg, "provider returned a non-image response (text/html)"},
      {"https://h/a.jpg", "image/jpeg", "<html>", "provider returned a non-image response (image/jpeg)"},
      {"https://h/a.bmp", "IMAGE/BMP", "BM00", "unsupported wallpaper image type image/bmp"},
      {"https://h/a.JPEG", "image/jpeg", jpeg, ".jpeg"},
      {"https://h/a.png", "image/jpeg", jpeg, ".jpg"},
      {"https://h/dir.png/a", "image/png", png, ".png"},
      {"https://h/a.webp?x=1.png", "image/webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ".webp"},
  };
  for (const Case& c : cases) {
    auto got = imageExtension(c.url, c.declared, c.bytes);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.url;
  }
}

TEST(WallpaperChoice, TheListsAndTheDraw) {
  // Konachan entries with an empty or absent file_url are left out before the draw, so "k2" is the
  // sure result although the choice is random.
  struct Case {
    const char* source;
    const char* body;
    const char* want;
  } cases[] = {
      {"osu", R"({"backgrounds": [{"url": "u1"}]})", "u1"},
      {"osu", R"({"backgrounds": []})", "osu! returned no seasonal backgrounds"},
      {"osu", R"({})", "osu! returned no seasonal backgrounds"},
      {"konachan", R"([{"file_url": ""}, {"id": 1}, {"file_url": "k2"}])", "k2"},
      {"konachan", R"([])", "Konachan returned no safe wallpaper for that page"},
      {"other", "[]", "unknown wallpaper source \"other\""},
  };
  for (const Case& c : cases) {
    auto got = chooseImageURL(c.source, c.body);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.body;
  }
  EXPECT_TRUE(chooseImageURL("osu", "nope").error().starts_with("read osu! seasonal backgrounds: "));
  // An object where Konachan's list belongs is a read error, whereas osu! reads the same "{}" as
  // having no backgrounds.
  EXPECT_TRUE(chooseImageURL("konachan", "{}").error().starts_with("read Konachan response: "));

  EXPECT_EQ(randomInt(0).error(), "random range must be positive");
  EXPECT_EQ(randomInt(-3).error(), "random range must be positive");
  EXPECT_EQ(*randomInt(1), 0);
  std::map<std::int64_t, int> seen;
  for (int i = 0; i < 3000; ++i) {
    auto v = randomInt(3);
    ASSERT_TRUE(v);
    ASSERT_GE(*v, 0);
    ASSERT_LT(*v, 3);
    ++seen[*v];
  }
  // Each value is expected about 1000 times in 3000 draws with a standard deviation near 26, so a
  // fair source practically never falls to 800.
  for (auto& [v, n] : seen) EXPECT_GT(n, 800) << v;
}

TEST(WallpaperPaths, HomeAndTheAlternatingNames) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"$HOME/Bilder", "/home/u/Bilder"}, {"${HOME}/x/../y", "/home/u/y"}, {"~", "/home/u"},
      {"~/a//b/", "/home/u/a/b"},          {"~x", "~x"},                   {"/a/./b/../c/", "/a/c"},
  };
  // The path is also tidied as text: "${HOME}/x/../y" becomes "/home/u/y". A tilde followed by a
  // name, as in "~x", is left as it stands.
  for (const Case& c : cases) EXPECT_EQ(expandHome(c.path, "/home/u"), c.want) << c.path;
  EXPECT_EQ(wallpaperPath("/p", "", ".png"), "/p/Wallpapers/random_wallpaper.png");
  // The doubled slash must not hide that this is the current file, or the new image would get the
  // same name.
  EXPECT_EQ(wallpaperPath("/p", "/p/Wallpapers//random_wallpaper.png", ".png"), "/p/Wallpapers/random_wallpaper-1.png");
  EXPECT_EQ(wallpaperPath("/p", "/p/Wallpapers/random_wallpaper-1.png", ".png"), "/p/Wallpapers/random_wallpaper.png");
  // Another extension already makes another path, so no "-1" is needed.
  EXPECT_EQ(wallpaperPath("/p", "/p/Wallpapers/random_wallpaper.png", ".jpg"), "/p/Wallpapers/random_wallpaper.jpg");
}

TEST(WallpaperCompositor, WhichOneRuns) {
  // A desktop variable that is set decides alone: KDE gives an empty name even with NIRI_SOCKET
  // present. Only without it are the sockets consulted, Kelbo's before Niri's and Umbriel's before
  // Hyprland's signature.
  struct Case {
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "niri"}}, "niri"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME:Hyprland"}}, "hyprland"},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"NIRI_SOCKET", "/s"}}, ""},
      {{{"KELBO_SOCKET", "/k"}, {"NIRI_SOCKET", "/n"}}, "kelbo"},
      {{{"UMBRIEL_SOCKET", "/u"}, {"HYPRLAND_INSTANCE_SIGNATURE", "x"}}, "umbriel"},
      {{{"HYPRLAND_INSTANCE_SIGNATURE", "x"}}, "hyprland"},
      {{{"XDG_CURRENT_DESKTOP", "JAY"}}, "jay"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto lookup = [&](std::string_view n) {
      auto it = c.env.find(std::string(n));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(compositorName(lookup), c.want);
  }
}

}  // namespace
}  // namespace nexil::wallpaper::detail
