// What the theme generators make of a palette input that is no file: a
// FIFO nobody writes, or a link to /dev/zero. Each ends at once in its own
// words (the ported scripts with their traceback, the Go-style generators
// as if the file were missing), holds no lock afterwards, and themes as
// usual once the input is a file again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Opening a FIFO without a writer blocks for good, and /dev/zero never comes to an end. A run
// still going after ten seconds is taken to be stuck on one of them.
constexpr std::chrono::milliseconds kPrompt{10000};

// The frame around an error line is fixed, so the whole of stderr can be compared, not just its
// last line.
std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n";
}

// Missing is not tried as a hostile input; it prepares the world that the Go-style generators are
// measured against.
enum class Hostile { Fifo, Zero, Missing };

const char* name_of(Hostile h) {
  switch (h) {
    case Hostile::Fifo: return "a FIFO";
    case Hostile::Zero: return "a link to /dev/zero";
    case Hostile::Missing: return "nothing";
  }
  return "";
}

// The old entry goes first, because neither mkfifo nor create_symlink replaces an existing name.
// Removing something that is not there is no error, and for Missing the removal is all that is
// needed.
void plant(const fs::path& at, Hostile h) {
  fs::remove(at);
  if (h == Hostile::Fifo) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  } else if (h == Hostile::Zero) {
    fs::create_symlink("/dev/zero", at);
  }
}

// One sandbox with a generator's inputs in place and a way to run it.
struct World {
  testkit::Sandbox box;
  fs::path work = box.root / "work";
  fs::path gen = box.home / ".local/state/quickshell/user/generated";
  // The engine's target reads its inputs here, while the commands are given paths in gen.
  fs::path engine_gen = box.state / "quickshell/user/generated";
  fs::path colors = box.root / "shell/defaults/colors";

  World() {
    fs::create_directories(work);
    // The two directories may turn out to be one and the same; skip_existing then lets the second
    // round pass over the files copied by the first.
    for (const fs::path& dir : {gen, engine_gen}) {
      fs::create_directories(dir);
      for (const char* f : {"material_colors.scss", "palette.json", "terminal.json"})
        fs::copy_file(testkit::fixture(std::string("terminals/generated/") + f), dir / f,
                      fs::copy_options::skip_existing);
    }
    fs::copy_file(testkit::fixture("claude/dark-terminal.json"), box.root / "claude-terminal.json");
    fs::copy_file(testkit::fixture("claude/dark-palette.json"), box.root / "claude-palette.json");
    fs::create_directories(colors / "targets");
    fs::create_directories(box.config / "Code/User");
    // The programs whose files the terminal target writes, and a pkill
    // that signals no real kitty.
    for (const char* p : {"kitty", "alacritty", "foot", "wezterm", "ghostty", "konsole", "starship", "oh-my-posh",
                          "btop", "lazygit", "yazi", "fuzzel", "pkill"})
      box.fake(p);
  }

  // The time limit is what turns a hang into a result. The working directory is one that written()
  // searches, so output put at a relative path is seen as well.
  testkit::Result run(const V& args) const {
    testkit::RunOptions opts;
    opts.cwd = work;
    opts.timeout = kPrompt;
    // The sandbox's programs come before the system's, so the fake pkill is found ahead of the
    // real one.
    opts.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    return box.run((testkit::bin_dir() / "nexil-accel").string(), args, opts);
  }

  // Everything a run wrote under HOME's configuration, by path below it.
  std::map<std::string, std::string> written() const {
    std::map<std::string, std::string> out;
    // These may overlap; a file met twice lands on the same key, so it counts once. The input
    // files lie elsewhere and do not show up as written.
    for (const fs::path& top : {box.config, box.home / ".config", box.home / ".vscode", work}) {
      // The recursive iterator throws on a directory that does not exist, and some appear only
      // when a generator makes them.
      if (!fs::exists(top)) continue;
      // Keys relative to the root, and contents without it, make the maps of two different
      // sandboxes comparable.
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file()) out[fs::relative(e.path(), box.root).string()] = plain(testkit::read_file(e.path()));
    }
    return out;
  }

  // Replaces each mention of the sandbox's root, so <root>/work/zed.json reads the same in two
  // worlds. The search starts afresh each time and still ends, because the replacement does not
  // contain the root.
  std::string plain(std::string text) const {
    const std::string root = box.root.string();
    for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>");
    return text;
  }
};

// One row of the table. The members are functions of a World because each case is built in a new
// sandbox, whose paths are not known when the table is made.
struct Generator {
  const char* name;
  // The input under test, in a world.
  std::function<fs::path(const World&)> input;
  std::function<V(const World&)> args;
  // The ported scripts: the traceback's last line for the input, which
  // ends the run before anything is written. None for the Go-style
  // generators, which do what a missing input makes them do.
  std::function<std::optional<std::string>(const World&)> failure;
  // What the generator needs beside the shared inputs.
  std::function<void(const World&)> setup = [](const World&) {};
};

// The first few lambdas make the functions for the rows. They capture by value, so the rows stay
// valid after this function returns; the captured names are string literals.
std::vector<Generator> generators() {
  auto gen = [](const char* f) { return [f](const World& w) { return w.gen / f; }; };
  auto engine = [](const char* f) { return [f](const World& w) { return w.engine_gen / f; }; };
  // Takes the same path function as the row's input, so the expected message names the file of the
  // world being tested.
  auto nonregular = [](std::function<fs::path(const World&)> at) {
    return [at](const World& w) -> std::optional<std::string> {
      return traceback("OSError: nonregular input '" + at(w).string() + "'");
    };
  };
  // No expected failure: the test then compares the run with one whose input is missing.
  auto none = [](const World&) -> std::optional<std::string> { return std::nullopt; };
  auto terminals = [](const World& w) {
    return V{"terminals", "--scss", (w.gen / "material_colors.scss").string(), "--colors",
             (w.gen / "palette.json").string(), "--terminal-json", (w.gen / "terminal.json").string()};
  };
  // No input paths are passed, so its rows plant the bad file in engine_gen. Its errors are one
  // line with the target's name in front and no traceback.
  auto engine_target = [](const World& w) { return V{"app-target-native", w.colors.string(), "terminals"}; };
  auto claude = [](const World& w) {
    return V{"claude-code-theme", "--terminal", (w.box.root / "claude-terminal.json").string(), "--palette",
             (w.box.root / "claude-palette.json").string(), "--out-dir", (w.box.root / "claude").string()};
  };
  auto system24 = [](const World&) { return V{"system24-themegen"}; };
  auto zed = [](const World& w) {
    return V{"zed-themegen", "-scss", (w.gen / "material_colors.scss").string(), "-colors",
             (w.gen / "palette.json").string(), "-terminal-json", (w.gen / "terminal.json").string(), "-output",
             (w.work / "zed.json").string()};
  };
  auto opencode = [](const World& w) {
    return V{"opencode-themegen", (w.gen / "material_colors.scss").string(), (w.gen / "palette.json").string(),
             (w.gen / "terminal.json").string(), (w.work / "opencode").string()};
  };
  auto vscode = [](const World& w) {
    return V{"vscode-themegen", "-colors", (w.gen / "palette.json").string(), "-scss",
             (w.gen / "material_colors.scss").string(), "-terminal-json", (w.gen / "terminal.json").string()};
  };
  // Gives no terminal map, so that -scss is tried both without one and beside one.
  auto vscode_no_terminal = [](const World& w) {
    return V{"vscode-themegen", "-colors", (w.gen / "palette.json").string(), "-scss",
             (w.gen / "material_colors.scss").string(), "-terminal-json="};
  };
  auto claude_input = [](const char* f) { return [f](const World& w) { return w.box.root / f; }; };
  return {
      {"terminals --scss", gen("material_colors.scss"), terminals, nonregular(gen("material_colors.scss"))},
      {"terminals --colors", gen("palette.json"), terminals, nonregular(gen("palette.json"))},
      {"terminals --terminal-json", gen("terminal.json"), terminals, nonregular(gen("terminal.json"))},
      {"terminals target, terminal.json", engine("terminal.json"), engine_target,
       [](const World& w) -> std::optional<std::string> {
         // For terminal.json the message names the file; for palette.json, in the next row, the
         // target says just that it has no palette.
         return "terminals: OSError: nonregular input '" + (w.engine_gen / "terminal.json").string() + "'\n";
       }},
      {"terminals target, palette.json", engine("palette.json"), engine_target,
       [](const World&) -> std::optional<std::string> { return "terminals: no terminal palette\n"; }},
      {"claude-code-theme --terminal", claude_input("claude-terminal.json"), claude,
       nonregular(claude_input("claude-terminal.json"))},
      {"claude-code-theme --palette", claude_input("claude-palette.json"), claude,
       nonregular(claude_input("claude-palette.json"))},
      {"system24-themegen, app-palette.json", gen("app-palette.json"), system24, nonregular(gen("app-palette.json")),
       // The Discord themes take the first palette there is.
       [](const World& w) { fs::copy_file(testkit::fixture("system24/dark-palette.json"), w.gen / "app-palette.json"); }},
      {"zed-themegen -scss", gen("material_colors.scss"), zed, none},
      {"zed-themegen -colors", gen("palette.json"), zed, none},
      {"zed-themegen -terminal-json", gen("terminal.json"), zed, none},
      {"opencode-themegen scss", gen("material_colors.scss"), opencode, none},
      {"opencode-themegen palette", gen("palette.json"), opencode, none},
      {"opencode-themegen terminal", gen("terminal.json"), opencode, none},
      {"vscode-themegen -colors", gen("palette.json"), vscode, none},
      {"vscode-themegen -scss", gen("material_colors.scss"), vscode_no_terminal, none},
      {"vscode-themegen -scss beside a terminal map", gen("material_colors.scss"), vscode, none},
      {"vscode-themegen -terminal-json", gen("terminal.json"), vscode, none},
  };
}

TEST(ThemegenInputs, WhatIsNoFileEndsTheRunAtOnceInItsOwnWords) {
  for (const Generator& g : generators()) {
    // Both kinds are needed: a FIFO hangs when opened, while /dev/zero opens at once and then
    // never stops giving bytes.
    for (Hostile h : {Hostile::Fifo, Hostile::Zero}) {
      SCOPED_TRACE(std::string(g.name) + " at " + name_of(h));
      // A new world for each pair, so no file or lock of an earlier case can affect this one.
      World w;
      // Must come before the input is read and replaced, since for system24 it is the setup that
      // puts the input there.
      g.setup(w);
      const fs::path at = g.input(w);
      std::optional<std::string> saved;
      // The content is saved before planting; reading it afterwards would hang or never end in the
      // test itself.
      if (fs::exists(at)) saved = testkit::read_file(at);
      plant(at, h);
      const auto r = w.run(g.args(w));
      // Checked first, because the output of a run that had to be stopped says nothing.
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      // Reading /dev/zero into memory until it runs out would also end the run, but not in the
      // generator's own words.
      EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
      if (auto failure = g.failure(w)) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, *failure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(w.written(), (std::map<std::string, std::string>{})) << "nothing is written";
      } else {
        // The measure is a second world where the same input is absent: status, output and files
        // written must all agree. The roots differ, so the texts go through plain() first.
        World missing;
        g.setup(missing);
        plant(g.input(missing), Hostile::Missing);
        const auto m = missing.run(g.args(missing));
        EXPECT_EQ(r.status, m.status);
        EXPECT_EQ(w.plain(r.out), missing.plain(m.out));
        EXPECT_EQ(w.plain(r.err), missing.plain(m.err));
        EXPECT_EQ(w.written(), missing.written());
      }

      // The input a file again: the next run themes as usual, nothing
      // left holding a lock.
      fs::remove(at);
      // An input that did not exist before is left absent, as it was.
      if (saved) testkit::write_file(at, *saved);
      // The same world is used again, since a lock left behind by the first run would show here as
      // a timeout or a failure.
      const auto again = w.run(g.args(w));
      ASSERT_FALSE(again.timed_out);
      EXPECT_EQ(again.status, 0) << again.err;
    }
  }
}

}  // namespace
