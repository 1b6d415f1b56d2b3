// The read side of the theming targets: the manifests of the payload and
// of the shell's modules, where each target's module and generated inputs
// are, and what is wrong with a target. Manifests are carried as they are
// read; only the keys below are looked at, and a key of another kind than
// expected counts as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nexil/look/object.h"

namespace nexil::theme {

struct TargetDirs {
  std::string RootDir;          // the payload's colour root
  std::string TargetsDir;       // its own manifests
  std::string ModulesDir;       // its colour modules
  std::string ShellModulesDir;  // <shell>/modules, each <m>/colors/targets
  std::string ConfigJSON;
};

// The manifests of `*.json` in the directory, in byte order of their names;
// files that cannot be read, do not parse or hold no object are left out.
// Each gains `manifest` (the file's name) and `manifestPath` (its path)
// unless it has them.
std::vector<look::Object> Load(const std::string& directory);

// The payload's manifests, then those of every shell module in name order;
// two of one id both appear.
std::vector<look::Object> All(const TargetDirs& dirs);

// The first of All whose id is this one.
std::optional<look::Object> Find(const std::string& id, const TargetDirs& dirs);

// The directory a manifest's module name is relative to: ModulesDir for
// the payload's manifests, <m>/colors/modules for a shell module's.
std::string modulesFor(const look::Object& manifest, const TargetDirs& dirs);

// `name` under `dir`, cleaned; an absolute name stays itself, cleaned.
std::string join(const std::string& dir, const std::string& name);

// Where the palette files the targets read are written.
std::string generatedDir();

// A copy with modulePath, moduleExists, moduleExecutable and
// resolvedInputs. A target the accelerator implements natively (a payload
// manifest with `native` equal to its id and no module) is the
// accelerator, present only when its probe accepts the target.
look::Object Inspect(const look::Object& manifest, const TargetDirs& dirs);

// The configuration, none when it cannot be read or does not parse.
std::optional<look::Value> LoadConfig(const std::string& path);

// Inspect's copy with status (ok, warn, error), problems, warnings and
// configValue (what the target's configKey finds in `config`, or null).
look::Object Doctor(const look::Object& manifest, const std::optional<look::Value>& config,
                    const TargetDirs& dirs);

// The shell's config.json: nexil/config.json under the config home, unless
// an older vivid-lattice/config.json is there as a file of its own.
std::string DefaultConfig();

}  // namespace nexil::theme
