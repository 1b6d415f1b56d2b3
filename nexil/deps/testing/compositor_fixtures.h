// What the compositor helper's tests serve and fake: the payload's Umbriel
// pins, source archives as the forge serves them (made by the real tar,
// their digests by sha256sum), a meson that builds real ELF files, and a
// dpkg that installs the APT keyring.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace nexil::deps::testing {

namespace fs = std::filesystem;

inline std::string umbrielPinLines(const std::string& commit, const std::string& sum, const std::string& portalCommit,
                                   const std::string& portalSum) {
  return "#!/bin/sh\n# the payload's provider pins\nUMBRIEL_COMMIT=\"" + commit + "\"\nUMBRIEL_SHA256=\"" + sum +
         "\"\nUMBRIEL_PORTAL_COMMIT=\"" + portalCommit + "\"\nUMBRIEL_PORTAL_SHA256=\"" + portalSum + "\"\n";
}

inline void writeUmbrielPins(const fs::path& payload, const std::string& text) {
  testkit::write_file(payload / "sdata/lib/user-providers.sh", text);
}

// <files>/forge/raduvoze-voz/<project>/archive/<commit>.tar.gz with one
// top directory, made from a tree under `scratch`; its SHA-256.
inline std::string umbrielSourceArchive(const fs::path& scratch, const fs::path& files, const std::string& project,
                                        const std::string& commit) {
  const fs::path tree = scratch / (project + "-" + commit);
  testkit::write_file(tree / "meson.build", "project('" + project + "')\n");
  const fs::path file = files / "forge/raduvoze-voz" / project / "archive" / (commit + ".tar.gz");
  fs::create_directories(file.parent_path());
  testkit::Result tar = testkit::run_process(
      "/bin/tar", {"tar", "-czf", file.string(), "-C", scratch.string(), tree.filename().string()},
      {{"PATH", "/usr/bin:/bin"}}, {});
  EXPECT_EQ(tar.status, 0) << tar.err;
  return testkit::sha256sum(file);
}

// meson: `setup` remembers the prefix and the project (the source
// directory's name), `compile` puts a copy of a real program in the build
// directory (or fails while "<fail><project>" exists), `install` copies it
// to <prefix>/bin (the compositor) or <prefix>/libexec (the portal). Each
// call is a line of `log`.
inline void fakeMeson(const fs::path& bin, const fs::path& log, const fs::path& fail) {
  testkit::script_fake(bin / "meson",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n"
                       "case $1 in\n"
                       "setup) b=$2; mkdir -p \"$b\"; printf '%s' \"${3##*/}\" > \"$b/.project\"\n"
                       "  while [ $# -gt 0 ]; do\n"
                       "    [ \"$1\" = --prefix ] && printf '%s' \"$2\" > \"$b/.prefix\"; shift\n"
                       "  done;;\n"
                       "compile) p=$(cat \"$3/.project\"); [ -e '" + fail.string() +
                           "'\"$p\" ] && exit 1; cp /bin/true \"$3/$p\";;\n"
                       "install) p=$(cat \"$3/.project\"); prefix=$(cat \"$3/.prefix\")\n"
                       "  case $p in umbriel) d=$prefix/bin;; *) d=$prefix/libexec;; esac\n"
                       "  mkdir -p \"$d\" && cp \"$3/$p\" \"$d/$p\";;\n"
                       "esac\n");
}

// dpkg: `-i PACKAGE` keeps a copy of the package at `input` and puts an
// empty `keyring` in place, as the keyring package would.
inline void fakeKeyringDpkg(const fs::path& bin, const fs::path& input, const fs::path& keyring) {
  testkit::script_fake(bin / "dpkg",
                       "#!/bin/sh\n"
                       "cp \"$2\" '" + input.string() + "'\n"
                       "mkdir -p '" + keyring.parent_path().string() + "'\n"
                       ": > '" + keyring.string() + "'\n");
}

}  // namespace nexil::deps::testing
