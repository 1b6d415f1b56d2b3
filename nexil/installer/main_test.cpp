#include "nexil/installer/main.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/testkit/dpkg_root.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(Choices, FlagsTable) {
  const auto& offered = OptionalGroups();
  struct Case {
    const char* name;
    Choices choices;
    Strings args;
    Strings env;
  };
  const Case cases[] = {
      // Fresh answers back up even a user with nothing to back up.
      {"nothing chosen",
       {},
       {"--no-audio", "--no-toolkit", "--no-screencapture", "--no-fonts"},
       {"NEXIL_BACKUP_CONFIGS=yes", "NEXIL_INSTALL_WALLS=no", "NEXIL_INSTALL_YAMIS=no",
        "NEXIL_INSTALL_SDDM_THEME=no", "NEXIL_REMOVE_OTHER_SHELLS=no"}},
      {"everything chosen",
       {{"fonts", "screencapture", "toolkit", "audio"}, {"fish", "sddm", "yamis", "walls"}, true, "niri", true, true},
       {"--compositor=niri"},
       {"NEXIL_BACKUP_CONFIGS=yes", "NEXIL_INSTALL_WALLS=yes", "NEXIL_INSTALL_YAMIS=yes",
        "NEXIL_INSTALL_SDDM_THEME=yes", "NEXIL_REMOVE_OTHER_SHELLS=yes", "NEXIL_SET_DEFAULT_SHELL=true"}},
      {"some groups, one extra, no compositor",
       {{"toolkit"}, {"sddm"}, false, "", true, false},
       {"--no-audio", "--no-screencapture", "--no-fonts"},
       {"NEXIL_BACKUP_CONFIGS=no", "NEXIL_INSTALL_WALLS=no", "NEXIL_INSTALL_YAMIS=no",
        "NEXIL_INSTALL_SDDM_THEME=yes", "NEXIL_REMOVE_OTHER_SHELLS=no"}},
  };
  for (const auto& c : cases) {
    auto s = c.choices.Flags(offered);
    EXPECT_EQ(s.args, c.args) << c.name;
    EXPECT_EQ(s.env, c.env) << c.name;
  }
  // Only the groups offered are answered for.
  Choices none;
  EXPECT_EQ(none.Flags(std::span(offered).subspan(2)).args, (Strings{"--no-screencapture", "--no-fonts"}));
}

TEST(Choices, UserWordsMerged) {
  struct Case {
    Strings wizard, words, want;
  };
  const Case cases[] = {
      {{"--compositor=niri"}, {"--no-fonts", "--foo"}, {"--compositor=niri", "--foo"}},
      {{"--no-audio"}, {"--no-audio", "--set-default-shell", "--bar", "--bar"}, {"--no-audio", "--bar"}},
      {{"--no-fonts", "--compositor=jay"}, {"--compositor=jay", "--verbose"}, {"--no-fonts", "--compositor=jay", "--verbose"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(withUserWords(c.wizard, c.words), c.want);
}

TEST(Group, Describe) {
  struct Case {
    Strings packages;
    int missing;
    const char* want;
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{"pipewire", "wireplumber", "pavucontrol"}, 0, "all here (pipewire, wireplumber, pavucontrol)"},
      {{"pipewire", "wireplumber", "pavucontrol", "playerctl"}, 0, "all here (pipewire, wireplumber, pavucontrol, …)"},
      {{"grim", "slurp"}, 2, "2 to install (grim, slurp)"},
  };
  for (const auto& c : cases) EXPECT_EQ((Group{"audio", "Audio tools", c.packages, c.missing}.Describe()), c.want);
}

TEST(Group, FromPlan) {
  const Strings packages = {"base", "pipewire", "grim", "stray", "noto"};
  const Strings aur = {"yay-thing", "wf-recorder"};
  const std::map<std::string, std::string> group = {{"base", "core"},   {"pipewire", "audio"},
                                                    {"grim", "screencapture"}, {"stray", "games"},
                                                    {"noto", "fonts"}, {"yay-thing", "core"},
                                                    {"wf-recorder", "screencapture"}};
  auto of = [&](const std::string& n) { return group.at(n); };

  auto none = groupsFromPlan(packages, aur, of, {});
  Strings keys;
  for (const auto& g : none) keys.push_back(g.Key);
  EXPECT_EQ(keys, (Strings{"core", "audio", "toolkit", "screencapture", "fonts"}));
  EXPECT_EQ(none[0].Packages, (Strings{"base", "yay-thing"}));
  EXPECT_EQ(none[3].Packages, (Strings{"grim", "wf-recorder"}));
  EXPECT_EQ(none[3].Title, "Screenshots and recording");
  // Without a package manager nothing counts as missing.
  for (const auto& g : none) {
    EXPECT_EQ(g.Missing, 0);
    if (!g.Packages.empty()) {
      EXPECT_TRUE(g.Describe().starts_with("all here (")) << g.Key;
    }
  }
  EXPECT_EQ(none[2].Describe(), "");

  auto some = groupsFromPlan(packages, aur, of, {"wf-recorder", "grim", "stray", "base"});
  EXPECT_EQ(some[0].Missing, 1);
  EXPECT_EQ(some[3].Describe(), "2 to install (grim, wf-recorder)");
}

// A checkout: an executable setup and sdata/subcmd-install.
void makeCheckout(const fs::path& dir, fs::perms setupMode = fs::perms(0755), bool marker = true) {
  testkit::write_file(dir / "setup", "#!/bin/sh\necho ran >> \"$0.ran\"\n", setupMode);
  if (marker) testkit::write_file(dir / "sdata/subcmd-install", "");
}

class Cwd {
 public:
  explicit Cwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
  ~Cwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(SetupDir, FirstCheckoutWins) {
  testkit::Sandbox box;
  const fs::path good = box.root / "good", envDir = box.root / "envdir", plain = box.root / "plain";
  makeCheckout(good);
  makeCheckout(envDir);
  makeCheckout(box.root / "nomarker", fs::perms(0755), false);
  makeCheckout(box.root / "noexec", fs::perms(0644));
  makeCheckout(box.root / "groupexec", fs::perms(0610));
  fs::create_directories(plain);
  fs::create_directories(box.root / "dirsetup/setup");
  testkit::write_file(box.root / "dirsetup/sdata/subcmd-install", "");

  EXPECT_TRUE(isSetup(good.string()));
  EXPECT_TRUE(isSetup((box.root / "groupexec").string()));
  EXPECT_FALSE(isSetup((box.root / "noexec").string()));
  EXPECT_FALSE(isSetup((box.root / "nomarker").string()));
  EXPECT_FALSE(isSetup((box.root / "dirsetup").string()));
  EXPECT_FALSE(isSetup(""));

  doctor::Env env;
  env.SetupDir = envDir.string();
  struct Case {
    std::optional<std::string> override_;
    fs::path cwd;
    std::string want;
  };
  const Case cases[] = {
      {(box.root / "good").string(), plain, good.string()},
      {(box.root / "nomarker").string(), good, good.string()},
      {(box.root / "noexec").string(), plain, envDir.string()},
      {std::nullopt, good, good.string()},
      {"", plain, envDir.string()},
  };
  for (const auto& c : cases) {
    testkit::ScopedEnv scoped;
    scoped.set("NEXIL_SETUP_DIR", c.override_ ? c.override_->c_str() : nullptr);
    Cwd cwd(c.cwd);
    EXPECT_EQ(SetupDir(env), c.want) << c.override_.value_or("(unset)");
  }
  env.SetupDir = plain.string();
  testkit::ScopedEnv scoped;
  scoped.set("NEXIL_SETUP_DIR", nullptr);
  Cwd cwd(plain);
  EXPECT_EQ(SetupDir(env), "");
}

TEST(LoadPackages, CatalogueNotLoaded) {
  testkit::Sandbox box;
  makeCheckout(box.root / "co");
  testkit::write_file(box.root / "co/sdata/deps.toml", "[core]\n");
  auto p = LoadPackages((box.root / "co").string(), "arch");
  EXPECT_FALSE(p.loaded);
  EXPECT_TRUE(p.groups.empty());
}

// The per-group counts as the distribution's own tools give them: here
// the real dpkg-query and apt-cache over a fixture database.
TEST(LoadPackages, CountsWhatTheManagerWouldInstallOrCannotFind) {
  testkit::Sandbox box;
  const testkit::DpkgRoot db(box.root / "dpkg", {testkit::dpkg_installed("curl"), testkit::dpkg_installed("yay")},
                             {{.name = "git"}, {.name = "pipewire"}});
  testkit::ScopedEnv scoped;
  for (const auto& [k, v] : db.env()) scoped.set(k.c_str(), v.c_str());
  makeCheckout(box.root / "co");
  const std::string table =
      "schema = 1\n"
      "[[dep]]\nname = \"net\"\ngroup = \"core\"\ndebian = [\"curl\", \"git\", \"ghost\"]\n"
      "[[dep]]\nname = \"sound\"\ngroup = \"audio\"\ndebian = \"pipewire\"\n"
      "[[dep]]\nname = \"helper\"\ngroup = \"toolkit\"\ndebian = { aur = [\"yay\", \"paru\"] }\n";
  testkit::write_file(box.root / "co/sdata/deps.toml", table);
  auto p = LoadPackages((box.root / "co").string(), "debian");
  ASSERT_TRUE(p.loaded);
  ASSERT_EQ(p.groups.size(), 5u);
  EXPECT_EQ(p.groups[0].Packages, (Strings{"curl", "ghost", "git"}));
  EXPECT_EQ(p.groups[0].Missing, 2);
  EXPECT_EQ(p.groups[1].Missing, 1);
  EXPECT_EQ(p.groups[2].Packages, (Strings{"paru", "yay"}));
  EXPECT_EQ(p.groups[2].Missing, 1);

  // A classification that fails says nothing: no counts at all.
  testkit::write_file(box.root / "co/sdata/deps.toml", table + "[[dep]]\nname = \"bad\"\ngroup = \"core\"\n"
                                                              "debian = \"two words\"\n");
  p = LoadPackages((box.root / "co").string(), "debian");
  EXPECT_FALSE(p.loaded);
  EXPECT_TRUE(p.groups.empty());
}

std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

// Main up to the script: every way out before the run starts is exit 1
// with the checkout's setup never run and the sudo keep-alive not started.
TEST(Main, StopsBeforeTheScript) {
  testkit::Sandbox box;
  const fs::path co = box.root / "co";
  makeCheckout(co);
  testkit::ScopedEnv scoped;
  scoped.set("NEXIL_SETUP_DIR", co.c_str());
  scoped.set("BACKUP_DIR", nullptr);
  scoped.set("ACCESSIBLE", "1");

  struct Case {
    const char* name;
    bool checkout;
    std::optional<Error> askErr, authErr;
    const char* out;  // in the card on standard output
    const char* err;  // on standard error
  };
  const char* card = "Nothing changed. Run nexil install whenever you are ready.";
  const Case cases[] = {
      {"cancelled wizard", true, Cancelled(), std::nullopt, card, ""},
      {"cancelled password", true, std::nullopt, Cancelled(), card, ""},
      {"wizard failure", true, Error{"the form broke"}, std::nullopt, "", "the form broke"},
      {"sudo failure", true, std::nullopt, Error{"this user cannot use sudo"}, "", "this user cannot use sudo"},
      {"no checkout", false, std::nullopt, std::nullopt, "", "run it from an nexil checkout (./setup install)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    bool welcomed = false, kept = false, authAsked = false;
    AskRequest seen;
    std::string seenBackup;
    Strings seenWords;
    Services s;
    s.theme = [] { return ui::Stock(true); };
    s.env = [] { return doctor::Env{}; };
    s.loadPackages = LoadPackages;
    s.out = out;
    s.err = err;
    s.wizard.Detect = [](const std::string&) { return SystemFacts{"Test OS", "arch"}; };
    s.wizard.Welcome = [&](std::FILE* w, const ui::Theme&, const SystemFacts& sys) {
      welcomed = w == out && sys.Family == "arch";
    };
    s.wizard.Ask = [&](const AskRequest& r) -> std::expected<Choices, Error> {
      seen = r;
      seenBackup = r.backupDir;
      seenWords.assign(r.words.begin(), r.words.end());
      if (c.askErr) return std::unexpected(*c.askErr);
      return Choices{};
    };
    s.wizard.Authenticate = [&](bool, const ui::Theme&) -> std::expected<void, Error> {
      authAsked = true;
      if (c.authErr) return std::unexpected(*c.authErr);
      return {};
    };
    s.wizard.KeepSudo = [&](std::stop_token) { kept = true; };
    if (!c.checkout) scoped.set("NEXIL_SETUP_DIR", (box.root / "missing").c_str());

    EXPECT_EQ(Main(Strings{"--no-fonts"}, s), 1);
    std::string o = readAll(out), e = readAll(err);
    std::fclose(out);
    std::fclose(err);
    if (*c.out) {
      EXPECT_NE(o.find(c.out), std::string::npos) << o;
    }
    if (*c.err) {
      EXPECT_NE(e.find(c.err), std::string::npos) << e;
      EXPECT_NE(e.find("nexil install"), std::string::npos) << e;
    } else {
      EXPECT_EQ(e, "");
    }
    EXPECT_EQ(o.find("cancelled"), std::string::npos);
    EXPECT_FALSE(kept);
    EXPECT_FALSE(fs::exists(co / "setup.ran"));
    EXPECT_EQ(welcomed, c.checkout);
    EXPECT_EQ(authAsked, c.checkout && !c.askErr);
    if (c.checkout) {
      EXPECT_FALSE(seen.loaded);
      Strings keys;
      for (const auto& g : seen.groups) keys.push_back(g.Key);
      EXPECT_EQ(keys, (Strings{"audio", "toolkit", "screencapture", "fonts"}));
      EXPECT_TRUE(seen.accessible);
      EXPECT_EQ(seenBackup, "~/nexil-backup");
      EXPECT_EQ(seenWords, Strings{"--no-fonts"});
    }
  }
}

}  // namespace
}  // namespace nexil::installer
