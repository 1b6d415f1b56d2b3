#include "accel/theming/sddm/settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "accel/runtime/pyrt/text.h"
#include "tests/testkit/testkit.h"

namespace accel::sddm {
namespace {

namespace fs = std::filesystem;

Json parse(const std::string& text) {
  auto v = py::parse_document(text);
  if (!v) {
    ADD_FAILURE() << text;
    return Json::object();
  }
  return std::move(*v);
}

std::string text_of(const Settings& s, const std::string& key) {
  for (const auto& [k, v] : s)
    if (k == key) return pyrt::str_of(v);
  return "<absent>";
}

struct World {
  testkit::Sandbox box;
  fs::path generated = box.state / "quickshell/user/generated";
  fs::path shell = box.root / "shell";
  World() { fs::create_directories(generated); }
  Inputs build(const std::string& config) {
    ::testing::internal::CaptureStdout();
    Inputs in = sddm::build(parse(config), generated.string(), shell.string());
    printed = ::testing::internal::GetCapturedStdout();
    return in;
  }
  std::string printed;
};

TEST(SddmSettings, TheDefaultsAsTheWholeList) {
  World w;
  Inputs in = w.build("{}");
  EXPECT_EQ(w.printed, "[sddm-pixel] generated palette not found: " + (w.generated / "app-palette.json").string() + "\n");
  std::string all;
  for (const auto& [k, v] : in.settings) all += k + "=" + pyrt::str_of(v) + "\n";
  EXPECT_EQ(all,
            "appearance=classic\nmaterialShapeChars=false\nnexilLoginStyle=lens\nnexilSceneSource=desktop\n"
            "nexilSurface=#000000\nnexilDanger=#ff6961\nnexilAccent=#a8c7fa\nnexilHighlight=#ff9f0a\n"
            "nexilFontMain=Inter\nnexilFontClock=Rubik\nnexilTypeScale=100\nnexilClockFormat=auto\n"
            "nexilDateFormat=long\nnexilAvatar=true\nnexilName=true\nnexilHint=true\nferrowFont=Noto Sans\n"
            "ferrowFontScale=1\nferrowBlur=true\nferrowBlurRadius=100\nferrowDim=0\nferrowClockStyle=default\n"
            "ferrowClockPosition=center\n");
  EXPECT_EQ(in.layout.text, "");
}

TEST(SddmSettings, PaletteChoice) {
  struct Case {
    const char* name;
    const char* file;
    const char* content;
    const char* printed;  // "" or the line
    const char* primary;  // "<absent>" without colour entries
    const char* error;
  } cases[] = {
      {"app palette", "app-palette.json", R"({"app_accent": "#111111", "primary": "#222222", "error": 5})", "",
       "#111111", "5"},
      {"snake-case palette.json", "palette.json", R"({"primary": "#222222", "on_primary": "#333333"})", "", "#222222",
       "#f38ba8"},
      {"colors.dark", "colors.json", R"({"colors": {"dark": {"primary": "#444444"}, "light": {"primary": "#fff"}}})",
       "", "#444444", "#f38ba8"},
      {"no dark colours", "palette.json", R"({"colors": {"light": {}}, "x": 1})",
       "[sddm-pixel] No dark colors in generated palette\n", "<absent>", "<absent>"},
      {"app_accent empty with primary", "app-palette.json", R"({"app_accent": "", "primary": "#555555"})", "",
       "#555555", "#f38ba8"},
      {"app_accent empty without primary", "app-palette.json", R"({"app_accent": "", "on_surface": "#555555"})", "",
       "#cba6f7", "#f38ba8"},
      {"falsy second key kept", "app-palette.json", R"({"primary": 0})", "", "0", "#f38ba8"},
      {"not JSON", "app-palette.json", "{", "[sddm-pixel] No dark colors in generated palette\n", "<absent>",
       "<absent>"},
  };
  for (const Case& c : cases) {
    World w;
    testkit::write_file(w.generated / c.file, c.content);
    Inputs in = w.build("{}");
    EXPECT_EQ(w.printed, c.printed) << c.name;
    EXPECT_EQ(text_of(in.settings, "primaryColor"), c.primary) << c.name;
    EXPECT_EQ(text_of(in.settings, "errorColor"), c.error) << c.name;
    if (std::string(c.primary) != "<absent>") {
      EXPECT_EQ(in.settings[1].first, "primaryColor") << "colours right after appearance";
      EXPECT_EQ(in.settings[8].first, "errorColor");
      EXPECT_EQ(in.settings[9].first, "materialShapeChars");
    }
  }
}

TEST(SddmSettings, TheLook) {
  struct Case {
    const char* name;
    const char* config;
    const char* plugin_family;  // a plugin.json for this family, or null
    const char* plugin;
    const char* look;
  } cases[] = {
      {"no configuration, no plugin", "{}", nullptr, nullptr, "classic"},
      {"the vl plugin", "{}", "vl", R"({"loginScreen": {"look": "tovan"}})", "tovan"},
      {"ferrow asked for, no plugin read", R"({"lock": {"loginScreen": "ferrow"}, "panelFamily": "vl"})", "vl",
       R"({"loginScreen": {"look": "tovan"}})", "ferrow"},
      {"Pixel goes to the family", R"({"lock": {"loginScreen": "Pixel"}, "panelFamily": "nexil"})", nullptr, nullptr,
       "nexil"},
      {"auto goes to the family", R"({"lock": {"loginScreen": "auto"}, "panelFamily": "x"})", "x",
       R"({"loginScreen": {"look": "frame-9"}})", "frame-9"},
      {"family nexil without a plugin", R"({"panelFamily": "nexil"})", nullptr, nullptr, "nexil"},
      {"family null is None, invalid", R"({"panelFamily": null})", nullptr, nullptr, "classic"},
      {"family not a valid name", R"({"panelFamily": "Nexil"})", nullptr, nullptr, "classic"},
      {"plugin look invalid", R"({"panelFamily": "nexil"})", "nexil", R"({"loginScreen": {"look": "Big"}})", "nexil"},
      {"plugin look null", R"({"panelFamily": "vl"})", "vl", R"({"loginScreen": {"look": null}})", "classic"},
      {"loginScreen null", R"({"lock": {"loginScreen": null}, "panelFamily": "nexil"})", nullptr, nullptr, "nexil"},
  };
  for (const Case& c : cases) {
    World w;
    if (c.plugin_family) testkit::write_file(w.shell / "modules" / c.plugin_family / "plugin.json", c.plugin);
    EXPECT_EQ(resolve_look(parse(c.config), w.shell.string()), c.look) << c.name;
  }
}

TEST(SddmSettings, KeysFromTheConfigurationAndKozra) {
  struct Case {
    const char* name;
    const char* config;
    const char* kozra;  // null: no file
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"followTheme false, no surface, kozra black",
       R"({"nexil": {"appearance": {"followTheme": false}}})",
       R"({"schemes": {"dark": {"materials": {"black": "#010101", "theme": "#020202"}, "accent": "#ABCDEF"}}})",
       {{"nexilSurface", "#010101"}, {"nexilAccent", "#ABCDEF"}}},
      {"followTheme absent: the theme material",
       "{}", R"({"schemes": {"dark": {"materials": {"black": "#010101", "theme": "#020202"}}}})",
       {{"nexilSurface", "#020202"}}},
      {"theme surface named", R"({"nexil": {"appearance": {"followTheme": 0, "theme": {"surface": "glass"}}}})",
       R"({"schemes": {"dark": {"materials": {"glass": "#030303"}}}})", {{"nexilSurface", "#030303"}}},
      {"a kozra list", "{}", "[1, 2]", {{"nexilSurface", "#000000"}, {"nexilDanger", "#ff6961"}}},
      {"clockFont main follows the main font", R"({"nexil": {"lock": {"type": {"clockFont": "main"}}}})", nullptr,
       {{"nexilFontClock", "Inter"}, {"nexilFontMain", "Inter"}}},
      {"clockFont title", R"({"nexil": {"lock": {"type": {"clockFont": "title"}}, "appearance": {"titleFontFamily": "T"}}})",
       nullptr, {{"nexilFontClock", "T"}}},
      {"type values keep their types",
       R"({"nexil": {"lock": {"type": {"scale": 1.5, "clockFormat": null, "dateFormat": true}}}})", nullptr,
       {{"nexilTypeScale", "1.5"}, {"nexilClockFormat", "None"}, {"nexilDateFormat", "True"}}},
      {"session switches", R"({"nexil": {"lock": {"blocks": {"session": {"avatar": 0, "name": null, "hint": "x"}}}}})",
       nullptr, {{"nexilAvatar", "false"}, {"nexilName", "false"}, {"nexilHint", "true"}}},
      {"material shape chars", R"({"lock": {"materialShapeChars": [1]}})", nullptr, {{"materialShapeChars", "true"}}},
      {"dim without opacity", R"({"ferrows": {"lock": {"dim": {"enable": true}}}})", nullptr, {{"ferrowDim", "0.3"}}},
      {"dim off", R"({"ferrows": {"lock": {"dim": {"enable": null, "opacity": 0.8}}}})", nullptr, {{"ferrowDim", "0"}}},
      {"blur null counts as absent", R"({"ferrows": {"lock": {"blur": {"enable": null}}}})", nullptr,
       {{"ferrowBlur", "true"}}},
      {"blur off", R"({"ferrows": {"lock": {"blur": {"enable": 0, "radius": null}}}})", nullptr,
       {{"ferrowBlur", "false"}, {"ferrowBlurRadius", "100"}}},
      {"ferrow font", R"({"ferrows": {"theming": {"font": {"family": "", "scale": 1.25}}}})", nullptr,
       {{"ferrowFont", "Noto Sans"}, {"ferrowFontScale", "1.25"}}},
      {"an empty object on the way is absent", R"({"ferrows": {"lock": {}}, "nexil": {"lock": {}}})", nullptr,
       {{"ferrowClockStyle", "default"}, {"nexilSceneSource", "desktop"}}},
      {"login style", R"({"lock": {"loginStyle": "cover"}})", nullptr, {{"nexilLoginStyle", "cover"}}},
      {"unknown login style", R"({"lock": {"loginStyle": 3}})", nullptr, {{"nexilLoginStyle", "lens"}}},
  };
  for (const Case& c : cases) {
    World w;
    if (c.kozra) testkit::write_file(w.generated / "nexil-kozra.json", c.kozra);
    Inputs in = w.build(c.config);
    for (const auto& [k, v] : c.want) EXPECT_EQ(text_of(in.settings, k), v) << c.name << ": " << k;
  }
  // The accent falls back to the palette's primary colour before the default.
  World w;
  testkit::write_file(w.generated / "palette.json", R"({"primary": "#123456"})");
  EXPECT_EQ(text_of(w.build("{}").settings, "nexilAccent"), "#123456");
}

TEST(SddmSettings, TheLayoutString) {
  auto design = [](const std::string& look, const std::string& body) {
    return R"({"lock": {"loginScreen": ")" + look + R"(", "loginDesigns": {")" + (look == "nexil" ? "nexil:lens" : look) +
           R"(": )" + body + "}}}";
  };
  struct Case {
    const char* name;
    std::string config;
    const char* look;
    std::string text;
    std::optional<std::string> picture;
  } cases[] = {
      {"clamped, text digits, non-integers dropped",
       design("classic", R"({"enabled": true, "cx": 250, "cy": -5, "ux": 12.5, "uy": true, "size": "250", "weight": "-5", "dim": "+7", "blur": " 7"})"),
       "classic", "v:1|cx:200|cy:0|size:200|weight:0|dim:7", std::nullopt},
      {"enabled 1 does not count", design("classic", R"({"enabled": 1, "cx": 5})"), "classic", "", std::nullopt},
      {"nexil style and colours",
       design("nexil", R"({"enabled": true, "hostY": 3, "cx": 1, "accent": "#ABCDEF", "backgroundColor": "#12345"})"),
       "nexil", "v:1|cx:1|hostY:3|accent:ABCDEF", std::nullopt},
      {"a layout picture",
       design("ferrow", R"({"enabled": true, "picture": 2, "path": "/p/x.png"})"), "ferrow", "v:1|picture:2",
       "/p/x.png"},
      {"picture 2.0 is no picture", design("tovan", R"({"enabled": true, "picture": 2.0, "path": "/p/x.png"})"),
       "tovan", "v:1", std::nullopt},
      {"a relative picture path", design("tovan", R"({"enabled": true, "picture": 2, "path": "p.png"})"), "tovan",
       "v:1|picture:2", std::nullopt},
      {"a look without layouts", design("other", R"({"enabled": true, "cx": 1})"), "other", "", std::nullopt},
      {"too big for 32 bits", design("classic", R"({"enabled": true, "cx": 2147483648, "cy": -2147483648})"),
       "classic", "v:1|cy:0", std::nullopt},
  };
  for (const Case& c : cases) {
    Layout l = layout_for(parse(c.config), c.look, "lens");
    EXPECT_EQ(l.text, c.text) << c.name;
    EXPECT_EQ(l.picture, c.picture) << c.name;
  }
}

TEST(SddmSettings, TruthAndNames) {
  EXPECT_TRUE(truthy(Json(std::nan(""))));
  EXPECT_FALSE(truthy(Json(0.0)));
  EXPECT_FALSE(truthy(Json(-0.0)));
  EXPECT_FALSE(truthy(Json::list()));
  EXPECT_TRUE(truthy(parse("[0]")));
  EXPECT_TRUE(valid_name("a-1"));
  EXPECT_TRUE(valid_name(std::string(32, 'a')));
  EXPECT_FALSE(valid_name(std::string(33, 'a')));
  EXPECT_FALSE(valid_name(""));
  EXPECT_FALSE(valid_name("a_b"));
}

TEST(SddmSettings, LoadIsOneDocument) {
  testkit::Sandbox box;
  struct {
    const char* text;
    bool ok;
  } cases[] = {{" \n{\"a\": NaN}\r\n\t", true}, {"{} {}", false}, {"", false}, {"\xff", false}, {"[1,]", false},
               {"123456789012345678901234567890", true}};
  for (const auto& c : cases) {
    testkit::write_file(box.root / "c.json", c.text);
    EXPECT_EQ(load((box.root / "c.json").string()).has_value(), c.ok) << c.text;
  }
  EXPECT_FALSE(load((box.root / "missing.json").string()));
}

}  // namespace
}  // namespace accel::sddm
