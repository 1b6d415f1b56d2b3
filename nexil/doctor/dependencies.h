// The dependency check's tables and the small probes it rests on: what
// the shell needs on PATH, the OCR data it reads, and where Qt plugins,
// LV2 plugins and Nix profiles live. The Qt theming check reads the Qt
// plugin directories through the same probes.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::doctor {

// One program the shell needs: looked up by `cmd`, shown as `name`.
struct dep {
  std::string_view cmd;
  std::string_view name;
};

struct ocrLanguage {
  // As the OCR engine lists it.
  std::string_view code;
  std::string_view key;
  std::string_view name;
};

extern const std::array<dep, 48> requiredPrograms;
extern const std::array<ocrLanguage, 9> ocrLanguages;

// The required programs followed by those the distribution `os` adds.
std::vector<dep> programsFor(std::string_view os);

// Whether the power-profiles daemon belongs here: no other power manager
// is installed and the daemon is not on the system bus yet.
bool powerProfilesWanted();
bool powerProfilesOnBus();
// The plugin directory `tool` (a qtpaths) reports; empty when it is not
// on PATH.
std::string qtPluginDir(std::string_view tool);
// Where Qt may load plugins of `kind` (such as "platformthemes") from,
// in the order it looks.
std::vector<std::string> pluginDirs(std::string_view kind);
// The roots of the user's, the system's and the default Nix profiles.
std::array<std::string, 5> nixProfiles();
// Whether a program built into the home directory still finds all its
// shared libraries: the program itself, or for a Python script its
// extension module.
bool homeBuildRuns(const std::string& path);
bool isELF(const std::string& path);
// `name` is a regular file under one of `dirs`.
bool anyFile(const std::vector<std::string>& dirs, std::string_view name);
bool globAny(const std::string& pattern);
// The paths `pattern` matches: directory by directory, each one's names in
// byte order, a wildcard matching a leading dot too; none for a malformed
// pattern.
std::vector<std::string> globAll(const std::string& pattern);

}  // namespace nexil::doctor
