/*
 * Gathers what the bind command needs and hands it over. runBind takes a session environment, has
 * it completed for the runtime directory, reads the panel family and the registry, then returns
 * the command's own status. Each of these goes through a function in BindServices; its default
 * constructor installs the real ones, and a caller may replace them one by one.
 */
#include "nexil/cmd/bind.h"

#include <nlohmann/json.hpp>

#include "nexil/cmd/shell_config.h"
#include "base/proc.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"
#include "nexil/session/bind.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

BindServices::BindServices()
    : sessionEnv([] { return session::NewEnv(base::proc::Environment()); }),
      doctorEnv(doctor::NewEnv),
      complete([](session::Env& env, const std::string& runtimeHome) {
        session::Systemd manager(runtimeHome);
        session::Resolve(env, manager);
      }),
      loadConfig(cmd::loadConfig),
      installedRegistry([]() -> std::optional<ipc::Registry> {
        auto reg = ipc::LoadInstalled(shell::Getenv);
        if (!reg) return std::nullopt;
        return std::move(*reg);
      }),
      bindCommand(session::BindCommand) {}

std::string panelFamily(const std::expected<nlohmann::ordered_json, std::string>& config) {
  if (config && config->is_object()) {
    auto it = config->find("panelFamily");
    if (it != config->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "vl";
}

std::optional<int> bindWord(Args words) { return runBind(words.subspan(1), base::proc::Stdout(), base::proc::Stderr()); }

int runBind(Args rest, base::proc::Writer& out, base::proc::Writer& err, const BindServices& s) {
  session::Env env = s.sessionEnv();
  s.complete(env, s.doctorEnv().RuntimeHome);
  std::string family = panelFamily(s.loadConfig());
  std::optional<ipc::Registry> registry = s.installedRegistry();
  // The pointer refers into the local optional, so it is valid only during this call; null means
  // that no registry was loaded.
  return s.bindCommand(env, registry ? &*registry : nullptr, family, rest, out, err);
}

}  // namespace nexil::cmd
