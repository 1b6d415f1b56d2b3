// A throw-away installation for `nexil backup` and `nexil rollback`: an
// installed runtime, a checkout whose `setup` records how it was run, the
// version record that names the checkout, and hand-made snapshots of any
// layout in the store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace backupfix {

namespace fs = std::filesystem;

// Records its words, working directory, environment and input under
// $BACKUP_RECORD/<tag> (its input only off a terminal), then exits with
// $SETUP_EXIT.
inline std::string setupScript(const std::string& tag) {
  return "#!/bin/sh\n"
         "rec=\"$BACKUP_RECORD/" + tag + "\"\n"
         "mkdir -p \"$rec\"\n"
         "printf '%s\\n' \"$@\" > \"$rec/argv\"\n"
         "pwd > \"$rec/cwd\"\n"
         "env > \"$rec/env\"\n"
         "[ -t 0 ] || cat > \"$rec/stdin\"\n"
         "echo \"setup rollback of $NEXIL_LEGACY_ROLLBACK_SNAPSHOT\"\n"
         "exit \"${SETUP_EXIT:-0}\"\n";
}

// A checkout as the installer knows one: .git, setup, shell.qml, the
// install word's data and an empty pin manifest.
inline void checkout(const fs::path& dir, const std::string& tag) {
  fs::create_directories(dir / ".git");
  testkit::write_file(dir / "setup", setupScript(tag), fs::perms(0755));
  testkit::write_file(dir / "sdata/subcmd-install", "");
  testkit::write_file(dir / "sdata/prebuilt.json", R"({"parts": {}})");
  testkit::write_file(dir / "shell.qml", "// shell\n");
}

struct Install {
  explicit Install(testkit::Sandbox& box) : box(box) {
    fakeqs::noSystemRuntimes(box);
    box.env["BACKUP_RECORD"] = record.string();
    box.env["GIT_CEILING_DIRECTORIES"] = box.root.string();
    fs::create_directories(record);
    testkit::write_file(runtime / "shell.qml", "// the installed shell\n");
    testkit::write_file(runtime / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
    checkout(repo, "installed");
    testkit::write_file(box.config / "nexil/version.json",
                        R"({"version":"1.2.3","commit":"unknown","repoPath":")" + repo.string() + "\"}\n");
  }

  // A snapshot directory with its snapshot.json, and the records that make
  // a current-layout one restorable natively.
  void snapshot(const std::string& name, int schema, const std::string& created, const std::string& version = "1.0.0",
                const std::string& commit = "abc1234", bool native = false, bool records = false) const {
    const fs::path d = store / name;
    testkit::write_file(d / "snapshot.json",
                        "{\"schema\": " + std::to_string(schema) + ", \"id\": \"" + name + "\", \"created_at\": \"" +
                            created + "\", \"commit_before\": \"" + commit +
                            "\", \"commit_after\": \"pending\", \"version_before\": \"" + version +
                            "\", \"reason\": \"update\", \"description\": \"Auto snapshot before update\"" +
                            (native ? ", \"native_restore\": true" : "") + "}\n");
    if (records) {
      testkit::write_file(d / "hub/checkpoint.json", "{}\n");
      testkit::write_file(d / "installed-version.json", "{}\n");
    }
  }

  std::vector<std::string> listed() const {
    testkit::Result r = box.run("nexil", {"cli", "snapshot", "list", store.string()});
    return testkit::split_lines(r.out);
  }

  bool ran(const std::string& tag) const { return fs::exists(record / tag / "argv"); }
  std::string recorded(const std::string& tag, const std::string& what) const {
    return testkit::read_file(record / tag / what);
  }
  // One variable of the environment the script saw; "<unset>" when absent.
  std::string seen(const std::string& tag, const std::string& name) const {
    for (const auto& line : testkit::split_lines(recorded(tag, "env"))) {
      if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "<unset>";
  }

  testkit::Sandbox& box;
  fs::path runtime = box.config / "quickshell/nexil";
  fs::path repo = box.root / "checkout";
  fs::path record = box.root / "record";
  fs::path store = box.state / "quickshell/snapshots";
};

}  // namespace backupfix
