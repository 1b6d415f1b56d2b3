/*
 * Checks the merge rules on plain text, then runs whole syncs against a sandboxed theme tree and
 * reads back theme.conf, its backup and the avatar. The Theme fixture seeds a theme.conf that
 * counts as intact, so a test that needs damage, a link or a missing file changes just that before
 * calling run. run turns a JSON configuration into one sync, and value picks a single key out of
 * the result. Where a file must be left alone, inode and modification time are compared, since
 * equal text alone would not reveal a rewrite.
 */
#include "accel/theming/sddm/sddm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "accel/vision/region/script.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::sddm {
namespace {

namespace fs = std::filesystem;
using py::Json;

// The spaces around a key do not hide it: " primaryColor = old" becomes "primaryColor=#111111",
// while the second primaryColor line stays. A line of two spaces is not empty, so trimming the
// trailing empties stops there. With the template the input text is ignored, which is why foo=1 is
// gone from the third result.
TEST(SddmMerge, TheMergeRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> settings;
    bool use_template;
    std::string want;
  } cases[] = {
      {"retired keys dropped, spaced keys rewritten, a second line kept, trailing empties gone",
       "[General]\nbackground=x\nnexilDim=1\n primaryColor = old\nprimaryColor=second\n nexilClockTracking =2\nfoo\n\n  \n\n\n",
       {{"primaryColor", "#111111"}, {"nexilLift", "0"}},
       false,
       "[General]\nbackground=x\nprimaryColor=#111111\nprimaryColor=second\nfoo\n\n  \nnexilLift=0\n"},
      {"a line without = stays, = in the value", "# a=b comment\nkey=a=b\n[General]\nbackground=y", {{"key", "1=2"}},
       false, "# a=b comment\nkey=1=2\n[General]\nbackground=y\n"},
      {"the template, every setting after its last line", "[General]\nfoo=1\n", {{"blurRadius", "7"}, {"nexilLift", "0.45"}},
       true,
       "[SddmTheme]\nName=vl-pixel\nDescription=nexil SDDM login screen \xe2\x80\x94 Material You dynamic colors\n"
       "Type=sddm-theme\nAuthor=nexil\nVersion=1.0\nWebsite=https://github.com/nexil/nexil\nScreenshot=\n"
       "MainScript=Main.qml\nConfigFile=theme.conf\n\n[General]\nbackground=assets/background.png\n"
       "defaultBackground=assets/background.png\nblurRadius=7\n\n# nexil: updated automatically by nexil-accel "
       "sddm-sync\nnexilLift=0.45\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.text, c.settings, c.use_template), c.want) << c.name;
}

struct Theme : ::testing::Test {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  // Each path builds on members declared above it, and members are initialised in declaration
  // order, so box has to come first.
  fs::path root = box.root / "sys";
  fs::path theme = root / "usr/share/sddm/themes/vl-pixel";
  fs::path conf = theme / "theme.conf";
  fs::path assets = theme / "assets";
  fs::path generated = box.state / "quickshell/user/generated";
  void SetUp() override {
    env.set("NEXIL_TEST_SDDM_ROOT", root.c_str());
    env.set("SUDO_USER", nullptr);
    // The account picture is looked up under this name, which is why the avatar test stores one as
    // icons/tester.
    env.set("USER", "tester");
    env.set("PATH", "/usr/bin:/bin");
    fs::create_directories(assets);
    fs::create_directories(generated);
    // Both lines are needed: a [General] section without a background key counts as damaged and
    // would be replaced by the template.
    testkit::write_file(conf, "[General]\nbackground=assets/background.png\n");
  }
  // config must parse as JSON, because the parsed value is dereferenced at once.
  int run(const std::string& config, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    // The fixture puts no plugin.json in this shell directory, so {} gives the classic look: the
    // family defaults to vl, and no plugin names another look.
    int r = sync(box.home.string(), generated.string(), *py::parse_document(config), (box.root / "shell").string());
    std::string o = ::testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return r;
  }
  // The = belongs to the prefix, so asking for nexilFont does not match a nexilFontMain line. The
  // first match wins, and <absent> keeps a missing key apart from an empty value.
  std::string value(const std::string& key) {
    for (const auto& line : testkit::split_lines(testkit::read_file(conf)))
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return "<absent>";
  }
};

TEST_F(Theme, AnUpToDateFileIsNotWrittenAgain) {
  std::string out;
  ASSERT_EQ(run("{}", &out), 0);
  EXPECT_TRUE(out.ends_with("[sddm-pixel] Synced (classic)\n")) << out;
  EXPECT_EQ(value("appearance"), "classic");
  EXPECT_EQ(value("nexilLift"), "0");
  // The first sync has already added its keys, so this is the state the second must keep. A
  // replacement by rename would change the inode, a write in place the modification time.
  auto before = testkit::lstat_of(conf);
  ASSERT_EQ(run("{}", &out), 0);
  auto after = testkit::lstat_of(conf);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_TRUE(testkit::read_file(conf).ends_with("\n"));
}

TEST_F(Theme, ADamagedFileIsKeptOnceAndTheTemplateTakesItsPlace) {
  const std::string damaged = "[General]\nnoBackground=1\n";
  testkit::write_file(conf, damaged);
  // The name carries the first 16 hex digits of the damaged text's SHA-1, so the same damage leads
  // to the same backup file.
  const fs::path backup = assets / ("theme.conf.corrupt-" + region::script::sha1_hex(damaged).substr(0, 16) + ".bak");
  std::string out;
  ASSERT_EQ(run("{}", &out), 0);
  EXPECT_TRUE(out.find("[sddm-pixel] theme.conf missing structural elements \xe2\x80\x94 restoring template\n") !=
              std::string::npos)
      << out;
  EXPECT_EQ(testkit::read_file(backup), damaged);
  EXPECT_TRUE(testkit::read_file(conf).starts_with("[SddmTheme]\nName=vl-pixel\n"));
  // New keys directly follow the template's closing comment line, with appearance in front because
  // build adds it first.
  EXPECT_NE(testkit::read_file(conf).find("sddm-sync\nappearance=classic\n"), std::string::npos);
  // The same damage again: the backup is already there and stays as it is.
  auto kept = testkit::lstat_of(backup);
  testkit::write_file(conf, damaged);
  ASSERT_EQ(run("{}", &out), 0);
  EXPECT_EQ(testkit::lstat_of(backup).st_ino, kept.st_ino);
}

TEST_F(Theme, AMissingOrLinkedFileFailsAndTheAvatarIsStillPlaced) {
  testkit::write_file(box.home / ".face.icon", "FACE");
  for (bool link : {false, true}) {
    fs::remove(conf);
    // The link's target would be an acceptable theme.conf by itself, so the failure comes from the
    // link and not from the content.
    if (link) {
      testkit::write_file(box.root / "elsewhere.conf", "[General]\nbackground=x\n");
      fs::create_symlink(box.root / "elsewhere.conf", conf);
    }
    // Without this, the copy left by the first round would satisfy the avatar check in the second.
    fs::remove_all(assets / "user-face.png");
    std::string out;
    EXPECT_EQ(run("{}", &out), 1);
    EXPECT_TRUE(out.ends_with("[sddm-pixel] theme.conf not found: " + conf.string() + "\n[sddm-pixel] Sync failed\n"))
        << out;
    EXPECT_EQ(testkit::read_file(assets / "user-face.png"), "FACE");
  }
  EXPECT_EQ(testkit::read_file(box.root / "elsewhere.conf"), "[General]\nbackground=x\n");
  // Not UTF-8: failed without a further line.
  fs::remove(conf);
  // The byte 0xFF occurs in no UTF-8 text. The remove before this took away the link itself, so
  // the write makes a regular file instead of filling the link's target.
  testkit::write_file(conf, "[General]\nbackground=\xff\n");
  std::string out;
  EXPECT_EQ(run("{}", &out), 1);
  EXPECT_EQ(out.find("theme.conf"), std::string::npos) << out;
}

TEST_F(Theme, TheAvatarsInTheirOrder) {
  fs::path icons = root / "var/lib/AccountsService/icons";
  testkit::write_file(icons / "tester", "ACCOUNT");
  ASSERT_EQ(run("{}"), 0);
  EXPECT_EQ(testkit::read_file(assets / "user-face.png"), "ACCOUNT");
  testkit::write_file(box.home / ".face", "FACE");
  ::utimensat(AT_FDCWD, (box.home / ".face").c_str(), nullptr, 0);
  // 1000 seconds after the epoch makes .face older than both the account picture and the copy
  // already in the assets. It still has to win, so the order of the sources decides and not their
  // age.
  timespec t[2] = {{1000, 0}, {1000, 0}};
  ::utimensat(AT_FDCWD, (box.home / ".face").c_str(), t, 0);
  ASSERT_EQ(run("{}"), 0);
  EXPECT_EQ(testkit::read_file(assets / "user-face.png"), "FACE");
}

// A value holding a line break or another control character would end its
// line of theme.conf and start keys and sections of its own: it counts as
// not set, so the file is the one a sync without it writes, and a second
// sync leaves it as it is.
TEST_F(Theme, AControlCharacterInAValueAddsNoLineAndItsKeyFallsBack) {
  // plant sets up one source of a value, in the configuration or in a generated file. Called
  // without a value it builds the same surroundings minus that value, which gives the baseline to
  // compare with.
  struct Place {
    const char* name;
    const char* key;       // its line in theme.conf
    const char* fallback;  // what that line holds without the value
    std::function<void(const fs::path& gen, Json::Object& config, const std::optional<std::string>& value)>
        plant;
  };
  auto object = [](std::initializer_list<std::pair<std::string, Json>> members) {
    Json::Object o;
    for (const auto& [k, v] : members) o.push_back(py::Entry{k, v});
    return Json(std::move(o));
  };
  auto json_text = [](const Json& v) {
    std::string out;
    py::dumps_into(v, out);
    return out;
  };
  // Each place goes through a different lookup in settings.cpp: or_else, the dark_or lambda in
  // build, read_colors and read_ferrow.
  const Place places[] = {
      {"main font", "nexilFontMain", "Inter",
       [&](const fs::path&, Json::Object& config, const std::optional<std::string>& v) {
         if (v) config.push_back(py::Entry{"nexil", object({{"appearance", object({{"fontFamily", Json(*v)}})}})});
       }},
      {"kozra accent", "nexilAccent", "#a8c7fa",
       [&](const fs::path& gen, Json::Object&, const std::optional<std::string>& v) {
         // No palette file exists in this case, so there is no primaryColor to borrow and the
         // accent drops to its literal default.
         Json dark = v ? object({{"accent", Json(*v)}}) : object({});
         testkit::write_file(gen / "nexil-kozra.json", json_text(object({{"schemes", object({{"dark", dark}})}})));
       }},
      {"palette colour", "primaryColor", "#cba6f7",
       [&](const fs::path& gen, Json::Object&, const std::optional<std::string>& v) {
         Json::Object palette;
         // on_surface keeps the palette acceptable when app_accent is left out. Without it
         // colour_entries would return none, and primaryColor would be absent instead of falling
         // back.
         palette.push_back(py::Entry{"on_surface", Json("#cdd6f4")});
         if (v) palette.push_back(py::Entry{"app_accent", Json(*v)});
         testkit::write_file(gen / "app-palette.json", json_text(Json(std::move(palette))));
       }},
      {"clock style", "ferrowClockStyle", "default",
       [&](const fs::path&, Json::Object& config, const std::optional<std::string>& v) {
         if (!v) return;
         Json clock = object({{"clock", object({{"style", Json(*v)}})}});
         config.push_back(py::Entry{"ferrows", object({{"lock", clock}})});
       }},
  };
  // NEL is U+0085, two bytes in UTF-8, so a check for single bytes below 0x20 would not find it.
  const std::pair<const char*, std::string> breaks[] = {
      {"LF", "\n"}, {"CR", "\r"}, {"CRLF", "\r\n"}, {"ESC", "\x1b"}, {"NEL", "\xc2\x85"}};

  // The file after one sync and whether a second one left it as it was.
  auto synced = [&](const Place& place, const std::optional<std::string>& planted) {
    // Files planted for an earlier place would otherwise supply colours to this one.
    fs::remove_all(generated);
    fs::create_directories(generated);
    testkit::write_file(conf, "[General]\nbackground=assets/background.png\n");
    Json::Object config;
    place.plant(generated, config, planted);
    const std::string document = json_text(Json(std::move(config)));
    EXPECT_EQ(run(document), 0);
    const std::string text = testkit::read_file(conf);
    auto before = testkit::lstat_of(conf);
    EXPECT_EQ(run(document), 0);
    auto after = testkit::lstat_of(conf);
    EXPECT_EQ(testkit::read_file(conf), text);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(value(place.key), place.fallback);
    return text;
  };
  for (const Place& place : places) {
    const std::string absent = synced(place, std::nullopt);
    for (const auto& [name, brk] : breaks) {
      SCOPED_TRACE(std::string(place.name) + " with " + name);
      // With LF this reads as a colour, then a background line, an [Evil] section and a key inside
      // it.
      const std::string injected = "#123456" + brk + "background=evil.png" + brk + "[Evil]" + brk + "x=1";
      const std::string text = synced(place, injected);
      EXPECT_EQ(text, absent);
      EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    }
  }
}

TEST_F(Theme, ValuesAreWrittenAsPythonsStrOfThem) {
  const std::vector<std::string> values = {"1.5",  "100",  "1e16", "0.30000000000000004", "1e-05", "true", "null",
                                           "[\"a\", 1, [null, \"b'c\"]]", "{\"k\": [1.0, false]}",
                                           "12345678901234567890123456789012345678", "-170141183460469231731687303715884105728", "NaN", "-0.0"};
  std::string script = "import json, sys\nfor line in sys.stdin.read().split('\\n'):\n    print(str(json.loads(line)))\n";
  std::string input;
  // The newline goes between values and not after the last: a trailing one would give the script
  // an empty final item, which json.loads rejects.
  for (std::size_t i = 0; i < values.size(); ++i) input += (i ? "\n" : "") + values[i];
  auto want = testkit::split_lines(testkit::python(script, input));
  ASSERT_EQ(want.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The value is inserted without quotes, so it is parsed as JSON of its own kind and not as a
    // string.
    ASSERT_EQ(run(R"({"nexil": {"lock": {"type": {"scale": )" + values[i] + "}}}}"), 0);
    // For example 1e16 has to come out as 1e+16, true as True and null as None. The null arrives
    // because read_nexil with a key keeps a null that is present.
    EXPECT_EQ(value("nexilTypeScale"), want[i]) << values[i];
  }
}

}  // namespace
}  // namespace accel::sddm
