/*
 * Checks the words, gathers the options for prebuilt::InstallAddon from them and the environment,
 * and turns its result into an exit status. The installer's log goes to standard output through a
 * stream that must outlive the call, and a failure goes to standard error.
 */
#include "nexil/cmd/runtime_addon.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "base/writer.h"
#include "base/writer_stream.h"
#include "base/xdg.h"
#include "nexil/prebuilt/addon.h"
#include "nexil/prebuilt/http.h"

namespace nexil::cmd {

namespace {

constexpr auto kInstallLimit = std::chrono::seconds(960);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int runRuntimeAddon(Args words) {
  // Answers with the version of this interface before anything is read or installed.
  if (words.size() == 1 && words[0] == "--probe") {
    base::proc::Stdout().write("runtime-addon-v1\n");
    return 0;
  }
  if (words.size() != 3 || words[0] != "install") {
    base::proc::Stderr().write("runtime-addon: expected install PINFILE PART\n");
    return 2;
  }
  std::string data = base::xdg_dir("XDG_DATA_HOME");
  base::proc::WriterBuf buf(base::proc::Stdout());
  std::ostream log(&buf);
  prebuilt::Options options;
  options.Pins = words[1];
  options.DataHome = data;
  options.Mirror = env("NEXIL_PREBUILT_FROM");
  options.Store = env("NEXIL_PREBUILT_STORE");
  const std::string wanted = env("NEXIL_PREBUILT");
  // Unset, empty and "1" leave prebuilt parts on; another value, "0" as well as "yes", turns them
  // off.
  options.Disabled = !wanted.empty() && wanted != "1";
  options.Log = &log;
  auto ctx = prebuilt::Context::WithTimeout(kInstallLimit);
  auto done = prebuilt::InstallAddon(ctx, words[2], options);
  // Pushes out buffered log text before an error is written.
  log.flush();
  if (!done) {
    base::proc::Stderr().write("runtime-addon: " + done.error().text + "\n");
    return prebuilt::isArtifact(done.error()) ? 25 : 1;
  }
  return 0;
}

std::optional<int> runtimeAddonWord(Args words) { return runRuntimeAddon(words.subspan(1)); }

}  // namespace nexil::cmd
