/*
 * Runs the target functions against real files in a sandbox home, with a small shell script in the
 * accelerator's place. The Catalogue fixture lays out the payload's directories and points the
 * environment at the sandbox. Each test then writes manifests, modules or inputs and compares what
 * Load, Find, Inspect and Doctor make of them. The functions read the disk on every call, so a
 * test can change files between two expectations, and the order of those steps matters.
 */
#include "nexil/theme/targets.h"

#include <gtest/gtest.h>

#include <chrono>

#include "nexil/theme/dump.h"
#include "tests/testkit/testkit.h"

namespace nexil::theme {
namespace {

namespace fs = std::filesystem;
using look::Object;
using look::Value;
using V = std::vector<std::string>;

// A payload's colour root with its targets and modules, and the shell's
// modules directory two levels above it, in a sandbox home.
class Catalogue : public testing::Test {
 protected:
  // NEXIL_ACCEL makes Inspect find the script at accel_, which does not exist until a test calls
  // accel(). The shell's modules directory is not created here either; All then finds nothing in
  // it.
  void SetUp() override {
    for (const auto& [k, v] : box_.env) env_.set(k.c_str(), v.c_str());
    env_.set("NEXIL_ACCEL", accel_.c_str());
    fs::create_directories(root_ / "targets");
    fs::create_directories(root_ / "modules");
    dirs_.RootDir = root_.string();
    dirs_.TargetsDir = (root_ / "targets").string();
    dirs_.ModulesDir = (root_ / "modules").string();
    dirs_.ShellModulesDir = (box_.root / "shell/modules").string();
  }

  void manifest(const fs::path& dir, const std::string& name, const std::string& json) {
    testkit::write_file(dir / name, json);
  }
  fs::path shellModule(const std::string& m) { return box_.root / "shell/modules" / m / "colors"; }

  // The accelerator's per-target probe: accepts `native`, refuses the rest,
  // or hangs.
  void accel(const std::string& native, bool hang = false) {
    // The three arguments are compared as one joined string, and a mismatch prints nothing and
    // exits with 2. With `hang`, exec turns the script's own process into the sleep, so ending
    // that process leaves no child behind.
    testkit::write_file(accel_,
                        "#!/bin/sh\n" + std::string(hang ? "exec sleep 60\n" : "") +
                            "[ \"$1 $2 $3\" = 'app-target-native --capability " + native +
                            "' ] && { echo app-target-native-v1; exit 0; }\nexit 2\n",
                        fs::perms(0755));
  }

  // Writes each manifest as id@manifest, so one comparison checks the order, the id and the
  // stamped file name together.
  std::vector<std::string> ids(const std::vector<Object>& all) {
    V out;
    for (const Object& m : all) out.push_back(Text(m.Get("id")) + "@" + Text(m.Get("manifest")));
    return out;
  }

  // Declaration order matters: root_ and accel_ are initialised from box_.root, so box_ has to be
  // built before them.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path root_ = box_.root / "shell/defaults/colors";
  fs::path accel_ = box_.root / "accel";
  TargetDirs dirs_;
};

TEST_F(Catalogue, LoadsInNameOrderSkippingWhatIsNoManifest) {
  const fs::path t = root_ / "targets";
  manifest(t, "b.json", R"({"id": "b", "x": 1.50})");
  manifest(t, "a.json", R"({"id": "a"})");
  manifest(t, "B.json", R"({"id": "B"})");
  manifest(t, "broken.json", R"({"id": )");
  manifest(t, "list.json", R"([{"id": "l"}])");
  manifest(t, "notes.txt", R"({"id": "txt"})");
  fs::create_directories(t / "dir.json");
  fs::create_symlink(t / "a.json", t / "c.json");
  // Its own manifest and manifestPath are kept, and the path used.
  manifest(t, "own.json", R"({"manifestPath": "/elsewhere/colors/targets/x.json", "id": "own", "module": "m.sh",
                              "manifest": 7})");
  std::vector<Object> all = Load(t.string());
  // Upper case sorts before lower case byte-wise, so B.json leads. The link c.json loads as a
  // second "a" under its own name. The broken file, the list, the directory and the .txt file are
  // left out.
  EXPECT_EQ(ids(all), (V{"B@B.json", "a@a.json", "b@b.json", "a@c.json", "own@7"}));
  // The stamped keys are appended after the file's own.
  EXPECT_EQ(all[2].Keys(), (V{"id", "x", "manifest", "manifestPath"}));
  EXPECT_EQ(all[2].Get("manifestPath")->text, (t / "b.json").string());
  // A number keeps the spelling it had in the file, trailing zero included.
  EXPECT_EQ(all[2].Get("x")->text, "1.50");
  EXPECT_EQ(all[4].Keys(), (V{"manifestPath", "id", "module", "manifest"}));
  // The path the manifest brought along decides the module's directory, not the directory it was
  // loaded from.
  EXPECT_EQ(Inspect(all[4], dirs_).Get("modulePath")->text, "/elsewhere/colors/modules/m.sh");
  EXPECT_TRUE(Load((box_.root / "missing").string()).empty());
}

TEST_F(Catalogue, AllIsThePayloadsThenEachShellModulesUnmerged) {
  manifest(root_ / "targets", "kitty.json", R"({"id": "kitty", "label": "payload"})");
  manifest(shellModule("zeta") / "targets", "kitty.json", R"({"id": "kitty", "label": "zeta"})");
  manifest(shellModule("alpha") / "targets", "one.json", R"({"id": "one"})");
  fs::create_directories(box_.root / "shell/modules/empty");
  // alpha comes before zeta by directory name. Both kitty manifests stay, and the module without
  // colors/targets adds nothing.
  EXPECT_EQ(ids(All(dirs_)), (V{"kitty@kitty.json", "one@one.json", "kitty@kitty.json"}));
  EXPECT_EQ(Find("kitty", dirs_)->Get("label")->text, "payload");
  EXPECT_FALSE(Find("nope", dirs_));
  // An empty ShellModulesDir switches the shell's modules off and leaves the payload's alone.
  dirs_.ShellModulesDir.clear();
  EXPECT_EQ(ids(All(dirs_)), (V{"kitty@kitty.json"}));
  // An id of another kind is no id.
  manifest(root_ / "targets", "num.json", R"({"id": 5})");
  // The number's text might match, but stringOf accepts only string values.
  EXPECT_FALSE(Find("5", dirs_));
}

TEST_F(Catalogue, ModulesResolveAgainstTheDirectoryThatServesTheManifest) {
  testkit::write_file(root_ / "modules/10-kitty.sh", "", fs::perms(0755));
  testkit::write_file(shellModule("m") / "modules/x.sh", "", fs::perms(0644));
  testkit::write_file(box_.root / "abs/y.sh", "", fs::perms(0700));
  manifest(root_ / "targets", "kitty.json", R"({"id": "kitty", "module": "10-kitty.sh"})");
  // No directory z exists, so stat on the raw path would fail. The case passes only because the
  // path is cleaned before it is looked up.
  manifest(root_ / "targets", "abs.json", R"({"id": "abs", "module": ")" + box_.root.string() + R"(/abs//z/../y.sh"})");
  manifest(root_ / "targets", "num.json", R"({"id": "num", "module": 5})");
  manifest(shellModule("m") / "targets", "x.json", R"({"id": "x", "native": "x", "module": "x.sh"})");
  manifest(shellModule("m") / "targets", "nat.json", R"({"id": "nat", "native": "nat"})");
  // The probe would accept "nat", so its empty result below comes from where the manifest lies and
  // not from a refusal.
  accel("nat");
  struct Case {
    std::string id, path;
    bool exists, executable;
  } cases[] = {
      {"kitty", (root_ / "modules/10-kitty.sh").string(), true, true},
      {"abs", (box_.root / "abs/y.sh").string(), true, true},
      {"num", "", false, false},
      // A shell module's target is never the accelerator's, whatever it says.
      {"x", (shellModule("m") / "modules/x.sh").string(), true, false},
      {"nat", "", false, false},
  };
  for (const Case& c : cases) {
    Object m = *Find(c.id, dirs_);
    Object r = Inspect(m, dirs_);
    EXPECT_EQ(r.Get("modulePath")->text, c.path) << c.id;
    EXPECT_EQ(r.Get("moduleExists")->isTrue(), c.exists) << c.id;
    EXPECT_EQ(r.Get("moduleExecutable")->isTrue(), c.executable) << c.id;
    EXPECT_EQ(m.Get("modulePath"), nullptr) << "the manifest itself is left alone";
  }
}

TEST_F(Catalogue, NativeTargetsAreTheAcceleratorsProbe) {
  manifest(root_ / "targets", "gtk.json", R"({"id": "gtk", "native": "gtk", "label": "GTK"})");
  // The three rows are a probe that accepts, one that refuses and one that never answers in time.
  struct Case {
    std::string accepts;
    bool hang;
    std::string status;
  } cases[] = {{"gtk", false, "ok"}, {"other", false, "error"}, {"gtk", true, "error"}};
  for (const Case& c : cases) {
    accel(c.accepts, c.hang);
    const auto start = std::chrono::steady_clock::now();
    Object r = Doctor(*Find("gtk", dirs_), std::nullopt, dirs_);
    // The hanging script sleeps for 60 seconds, so finishing within 30 shows that the probe was
    // abandoned and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The accelerator's path is reported even when it does not offer the target.
    EXPECT_EQ(r.Get("modulePath")->text, accel_.string());
    EXPECT_EQ(r.Get("status")->text, c.status) << c.accepts << c.hang;
    EXPECT_EQ(Dump(r.Get("problems")), c.status == "ok" ? "[]" : "[\n  \"module file is missing\"\n]");
  }
}

TEST_F(Catalogue, InputsResolveInTheGeneratedDirectoryOfTheStateHome) {
  manifest(root_ / "targets", "one.json", R"({"id": "one", "inputs": "palette.json"})");
  // The 3 is no string and is dropped, while the absolute name must come through without the
  // generated directory in front.
  manifest(root_ / "targets", "list.json", R"({"id": "list", "inputs": ["a.json", 3, "/abs/b.json", "c.json"]})");
  manifest(root_ / "targets", "obj.json", R"({"id": "obj", "inputs": {"a": "b"}})");
  const fs::path generated = box_.state / "quickshell/user/generated";
  testkit::write_file(generated / "palette.json", "{}");
  testkit::write_file(generated / "c.json", "{}");
  Object one = Inspect(*Find("one", dirs_), dirs_);
  EXPECT_EQ(Dump(one.Get("resolvedInputs")), "[\n  {\n    \"name\": \"palette.json\",\n    \"path\": \"" +
                                                 (generated / "palette.json").string() +
                                                 "\",\n    \"exists\": true\n  }\n]");
  // This manifest names no module, so Doctor also records a problem. Only the inputs and warnings
  // are compared here.
  Object list = Doctor(*Find("list", dirs_), std::nullopt, dirs_);
  V paths;
  for (const Value& in : list.Get("resolvedInputs")->items) paths.push_back(in.object.Get("path")->text);
  EXPECT_EQ(paths, (V{(generated / "a.json").string(), "/abs/b.json", (generated / "c.json").string()}));
  // c.json was written above and is not listed. The two missing inputs share one warning, under
  // their names as given and not their resolved paths.
  EXPECT_EQ(Dump(list.Get("warnings")), "[\n  \"missing generated inputs: a.json, /abs/b.json\"\n]");
  EXPECT_EQ(Dump(Inspect(*Find("obj", dirs_), dirs_).Get("resolvedInputs")), "[]");
  // Without a state home, under HOME's.
  env_.set("XDG_STATE_HOME", "");
  // An empty variable counts as unset, so the path falls back to .local/state under the sandbox
  // home.
  EXPECT_EQ(generatedDir(), (box_.home / ".local/state/quickshell/user/generated").string());
}

TEST_F(Catalogue, DoctorFindingsAndTheConfigGate) {
  testkit::write_file(root_ / "modules/run.sh", "", fs::perms(0755));
  testkit::write_file(root_ / "modules/plain.sh", "", fs::perms(0644));
  // The "status" already in the file checks that Doctor overwrites it, and "z" after it shows
  // whether its place among the keys is kept.
  manifest(root_ / "targets", "t.json",
           R"({"id": "t", "module": "run.sh", "configKey": "a.b", "status": "stale", "z": 1})");
  // An empty `config` stands for no configuration at all, and several warnings are joined with
  // "|". In {"a": true} the walk for "a.b" stops at the boolean, so the value is null and the gate
  // stays open. For gone.sh the missing module makes the status "error" although there is a
  // warning as well.
  struct Case {
    std::string module, config, status, warnings, configValue;
  } cases[] = {
      {"run.sh", R"({"a": {"b": false}})", "warn", "config gate disabled: a.b=false", "false"},
      {"run.sh", R"({"a": true})", "ok", "", "null"},
      {"run.sh", R"({"a": {"b": true}})", "ok", "", "true"},
      {"run.sh", R"({"a": {"b": {"c": 0}}})", "ok", "", "{\n  \"c\": 0\n}"},
      {"run.sh", "", "ok", "", "null"},
      {"plain.sh", R"({"a": {"b": false}})", "warn", "module file is not executable|config gate disabled: a.b=false",
       "false"},
      {"gone.sh", R"({"a": {"b": false}})", "error", "config gate disabled: a.b=false", "false"},
  };
  for (const Case& c : cases) {
    Object m = *Find("t", dirs_);
    // Changing the module in the loaded copy lets one manifest file serve every row.
    m.Set("module", Value::String(c.module));
    std::optional<Value> config;
    if (!c.config.empty()) config = *look::Parse(c.config);
    Object r = Doctor(m, config, dirs_);
    EXPECT_EQ(r.Get("status")->text, c.status) << c.module << c.config;
    std::string warnings;
    for (const Value& w : r.Get("warnings")->items) warnings += (warnings.empty() ? "" : "|") + w.text;
    EXPECT_EQ(warnings, c.warnings) << c.module << c.config;
    EXPECT_EQ(Dump(r.Get("configValue")), c.configValue) << c.config;
    // The status already there is replaced where it stood; the rest follow.
    EXPECT_EQ(r.Keys(), (V{"id", "module", "configKey", "status", "z", "manifest", "manifestPath", "modulePath",
                           "moduleExists", "moduleExecutable", "resolvedInputs", "problems", "warnings",
                           "configValue"}));
  }
}

// Walks through the states of the two files in turn; each step builds on what the one before left
// on disk.
TEST_F(Catalogue, ConfigFiles) {
  const fs::path base = box_.config;
  const std::string current = (base / "nexil/config.json").string(), older = (base / "vivid-lattice/config.json").string();
  // With neither file there, the current path is returned although nothing exists at it.
  EXPECT_EQ(DefaultConfig(), current);
  testkit::write_file(older, "{}");
  EXPECT_EQ(DefaultConfig(), older);
  testkit::write_file(current, "{}");
  EXPECT_EQ(DefaultConfig(), older) << "an older file of its own wins";
  fs::remove(older);
  // The older path is now a link and the current file exists, so the link gives way.
  fs::create_symlink(current, older);
  EXPECT_EQ(DefaultConfig(), current);
  fs::rename(current, base / "moved.json");
  EXPECT_EQ(DefaultConfig(), current) << "a dangling link is no older file";
  fs::remove(older);
  // The link leads to a real file again, but the current one is gone, so the older path is used.
  fs::create_symlink(base / "moved.json", older);
  EXPECT_EQ(DefaultConfig(), older);

  EXPECT_FALSE(LoadConfig((base / "none.json").string()));
  testkit::write_file(base / "bad.json", "{");
  EXPECT_FALSE(LoadConfig((base / "bad.json").string()));
  // The sandbox root is a directory, which is refused like an unreadable file.
  EXPECT_FALSE(LoadConfig(box_.root.string()));
  testkit::write_file(base / "list.json", "[1.50]");
  // A configuration need not be an object to load. Dump prints 1.5 for the 1.50 in the file.
  EXPECT_EQ(Dump(*LoadConfig((base / "list.json").string())), "[\n  1.5\n]");
}

}  // namespace
}  // namespace nexil::theme
