// Cloudflare WARP packages for the tests of the Void installer: well-formed
// ones built by the real dpkg-deb from a fixture tree, and malformed ones
// put together with the real ar and tar, as no packaging tool would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/sha256sum.h"
#include "tests/testkit/testkit.h"

namespace testkit {

// A program of the package: `path` inside the package root.
struct DebFile {
  std::string path;
  std::string text;
};

// A warp-cli that answers --version as the vendor's does.
inline std::string warp_cli_script(const std::string& version) {
  return "#!/bin/sh\necho 'warp-cli " + version + "'\n";
}

// The usual two programs of a package of `version`.
inline std::vector<DebFile> warp_programs(const std::string& version) {
  return {{"bin/warp-cli", warp_cli_script(version)}, {"bin/warp-svc", "#!/bin/sh\nexec sleep 1000\n"}};
}

inline void run_or_fail(const Sandbox& box, const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& opts = {}) {
  Result r = box.run(program, args, opts);
  ASSERT_EQ(r.status, 0) << program << ": " << r.err;
}

// The package at `out` (with its directories), built from a tree of
// `files` (mode 0755) by `dpkg-deb --build`.
inline fs::path warp_deb(const Sandbox& box, const fs::path& out, const std::string& version,
                         const std::vector<DebFile>& files) {
  const fs::path tree = out.parent_path() / (out.filename().string() + ".tree");
  fs::remove_all(tree);
  write_file(tree / "DEBIAN/control",
             "Package: cloudflare-warp\nVersion: " + version +
                 "\nArchitecture: amd64\nMaintainer: Test <test@example.invalid>\nDescription: WARP\n");
  fs::permissions(tree / "DEBIAN", fs::perms(0755));
  for (const DebFile& f : files) write_file(tree / f.path, f.text, fs::perms(0755));
  fs::create_directories(out.parent_path());
  run_or_fail(box, "/usr/bin/dpkg-deb", {"--root-owner-group", "--build", tree.string(), out.string()});
  return out;
}

// An archive of `ar` members in order: "debian-binary" holds "2.0", a
// name ending in .tar.gz or .tar is made by tar from `files` with
// `tar_args` added (such as -P to keep a name tar would clean), anything
// else holds its own name.
inline fs::path assembled_deb(const Sandbox& box, const fs::path& out, const std::vector<std::string>& members,
                              const std::vector<DebFile>& files, const std::vector<std::string>& tar_args = {}) {
  const fs::path work = out.parent_path() / (out.filename().string() + ".parts");
  fs::remove_all(work);
  fs::create_directories(work / "tree");
  for (const DebFile& f : files) write_file(work / "tree" / f.path, f.text, fs::perms(0755));
  std::vector<std::string> ar = {"rc", out.string()};
  for (const std::string& m : members) {
    const fs::path part = work / m;
    if (m == "debian-binary") {
      write_file(part, "2.0\n");
    } else if (m.ends_with(".tar.gz") || m.ends_with(".tar")) {
      std::vector<std::string> tar = {"-C", (work / "tree").string(), m.ends_with(".gz") ? "-czf" : "-cf",
                                      part.string()};
      tar.insert(tar.end(), tar_args.begin(), tar_args.end());
      for (const DebFile& f : files) tar.push_back(f.path);
      run_or_fail(box, "/usr/bin/tar", tar);
    } else {
      write_file(part, m + "\n");
    }
    ar.push_back(part.string());
  }
  fs::remove(out);
  run_or_fail(box, "/usr/bin/ar", ar, RunOptions{.cwd = work});
  return out;
}

}  // namespace testkit
