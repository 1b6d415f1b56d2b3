/*
 * Exercises the niri bind conversion at two levels. SyncCompositor runs inside a sandbox, with the
 * build's real accelerator or a scripted one as the reader, and its 60-from-niri file under
 * config.d is then examined; renderNiriSync and its word helpers are called directly on short
 * texts. Besides exact comparison, much of the output goes to outside interpreters, so the tests
 * need python3 with tomllib, luac5.4 and lua5.4 under /usr/bin. The Lua is run against a stub `hl`
 * table that prints its calls, which shows the strings after Lua has decoded them. googletest
 * builds a new fixture for each TEST_F, but the table-driven tests reuse one sandbox across their
 * rows and must reset it themselves.
 */
#include "nexil/session/bind_sync.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Runs an outside checker; a missing one fails the test like a bad file.
testkit::Result check(const fs::path& program, const V& args) {
  // The argument list carries the program's own path as its first element, as exec expects, so
  // `args` holds only what follows it. The environment is fixed as well: the checker does not see
  // the sandbox's PATH that the fixture sets for this process.
  V argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run_process(program, argv, {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}}, {});
}

// The TOML as Python's tomllib reads it, written back as sorted JSON.
std::string tomlAsJson(const fs::path& file) {
  // Sorting the keys makes the result independent of the order in the file. The text that comes
  // back is JSON, so a backslash in a TOML string appears doubled and a quote appears with a
  // backslash before it.
  auto r = check("/usr/bin/python3", {"-c",
                                      "import json, sys, tomllib\n"
                                      "with open(sys.argv[1], 'rb') as f:\n"
                                      "    print(json.dumps(tomllib.load(f), sort_keys=True, ensure_ascii=False))\n",
                                      file.string()});
  // ASSERT_ macros return without a value and cannot be used in a function that returns a string;
  // a parse failure is therefore recorded here and the caller goes on with whatever was printed.
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  return r.out;
}

// A stand-in for Hyprland's `hl` table that prints every call, strings
// between angle brackets so that their bytes show as Lua decoded them.
constexpr const char* kLuaStub = R"lua(
local function show(v)
  if type(v) == "table" then
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. show(v[k]) end
    return "{" .. table.concat(parts, " ") .. "}"
  elseif type(v) == "string" then
    return "<" .. v .. ">"
  end
  return tostring(v)
end
hl = {
  dsp = { exec_cmd = function(c) return { exec = c } end },
  bind = function(k, a, o) print("bind " .. show(k) .. " " .. show(a) .. " " .. show(o)) end,
  unbind = function(k) print("unbind " .. show(k)) end,
  config = function(t) print("config " .. show(t)) end,
}
dofile(arg[1])
)lua";

// What the generated Lua does when Hyprland runs it.
std::string luaCalls(const testkit::Sandbox& box, const fs::path& file) {
  // With -p luac only parses, so a syntax error is reported by itself before anything runs.
  auto parsed = check("/usr/bin/luac5.4", {"-p", file.string()});
  EXPECT_EQ(parsed.status, 0) << file << ": " << parsed.err;
  fs::path stub = box.root / "hl-stub.lua";
  testkit::write_file(stub, kLuaStub);
  // The stub is the script and the generated file its arg[1]. It defines the global `hl` first and
  // then calls dofile, so the generated calls land in the stub's functions and print in the order
  // they are made.
  auto r = check("/usr/bin/lua5.4", {stub.string(), file.string()});
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  return r.out;
}

// Any kind but umbriel gets the Lua extension, the same split that target() makes for the
// directory.
std::string fileExtension(const std::string& kind) { return kind == "umbriel" ? "toml" : "lua"; }

// Everything the directory holds, by name.
V entries(const fs::path& dir) {
  // A directory that does not exist counts as empty. The names are sorted because
  // directory_iterator gives no fixed order, and callers compare whole lists.
  V out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Holds one sandboxed home, a private copy of the shipped payload and the helpers that place files
// in them. The members are public because the failure table's setup functions reach them through a
// SyncCompositorTest reference, which C++ forbids for protected members from within a derived test
// class.
class SyncCompositorTest : public testing::Test {
 public:
  SyncCompositorTest() {
    // The process's own PATH takes the sandbox's value too, so that it agrees with the PATH that
    // env() puts into the Env.
    scoped_.set("PATH", box_.env["PATH"].c_str());
    // The payload is copied because some tests delete files from it; the fixture directory itself
    // has to stay whole for the others.
    fs::copy(testkit::fixture("niri-sync/payload"), payload_, fs::copy_options::recursive);
  }

  // Without an argument the reader is the accelerator of this build; otherwise `accel` may be a
  // full path or a bare name. NEXIL_ACCEL is set in either case, so a test that needs it absent
  // has to build its own list.
  Env env(std::optional<std::string> accel = std::nullopt) const {
    V list;
    for (const auto& [k, v] : box_.env) list.push_back(k + "=" + v);
    list.push_back("NEXIL_ACCEL=" + accel.value_or((testkit::bin_dir() / "nexil-accel").string()));
    return NewEnv(list);
  }

  // The user's niri configuration: a fixture directory copied whole.
  void userNiri(const std::string& name) {
    // The old directory goes first: fs::copy without an overwrite option fails on files that
    // exist, and files of the previous fixture would otherwise remain beside the new ones.
    fs::remove_all(box_.config / "niri");
    fs::copy(testkit::fixture("niri-sync/" + name), box_.config / "niri", fs::copy_options::recursive);
  }

  // The compositor's configuration directory, with its config.d.
  fs::path target(const std::string& kind) {
    // Creating directories that already exist is no error, so this can be called any number of
    // times for the same kind and leaves their contents alone.
    fs::path dir = box_.config / (kind == "umbriel" ? "umbriel" : "hypr");
    fs::create_directories(dir / "config.d");
    return dir;
  }

  // Going through target() means that asking for the path also creates config.d.
  fs::path generated(const std::string& kind) {
    return target(kind) / "config.d" / ("60-from-niri." + fileExtension(kind));
  }

  // A scripted accelerator on PATH.
  testkit::FakeProgram reader(const testkit::Answer& a) { return box_.fake("accel").answer(a); }

  // The order of these members matters: payload_ is initialised from box_.root, so box_ must be
  // declared before it. Destruction runs in reverse, so scoped_ is gone before the sandbox whose
  // PATH it was given.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path payload_ = box_.root / "payload";
};

// The real accelerator of this build reads each fixture configuration; the
// file written is compared with its golden copy, and must be what TOML and
// Lua readers accept.
TEST_F(SyncCompositorTest, GoldensThroughTheRealReader) {
  // Two configurations times two compositors give four golden files, named like changed.toml or
  // empty.lua.
  for (const std::string name : {"empty", "changed"}) {
    userNiri(name);
    for (const std::string kind : {"hyprland", "umbriel"}) {
      SCOPED_TRACE(name + " " + kind);
      Env e = env();
      auto done = SyncCompositor(e, kind, payload_.string(), target(kind).string());
      ASSERT_TRUE(done) << done.error();
      // The sync sets NEXIL_SHELL in the Env it was handed, to the payload path, and the caller
      // can see it afterwards.
      EXPECT_EQ(e.Get("NEXIL_SHELL"), payload_.string());
      const fs::path file = generated(kind);
      const std::string got = testkit::read_file(file);
      EXPECT_EQ(got, testkit::read_file(testkit::fixture("niri-sync/golden/" + name + "." + fileExtension(kind))));
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
      // The generated file has to be the directory's sole entry, so a temporary file left behind
      // would fail here.
      EXPECT_EQ(entries(file.parent_path()), V{file.filename().string()});
      if (kind == "umbriel") {
        // The returned text is not needed; the exit status expectations inside tomlAsJson and
        // luaCalls are the check.
        tomlAsJson(file);
      } else {
        luaCalls(box_, file);
      }

      // A second sync with nothing changed leaves the very same file.
      struct stat before {};
      // The inode number tells a kept file from a replaced one: a new file renamed over the old
      // would have the same name and bytes but another inode.
      ASSERT_EQ(::stat(file.c_str(), &before), 0);
      ASSERT_TRUE(SyncCompositor(e, kind, payload_.string(), target(kind).string()));
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      EXPECT_EQ(before.st_ino, after.st_ino);
      // Both configurations write to the same path, so the file is removed to let the next one
      // start without it.
      fs::remove(file);
    }
  }
}

// What the readers make of the changed configuration's strings: the
// quoting of command lines survives both languages byte for byte.
TEST_F(SyncCompositorTest, ReadersGetTheCommandLinesBack) {
  userNiri("changed");
  Env e = env();
  ASSERT_TRUE(SyncCompositor(e, "hyprland", payload_.string(), target("hyprland").string()));
  // The stub sorts table keys, so the config line need not follow the file's order, but the calls
  // do. Each added key is unbound just before it is bound, in the order of the binds, and the
  // removed keys H and L come last in sorted order. The notify-send argument keeps niri's
  // backslashes before its quotes, since escapes are carried over as written, while its apostrophe
  // becomes '\'' through shell quoting.
  EXPECT_EQ(luaCalls(box_, generated("hyprland")),
            "config {input={kb_layout=<us,de> kb_options=<grp:alt_shift_toggle,caps:escape> kb_variant=<intl> "
            "numlock_by_default=true repeat_delay=300 repeat_rate=40}}\n"
            "unbind <SUPER + Return>\n"
            "bind <SUPER + Return> {exec=<kitty>} {description=<Applications: Terminal>}\n"
            "unbind <SUPER + B>\n"
            "bind <SUPER + B> {exec=<foot -e htop>} {description=<Applications: Terminal>}\n"
            "unbind <SUPER + N>\n"
            "bind <SUPER + N> {exec=<notify-send 'a b' 'it'\\''s \\\"here\\\"'>} {description=<Other: notify-send>}\n"
            "unbind <SUPER + SHIFT + T>\n"
            "bind <SUPER + SHIFT + T> {exec=<kitty --class scratch -e btop | tee \\\"$HOME/log\\\">} "
            "{description=<Applications: Terminal>}\n"
            "unbind <SUPER + CTRL + L>\n"
            "bind <SUPER + CTRL + L> {exec=<loginctl lock-session>} {description=<Other: loginctl> locked=true}\n"
            "unbind <SUPER + SHIFT + mouse_down>\n"
            "bind <SUPER + SHIFT + mouse_down> {exec=<pamixer -d 5>} {description=<Other: pamixer>}\n"
            "unbind <SUPER + H>\n"
            "unbind <SUPER + L>\n");

  // The same Env serves for the second compositor; nothing from the first sync has to be undone,
  // as the two write to different directories.
  ASSERT_TRUE(SyncCompositor(e, "umbriel", payload_.string(), target("umbriel").string()));
  // Mod+Shift+WheelDown starts as the plain string "spawn pamixer -d 5" and is wrapped with the
  // 150 ms cooldown. Mod+WheelUp has repeat = false, so it is a table already and gets no
  // cooldown.
  EXPECT_EQ(tomlAsJson(generated("umbriel")),
            R"({"input": {"keyboard": {"layout": "us,de", "options": "grp:alt_shift_toggle,caps:escape", )"
            R"("repeat_delay": 300, "repeat_rate": 40, "variant": "intl"}}, "keybinds": {)"
            R"("Mod+B": "spawn foot -e htop", )"
            R"("Mod+Ctrl+L": {"action": "spawn loginctl lock-session", "allow_when_locked": true}, )"
            R"("Mod+N": "spawn notify-send 'a b' 'it'\\''s \\\"here\\\"'", )"
            R"("Mod+Return": "spawn kitty", )"
            R"("Mod+Shift+T": "spawn kitty --class scratch -e btop | tee \\\"$HOME/log\\\"", )"
            R"("Mod+Shift+WheelDown": {"action": "spawn pamixer -d 5", "cooldown_ms": 150}, )"
            R"("Mod+WheelDown": {"action": "focus-column-right", "cooldown_ms": 150}, )"
            R"("Mod+WheelUp": {"action": "focus-column-left", "repeat": false}}})"
            "\n");
}

// Covers how the reader is found and what environment it is started with, using a scripted program
// that records its calls.
TEST_F(SyncCompositorTest, ReaderFromTheDataHomeWithTheSessionEnvironment) {
  userNiri("empty");
  const testkit::Answer empty{.out = R"({"binds": [], "categories": [], "config_file": "x"})"};
  fs::path installed = box_.data / "nexil/accel/current/nexil-accel";
  auto fake = box_.fake_at(installed).answer(empty);

  // The list is built by hand because env() would add NEXIL_ACCEL, and the installed copy under
  // the data home is looked up when that is not set.
  V list;
  for (const auto& [k, v] : box_.env) list.push_back(k + "=" + v);
  list.push_back("ONLY_IN_THE_SESSION=1");
  // A wrong value on purpose: the reader must be started with the payload path in its place, while
  // other session variables reach it unchanged.
  list.push_back("NEXIL_SHELL=/elsewhere");
  Env e = NewEnv(list);
  auto synced = SyncCompositor(e, "hyprland", payload_.string(), target("hyprland").string());
  ASSERT_TRUE(synced) << synced.error();
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{installed.string(), "niri-config", "get-binds"}));
  EXPECT_EQ(calls[0].env.at("NEXIL_SHELL"), payload_.string());
  EXPECT_EQ(calls[0].env.at("ONLY_IN_THE_SESSION"), "1");
  EXPECT_EQ(calls[0].env.count("NEXIL_ACCEL"), 0u);

  // A bare name is found on the search path.
  auto onPath = reader(empty);
  // The installed reader is still in place here, so the one call counted on this fake shows that a
  // name given in NEXIL_ACCEL is taken before it.
  Env bare = env("accel");
  auto done = SyncCompositor(bare, "hyprland", payload_.string(), target("hyprland").string());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(onPath.calls().size(), 1u);
}

// The reader's other fields are ignored, its member names match in any
// case and the last one counts; a missing category is "Other" and an empty
// description gives way to the command line.
TEST_F(SyncCompositorTest, ScriptedRecordsWithoutCategoryOrDescription) {
  userNiri("empty");
  // The null `binds` comes first and the filled `Binds` after it, so the list is what counts.
  // Mod+J leaves out `options` and `commented`, which must then read as empty and false. The
  // semicolon after "--hold" lies outside the quotes and is dropped before the command line is
  // built.
  reader({.out = R"({"binds": null, "Binds": [
      {"key_combo": "Mod+K", "action": "spawn \"kitty\" \"--hold\";", "options": "", "category": null,
       "description": "", "commented": false, "line_number": 3},
      {"Key_Combo": "Mod+J", "action": "spawn-sh \"echo hi\"", "category": "Tools", "description": ""},
      {"key_combo": "Mod+Return", "action": "spawn \"foot\"", "commented": true}
    ], "config_file": null})"});
  Env e = env((box_.bin / "accel").string());
  ASSERT_TRUE(SyncCompositor(e, "hyprland", payload_.string(), target("hyprland").string()));
  const std::string got = testkit::read_file(generated("hyprland"));
  // The expected piece runs from one heading to the next, so an extra bind between or after the
  // two keys would fail it. The empty descriptions are filled with the command, as in "Other:
  // kitty --hold".
  EXPECT_NE(got.find("\n-- Keys you added or changed in Niri.\n"
                     "pcall(hl.unbind, \"SUPER + K\")\n"
                     "hl.bind(\"SUPER + K\", hl.dsp.exec_cmd(\"kitty --hold\"), "
                     "{ description = \"Other: kitty --hold\" })\n"
                     "pcall(hl.unbind, \"SUPER + J\")\n"
                     "hl.bind(\"SUPER + J\", hl.dsp.exec_cmd(\"echo hi\"), { description = \"Tools: echo hi\" })\n"
                     "\n-- Keys you removed from nexil's Niri defaults.\n"),
            std::string::npos)
      << got;
  // The commented shipped key counts as removed.
  EXPECT_NE(got.find("pcall(hl.unbind, \"SUPER + Return\")\n"), std::string::npos) << got;
  luaCalls(box_, generated("hyprland"));
}

// Each row breaks one thing, then expects the exact error and an unchanged config.d.
TEST_F(SyncCompositorTest, EveryFailureWritesNothing) {
  // Rows use designated initialisers, which must follow the order of declaration; a member that is
  // left out takes its default. An unset `payload` or `config` means the sandbox's own absolute
  // path.
  struct Case {
    const char* what;
    std::string kind = "hyprland";
    std::function<void(SyncCompositorTest&)> setup;
    std::string error;  // the whole error, or its beginning when it ends in "…"
    std::optional<std::string> payload = std::nullopt;
    std::optional<std::string> config = std::nullopt;
  };
  const std::string good = R"({"binds": []})";
  // The answer is captured by value, because the returned function is called from the table long
  // after this call has ended.
  auto answering = [](testkit::Answer a) { return [a](SyncCompositorTest& t) { t.reader(a); }; };
  const fs::path hypr = box_.config / "hypr";
  // Rows that test something other than the reader still let it answer with `good`, so that the
  // error can come only from what the row changed. The failing reader also prints `good`: its exit
  // status must count even when its output would parse.
  const std::vector<Case> cases = {
      {.what = "another compositor", .kind = "sway", .setup = answering({.out = good}),
       .error = "unsupported compositor \"sway\""},
      {.what = "a relative payload", .setup = answering({.out = good}),
       .error = "expected absolute payload and config paths", .payload = "payload"},
      {.what = "a relative configuration", .setup = answering({.out = good}),
       .error = "expected absolute payload and config paths", .config = "hypr"},
      {.what = "the reader fails", .setup = answering({.exit_code = 3, .out = good, .err = "boom"}),
       .error = "read Niri bindings: exit status 3"},
      {.what = "binds null", .setup = answering({.out = R"({"binds": null})"}),
       .error = "Niri reader did not return binds"},
      {.what = "no binds member", .setup = answering({.out = R"({"categories": []})"}),
       .error = "Niri reader did not return binds"},
      {.what = "a null document", .setup = answering({.out = "null"}), .error = "Niri reader did not return binds"},
      {.what = "not JSON", .setup = answering({.out = "Traceback (most recent call last):\n"}),
       .error = "parse error at line 1, column 1: …"},
      {.what = "binds not a list", .setup = answering({.out = R"({"binds": {}})"}),
       .error = "json: cannot unmarshal object into Go struct field .binds of type []session.niriBind"},
      {.what = "a key that is no text", .setup = answering({.out = R"({"binds": [{"key_combo": 5}]})"}),
       .error = "json: cannot unmarshal number into Go struct field niriBind.binds.key_combo of type string"},
      {.what = "no shipped niri binds",
       .setup =
           [&](SyncCompositorTest& t) {
             t.reader({.out = good});
             fs::remove(t.payload_ / "defaults/niri/config.d/70-binds.kdl");
           },
       .error = "open " + (payload_ / "defaults/niri/config.d/70-binds.kdl").string() + ": no such file or directory"},
      {.what = "no shipped Umbriel binds", .kind = "umbriel",
       .setup =
           [&](SyncCompositorTest& t) {
             t.reader({.out = good});
             fs::remove(t.payload_ / "defaults/umbriel/config.d/70-binds.toml");
           },
       .error =
           "open " + (payload_ / "defaults/umbriel/config.d/70-binds.toml").string() + ": no such file or directory"},
      {.what = "neither keyboard file",
       .setup =
           [&](SyncCompositorTest& t) {
             // The empty fixture has no config.d/10-input-and-cursor.kdl, so taking config.kdl
             // away leaves no keyboard file, and the error names config.kdl.
             t.reader({.out = good});
             fs::remove(t.box_.config / "niri/config.kdl");
           },
       .error = "open " + (box_.config / "niri/config.kdl").string() + ": no such file or directory"},
      {.what = "an unreadable keyboard file",
       .setup =
           [&](SyncCompositorTest& t) {
             t.reader({.out = good});
             // A directory can be opened for reading but not read, which gives a "read" error
             // instead of an "open" one. config.kdl is still there, so the row also shows that a
             // failed read does not fall back to it.
             fs::create_directories(t.box_.config / "niri/config.d/10-input-and-cursor.kdl");
           },
       .error = "read " + (box_.config / "niri/config.d/10-input-and-cursor.kdl").string() + ": is a directory"},
      {.what = "a linked generated file",
       .setup =
           [&](SyncCompositorTest& t) {
             t.reader({.out = good});
             testkit::write_file(t.box_.root / "mine.lua", "-- mine\n");
             // The link is made inside config.d, which exists by now because the loop calls
             // target() before the row's setup.
             fs::create_symlink(t.box_.root / "mine.lua", hypr / "config.d/60-from-niri.lua");
           },
       .error = "refusing nonregular generated file: " + (hypr / "config.d/60-from-niri.lua").string()},
      {.what = "no reader", .setup = [](SyncCompositorTest& t) { fs::remove(t.box_.bin / "accel"); },
       .error = "read Niri bindings: exec " + (box_.bin / "accel").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Configuration and payload are laid out afresh for each row, since earlier rows delete files
    // from them. The scripted reader in the bin directory is not reset, which is why the row
    // without a reader removes it itself.
    userNiri("empty");
    fs::remove_all(hypr);
    fs::remove_all(box_.config / "umbriel");
    fs::remove_all(payload_);
    fs::copy(testkit::fixture("niri-sync/payload"), payload_, fs::copy_options::recursive);
    // The unsupported kind has no directory of its own and borrows Hyprland's; SyncCompositor
    // below still receives the row's kind as written.
    const fs::path dir = target(c.kind == "umbriel" ? "umbriel" : "hyprland");
    c.setup(*this);
    // Taken after the setup, because the linked row puts an entry there itself.
    const V before = entries(dir / "config.d");
    Env e = env((box_.bin / "accel").string());
    auto done = SyncCompositor(e, c.kind, c.payload.value_or(payload_.string()), c.config.value_or(dir.string()));
    ASSERT_FALSE(done);
    if (c.error.ends_with("…")) {
      // The ellipsis takes more than one byte in UTF-8, so its length is measured and not assumed
      // to be one character.
      const std::string head = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_EQ(done.error().substr(0, head.size()), head) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_EQ(done.error().find("boom"), std::string::npos) << "the reader's standard error is not shown";
    EXPECT_EQ(entries(dir / "config.d"), before);
    if (fs::is_symlink(hypr / "config.d/60-from-niri.lua")) {
      // The file behind the link must keep its text, so a write that followed the link would show
      // here.
      EXPECT_EQ(testkit::read_file(box_.root / "mine.lua"), "-- mine\n");
    }
  }
}

// The hanging reader is really waited for, so this test takes at least ten seconds.
TEST_F(SyncCompositorTest, AReaderPastTenSecondsIsStopped) {
  userNiri("empty");
  reader({.hang = true});
  Env e = env((box_.bin / "accel").string());
  // The steady clock is not moved by changes to the system time. The upper bound of 15 seconds
  // leaves five for stopping the reader and for a busy machine.
  const auto start = std::chrono::steady_clock::now();
  auto done = SyncCompositor(e, "umbriel", payload_.string(), target("umbriel").string());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "read Niri bindings: signal: killed");
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(entries(target("umbriel") / "config.d"), V{});
}

// renderNiriSync over small texts: each row one rule of the conversion.
TEST(RenderNiriSync, Rules) {
  // Both heads are spelled out here as literals, so a change to the wording in renderNiriSync has
  // to be repeated in them and in the golden files.
  const std::string hyprHead =
      "-- Written by nexil from your Niri config (nexil compositor sync): your keyboard and the keys you added there.\n"
      "-- Edits here are lost on the next sync; your own changes go in 90-user-extra.lua.\n\n";
  const std::string umbrielHead =
      "# Written by nexil from your Niri config (nexil compositor sync): the same keys and keyboard on Umbriel.\n"
      "# Edits here are lost on the next sync; your own changes go in 90-user-extra.toml.\n\n[keybinds]\n";
  // For Hyprland the numlock setting is written even when the input is empty, so there is a config
  // line in every Lua result; an empty Umbriel keyboard section has only its heading.
  const std::string noKeyboard = "hl.config({ input = { numlock_by_default = false } })\n";
  // The final false is `Commented`, so each bind made here is a live one. The defaults let a row
  // name only what its rule depends on.
  auto bind = [](std::string key, std::string action, std::string options = "",
                 std::optional<std::string> category = "Apps", std::string description = "Run") {
    return niriBind{std::move(key), std::move(action), std::move(options), std::move(category),
                    std::move(description), false};
  };
  // The members after `what` stand in the order of renderNiriSync's parameters: `niri` and
  // `umbriel` are the shipped bind files' texts, `input` the user's keyboard text, and `want` the
  // whole result.
  struct Case {
    const char* what;
    std::string kind;
    std::vector<niriBind> binds;
    std::string niri;
    std::string umbriel;
    std::string input;
    std::string want;
  };
  // In the row on shipped pairs, Mod+A and Mod+B share focus-column-left. The translation table is
  // filled in file order, so "left-b" overwrites "left-a" and Mod+X receives it. Mod+Y's
  // center-column has no pair and yields no line, and Mod+Z already equals the shipped bind. In
  // the wheel row, Mod+Shift+WheelLeft stays a plain string because its action holds quotes, which
  // withWheelCooldown does not wrap.
  const std::vector<Case> cases = {
      {"no binds and no defaults", "hyprland", {}, "", "", "", hyprHead + noKeyboard},
      {"a shipped key's action changed only in its spacing", "hyprland",
       {bind("Mod+T", "spawn  \"foot\"   ;")}, "binds {\n    Mod+T { spawn \"foot\"; }\n}\n", "", "",
       hyprHead + noKeyboard},
      {"the later of two shipped actions of one key counts", "hyprland",
       {bind("Mod+T", "spawn \"foot\"")}, "Mod+T { spawn \"kitty\"; }\nMod+T { spawn \"foot\"; }\n", "", "",
       hyprHead + noKeyboard},
      {"binds after recent-windows are not shipped ones", "hyprland", {},
       "Mod+A { spawn \"a\"; }\n  recent-windows {  \nMod+B { spawn \"b\"; }\n", "", "",
       hyprHead + noKeyboard + "\n-- Keys you removed from nexil's Niri defaults.\npcall(hl.unbind, \"SUPER + A\")\n"},
      {"removed keys in byte order, hyphens not part of a shipped key", "hyprland", {},
       "Mod+b { spawn \"b\"; }\nMod+A { spawn \"a\"; }\nMod+Page-Down { spawn \"x\"; }\n", "", "",
       hyprHead + noKeyboard +
           "\n-- Keys you removed from nexil's Niri defaults.\npcall(hl.unbind, \"SUPER + A\")\n"
           "pcall(hl.unbind, \"SUPER + Page\")\npcall(hl.unbind, \"SUPER + b\")\n"},
      {"a description falls back to the command line, the category to Other", "hyprland",
       {bind("Ctrl+Alt+Delete", "spawn \"a\\\"b\"", "allow-when-locked=true", std::nullopt, "")}, "", "", "",
       hyprHead + noKeyboard +
           "\n-- Keys you added or changed in Niri.\npcall(hl.unbind, \"CTRL + ALT + Delete\")\n"
           "hl.bind(\"CTRL + ALT + Delete\", hl.dsp.exec_cmd(\"'a\\\\\\\"b'\"), "
           "{ description = \"Other: 'a\\\\\\\"b'\", locked = true })\n"},
      {"other actions and spawns without arguments stay in niri", "hyprland",
       {bind("Mod+O", "toggle-overview"), bind("Mod+P", "spawn-sh"), bind("Mod+Q", "spawner \"x\"")}, "", "", "",
       hyprHead + noKeyboard +
           "\n-- Keys you added or changed in Niri.\npcall(hl.unbind, \"SUPER + Q\")\n"
           "hl.bind(\"SUPER + Q\", hl.dsp.exec_cmd(\"x\"), { description = \"Apps: Run\" })\n"},
      {"keyboard settings: last value in the first place, comments and other words skipped", "hyprland", {}, "", "",
       "layout \"us\"\n// variant \"intl\"\n  options \"caps:none\" \nlayout \"de\"\nrepeat-rate 25\n"
       "repeat-delay x\nlayouts \"fr\"\n  numlock  \n",
       hyprHead + "hl.config({ input = { kb_layout = \"de\", kb_options = \"caps:none\", repeat_rate = 25, "
                  "numlock_by_default = true } })\n"},
      {"Umbriel: no binds and no defaults", "umbriel", {}, "", "", "", umbrielHead + "\n[input.keyboard]\n"},
      {"Umbriel: a removal is a comment, for keys Umbriel ships only", "umbriel", {},
       "Mod+WheelScrollDown { focus-workspace-down; }\nMod+Z { quit; }\n",
       "\"Mod+WheelDown\" = { action = \"focus-workspace-down\", cooldown_ms = 150 }\n", "repeat-delay 200\n",
       umbrielHead +
           "\n# Keys removed from Niri but retained on Umbriel.\n"
           "# \"Mod+WheelDown\" retained: Umbriel has no unbind directive\n"
           "\n[input.keyboard]\nrepeat_delay = 200\n"},
      {"Umbriel: actions through the shipped pair, the last key of an action winning", "umbriel",
       {bind("Mod+X", "focus-column-left;"), bind("Mod+Y", "center-column"), bind("Mod+Z", "quit")},
       "Mod+A { focus-column-left; }\nMod+B { focus-column-left; }\nMod+Z { quit; }\n",
       "\"Mod+A\" = \"left-a\"\n\"Mod+B\" = \"left-b\"\n\"Mod+Z\" = \"quit\"\n", "",
       umbrielHead + "\"Mod+X\" = \"left-b\"\n"
                     "\n# Keys removed from Niri but retained on Umbriel.\n"
                     "# \"Mod+A\" retained: Umbriel has no unbind directive\n"
                     "# \"Mod+B\" retained: Umbriel has no unbind directive\n"
                     "\n[input.keyboard]\n"},
      {"Umbriel: options in table form, wheel keys with and without a cooldown", "umbriel",
       {bind("Mod+WheelScrollDown", "spawn \"a\""), bind("Mod+WheelScrollUp", "spawn \"b\"", "repeat=false"),
        bind("Mod+L", "spawn \"lock\"", "allow-when-locked=true repeat=false"),
        bind("Mod+Shift+WheelScrollLeft", "spawn-sh \"echo \\\"x\\\"\"")},
       "", "", "",
       umbrielHead + "\"Mod+WheelDown\" = { action = \"spawn a\", cooldown_ms = 150 }\n"
                     "\"Mod+WheelUp\" = { action = \"spawn b\", repeat = false }\n"
                     "\"Mod+L\" = { action = \"spawn lock\", repeat = false, allow_when_locked = true }\n"
                     "\"Mod+Shift+WheelLeft\" = \"spawn echo \\\\\\\"x\\\\\\\"\"\n"
                     "\n[input.keyboard]\n"},
      {"Umbriel: equal to the shipped Umbriel action", "umbriel",
       {bind("Mod+T", "spawn \"foot\" \"-e\" \"top\""), bind("Mod+Q", "close-window")},
       "Mod+Q { close-window; }\n",
       "\"Mod+T\" = \"spawn foot -e top\"\n\"Mod+Q\" = { action = \"close-window\", repeat = false }\n", "",
       umbrielHead + "\n[input.keyboard]\n"},
  };
  testkit::Sandbox box;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = renderNiriSync(c.kind, c.binds, c.niri, c.umbriel, c.input);
    // Stops the test before the result is dereferenced, which is undefined for an expected that
    // holds an error.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
    const fs::path file = box.root / ("60-from-niri." + fileExtension(c.kind));
    // Rows of one kind overwrite the same file, so the readers see the current row's text.
    testkit::write_file(file, *got);
    if (c.kind == "umbriel") {
      tomlAsJson(file);
    } else {
      luaCalls(box, file);
    }
  }
  // The kind is checked before any text is converted, so empty inputs are enough.
  auto bad = renderNiriSync("jay", {}, "", "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported compositor \"jay\"");
}

TEST(BindSyncWords, NormalizeTranslateSpawn) {
  // Words are split without regard to quotes, so the blanks inside "a   b" collapse to one as
  // well. Just one closing semicolon is dropped, which leaves "close-window;" from two. Where a
  // blank stood before the semicolon, the final trim takes it away. The bytes C2 A0 are a no-break
  // space and separate words like any blank.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"spawn \"foot\";", "spawn \"foot\""},
           {"  spawn\t\"a   b\"\n\"c\" ;", "spawn \"a b\" \"c\""},
           {"close-window;;", "close-window;"},
           {"spawn\xC2\xA0\"x\"", "spawn \"x\""},
           {"", ""},
       }) {
    EXPECT_EQ(normalizeAction(in), want) << in;
  }
  // For Umbriel only the text WheelScroll is shortened, wherever it occurs. For Hyprland the
  // combination is split at each plus and a part is replaced only on an exact match, so lower-case
  // "mod" passes through, and Super and Win both become SUPER without being merged.
  for (auto [kind, in, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"umbriel", "Mod+Shift+WheelScrollDown", "Mod+Shift+WheelDown"},
           {"umbriel", "Mod+T", "Mod+T"},
           {"hyprland", "Mod+Shift+T", "SUPER + SHIFT + T"},
           {"hyprland", "Super+Win+Control+Ctrl+Alt+x", "SUPER + SUPER + CTRL + CTRL + ALT + x"},
           {"hyprland", "WheelScrollUp+WheelScrollLeft+WheelScrollRight+mod", "mouse_up + mouse_left + mouse_right + mod"},
           {"hyprland", "XF86AudioMute", "XF86AudioMute"},
       }) {
    EXPECT_EQ(translatedCombo(kind, in), want) << kind << " " << in;
  }
  // A spawn-sh line is a shell command already, so its first string is returned unquoted and later
  // ones are ignored. For spawn each argument is quoted separately, with niri's escapes left in.
  // An empty argument gives '', which stays distinct from the empty result that means there is no
  // command at all.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"spawn \"foot\" \"-e\" \"btop\"", "foot -e btop"},
           {"spawn \"/usr/bin/foot\" \"a b\" \"it's\"", "/usr/bin/foot 'a b' 'it'\\''s'"},
           {"spawn-sh \"notify-send 'hi there'\" \"ignored\"", "notify-send 'hi there'"},
           {"spawn \"say \\\"x\\\"\"", "'say \\\"x\\\"'"},
           {"spawn \"\"", "''"},
           {"close-window", ""},
       }) {
    EXPECT_EQ(spawnAction(in), want) << in;
  }
}

}  // namespace
}  // namespace nexil::session
