/*
 * Turns a payload directory into one line of JSON on standard output. runUpdateContext checks the
 * argument count, has the services build the environment and resolve the context, then marshals
 * and writes the result. The first step that fails ends it with a message on err, status 2 for
 * wrong usage and 1 for the rest. The services are replaceable functions, so a caller can run the
 * whole flow without a real installation.
 */
#include "base/write_all.h"
#include "base/output.h"
#include "nexil/cmd/update_context.h"

#include <unistd.h>

#include <cerrno>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/gofmt/gofmt.h"

namespace nexil::cmd {

namespace {

std::expected<void, std::string> writeStdout(std::string_view text) {
  if (int e = base::out(text); e != 0) {
    base::stdout_error_reported();
    return std::unexpected("write /dev/stdout: " + base::proc::ErrnoText(e));
  }
  return {};
}

}  // namespace

UpdateContextServices::UpdateContextServices()
    : doctorEnv(doctor::NewEnv),
      resolve([](const doctor::Env& env, const std::string& payload) { return env.ResolveUpdateContext(payload); }),
      writeOut(writeStdout) {}

std::string updateContextJSON(const doctor::UpdateContext& c) {
  // An ordered_json keeps the members as listed; a plain json object would sort them by name.
  return gofmt::Marshal(nlohmann::ordered_json{
      {"repoPath", c.RepoPath},
      {"repoFound", c.RepoFound},
      {"installMode", c.InstallMode},
      {"updateStrategy", c.UpdateStrategy},
      {"installSource", c.InstallSource},
      {"localVersion", c.LocalVersion},
  });
}

std::optional<int> updateContextWord(Args words) { return runUpdateContext(words.subspan(1), base::proc::Stderr()); }

int runUpdateContext(Args rest, base::proc::Writer& err, const UpdateContextServices& s) {
  if (rest.size() != 1) {
    err.write("usage: nexil cli update-context PAYLOAD\n");
    return 2;
  }
  auto context = s.resolve(s.doctorEnv(), rest[0]);
  if (!context) {
    err.write("update context: " + context.error().text + "\n");
    return 1;
  }
  if (auto written = s.writeOut(updateContextJSON(*context) + "\n"); !written) {
    err.write("update context: " + written.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::cmd
