// A Debian package database of a test's own, for the real dpkg-query,
// `dpkg --get-selections` and `apt-cache policy`: a temporary root with a
// dpkg admin directory (DPKG_ADMINDIR) and an APT configuration (APT_CONFIG)
// whose every directory lies in that root, with a file: repository whose
// lists are written here by hand, so no tool ever reads or writes the
// machine's own database. A fake apt-get can append what it "installed" to
// the status file (append_command), or leave it as it was; a fake dpkg
// (dpkg_fake) lets only the read-only --get-selections reach the real one.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace testkit {

struct DpkgPackage {
  std::string name;
  std::string version = "1.0";
  // dpkg's Status field: "install ok installed", or for a removed package
  // whose configuration stays, "deinstall ok config-files" (rc).
  std::string status = "install ok installed";
  std::string arch;             // empty: the machine's own
  bool multi_arch_same = false;  // Multi-Arch: same (named name:arch by dpkg)
};

inline DpkgPackage dpkg_installed(std::string name) { return {.name = std::move(name)}; }
inline DpkgPackage dpkg_config_files(std::string name) {
  return {.name = std::move(name), .status = "deinstall ok config-files"};
}
inline DpkgPackage dpkg_multiarch(std::string name, std::string arch) {
  return {.name = std::move(name), .arch = std::move(arch), .multi_arch_same = true};
}

class DpkgRoot {
 public:
  // `installed` goes to the status file (in that order, whatever its
  // Status); `available` to the repository's Packages list, where
  // apt-cache policy finds a candidate for each.
  DpkgRoot(const fs::path& dir, const std::vector<DpkgPackage>& installed,
           const std::vector<DpkgPackage>& available = {})
      : root(dir), admindir(dir / "var/lib/dpkg"), status(admindir / "status"),
        apt_config(dir / "apt.conf"), native_arch(nativeArch()) {
    for (const char* sub : {"var/lib/dpkg/updates", "var/lib/dpkg/info", "etc/apt/apt.conf.d",
                            "etc/apt/preferences.d", "etc/apt/sources.list.d",
                            "var/lib/apt/lists/partial", "var/cache/apt/archives/partial",
                            "repo"}) {
      fs::create_directories(root / sub);
    }
    std::string text;
    std::vector<std::string> archs{native_arch};
    for (const auto& p : installed) {
      text += stanza(p);
      if (!p.arch.empty() && std::find(archs.begin(), archs.end(), p.arch) == archs.end())
        archs.push_back(p.arch);
    }
    write_file(status, text);
    write_file(admindir / "available", "");
    std::string archFile;
    for (const auto& a : archs) archFile += a + "\n";
    write_file(admindir / "arch", archFile);

    std::string packages;
    for (const auto& p : available) packages += stanza(p, true);
    write_file(root / "repo/Packages", packages);
    const std::string uri = "file:" + (root / "repo").string();
    write_file(root / "etc/apt/sources.list", "deb [trusted=yes] " + uri + " ./\n");
    // apt-get update would copy the flat repository's Packages here under
    // the name apt derives from its address.
    write_file(root / "var/lib/apt/lists" / listName((root / "repo").string() + "/./Packages"),
               packages);

    std::string conf = "Dir \"" + root.string() + "/\";\n" + "Dir::State::status \"" +
                       status.string() + "\";\n" +
                       // No binary caches: the status file changes under a
                       // fake apt-get, and nothing is written but the lists.
                       "Dir::Cache::pkgcache \"\";\nDir::Cache::srcpkgcache \"\";\n" +
                       "APT::Architecture \"" + native_arch + "\";\nAPT::Architectures {";
    for (const auto& a : archs) conf += " \"" + a + "\";";
    conf += " };\n";
    write_file(apt_config, conf);
  }

  fs::path root;
  fs::path admindir;
  fs::path status;
  fs::path apt_config;
  std::string native_arch;

  // The variables that point the tools at this root.
  std::map<std::string, std::string> env() const {
    return {{"DPKG_ADMINDIR", admindir.string()}, {"APT_CONFIG", apt_config.string()}};
  }

  // A status-file (or, for the repository, Packages-file) entry.
  std::string stanza(const DpkgPackage& p, bool forRepository = false) const {
    std::string s = "Package: " + p.name + "\n";
    if (!forRepository) s += "Status: " + p.status + "\n";
    s += "Priority: optional\nSection: misc\nMaintainer: Test <test@example.invalid>\n";
    s += "Architecture: " + (p.arch.empty() ? native_arch : p.arch) + "\n";
    if (p.multi_arch_same) s += "Multi-Arch: same\n";
    s += "Version: " + p.version + "\n";
    if (forRepository) s += "Filename: pool/" + p.name + ".deb\nSize: 1\n";
    s += "Description: fixture package " + p.name + "\n\n";
    return s;
  }

  // Appends entries to the status file now.
  void add_installed(const std::vector<DpkgPackage>& pkgs) const {
    std::string text = read_file(status);
    for (const auto& p : pkgs) text += stanza(p);
    write_file(status, text);
  }

  // Shell text (for a script fake of apt-get) that appends these entries
  // to the status file when it runs; shell built-ins only, so it works
  // with nothing but the sandbox on PATH.
  std::string append_command(const std::vector<DpkgPackage>& pkgs) const {
    std::string text;
    for (const auto& p : pkgs) text += stanza(p);
    return "printf '%s' " + sh_quote(text) + " >> " + sh_quote(status.string()) + "\n";
  }

  // A dpkg at `path` that hands the read-only --get-selections to the
  // real one, over this root, and records every other call (one line of
  // words in `path`.log) without running it.
  void dpkg_fake(const fs::path& path) const {
    script_fake(path,
                "#!/bin/sh\n"
                "if [ \"$1\" = --get-selections ]; then\n"
                "  DPKG_ADMINDIR=" + sh_quote(admindir.string()) + " exec /usr/bin/dpkg \"$@\"\n"
                "fi\n"
                "printf '%s\\n' \"$*\" >> " + sh_quote(path.string() + ".log") + "\n");
  }

 private:
  // Asked of dpkg once per test program.
  static const std::string& nativeArch() {
    static const std::string arch = [] {
      Result r = run_process("/usr/bin/dpkg", {"dpkg", "--print-architecture"},
                             {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}}, {});
      std::string a = r.out.substr(0, r.out.find('\n'));
      return a.empty() ? std::string("amd64") : a;
    }();
    return arch;
  }

  // apt's file name for an index address: the scheme dropped, its set of
  // special characters (and blanks and non-ASCII) as %xx, then / as _.
  static std::string listName(const std::string& path) {
    static const std::string special = "\\|{}[]<>\"^~_=!@#$%^&*";
    std::string out;
    for (unsigned char c : path) {
      if (special.find(static_cast<char>(c)) != std::string::npos || c <= 0x20 || c >= 0x7F) {
        static const char* hex = "0123456789abcdef";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += c == '/' ? '_' : static_cast<char>(c);
      }
    }
    return out;
  }
};

}  // namespace testkit
