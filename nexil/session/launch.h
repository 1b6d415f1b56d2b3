// The environment the shell runtime is started with: the session `Env`
// completed from the user's manager, the shell's own variables, the GPU and
// Mesa settings that keep it light on a hybrid-GPU machine, its Qt theme
// and scaling, and niri's application variables. None of this fails: what
// cannot be read leaves the variables as they were.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "nexil/session/env.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

// Turns `env` into the exact environment of the runtime at `runtime`, run on
// the payload in `shellDir`; `commandPath` is this program, published with
// `launcherFallback` when the payload has no launcher of its own. The only
// state touched outside `env` is the private drirc directory.
void Prepare(Env& env, const std::string& runtime, const std::string& shellDir, const std::string& commandPath,
             const std::string& launcherFallback, Systemd& manager);

// Hot reload is for checkouts being worked on: an installed payload has no
// `.git` and keeps it off.
void HotReload(Env& env, const std::string& shellDir);

// Whether the runtime brings its own Qt (a `qt.conf` beside the resolved
// executable), so that the system's Qt search paths must stay away from it.
bool OwnQt(const std::string& runtime);

// On a hybrid-GPU machine whose user switched GPU monitoring off, keeps
// Vulkan, GL and video decoding on the boot GPU so the other one can sleep.
void gpuPolicy(Env& env);

// Switches Mesa's threaded GL dispatch off for the shell's executables, by a
// private drirc directory where Mesa's own can be found, else outright.
void mesaGlthread(Env& env);

// Makes `privateDir` hold a link to each *.conf of `systemDir` and the
// shell's own profile. A launch beside this one never finds it empty or half
// built: the new one is built beside it and swapped in by one rename.
std::expected<void, std::string> writeDrirc(const std::string& systemDir, const std::string& privateDir);

namespace detail {
// The rebuild in place, where the file system has no exchange rename: the
// directory is removed and made again.
std::expected<void, std::string> rebuildDrirc(const std::string& systemDir, const std::string& privateDir);
}  // namespace detail

void platformTheme(Env& env);

// niri starts applications with the variables of its configuration's
// environment block; the shell's children take the same.
void niriAppEnvironment(Env& env);

// A fixed path of the system (under /sys, /usr, /var, /run) as this process
// reads it: test builds may put the whole tree under NEXIL_TEST_SYSTEM_ROOT.
std::string systemPath(std::string_view path);

// The multiarch library directory of the platform this was built for
// ("/usr/lib/x86_64-linux-gnu" on x86-64), or empty where none is known.
std::string_view multiarchLibDir();

}  // namespace nexil::session
